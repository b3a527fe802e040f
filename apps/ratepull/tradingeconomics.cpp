#include "apps/ratepull/tradingeconomics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "net/client.h"
#include "net/jsonbody.h"
#include "util/text.h"

#include "util/dates.h"
#include "util/format.h"
#include "util/jsondecode.h"
#include "util/utf8.h"

namespace ratepull {

namespace {

constexpr const char* kMarketDateLayout = "02/01/2006";
constexpr const char* kIndicatorDateLayout = "2006-01-02T15:04:05";

// A date key's value: its text, or an error when it is not a text.
util::ObjectDecoder& dateText(util::ObjectDecoder& d, const char* key, std::string* out) {
  return d.Custom(key, [key, out](const util::Json& v) -> util::Error {
    if (v.is_null()) return {};
    if (!v.is_string()) return util::Errorf("cannot decode %s into field %q of type string", v.type_name(), key);
    *out = v.get<std::string>();
    return {};
  });
}

// The value key of a record: its number, or why there is none.
util::ObjectDecoder& valueField(util::ObjectDecoder& d, const char* key, double* out, std::string* refusal) {
  *refusal = util::Sprintf("%q is missing", key);
  return d.Custom(key, [key, out, refusal](const util::Json& v) -> util::Error {
    if (v.is_null()) {
      *refusal = util::Sprintf("%q is null", key);
      return {};
    }
    if (!v.is_number()) return util::Errorf("cannot decode %s into field %q of type float64", v.type_name(), key);
    *out = v.get<double>();
    refusal->clear();
    if (!std::isfinite(*out)) *refusal = util::Sprintf("%q is not a finite number", key);
    return {};
  });
}

// Reads a reply one element at a time: each element is built as a small
// document, decoded into its record and handed on, so that a reply of a
// million records is never held as a document of a million objects.
template <class T>
class ReplyReader {
 public:
  ReplyReader(const char* what, const std::function<void(T&&)>& each) : what_(what), each_(each) {}

  util::Error Read(std::string_view body) {
    util::Json::sax_parse(body.begin(), body.end(), this);
    return std::move(err_);
  }

  // ---- the events of util::Json::sax_parse
  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(util::Json::number_integer_t v) { return value(v); }
  bool number_unsigned(util::Json::number_unsigned_t v) { return value(v); }
  bool number_float(util::Json::number_float_t v, const std::string& text) {
    if (util::Error err = net::UnderflowError(v, text)) return fail(std::move(err));
    return value(v);
  }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(util::Json::binary_t&) { return fail(util::Error::New("binary value in JSON text")); }  // never in text
  bool start_object(std::size_t) { return open(util::Json::object()); }
  bool start_array(std::size_t) {
    if (!inList_ && open_.empty()) {
      inList_ = true;
      return true;
    }
    return open(util::Json::array());
  }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() {
    if (open_.empty()) {
      inList_ = false;
      return true;
    }
    return close();
  }
  // The library's text ends by quoting the reply where it stopped, as it
  // stands: that quote is the service's text.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    std::string text = net::JSONBodyError(e).Message();
    if (const size_t at = text.find("; last read: '"); at != std::string::npos) {
      text = text.substr(0, at) + util::EscapeControls(std::string_view(text).substr(at));
    }
    return fail(util::Error::New(text));
  }

 private:
  // A value where one is due: the whole reply (only null may stand for it),
  // an element of the list (only an object) or a part of an element.
  bool value(util::Json v) {
    if (!open_.empty()) {
      place(std::move(v));
      return true;
    }
    if (!inList_) {
      if (v.is_null()) return true;
      return fail(util::Errorf("cannot decode %s into array of %s", v.type_name(), what_));
    }
    return fail(util::Errorf("cannot decode %s into %s", v.type_name(), what_));
  }
  bool open(util::Json v) {
    if (open_.empty()) {
      if (!inList_) return fail(util::Errorf("cannot decode %s into array of %s", v.type_name(), what_));
      if (!v.is_object()) return fail(util::Errorf("cannot decode %s into %s", v.type_name(), what_));
      element_ = std::move(v);
      open_.push_back(&element_);
      return true;
    }
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    if (!open_.empty()) return true;
    T r;
    if (util::Error e = DecodeJSON(element_, r)) return fail(std::move(e));
    element_ = util::Json();
    each_(std::move(r));
    return true;
  }
  // Puts v into the innermost open value, as the library's own document
  // would (a repeated key keeps the last value).
  util::Json* place(util::Json v) {
    util::Json& into = *open_.back();
    if (into.is_object()) {
      util::Json& slot = into[key_];
      slot = std::move(v);
      return &slot;
    }
    into.push_back(std::move(v));
    return &into.back();
  }
  bool fail(util::Error e) {
    err_ = std::move(e);
    return false;
  }

