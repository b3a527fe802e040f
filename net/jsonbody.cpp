#include "net/jsonbody.h"

#include "util/format.h"
#include "util/jsonwire.h"
#include "util/numbers.h"

namespace net {

namespace {

// The document as util::Json::parse builds it, but a number that reads as 0
// although its digits are not all 0 (1e-400) ends the parse, as one beyond
// the largest double does: either would be a wrong value, not an answer.
class Builder : public nlohmann::detail::json_sax_dom_parser<util::Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;
  bool number_float(double v, const std::string& text) {
    if (UnderflowError(v, text)) {
      underflow = text;
      return false;
    }
    return json_sax_dom_parser::number_float(v, text);
  }
  std::string underflow;
};

}  // namespace

util::Error UnderflowError(double v, const std::string& text) {
  if (v != 0 || !util::ParseDecimalFloat(text).err) return {};
  return util::Errorf("invalid JSON: number underflow parsing '%s'", text);
}

util::Error JSONBodyError(const util::Json::exception& e) {
  if (const auto* pe = dynamic_cast<const util::Json::parse_error*>(&e)) {
    // The byte offset stands for the library's line and column.
    std::string what = util::JSONParseErrorText(pe->what());
    if (size_t p = what.find(": "); p != std::string::npos && what.rfind("parse error", 0) == 0) {
      what = what.substr(p + 2);
    }
    return util::Errorf("invalid JSON at byte %d: %s", pe->byte, what);
  }
  // A number beyond the range of a double, such as 1e999.
  return util::Errorf("invalid JSON: %s", util::JSONParseErrorText(e.what()));
}

util::Result<util::Json> ParseJSONBody(std::string_view body) {
  try {
    util::Json doc;
    Builder b(doc);
    util::Json::sax_parse(body.begin(), body.end(), &b);
    if (!b.underflow.empty()) return {util::Json(), UnderflowError(0, b.underflow)};
    return {std::move(doc), {}};
  } catch (const util::Json::exception& e) {
    return {util::Json(), JSONBodyError(e)};
  }
}

}  // namespace net
