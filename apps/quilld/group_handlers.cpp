// SaveDNAGroup, AddGroupMembers and DeleteGroupMembers.
#include "net/http_server.h"

#include <algorithm>
#include <set>

#include "apps/quilld/column_fit.h"
#include "apps/quilld/dna_parse.h"
#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/request_body.h"
#include "net/messages.h"
#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "util/format.h"
#include "util/log.h"

namespace quilld {

namespace {

// The texts joined by blanks, as the log shows a list: the first
// kLoggedItems of them, each cut, and how many more there are.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size() && i < kLoggedItems; ++i) out += (i ? " " : "") + util::Excerpt(list[i]);
  if (list.size() > kLoggedItems) out += util::Sprintf(" ... (%d more)", list.size() - kLoggedItems);
  return out;
}

std::string describe(const net::SaveDNAGroupRequest& r) {
  return util::Sprintf("{GID:%d Name:%s Description:%s DNAStrings:[%s]}", r.GID, util::Excerpt(r.Name),
                       util::Excerpt(r.Description), joined(r.DNAStrings));
}

// One DNA string of a group request: its result so far, and whether its row
// was found (ready) and made by this request.
struct Element {
  net::DNAGroupResult out;
  bool ready = false;
  bool created = false;
};

// The DNA row of one string, stored when new. The row stands on its own: it
// is written before the group's transaction and stays whatever the group's
// save does.
// The log tells of the row made only for the first kLoggedItems strings
// (logged).
Element storeOne(App& a, newdata::DatabaseSQL& sql, const std::string& dna, bool logged) {
  Element e{{0, dna, ""}};
  auto fail = [&e](const util::Error& err) {
    e.out.Result = "error: " + err.Message();
    return e;
  };
  auto [inv, perr] = getInvFromDNAString(a, dna);
  if (perr) return fail(perr);
  const std::string core = inv.GetDNACoreString();
  auto [row, gerr] = sql.GetDNAByString(core);
  if (gerr) return fail(gerr);
  if (!row) {
    if (logged) logIfEnabled(util::Sprintf("DNA not found. Creating new DNA for string: %s", util::Excerpt(dna)));
    newdata::DNA d;
    d.ID = inv.ID;
    d.DNAString = core;
    d.BirthCertificate = inv.BirthCertificate;
    d.FirstName = inv.FirstName;
    d.LastName = inv.LastName;
    if (util::Error ferr = DNARowFits(d, false)) return fail(ferr);
    auto [did, cerr] = sql.CreateDNA(d);
    if (cerr.HasServerErrno(newdata::kErrDupEntry)) {
      // Stored meanwhile by another request under the same identifier.
      auto [again, aerr] = sql.GetDNAByID(inv.ID);
      if (aerr) return fail(aerr);
      if (!again) return fail(cerr);
      d.DID = again->DID;
    } else if (cerr) {
      return fail(cerr);
    } else {
      d.DID = did;
    }
    row = d;
    e.created = true;
  }
  e.out.DID = row->DID;
  e.ready = true;
  return e;
}

// The element's row made a member within the group's save; logged as for
// storeOne.
net::DNAGroupResult joinOne(newdata::GroupSave& save, int64_t gid, const Element& e, bool logged, int64_t& added) {
  net::DNAGroupResult out = e.out;
  if (!e.ready) return out;
  auto fail = [&out](const util::Error& err) {
    out.Result = "error: " + err.Message();
    return out;
  };
  auto [member, merr] = save.GroupMemberExists(gid, out.DID);
  if (merr) return fail(merr);
  if (member) {
    out.Result = "AlreadyMember";
    return out;
  }
  if (logged) logIfEnabled(util::Sprintf("Adding DNA %d to group %d", out.DID, gid));
  if (util::Error err = save.AddGroupMembers(gid, {out.DID})) {
    // Made a member meanwhile by a request beside this one.
    if (!err.HasServerErrno(newdata::kErrDupEntry)) return fail(err);
    out.Result = "AlreadyMember";
    return out;
  }
  ++added;
  out.Result = e.created ? "CreatedAndAdded" : "AddedToGroup";
  return out;
}

// Why a group's save failed: the reply's text ("%v" for the error), the error,
// and whether another save of the same group caused it by coming first (the
// group that this one was about to create is there now, or the server broke a
// deadlock between the two). Tried again, such a save finds the group as the
// other left it.
struct SaveFailure {
  const char* text = nullptr;
  util::Error err;
  bool crossed = false;
};

SaveFailure failed(const char* log, const char* text, const util::Error& err, bool creating = false) {
  logIfEnabled(util::Sprintf(log, err));
  const bool crossed =
      err.HasServerErrno(newdata::kErrLockDeadlock) || (creating && err.HasServerErrno(newdata::kErrDupEntry));
  return {text, err, crossed};
}

// The group found or made, its description written and its members added, in
// one transaction.
SaveFailure saveWhole(newdata::DatabaseSQL& sql, const net::SaveDNAGroupRequest& r, const std::vector<Element>& elements,
                      net::SaveDNAGroupResponse& out) {
  out = net::SaveDNAGroupResponse{};
  out.Status = "success";
  constexpr const char* kRetrieve = "Failed to retrieve existing group: %v";
  auto [save, berr] = sql.BeginGroupSave();
  if (berr) return failed("Error retrieving group: %v", kRetrieve, berr);
  logIfEnabled(util::Sprintf("Searching for existing group by name: %s", util::Excerpt(r.Name)));
  auto [group, gerr] = save->LockGroupByName(r.Name);
  if (gerr) return failed("Error retrieving group: %v", kRetrieve, gerr);
  if (group) {
    logIfEnabled(util::Sprintf("Found existing group: {GID:%d GroupName:%s Description:%s Count:%d}", group->GID,
                               util::Excerpt(group->GroupName), util::Excerpt(group->Description), group->Count));
    out.GID = group->GID;
    out.Count = group->Count;
    group->Description = r.Description;
    if (util::Error e = save->UpdateInvestorGroup(*group)) {
      return failed("Failed to update group: %v", "Failed to update group: %v", e);
    }
  } else {
    logIfEnabled(util::Sprintf("Group not found. Creating new group: %s", util::Excerpt(r.Name)));
    auto [gid, cerr] = save->CreateInvestorGroup(newdata::InvestorGroup{0, r.Name, r.Description, 0});
    if (cerr) return failed("Failed to create group: %v", "Failed to create group: %v", cerr, true);
    out.GID = gid;
    out.IsNewGroup = true;
  }
  int64_t added = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    out.DNAResults.push_back(joinOne(*save, out.GID, elements[i], i < kLoggedItems, added));
  }
  out.Count += added;
  if (util::Error e = save->Commit()) return failed("Failed to save group: %v", "Failed to save group: %v", e);
  return {};
}

