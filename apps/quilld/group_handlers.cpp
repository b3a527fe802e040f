// SaveDNAGroup, AddGroupMembers and DeleteGroupMembers.
#include "net/http_server.h"

#include <set>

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

// The texts joined by blanks, as the log shows a list; a long one is cut.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : " ") + util::Excerpt(s);
  return out;
}

std::string describe(const net::SaveDNAGroupRequest& r) {
  return util::Sprintf("{GID:%d Name:%s Description:%s DNAStrings:[%s]}", r.GID, util::Excerpt(r.Name),
                       util::Excerpt(r.Description), joined(r.DNAStrings));
}

// One DNA string of a group request: stored when new, then made a member.
net::DNAGroupResult addOne(App& a, newdata::DatabaseSQL& sql, int64_t gid, const std::string& dna, int64_t& added) {
  net::DNAGroupResult out{0, dna, ""};
  auto fail = [&out](const util::Error& e) {
    out.Result = "error: " + e.Message();
    return out;
  };
  auto [inv, perr] = getInvFromDNAString(a, dna);
  if (perr) return fail(perr);
  const std::string core = inv.GetDNACoreString();
  auto [row, gerr] = sql.GetDNAByString(core);
  if (gerr) return fail(gerr);
  bool created = false;
  if (!row) {
    logIfEnabled(util::Sprintf("DNA not found. Creating new DNA for string: %s", util::Excerpt(dna)));
    newdata::DNA d;
    d.ID = inv.ID;
    d.DNAString = core;
    d.BirthCertificate = inv.BirthCertificate;
    d.FirstName = inv.FirstName;
    d.LastName = inv.LastName;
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
    created = true;
  }
  out.DID = row->DID;
  auto [member, merr] = sql.GroupMemberExists(gid, row->DID);
  if (merr) return fail(merr);
  if (member) {
    out.Result = "AlreadyMember";
    return out;
  }
  logIfEnabled(util::Sprintf("Adding DNA %d to group %d", row->DID, gid));
  if (util::Error e = sql.AddGroupMembers(gid, {row->DID})) return fail(e);
  ++added;
  out.Result = created ? "CreatedAndAdded" : "AddedToGroup";
  return out;
}

}  // namespace

void SaveDNAGroup(App& a, const net::Request& req, net::Response& res, const std::string&) {
  logIfEnabled("SaveDNAGroup handler invoked");
  net::SaveDNAGroupRequest r;
  if (util::Error e = DecodeBody(req.body, r)) {
    logIfEnabled(util::Sprintf("Failed to decode request payload: %v", e));
    WriteErrorResponse(res, 400, "Invalid request payload");
    return;
  }
  // The texts of a whole request or reply are built only for the log.
  if (a.EnableDetailedLogging) util::LogTextLine("Request received: " + describe(r));
  if (r.Name.empty()) {
    logIfEnabled("GroupName is missing or empty");
    WriteErrorResponse(res, 400, "GroupName is required");
    return;
  }
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  logIfEnabled(util::Sprintf("Searching for existing group by name: %s", r.Name));
  auto [group, gerr] = sql.GetGroupByName(r.Name);
  if (gerr) {
    logIfEnabled(util::Sprintf("Error retrieving group: %v", gerr));
    WriteErrorResponse(res, 500, util::Sprintf("Failed to retrieve existing group: %v", gerr));
    return;
  }
  net::SaveDNAGroupResponse out;
  out.Status = "success";
  if (group) {
    logIfEnabled(util::Sprintf("Found existing group: {GID:%d GroupName:%s Description:%s Count:%d}", group->GID,
                               group->GroupName, group->Description, group->Count));
    out.GID = group->GID;
    out.Count = group->Count;
    group->Description = r.Description;
    if (util::Error e = sql.UpdateInvestorGroup(*group)) {
      logIfEnabled(util::Sprintf("Failed to update group: %v", e));
      WriteErrorResponse(res, 500, util::Sprintf("Failed to update group: %v", e));
      return;
    }
  } else {
    logIfEnabled(util::Sprintf("Group not found. Creating new group: %s", r.Name));
    auto [gid, cerr] = sql.CreateInvestorGroup(newdata::InvestorGroup{0, r.Name, r.Description, 0});
    if (cerr) {
      logIfEnabled(util::Sprintf("Failed to create group: %v", cerr));
      WriteErrorResponse(res, 500, util::Sprintf("Failed to create group: %v", cerr));
      return;
    }
    out.GID = gid;
    out.IsNewGroup = true;
  }
  // Each text once, in the order first given.
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const auto& s : r.DNAStrings) {
    if (seen.insert(s).second) unique.push_back(s);
  }
  if (a.EnableDetailedLogging) {
    util::LogTextLine(util::Sprintf("Unique DNA strings after deduplication: [%s]", joined(unique)));
  }
  int64_t added = 0;
  for (const auto& dna : unique) out.DNAResults.push_back(addOne(a, sql, out.GID, dna, added));
  out.Count += added;
  util::JSONWriter w;
  net::Write(w, out);
  if (a.EnableDetailedLogging) util::LogTextLine("SaveDNAGroup response: " + w.Text());
  WriteJSON(res, 200, w.Text());
}

void AddGroupMembers(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::GroupMembersRequest r;
  if (util::Error e = DecodeBody(req.body, r)) return WriteErrorResponse(res, 400, "Invalid request payload");
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "GID must be a positive integer");
  if (r.Members.empty()) return WriteErrorResponse(res, 400, "Member list cannot be empty");
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  auto [members, err] = sql.GroupMembersAmong(r.GID, r.Members);
  if (err) return WriteErrorResponse(res, 500, util::Sprintf("Failed to check existing members: %v", err));
  std::vector<int64_t> fresh;
  for (int64_t did : r.Members) {
    if (!members.count(did)) fresh.push_back(did);
  }
  net::GroupMembersResponse out{"success", ""};
  if (fresh.empty()) {
    out.Message = "No new members added";
  } else if (util::Error e = sql.AddGroupMembers(r.GID, fresh)) {
    return WriteErrorResponse(res, 500, util::Sprintf("Failed to add members: %v", e));
  }
  WriteReply(res, out);
}

void DeleteGroupMembers(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::GroupMembersRequest r;
  if (util::Error e = DecodeBody(req.body, r)) return WriteErrorResponse(res, 400, "Invalid request payload");
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "GID must be a positive integer");
  if (r.Members.empty()) return WriteErrorResponse(res, 400, "Members list cannot be empty");
  if (util::Error e = a.sdb->SQLDB->DeleteGroupMembers(r.GID, r.Members)) {
    return WriteErrorResponse(res, 500, util::Sprintf("Failed to delete members: %v", e));
  }
  WriteReply(res, net::GroupMembersResponse{"success", ""});
}

}  // namespace quilld
