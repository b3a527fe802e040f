// GenerateRandomName and GenerateRandomNames: names drawn from the name lists
// (util/names.h).
#include "net/http_server.h"

#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/request_body.h"
#include "net/messages.h"
#include "util/format.h"
#include "util/names.h"

namespace quilld {

// Serves random investor names, each a first and last name pair from util::GenerateName: one per
// call, or a requested count of them in one reply. A count below 1 or above kMaxRandomNames
// answers 400 before any name is drawn. A failure to draw answers 500 with its error, and any
// names drawn before it are dropped.
void GenerateRandomName(App&, const net::Request&, net::Response& res, const std::string&) {
  auto [name, err] = util::GenerateName();
  if (err) return WriteErrorResponse(res, 500, util::Sprintf("Failed to generate random name: %v", err));
  WriteReply(res, net::GenerateRandomNameResponse{"success", name.first, name.second, ""});
}

void GenerateRandomNames(App&, const net::Request& req, net::Response& res, const std::string&) {
  net::GenerateRandomNamesRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) {
    return WriteDecodeError(res, e, util::Sprintf("Invalid request payload: %v", e));
  }
  if (r.count <= 0) return WriteErrorResponse(res, 400, "Count must be greater than 0");
  if (r.count > kMaxRandomNames) {
    return WriteErrorResponse(res, 400, util::Sprintf("Count must not be greater than %d", kMaxRandomNames));
  }
  net::GenerateRandomNamesResponse out{"Success", {}};
  // Reached only once the count is within 1 to kMaxRandomNames, so the reserve never exceeds that
  // many entries.
  out.Names.reserve(static_cast<size_t>(r.count));
  for (int64_t i = 0; i < r.count; ++i) {
    auto [name, err] = util::GenerateName();
    if (err) return WriteErrorResponse(res, 500, util::Sprintf("Failed to generate random name: %v", err));
    out.Names.push_back({std::move(name.first), std::move(name.second)});
  }
  WriteReply(res, out);
}

}  // namespace quilld
