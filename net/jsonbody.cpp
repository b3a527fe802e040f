#include "net/jsonbody.h"

#include "util/format.h"
#include "util/jsonwire.h"

namespace net {

util::Result<util::Json> ParseJSONBody(std::string_view body) {
  try {
    return {util::Json::parse(body.begin(), body.end()), {}};
  } catch (const util::Json::parse_error& e) {
    // The byte offset stands for the library's line and column.
    std::string what = util::JSONParseErrorText(e.what());
    if (size_t p = what.find(": "); p != std::string::npos && what.rfind("parse error", 0) == 0) {
      what = what.substr(p + 2);
    }
    return {util::Json(), util::Errorf("invalid JSON at byte %d: %s", e.byte, what)};
  } catch (const util::Json::exception& e) {
    // A number beyond the range of a double, such as 1e999.
    return {util::Json(), util::Errorf("invalid JSON: %s", util::JSONParseErrorText(e.what()))};
  }
}

}  // namespace net
