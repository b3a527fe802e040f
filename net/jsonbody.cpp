#include "net/jsonbody.h"

#include "util/format.h"

namespace net {

util::Result<util::Json> ParseJSONBody(std::string_view body) {
  // The library's texts open with its own exception tag; keep the reason.
  auto reason = [](const util::Json::exception& e, const char* after) {
    std::string what = e.what();
    if (size_t p = what.find(after); p != std::string::npos && what.rfind("[json.exception", 0) == 0) {
      what = what.substr(p + 2);
    }
    return what;
  };
  try {
    return {util::Json::parse(body.begin(), body.end()), {}};
  } catch (const util::Json::parse_error& e) {
    return {util::Json(), util::Errorf("invalid JSON at byte %d: %s", e.byte, reason(e, ": "))};
  } catch (const util::Json::exception& e) {
    // A number beyond the range of a double, such as 1e999.
    return {util::Json(), util::Errorf("invalid JSON: %s", reason(e, "] "))};
  }
}

}  // namespace net