constexpr int kSaveAttempts = 5;

}  // namespace

void SaveDNAGroup(App& a, const net::Request& req, net::Response& res, const std::string&) {
  logIfEnabled("SaveDNAGroup handler invoked");
  net::SaveDNAGroupRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) {
    logIfEnabled(util::Sprintf("Failed to decode request payload: %v", e));
    WriteDecodeError(res, e, "Invalid request payload");
    return;
  }
  // The texts of a whole request or reply are built only for the log.
  if (a.EnableDetailedLogging) util::LogTextLine("Request received: " + describe(r));
  if (r.Name.empty()) {
    logIfEnabled("GroupName is missing or empty");
    WriteErrorResponse(res, 400, "GroupName is required");
    return;
  }
  for (std::string msg : {TooLong("Name", r.Name, newdata::kGroupNameChars),
                          TooLong("Description", r.Description, newdata::kDescriptionChars)}) {
    if (msg.empty()) continue;
    logIfEnabled(msg);
    WriteErrorResponse(res, 400, msg);
    return;
  }
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  // Each text once, in the order first given.
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& s : r.DNAStrings) {
    if (seen.insert(s).second) unique.push_back(s);
  }
  if (a.EnableDetailedLogging) {
    util::LogTextLine(util::Sprintf("Unique DNA strings after deduplication: [%s]", joined(unique)));
  }
  // The DNA rows first, each statement on a connection of the pool for its
  // own time: the group's transaction then holds one connection and asks for
  // no other, so saves waiting for one another's group cannot use up the pool.
  std::vector<Element> elements;
  elements.reserve(unique.size());
  for (const auto& dna : unique) elements.push_back(storeOne(a, sql, dna, elements.size() < kLoggedItems));
  if (a.EnableDetailedLogging && unique.size() > kLoggedItems) {
    util::LogTextLine(util::Sprintf("The log shows what was done for the first %d of %d DNA strings", kLoggedItems,
                                    unique.size()));
  }
  net::SaveDNAGroupResponse out;
  for (int attempt = 1;; ++attempt) {
    SaveFailure f = saveWhole(sql, r, elements, out);
    if (!f.err) break;
    if (attempt < kSaveAttempts && f.crossed) continue;
    WriteErrorResponse(res, 500, util::Sprintf(f.text, f.err));
    return;
  }
  util::JSONWriter w;
  net::Write(w, out);
  if (a.EnableDetailedLogging) {
    // The log quotes the first results with each DNA string cut, the reply
    // all of them whole.
    net::SaveDNAGroupResponse cut = out;
    if (cut.DNAResults.size() > kLoggedItems) cut.DNAResults.resize(kLoggedItems);
    for (auto& e : cut.DNAResults) e.DNAString = util::Excerpt(e.DNAString);
    util::JSONWriter lw;
    net::Write(lw, cut);
    std::string more;
    if (out.DNAResults.size() > kLoggedItems) {
      more = util::Sprintf(" ... (%d more DNAResults)", out.DNAResults.size() - kLoggedItems);
    }
    util::LogTextLine("SaveDNAGroup response: " + lw.Text() + more);
  }
  WriteJSON(res, 200, w.Take());
}