  const char* what_;
  const std::function<void(T&&)>& each_;
  util::Error err_;
  bool inList_ = false;
  util::Json element_;
  std::vector<util::Json*> open_;  // element_ and the values open inside it
  std::string key_;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that n hex digits at text[i] stand for, or -1.
int hexByte(std::string_view text, size_t i, size_t n) {
  if (i + n > text.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    const int d = hexDigit(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Where one byte b of the key, in any form a reply or the output may give
// it, ends when it starts at text[i]; npos when no form of b starts there.
size_t keyByteEnd(std::string_view text, size_t i, unsigned char b) {
  if (i >= text.size()) return std::string_view::npos;
  const char c = text[i];
  if (static_cast<unsigned char>(c) == b) return i + 1;
  if (c == '+' && b == ' ') return i + 1;
  if (c == '%' && hexByte(text, i + 1, 2) == b) return i + 3;
  if (c != '\\') return std::string_view::npos;
  size_t k = i + 1;
  if (k < text.size() && text[k] == '\\') ++k;  // a backslash doubled by the output's escaping
  if (k < text.size() && text[k] == 'u' && hexByte(text, k + 1, 4) == b) return k + 5;
  if (k < text.size() && static_cast<unsigned char>(text[k]) == b && (b == '/' || b == '"' || b == '\\')) return k + 1;
  return std::string_view::npos;
}

// Where the JSON escape of the UTF-16 unit u ("\\u00ef", either hex case,
// perhaps with its backslash doubled by the output's escaping) ends when it
// starts at text[i]; npos when none starts there.
size_t jsonUnitEnd(std::string_view text, size_t i, char32_t u) {
  if (i >= text.size() || text[i] != '\\') return std::string_view::npos;
  size_t k = i + 1;
  if (k < text.size() && text[k] == '\\') ++k;
  if (k < text.size() && text[k] == 'u' && hexByte(text, k + 1, 4) == static_cast<int>(u)) return k + 5;
  return std::string_view::npos;
}

// Where the key's bytes from key[j] on end in text from text[i] on, each
// character in any form keyByteEnd knows or, past ASCII, as the JSON escape of
// its code point (a surrogate pair above U+FFFF). whole is false when the key
// does not all match; end is then as far as a head of it reached, so that an
// excerpt's cut there can be told.
struct KeyMatch {
  size_t end;
  bool whole;
};
KeyMatch matchKey(std::string_view text, size_t i, std::string_view key, size_t j) {
  size_t reached = i;
  while (j < key.size()) {
    char32_t cp = 0;
    const size_t n = static_cast<unsigned char>(key[j]) < 0x80 ? 1 : util::DecodeUTF8(key, j, &cp);
    if (n > 1) {
      // A code point's escape, or else its bytes one by one; both are tried,
      // since "\\u00c3" is the escape of U+00C3 and of its first byte.
      size_t e = std::string_view::npos;
      if (cp < 0x10000) {
        e = jsonUnitEnd(text, i, cp);
      } else if (const size_t high = jsonUnitEnd(text, i, 0xD800 + ((cp - 0x10000) >> 10));
                 high != std::string_view::npos) {
        reached = std::max(reached, high);
        e = jsonUnitEnd(text, high, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      if (e != std::string_view::npos) {
        const KeyMatch rest = matchKey(text, e, key, j + n);
        if (rest.whole) return rest;
        reached = std::max(reached, rest.end);
      }
    }
    const size_t next = keyByteEnd(text, i, static_cast<unsigned char>(key[j]));
    if (next == std::string_view::npos) return {std::max(reached, i), false};
    i = next;
    ++j;
  }
  return {i, true};
}

// Where an excerpt's cut ("... (N bytes)", util::Excerpt) starts when it
// follows text[i], perhaps after the first bytes of an escape that it cut in
// two; npos when none does. The head of the key before such a cut is as much
// the key's as the whole of it.
size_t excerptCutAt(std::string_view text, size_t i) {
  static constexpr std::string_view kCut = "... (";
  // The longest cut escape is a doubled backslash, "u" and three hex digits.
  size_t cut = i;
  while (cut < text.size() && cut - i <= 6 && text.substr(cut, kCut.size()) != kCut) ++cut;
  if (cut >= text.size() || cut - i > 6) return std::string_view::npos;
  if (cut > i && text[i] != '%' && text[i] != '\\') return std::string_view::npos;
  size_t k = cut + kCut.size();
  const size_t digits = k;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
  return k > digits && text.substr(k, 7) == " bytes)" ? cut : std::string_view::npos;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view p = host.substr(i, j - i);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (std::atoi(std::string(p).c_str()) > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

util::Error DecodeJSON(const util::Json& v, ForexRate& r) {
  std::string date;
  util::ObjectDecoder d;
  d.Field("Symbol", &r.Symbol).Field("Open", &r.Open).Field("High", &r.High).Field("Low", &r.Low);
  valueField(d, "Close", &r.Close, &r.Refusal);
  dateText(d, "Date", &date);
  if (util::Error e = d.Decode(v)) return e;
  auto [t, err] = util::ParseDateLayout(kMarketDateLayout, date);
  if (err) return err;
  r.Date = t;
  return {};
}

util::Error DecodeJSON(const util::Json& v, Indicator& r) {
  std::string dateTime, lastUpdate;
  util::ObjectDecoder d;
  d.Field("Country", &r.Country).Field("Category", &r.Category);
  valueField(d, "Value", &r.Value, &r.Refusal);
  d.Field("Frequency", &r.Frequency).Field("HistoricalDataSymbol", &r.HistoricalDataSymbol);
  dateText(d, "DateTime", &dateTime);
  dateText(d, "LastUpdate", &lastUpdate);
  if (util::Error e = d.Decode(v)) return e;
  auto [t, err] = util::ParseDateLayout(kIndicatorDateLayout, dateTime);
  if (err) return err;
  auto [u, uerr] = util::ParseDateLayout(kIndicatorDateLayout, lastUpdate);
  if (uerr) return uerr;
  r.DateTime = t;
  r.LastUpdate = u;
  return {};
}

util::Error ReadReply(std::string_view body, const std::function<void(ForexRate&&)>& each) {
  return ReplyReader<ForexRate>("ForexRate", each).Read(body);
}

util::Error ReadReply(std::string_view body, const std::function<void(Indicator&&)>& each) {
  return ReplyReader<Indicator>("Indicator", each).Read(body);
}

std::string Endpoint::Origin() const {
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

util::Result<Endpoint> ParseEndpoint(std::string_view text) {
  Endpoint ep;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return {{}, util::Errorf("endpoint %q has no scheme", text)};
  ep.scheme = std::string(text.substr(0, sep));
  if (ep.scheme != "https" && ep.scheme != "http") {
    return {{}, util::Errorf("endpoint %q: scheme must be https or http", text)};
  }
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view hostPort = rest.substr(0, slash);
  std::string_view base = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (base.find_first_of("?#") != std::string_view::npos) {
    return {{}, util::Errorf("endpoint %q may not hold a query", text)};
  }
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  ep.base = std::string(base);
  ep.port = ep.scheme == "https" ? 443 : 80;
  std::string_view host = hostPort;
  size_t colon = std::string_view::npos;
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return {{}, util::Errorf("endpoint %q: bad host", text)};
    host = hostPort.substr(1, close - 1);
    if (close + 1 < hostPort.size()) {
      if (hostPort[close + 1] != ':') return {{}, util::Errorf("endpoint %q: bad host", text)};
      colon = close + 1;
    }
  } else {
    colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) host = hostPort.substr(0, colon);
  }
  if (colon != std::string_view::npos) {
    std::string_view p = hostPort.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string_view::npos ||
        std::atoi(std::string(p).c_str()) > 65535 || std::atoi(std::string(p).c_str()) == 0) {
      return {{}, util::Errorf("endpoint %q: bad port", text)};
    }
    ep.port = std::atoi(std::string(p).c_str());
  }
  if (host.empty()) return {{}, util::Errorf("endpoint %q has no host", text)};
  ep.text = std::string(text.substr(0, sep + 3 + hostPort.size())) + ep.base;
  ep.host = std::string(host);
  if (ep.scheme == "http" && !isLoopback(ep.host)) {
    return {{}, util::Errorf("endpoint %q: plain http is allowed only to a loopback host; the key would travel in clear",
                             text)};
  }
  return {std::move(ep), {}};
}

std::string EndpointSetting() {
  const char* v = std::getenv(kEndpointEnv);
  return v && *v ? std::string(v) : std::string(kDefaultEndpoint);
}

std::string MaskKey(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if ((text[i] == '?' || text[i] == '&') && text.substr(i + 1, 2) == "c=") {
      out.append("c=***");
      i += 2;
      while (i + 1 < text.size() && std::string_view("&\"' \t\r\n#").find(text[i + 1]) == std::string_view::npos) ++i;
    }
  }
  return out;
}

std::string HideKey(std::string_view text, std::string_view key) {
  std::string masked = MaskKey(text);
  if (key.empty()) return masked;
  std::string out;
  out.reserve(masked.size());
  for (size_t i = 0; i < masked.size();) {
    const auto [end, whole] = matchKey(masked, i, key, 0);
    const size_t cut = whole || end == i ? std::string_view::npos : excerptCutAt(masked, end);
    if (whole || cut != std::string_view::npos) {
      out += "***";
      i = whole ? end : cut;
    } else {
      out.push_back(masked[i++]);
    }
  }
  return out;
}

std::string KeyInQuery(std::string_view key) {
  std::string out;
  const std::vector<std::string_view> parts = util::SplitAll(key, ':');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(':');
    out += net::EscapePathSegment(parts[i]);
  }
  return out;
}

}  // namespace ratepull
