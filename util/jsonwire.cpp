#include "util/jsonwire.h"

#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "util/format.h"
#include "util/utf8.h"

namespace util {

namespace {

// Builds the value through the parser's event interface, refusing depth,
// list items and keys beyond their bounds before they can grow. A key is
// placed by a search of its object's keys, so the bound on one object's keys
// also keeps the building linear in the text.
//
// What a reader never looks at is read and counted but not built: with
// wanted set, of an object at the top only the keys it wants (a record's
// fields) and of any other list or object at the top only its kind; with
// item set, each item of a list at the top goes there once read and of an
// object at the top only its kind is kept, and with both, of an item that is
// an object only the keys it wants. A value that is built is built whole,
// as the plain reading builds it.
class Builder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string err;
  bool tooLarge = false;
  std::function<bool(std::string_view)> wanted;
  std::function<void(Json&&)> item;
  JSONCharge charge;
  Error charged;  // the charge's refusal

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
    Frame& top = frames_.back();
    if (++top.keys > kJSONWireMaxObjectKeys) {
      return refuse(Sprintf("more than %d keys in one object", kJSONWireMaxObjectKeys));
    }
    // The record's own object: the one at the top, or an item of the list
    // at the top.
    const bool record = wanted && frames_.size() == (item ? 2u : 1u);
    top.keep = top.value != nullptr && (!record || wanted(k));
    if (top.keep) top.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(JSONParseErrorText(ex.what()));
  }

  // Adds n bytes to what the request is reckoned to build, and charges the
  // sum each time it passes another step; false when the charge is refused.
  bool reckon(int64_t n) {
    cost_ += n;
    if (!charge || cost_ < nextCharge_) return true;
    nextCharge_ = (cost_ / kJSONChargeStep + 1) * kJSONChargeStep;
    charged = charge(cost_);
    return charged ? fail(charged.Message()) : true;
  }

 private:
  // An open list or object: where it is built (null when it is only read),
  // its keys so far, and the key of the value that comes next and whether
  // that value is kept.
  struct Frame {
    Json* value;
    bool array;
    int64_t keys = 0;
    std::string key;
    bool keep = false;
  };

  bool fail(std::string m) {
    if (err.empty()) err = std::move(m);
    return false;
  }
  bool refuse(std::string m) {
    tooLarge = err.empty();
    return fail(std::move(m));
  }
  // Puts v in its place and sets *at to it, or to null when v is only read;
  // false when a bound refuses it.
  bool place(Json&& v, Json** at) {
    *at = nullptr;
    if (frames_.empty()) {
      root = std::move(v);
      *at = &root;
      return reckon(kJSONValueCost);
    }
    Frame& top = frames_.back();
    if (top.array) {
      if (++items_ > kJSONWireMaxListItems) return refuse(Sprintf("more than %d list items in one request", kJSONWireMaxListItems));
      if (!top.value) return true;
      if (item && frames_.size() == 1) {
        pending_ = std::move(v);
        *at = &pending_;
        if (!reckon(kJSONValueCost)) return false;
        if (!pending_.is_structured()) handOver();
        return true;
      }
      top.value->push_back(std::move(v));
      *at = &top.value->back();
      // The values inside an item handed over go with it.
      return item ? true : reckon(kJSONValueCost);
    }
    if (!top.keep) return true;
    Json& slot = (*top.value)[top.key];
    slot = std::move(v);
    *at = &slot;
    return item ? true : reckon(kJSONValueCost);
  }

