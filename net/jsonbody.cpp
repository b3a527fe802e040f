#include "net/jsonbody.h"

#include "util/format.h"
#include "util/jsonwire.h"

namespace net {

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
    return {util::Json::parse(body.begin(), body.end()), {}};
  } catch (const util::Json::exception& e) {
    return {util::Json(), JSONBodyError(e)};
  }
}

}  // namespace net
