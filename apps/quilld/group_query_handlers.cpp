// GetDNAGroup, GetGroupByName, SearchGroupNames and GetGroupMembers: reads of
// the investor groups; none of them writes to the store.
#include "net/http_server.h"

#include <algorithm>

#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/reply_cost.h"
#include "apps/quilld/request_body.h"
#include "net/messages.h"
#include "newcore/member_dna.h"
#include "newdata/database_sql.h"
#include "util/format.h"
#include "util/text.h"

namespace quilld {

namespace {

void writeGroup(net::Response& res, const newdata::InvestorGroup& g) {
  WriteReply(res, net::GetDNAGroupResponse{"success", "", g.GID, g.GroupName, g.Description, g.Count});
}

// What a member read for a reply costs until the reply has gone: the row's
// texts, its full DNA string (newcore::FullDNAStringFromDBGroupMembers: every
// text of the row again, and some 60 bytes of its own), and the reply's
// record of it, that string and the other texts once more, twice over while
// the reply's buffer grows.
int64_t memberCost(const newdata::DNA& d) {
  constexpr int64_t kFullOwn = 64, kRecordOwn = 128;
  const int64_t others = static_cast<int64_t>(d.ID.size() + d.FirstName.size() + d.LastName.size() + d.BirthCertificate.size());
  const int64_t othersReply = ReplyTextCost(d.ID) + ReplyTextCost(d.FirstName) + ReplyTextCost(d.LastName) +
                              ReplyTextCost(d.BirthCertificate);
  const int64_t held = static_cast<int64_t>(sizeof d) + 2 * (others + static_cast<int64_t>(d.DNAString.size())) + kFullOwn;
  const int64_t reply = 2 * othersReply + ReplyTextCost(d.DNAString) + kFullOwn + kRecordOwn;
  return held + 2 * reply;
}

}  // namespace

void GetDNAGroup(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::GetDNAGroupRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) return WriteDecodeError(res, e, "Invalid request payload");
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "GID must be a positive integer");
  auto [group, err] = a.sdb->SQLDB->ReadInvestorGroup(r.GID);
  if (err) return WriteErrorResponse(res, 500, util::Sprintf("Failed to retrieve group: %v", err));
  if (!group) return WriteErrorResponse(res, 404, "Group not found");
  writeGroup(res, *group);
}

void GetGroupByName(App& a, const net::Request& req, net::Response& res, const std::string&) {
  std::string name;
  if (req.method == "GET") {
    name = req.get_param_value("GroupName");
    if (name.empty()) return WriteErrorResponse(res, 400, "Missing or empty 'GroupName' parameter");
  } else if (req.method == "POST") {
    net::GetGroupByNameRequest r;
    if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) return WriteDecodeError(res, e, "Invalid request payload");
    if (r.GroupName.empty()) return WriteErrorResponse(res, 400, "Missing or empty 'GroupName' in request payload");
    name = std::move(r.GroupName);
  } else {
    return WriteErrorResponse(res, 405, "Invalid request method");
  }
  // The name as given: a group's name may begin or end with blanks.
  auto [group, err] = a.sdb->SQLDB->GetGroupByName(name);
  if (err) return WriteErrorResponse(res, 500, "Failed to fetch group: " + err.Message());
  if (!group) return WriteErrorResponse(res, 404, "Group not found");
  writeGroup(res, *group);
}

void SearchGroupNames(App& a, const net::Request& req, net::Response& res, const std::string&) {
  const std::string query = req.get_param_value("query");
  // Emptiness is judged before trimming: a query of blanks lists any groups.
  if (query.empty()) return WritePlainError(res, 400, "Missing 'query' parameter");
  const std::string pattern = "%" + std::string(util::TrimUnicodeSpace(query)) + "%";
  auto [names, err] = a.sdb->SQLDB->SearchGroupsByName(pattern, 12);
  if (err) return WritePlainError(res, 500, "Failed to fetch group names: " + err.Message());
  WriteReply(res, net::SearchGroupNamesResponse{std::move(names)});
}

void GetGroupMembers(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::GetGroupMembersRequest r;
  // One share of the work budget for the request: what its body builds, and
  // then each member on top of it as it is read.
  util::JSONCharge charge = ChargeTo(res);
  int64_t held = 0;
  const auto bodyCharge = [&](int64_t cost) {
    held = cost;
    return charge(cost);
  };
  if (util::Error e = DecodeBody(req.body, r, bodyCharge)) {
    return WriteDecodeError(res, e, "Invalid request payload: " + e.Message());
  }
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "Invalid GID provided");
  if (r.Count <= 0) return WriteErrorResponse(res, 400, "Count must be greater than 0");
  // The store would refuse it with the server's syntax error: say which field.
  if (r.Offset < 0) return WriteErrorResponse(res, 400, "Offset must not be negative");
  // A larger Count is served as the largest page; the reply's Count says how
  // many members it holds.
  const int count = std::min(r.Count, kMaxGroupMembersPage);
  auto [page, err] = a.sdb->SQLDB->FetchDNAGroupMembers(r.GID, r.Offset, count, [&](const newdata::DNA& d) {
    held += memberCost(d);
    return charge(held);
  });
  if (err && RefusedForWhatItAsks(res, err)) return;
  if (err) return WriteErrorResponse(res, 500, util::Sprintf("Failed to fetch DNA group members: %v", err));
  if (page.DNAs) newcore::FullDNAStringFromDBGroupMembers(*page.DNAs);
  WriteReply(res, net::GetGroupMembersResponse{"success", page.Total, page.Offset, page.Count, std::move(page.DNAs), ""});
}

}  // namespace quilld
