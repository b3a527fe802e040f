// A request body decoded into a record: one JSON value read from the start of
// the body (the rest ignored) and bound by the decoder's rules. The JSON null
// leaves the record as it is; an empty body is an error.
#pragma once

#include <string>

#include "util/jsondecode.h"
#include "util/jsonwire.h"

namespace quilld {

template <class T>
util::Error DecodeBody(const std::string& body, T& rec) {
  auto [j, err] = util::ParseJSONRequest(body);
  if (err) return err;
  return util::DecodeValue(j, &rec, "");
}

}  // namespace quilld
