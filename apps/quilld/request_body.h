// A request body decoded into a record: one JSON value read from the start of
// the body (the rest ignored) and bound by the decoder's rules. The JSON null
// leaves the record as it is; an empty body is an error. A body that asks for
// more than one request may (more list items or keys than util/jsonwire.h
// allows) is refused while it is read, before its value is built whole.
//
// Only what the record takes is built from the body (keys that name no field
// are read past), and its texts are moved into the record, not copied: a
// request then holds about its body and its record, not a document of every
// key beside them.
#pragma once

#include <string>

#include "apps/quilld/quilld.h"
#include "util/jsondecode.h"
#include "util/jsonwire.h"

namespace quilld {

template <class T>
util::Error DecodeBody(const std::string& body, T& rec) {
  util::Result<util::Json> doc;
  if constexpr (util::jsondecode_detail::has_decode_fields<T>::value) {
    // The fields of the type, made once: a decoder bound to a record of its
    // own, asked only which keys name a field.
    static const util::ObjectDecoder fields = [] {
      static T unused;
      util::ObjectDecoder d;
      DecodeFields(d, unused);
      return d;
    }();
    doc = util::ParseJSONRecord(body, [](std::string_view key) { return fields.Names(key); });
  } else {
    doc = util::ParseJSONRequest(body);
  }
  if (doc.err) return doc.err;
  return util::DecodeValue(std::move(doc.value), &rec, "");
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
