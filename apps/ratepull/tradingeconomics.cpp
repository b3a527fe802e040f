#include "apps/ratepull/tradingeconomics.h"

#include <cmath>
#include <cstdlib>

#include "net/jsonbody.h"

#include "util/dates.h"
#include "util/format.h"
#include "util/jsondecode.h"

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

template <class T>
util::Result<std::vector<T>> decodeReply(std::string_view body, const char* what) {
  auto [doc, err] = net::ParseJSONBody(body);
  if (err) return {{}, err};
  std::vector<T> out;
  if (doc.is_null()) return {std::move(out), {}};
  if (!doc.is_array()) return {{}, util::Errorf("cannot decode %s into array of %s", doc.type_name(), what)};
  out.reserve(doc.size());
  for (const util::Json& e : doc) {
    if (!e.is_object()) return {{}, util::Errorf("cannot decode %s into %s", e.type_name(), what)};
    T r;
    if (util::Error de = DecodeJSON(e, r)) return {{}, de};
    out.push_back(std::move(r));
  }
  return {std::move(out), {}};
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

util::Result<std::vector<ForexRate>> DecodeForexReply(std::string_view body) {
  return decodeReply<ForexRate>(body, "ForexRate");
}

util::Result<std::vector<Indicator>> DecodeIndicatorReply(std::string_view body) {
  return decodeReply<Indicator>(body, "Indicator");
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

}  // namespace ratepull