void AddGroupMembers(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::GroupMembersRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) return WriteDecodeError(res, e, "Invalid request payload");
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "GID must be a positive integer");
  if (r.Members.empty()) return WriteErrorResponse(res, 400, "Member list cannot be empty");
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  net::GroupMembersResponse out{"success", ""};
  // A member that a request beside this one adds first makes the server refuse
  // this request's whole list. Collected again, the list leaves it out, as it
  // would have coming after the other; a list that comes out the same was
  // refused for itself (a DID collected twice, one without a DNA row).
  util::Error refused;
  size_t refusedSize = 0;
  for (int deadlocks = 0;;) {
    auto [members, err] = sql.GroupMembersAmong(r.GID, r.Members);
    if (err) return WriteErrorResponse(res, 500, util::Sprintf("Failed to check existing members: %v", err));
    std::vector<int64_t> fresh;
    for (int64_t did : r.Members) {
      if (!members.count(did)) fresh.push_back(did);
    }
    if (refused && fresh.size() >= refusedSize) {
      return WriteErrorResponse(res, 500, util::Sprintf("Failed to add members: %v", refused));
    }
    if (fresh.empty()) {
      out.Message = "No new members added";
      break;
    }
    // In one order for every request, so that two lists that share members
    // take their rows' locks in the same order.
    std::sort(fresh.begin(), fresh.end());
    util::Error e = sql.AddGroupMembers(r.GID, fresh);
    if (!e) break;
    if (e.HasServerErrno(newdata::kErrLockDeadlock) && ++deadlocks < kSaveAttempts) {
      refused = {};
      continue;
    }
    if (!e.HasServerErrno(newdata::kErrDupEntry)) {
      return WriteErrorResponse(res, 500, util::Sprintf("Failed to add members: %v", e));
    }
    refused = e;
    refusedSize = fresh.size();
  }
  WriteReply(res, out);
}

void DeleteGroupMembers(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::GroupMembersRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) return WriteDecodeError(res, e, "Invalid request payload");
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "GID must be a positive integer");
  if (r.Members.empty()) return WriteErrorResponse(res, 400, "Members list cannot be empty");
  if (util::Error e = a.sdb->SQLDB->DeleteGroupMembers(r.GID, r.Members)) {
    return WriteErrorResponse(res, 500, util::Sprintf("Failed to delete members: %v", e));
  }
  WriteReply(res, net::GroupMembersResponse{"success", ""});
}

}  // namespace quilld
