// GetMInfluencerSubclasses: the catalogue entries of the SQL store for the
// metrics asked for.
#include "net/http_server.h"

#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/request_body.h"
#include "net/messages.h"
#include "newdata/catalogue.h"
#include "util/format.h"

namespace quilld {

namespace {

// Copies the store's entry into the wire record, field by field in the wire record's order; only
// LocaleType and Predictor change form, cast to int.
net::MInfluencerSubclass wireForm(const newdata::MInfluencerSubclass& m) {
  return net::MInfluencerSubclass{m.MID,       m.Name,      m.Metric,    m.BlocType,  static_cast<int>(m.LocaleType),
                                  m.MetricType, static_cast<int>(m.Predictor), m.Subclass,  m.MinDelta1, m.MaxDelta1,
                                  m.MinDelta2, m.MaxDelta2, m.FitnessW1, m.FitnessW2};
}

// Also true for an empty body, since find_first_not_of on "" gives npos.
bool blank(const std::string& body) {
  return body.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void GetMInfluencerSubclassesHandler(App& a, const net::Request& req, net::Response& res,
                                     const std::string&) {
  net::GetMInfluencerSubclassesRequest r;
  // A body of nothing but blanks is a request without metrics.
  if (!blank(req.body)) {
    // Charged to the work budget as it is read; a body that asks too much gets 413 or 503, and any
    // other failure a plain-text 400.
    if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) {
      if (RefusedForWhatItAsks(res, e)) return;
      return WritePlainError(res, 400, "Invalid JSON");
    }
  }
  net::GetMInfluencerSubclassesResponse out;
  // Without the SQL store or its manager, every metric asked for ends in Errlist.
  const newdata::MetricInfluencerManager* mim = a.sdb ? a.sdb->Mim.get() : nullptr;
  // Each metric gives exactly one entry, found or in Errlist, so a metric named twice appears
  // twice; for ["a","b"] with only "a" known, one subclass and one error.
  for (const std::string& metric : r.Metrics) {
    const newdata::MInfluencerSubclass* found = nullptr;
    if (mim != nullptr) {
      auto it = mim->MInfluencerSubclasses.find(metric);
      if (it != mim->MInfluencerSubclasses.end()) found = &it->second;
    }
    if (found != nullptr) {
      out.MInfluencerClasses.push_back(wireForm(*found));
    } else {
      out.Errlist.push_back("No subclass found for metric: " + util::Excerpt(metric));
    }
  }
  // One miss makes the whole reply "error" though found entries are still sent; no metrics at all
  // gives "success" with both lists empty.
  out.Status = out.Errlist.empty() ? "success" : "error";
  WriteReply(res, out);
}

}  // namespace quilld
