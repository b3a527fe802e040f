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

#include <memory>
#include <string>

#include "apps/quilld/quilld.h"
#include "apps/quilld/work_budget.h"
#include "net/http_server.h"
#include "util/jsondecode.h"
#include "util/jsonwire.h"

namespace quilld {

// The charge of a request's reading to the process's work budget
// (work_budget.h). The request's share is made at its first charge, past the
// first step (util::kJSONChargeStep), and the reply holds it
// (net::Response::keep): once the handler has handed the reply to the daemon
// it comes down to the reply's bytes (net::Response::handedOver), and those
// go back once the reply has gone.
inline util::JSONCharge ChargeTo(net::Response& res) {
  return [&res, share = std::shared_ptr<WorkBudget::Share>()](int64_t cost) mutable -> util::Error {
    if (!app().work) return {};
    if (!share) {
      share = std::make_shared<WorkBudget::Share>(*app().work);
      res.keep = share;
      res.handedOver = [held = share](size_t body) { held->Finish(static_cast<int64_t>(body)); };
    }
    return share->Grow(cost);
  };
}

// charge, when given, is charged for what the reading builds (ChargeTo). A
// record type is read in part; any other (a list of records, which only the
// request binder's fuzzing reads so: SaveDNABatch reads its items itself) is
// read whole and not charged.
template <class T>
util::Error DecodeBody(const std::string& body, T& rec, util::JSONCharge charge = {}) {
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
    doc = util::ParseJSONRecord(body, [](std::string_view key) { return fields.Names(key); }, std::move(charge));
  } else {
    doc = util::ParseJSONRequest(body);
  }
  if (doc.err) return doc.err;
  return util::DecodeValue(std::move(doc.value), &rec, "");
}

// True when err refuses a body for what it asks: more than one request may
// (util::ErrorKind::kTooLarge), answered 413, or more than the work budget
// has free beside the requests in progress (kBusy), answered 503 with
// Retry-After, as a body past the body budget is. The reply, with the error
// body and err's text, has been written.
inline bool RefusedForWhatItAsks(net::Response& res, const util::Error& err) {
  if (err.Is(util::ErrorKind::kBusy)) {
    WriteErrorResponse(res, 503, err.Message());
    res.set_header("Retry-After", "1");
    return true;
  }
  if (!err.Is(util::ErrorKind::kTooLarge)) return false;
  WriteErrorResponse(res, 413, err.Message());
  return true;
}

// The reply to a body that did not decode: 413 or 503 when it asked for too
// much, else 400 with the command's own text.
inline void WriteDecodeError(net::Response& res, const util::Error& err, const std::string& msg) {
  if (!RefusedForWhatItAsks(res, err)) WriteErrorResponse(res, 400, msg);
}

}  // namespace quilld