  bool put(Json&& v) {
    Json* at;
    return place(std::move(v), &at);
  }
  bool open(Json&& v) {
    if (static_cast<int>(frames_.size()) >= kJSONWireMaxDepth) return fail("nesting too deep");
    const bool array = v.is_array();
    Json* at;
    if (!place(std::move(v), &at)) return false;
    // At the top: a list that is handed over item by item, or a container
    // that is not what the reader wants, of which only the kind is kept.
    if (frames_.empty() && (item || wanted) && array != static_cast<bool>(item)) at = nullptr;
    frames_.push_back(Frame{at, array, 0, {}, false});
    return true;
  }
  bool close() {
    frames_.pop_back();
    if (item && frames_.size() == 1 && frames_.back().value) handOver();
    return true;
  }
  void handOver() {
    item(std::move(pending_));
    pending_ = Json();
  }
  std::vector<Frame> frames_;
  Json pending_;          // the item of the top list being read
  int64_t items_ = 0;     // list items so far, of every list
  int64_t keyCount_ = 0;  // keys so far, of every object
  int64_t cost_ = 0;      // what is reckoned built so far (see JSONCharge)
  int64_t nextCharge_ = kJSONChargeStep;
};

// The bytes of a text with each sequence that is not valid UTF-8 read as the
// three bytes of U+FFFD, one at a time: such a text is parsed without a
// cleaned copy of it beside it, which could be three times its size.
class ReplacingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ReplacingIterator(std::string_view s, size_t at) : s_(s), at_(at) { settle(); }
  char operator*() const { return replacing_ ? kReplacement[sub_] : s_[at_]; }
  ReplacingIterator& operator++() {
    if (replacing_) {
      if (++sub_ < 3) return *this;
      sub_ = 0;
      replacing_ = false;
      ++at_;
      settle();
      return *this;
    }
    ++at_;
    if (--left_ == 0) settle();
    return *this;
  }
  ReplacingIterator operator++(int) {
    ReplacingIterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const ReplacingIterator& o) const { return at_ == o.at_ && sub_ == o.sub_; }
  bool operator!=(const ReplacingIterator& o) const { return !(*this == o); }

 private:
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  // At the start of a sequence: how many of its bytes pass as they are, or
  // that it is replaced.
  void settle() {
    if (at_ >= s_.size()) return;
    char32_t cp = 0;
    left_ = DecodeUTF8(s_, at_, &cp);
    replacing_ = left_ == 0;
  }
  std::string_view s_;
  size_t at_;
  size_t left_ = 0;  // bytes of the current sequence still to come
  bool replacing_ = false;
  int sub_ = 0;  // the byte of U+FFFD that comes next
};

// The bytes that text reads as, each sequence that is not UTF-8 as three.
int64_t readLength(std::string_view text) {
  int64_t n = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = DecodeUTF8(text, i, &cp);
    n += len ? static_cast<int64_t>(len) : 3;
    i += len ? len : 1;
  }
  return n;
}

// Reads the first value of text into b; false when the reading stopped.
bool readInto(std::string_view text, Builder& b) {
  // Not strict: the first value ends the parse, whatever follows it. The
  // texts read are charged before the parser reads them, since it holds
  // each of them twice while it does (what it read and its token), before
  // any value is built.
  if (IsValidUTF8(text)) {
    return b.reckon(2 * static_cast<int64_t>(text.size())) &&
           Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, false);
  }
  return b.reckon(2 * readLength(text)) && Json::sax_parse(ReplacingIterator(text, 0), ReplacingIterator(text, text.size()),
                                                           &b, nlohmann::detail::input_format_t::json, false);
}

Result<Json> read(std::string_view text, Builder& b) {
  if (!readInto(text, b)) {
    if (b.charged) return {Json(), b.charged};
    Error e = Error::New(b.err.empty() ? "invalid JSON" : b.err);
    return {Json(), b.tooLarge ? e.WithKind(ErrorKind::kTooLarge) : e};
  }
  return {std::move(b.root), {}};
}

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
  Builder b;
  return read(text, b);
}

Result<Json> ParseJSONRecord(std::string_view text, std::function<bool(std::string_view key)> wanted,
                             JSONCharge charge) {
  Builder b;
  b.wanted = std::move(wanted);
  b.charge = std::move(charge);
  return read(text, b);
}

Result<Json> ParseJSONList(std::string_view text, std::function<void(Json&& item)> item, JSONCharge charge,
                           std::function<bool(std::string_view key)> wanted) {
  Builder b;
  b.item = std::move(item);
  b.charge = std::move(charge);
  b.wanted = std::move(wanted);
  return read(text, b);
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
