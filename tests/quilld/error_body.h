// quilld's JSON error body as the tests expect it, for the tests that drive a
// server and those that call the reply writers.
#pragma once

#include <string>

#include "util/format.h"

namespace quilldtest {

inline std::string ErrorBody(const char* reason, const std::string& msg) {
  return util::Sprintf("{\"Status\":\"error\",\"Error\":\"%s\",\"Message\":\"%s\"}\n", reason, msg);
}

}  // namespace quilldtest
