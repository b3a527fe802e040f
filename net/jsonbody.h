// Reading the JSON body of a request or a reply into a record: strict JSON
// (no JSON5 forms), keys matched by util::ObjectDecoder's rules.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/jsondecode.h"

namespace net {

// The document of a body, or an error that says where the text stopped being
// JSON ("syntax error at byte 3: ...").
util::Result<util::Json> ParseJSONBody(std::string_view body);

// The error of ParseJSONBody for an exception of the JSON library: also the
// text for the errors that a reader of its own (util::Json::sax_parse, which
// reads by the same strict rules without building the document) is handed.
util::Error JSONBodyError(const util::Json::exception& e);

// The error for a number whose digits are not all 0 but which reads as 0
// (1e-400), none for any other: such a number is out of range, as one beyond
// the largest double is. For readers of their own, as JSONBodyError is.
util::Error UnderflowError(double v, const std::string& text);

// Parses body and decodes it into rec (a record with DecodeFields). On an
// error rec keeps what was decoded before it.
template <class T>
util::Error DecodeJSONBody(std::string_view body, T& rec) {
  auto [doc, err] = ParseJSONBody(body);
  if (err) return err;
  return util::DecodeRecord(doc, rec);
}

}  // namespace net
