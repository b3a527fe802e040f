// JSON as the API server sends and receives it.
//
// Reading: ParseJSONRequest reads one JSON value from the start of a text and
// ignores whatever follows it. Bytes that are not valid UTF-8 read as U+FFFD.
// Values nested deeper than kJSONWireMaxDepth are refused, so no request can
// exhaust the stack. A value with more list items in all than
// kJSONWireMaxListItems, more keys in one object than kJSONWireMaxObjectKeys,
// or more keys in all its objects than kJSONWireMaxKeys is refused while it is
// read, with an error of kind ErrorKind::kTooLarge, so that what one request
// builds stays a small multiple of its text and takes no longer to read. The value then goes through util::ObjectDecoder
// (util/jsondecode.h) into a record: keys exactly, then without regard to case;
// a wrong type or a fraction in an integer field is an error; null leaves a
// field as it was.
//
// Writing: JSONWriter appends values to a text in the order given: texts with
// "<", ">", "&", U+2028 and U+2029 escaped (so a reply is safe inside HTML),
// floats in their shortest form ("100", "1e-07"), times in RFC 3339.
//
//   util::JSONWriter w;
//   w.BeginObject().Key("Status").String("success").Key("DID").Int(7).EndObject();
//   std::string body = w.Text() + "\n";
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/datetime.h"
#include "util/error.h"
#include "util/json5.h"

namespace util {

inline constexpr int kJSONWireMaxDepth = 512;
inline constexpr int64_t kJSONWireMaxListItems = 200000;
inline constexpr int64_t kJSONWireMaxObjectKeys = 100;
inline constexpr int64_t kJSONWireMaxKeys = 2000000;

Result<Json> ParseJSONRequest(std::string_view text);

// What a reader of part of a value reckons its request to hold for what it
// has built, so that a server can bound what all its requests build at once:
// twice the bytes the text reads as (a byte that is no UTF-8 as three), for
// the parser holds each of its texts twice while it reads it (what it read,
// and its token) and then the value holds it, and kJSONValueCost bytes for
// each value kept (its place in the value, in the record it becomes and in
// its reply); of a list read item by item, kJSONValueCost for each item. Charged to a JSONCharge
// from the first kJSONChargeStep bytes on, and again at each further step:
// a request that builds less is of the order of its connection's own memory.
// An error from the charge ends the reading and is its error.
inline constexpr int64_t kJSONValueCost = 256;
inline constexpr int64_t kJSONChargeStep = int64_t{1} << 20;
using JSONCharge = std::function<Error(int64_t cost)>;

// ParseJSONRequest for a reader that looks at part of the value only, which
// is read by the same rules and bounds but built only in that part: what one
// request costs then stays near its text however many items or keys it has.
//
// For a record: of an object at the top only the keys for which wanted(key)
// is true are kept (keys that name no field cost nothing); a list at the top
// reads as an empty list, which a record refuses as it refuses the list.
Result<Json> ParseJSONRecord(std::string_view text, std::function<bool(std::string_view key)> wanted,
                             JSONCharge charge = {});
// For a list read item by item: when the value is a list, each of its items
// goes to item() as soon as it has been read, in order, and the value given
// back is an empty list; an object at the top reads as an empty object.
// Errors come after the items before them: an item is handed over before the
// text is known to be JSON to its end. With wanted set, of an item that is an
// object only the keys for which wanted(key) is true are kept, as of a
// record's object (the items are records).
Result<Json> ParseJSONList(std::string_view text, std::function<void(Json&& item)> item, JSONCharge charge = {},
                           std::function<bool(std::string_view key)> wanted = {});

// The JSON parser's message (the what() of its exception) as an error text:
// without the parser's own class tag, and with its quote of the input cut as
// util::Excerpt cuts it, so that a huge token cannot make a huge reply or log
// line.
std::string JSONParseErrorText(std::string_view what);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

class JSONWriter {
 public:
  JSONWriter& BeginObject();
  JSONWriter& EndObject();
  JSONWriter& BeginArray();
  JSONWriter& EndArray();
  JSONWriter& Key(std::string_view key);
  JSONWriter& String(std::string_view s);
  JSONWriter& Int(int64_t v);
  JSONWriter& Float(double v);  // NaN and infinities have no JSON form: null
  JSONWriter& Bool(bool v);
  JSONWriter& Null();
  JSONWriter& Time(const util::Time& t);  // RFC 3339 with nanoseconds as needed

  const std::string& Text() const { return out_; }
  // The text, given up by the writer (left empty): a long reply is moved on,
  // not copied.
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  std::string out_;
  bool needComma_ = false;
};

}  // namespace util
