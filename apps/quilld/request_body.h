// A request body decoded into a record: one JSON value read from the start of
// the body (the rest ignored) and bound by the decoder's rules. The JSON null
// leaves the record as it is; an empty body is an error. A body that asks for
// more than one request may (more list items or keys than util/jsonwire.h
// allows) is refused while it is read, before its value is built whole.
#pragma once

#include <string>

#include "apps/quilld/quilld.h"
#include "util/jsondecode.h"
#include "util/jsonwire.h"

namespace quilld {

template <class T>
util::Error DecodeBody(const std::string& body, T& rec) {
  auto [j, err] = util::ParseJSONRequest(body);
  if (err) return err;
  return util::DecodeValue(j, &rec, "");
}

// True when err refuses a body for what it asks (util::ErrorKind::kTooLarge):
// the reply, 413 with the error body and err's text, has been written.
inline bool RefusedAsTooLarge(net::Response& res, const util::Error& err) {
  if (!err.Is(util::ErrorKind::kTooLarge)) return false;
  WriteErrorResponse(res, 413, err.Message());
  return true;
}

// The reply to a body that did not decode: 413 when it asked for too much,
// else 400 with the command's own text.
inline void WriteDecodeError(net::Response& res, const util::Error& err, const std::string& msg) {
  if (!RefusedAsTooLarge(res, err)) WriteErrorResponse(res, 400, msg);
}

}  // namespace quilld
