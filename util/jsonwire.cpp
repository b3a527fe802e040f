#include "util/jsonwire.h"

#include <cmath>
#include <vector>

#include "util/format.h"
#include "util/utf8.h"

namespace util {

namespace {

// Builds the value through the parser's event interface, refusing depth,
// list items and keys beyond their bounds before they can grow. A key is
// placed by a search of its object's keys, so the bound on one object's keys
// also keeps the building linear in the text.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string err;
  bool tooLarge = false;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    if (++keyCount_ > kJSONWireMaxKeys) return refuse(Sprintf("more than %d object keys in one request", kJSONWireMaxKeys));
    if (++objectKeys_.back() > kJSONWireMaxObjectKeys) {
      return refuse(Sprintf("more than %d keys in one object", kJSONWireMaxObjectKeys));
    }
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(JSONParseErrorText(ex.what()));
  }

 private:
  bool fail(std::string m) {
    if (err.empty()) err = std::move(m);
    return false;
  }
  bool refuse(std::string m) {
    tooLarge = err.empty();
    return fail(std::move(m));
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      if (++items_ > kJSONWireMaxListItems) {
        refuse(Sprintf("more than %d list items in one request", kJSONWireMaxListItems));
        return nullptr;
      }
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = top[keys_.back()];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) { return place(std::move(v)) != nullptr; }
  bool open(Json v) {
    if (static_cast<int>(stack_.size()) >= kJSONWireMaxDepth) return fail("nesting too deep");
    Json* at = place(std::move(v));
    if (!at) return false;
    stack_.push_back(at);
    keys_.emplace_back();
    objectKeys_.push_back(0);
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    objectKeys_.pop_back();
    return true;
  }
  std::vector<Json*> stack_;
  std::vector<std::string> keys_;
  std::vector<int64_t> objectKeys_;  // the keys so far of each open object
  int64_t items_ = 0;                // list items so far, of every list
  int64_t keyCount_ = 0;             // keys so far, of every object
};

void appendEscaped(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

}  // namespace

std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = 0;
    if (const size_t n = DecodeUTF8(s, i, &cp)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string JSONParseErrorText(std::string_view what) {
  // The library's text names its own error class first; keep the reason.
  if (what.rfind("[json.exception", 0) == 0) {
    if (size_t at = what.find("] "); at != std::string_view::npos) what.remove_prefix(at + 2);
  }
  // It quotes the whole token it stopped in, however long: the token read so
  // far, or the number too large for a double, perhaps followed by what it
  // expected instead.
  for (std::string_view mark : {std::string_view("; last read: '"), std::string_view("number overflow parsing '")}) {
    const size_t at = what.find(mark);
    if (at == std::string_view::npos) continue;
    const size_t from = at + mark.size();
    // What it expected is a short name: a longer tail is the token's own.
    size_t end = what.rfind("'; expected ");
    if (end == std::string_view::npos || end < from || what.size() - end > 64) {
      end = what.back() == '\'' ? what.size() - 1 : std::string_view::npos;
    }
    if (end == std::string_view::npos || end < from) break;
    return std::string(what.substr(0, from)) + Excerpt(what.substr(from, end - from)) + std::string(what.substr(end));
  }
  return std::string(what);
}

Result<Json> ParseJSONRequest(std::string_view text) {
  // Only a text with bytes that are no UTF-8 is copied: a body can be large.
  std::string clean;
  if (!IsValidUTF8(text)) {
    clean = ValidUTF8(text);
    text = clean;
  }
  Builder b;
  // Not strict: the first value ends the parse, whatever follows it.
  bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, false);
  if (!ok) {
    Error e = Error::New(b.err.empty() ? "invalid JSON" : b.err);
    return {Json(), b.tooLarge ? e.WithKind(ErrorKind::kTooLarge) : e};
  }
  return {std::move(b.root), {}};
}

void JSONWriter::beforeValue() {
  if (needComma_) out_.push_back(',');
  needComma_ = true;
}

JSONWriter& JSONWriter::BeginObject() {
  beforeValue();
  out_.push_back('{');
  needComma_ = false;
  return *this;
}
JSONWriter& JSONWriter::EndObject() {
  out_.push_back('}');
  needComma_ = true;
  return *this;
}
JSONWriter& JSONWriter::BeginArray() {
  beforeValue();
  out_.push_back('[');
  needComma_ = false;
  return *this;
}
JSONWriter& JSONWriter::EndArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}
JSONWriter& JSONWriter::Key(std::string_view key) {
  beforeValue();
  appendEscaped(out_, key);
  out_.push_back(':');
  needComma_ = false;
  return *this;
}
JSONWriter& JSONWriter::String(std::string_view s) {
  beforeValue();
  appendEscaped(out_, s);
  return *this;
}
JSONWriter& JSONWriter::Int(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}
JSONWriter& JSONWriter::Float(double v) {
  beforeValue();
  if (!std::isfinite(v)) {
    out_ += "null";
    return *this;
  }
  // The shortest text that reads back to v, in the default print form.
  out_ += FormatFloatShortest(v);
  return *this;
}
JSONWriter& JSONWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}
JSONWriter& JSONWriter::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}
JSONWriter& JSONWriter::Time(const util::Time& t) {
  beforeValue();
  appendEscaped(out_, t.Format("2006-01-02T15:04:05.999999999Z07:00"));
  return *this;
}

}  // namespace util
