// A reply record sent as a response's JSON body, by the record's wire form
// (net/messages.h).
#pragma once

#include "apps/quilld/quilld.h"
#include "net/messages.h"
#include "util/jsonwire.h"

namespace quilld {

template <class T>
void WriteReply(net::Response& res, const T& rec, int status = 200, const char* contentType = "application/json") {
  util::JSONWriter w;
  net::Write(w, rec);
  WriteJSON(res, status, w.Take(), contentType);
}

}  // namespace quilld
