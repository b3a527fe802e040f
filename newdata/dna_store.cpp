// The SQL store's DNA rows, investor groups and group memberships.
#include <algorithm>

#include "newdata/database_sql.h"
#include "newdata/store_ops.h"
#include "util/format.h"

namespace newdata {

using namespace storeops;

namespace {

constexpr const char* kDNAColumns = "SELECT DID, ID, DNAString, FirstName, LastName, BirthCertificate FROM DNA";

util::Error scanDNA(const SQLRow& row, DNA& d) {
  return row.Scan(&d.DID, &d.ID, &d.DNAString, &d.FirstName, &d.LastName, &d.BirthCertificate);
}

// "?,?,?" for n values.
std::string placeholders(size_t n, const char* one = "?") {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += one;
  }
  return s;
}

}  // namespace

// ---- DNA -------------------------------------------------------------------

util::Result<int64_t> DatabaseSQL::CreateDNA(const DNA& d) {
  return insertWrapped(DB.get(),
                       "INSERT INTO DNA (ID, DNAString, FirstName, LastName, BirthCertificate) VALUES (?, ?, ?, ?, ?)",
                       {d.ID, d.DNAString, d.FirstName, d.LastName, d.BirthCertificate}, "CreateDNA");
}

util::Result<std::optional<DNA>> DatabaseSQL::ReadDNA(int64_t did) {
  return readOne<DNA>(DB.get(), std::string(kDNAColumns) + " WHERE DID = ?", {did}, "ReadDNA", scanDNA);
}

util::Error DatabaseSQL::UpdateDNA(const DNA& d) {
  return execWrapped(DB.get(), "UPDATE DNA SET FirstName = ?, LastName = ?, BirthCertificate = ? WHERE DID = ?",
                     {d.FirstName, d.LastName, d.BirthCertificate, d.DID}, "UpdateDNA");
}

util::Error DatabaseSQL::DeleteDNA(int64_t did) {
  return execWrapped(DB.get(), "DELETE FROM DNA WHERE DID = ?", {did}, "DeleteDNA");
}

util::Result<std::optional<DNA>> DatabaseSQL::GetDNAByString(const std::string& core) {
  return readOne<DNA>(DB.get(), std::string(kDNAColumns) + " WHERE DNAString = ?", {core}, "GetDNAByString", scanDNA);
}

util::Result<std::optional<DNA>> DatabaseSQL::GetDNAByID(const std::string& id) {
  return readOne<DNA>(DB.get(), std::string(kDNAColumns) + " WHERE ID = ?", {id}, "GetDNAByID", scanDNA);
}

util::Result<int> DatabaseSQL::CountExistingDNA(const std::vector<std::string>& ids) {
  if (ids.empty()) return {0, {}};
  SQLArgs args(ids.begin(), ids.end());
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM DNA WHERE ID IN (" + placeholders(ids.size()) + ")", args);
  if (err) return {0, util::Errorf("CountExistingDNA: %v", err)};
  return {static_cast<int>(n), {}};
}

util::Result<bool> DatabaseSQL::DNAStringExists(const std::string& core) {
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM DNA WHERE DNAString = ?", {core});
  if (err) return {false, util::Errorf("error checking DNA existence: %v", err)};
  return {n > 0, {}};
}

util::Result<bool> DatabaseSQL::DNAIDExists(const std::string& id) {
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM DNA WHERE ID = ?", {id});
  if (err) return {false, util::Errorf("error checking DNA existence: %v", err)};
  return {n > 0, {}};
}

// ---- Groups ----------------------------------------------------------------

namespace {

constexpr const char* kMemberCount = "SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = ?";

constexpr const char* kGroupColumns = "SELECT GID, GroupName, Description FROM InvestorGroups";

util::Error scanGroup(const SQLRow& row, InvestorGroup& g) { return row.Scan(&g.GID, &g.GroupName, &g.Description); }

// A group as read, with its member count filled in.
util::Result<std::optional<InvestorGroup>> withMemberCount(SQLPool* db, util::Result<std::optional<InvestorGroup>> read) {
  auto& [g, err] = read;
  if (err || !g) return {std::nullopt, err};
  auto [n, cerr] = countRows(db, kMemberCount, {g->GID});
  if (cerr) return {std::nullopt, util::Errorf("ReadInvestorGroup: %w", cerr)};
  g->Count = n;
  return read;
}

}  // namespace

util::Result<int64_t> DatabaseSQL::CreateInvestorGroup(const InvestorGroup& g) {
  return insertWrapped(DB.get(), "INSERT INTO InvestorGroups (GroupName, Description) VALUES (?, ?)",
                       {g.GroupName, g.Description}, "CreateInvestorGroup");
}

util::Result<std::optional<InvestorGroup>> DatabaseSQL::ReadInvestorGroup(int64_t gid) {
  return withMemberCount(DB.get(), readOne<InvestorGroup>(DB.get(), std::string(kGroupColumns) + " WHERE GID = ?", {gid},
                                                          "ReadInvestorGroup", scanGroup));
}

util::Error DatabaseSQL::UpdateInvestorGroup(const InvestorGroup& g) {
  return execWrapped(DB.get(), "UPDATE InvestorGroups SET GroupName = ?, Description = ? WHERE GID = ?",
                     {g.GroupName, g.Description, g.GID}, "UpdateInvestorGroup");
}

util::Error DatabaseSQL::DeleteInvestorGroup(int64_t gid) {
  return execWrapped(DB.get(), "DELETE FROM InvestorGroups WHERE GID = ?", {gid}, "DeleteInvestorGroup");
}

util::Result<GroupMembersResult> DatabaseSQL::GetGroupMembers(int64_t gid) {
  auto [dids, err] = readAll<int64_t>(DB.get(), "SELECT DID FROM InvestorGroupMembers WHERE GID = ?", {gid},
                                      "GetGroupMembers: %w", "GetGroupMembers: %w", "GetGroupMembers: %w",
                                      [](const SQLRow& row, int64_t& did) { return row.Scan(&did); });
  if (err) return {{}, err};
  GroupMembersResult r;
  r.GID = gid;
  if (!dids.empty()) r.MemberDIDs = std::move(dids);
  return {std::move(r), {}};
}

util::Error DatabaseSQL::AddGroupMember(int64_t gid, int64_t did) {
  return execWrapped(DB.get(), "INSERT INTO InvestorGroupMembers (GID, DID) VALUES (?, ?)", {gid, did},
                     "AddGroupMember");
}

util::Result<bool> DatabaseSQL::GroupMemberExists(int64_t gid, int64_t did) {
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = ? AND DID = ?", {gid, did});
  if (err) return {false, err};
  return {n > 0, {}};
}

util::Result<std::set<int64_t>> DatabaseSQL::GroupMembersAmong(int64_t gid, const std::vector<int64_t>& dids) {
  // Bounded lists keep each statement far below the server's limit of
  // placeholders.
  constexpr size_t kChunk = 1000;
  std::set<int64_t> found;
  for (size_t at = 0; at < dids.size(); at += kChunk) {
    const size_t n = std::min(kChunk, dids.size() - at);
    SQLArgs args{gid};
    args.insert(args.end(), dids.begin() + static_cast<ptrdiff_t>(at), dids.begin() + static_cast<ptrdiff_t>(at + n));
    auto [page, err] = readAll<int64_t>(
        DB.get(), "SELECT DID FROM InvestorGroupMembers WHERE GID = ? AND DID IN (" + placeholders(n) + ")", args,
        "%w", "%w", "%w", [](const SQLRow& row, int64_t& did) { return row.Scan(&did); });
    if (err) return {{}, err};
    found.insert(page.begin(), page.end());
  }
  return {std::move(found), {}};
}

util::Error DatabaseSQL::AddGroupMembers(int64_t gid, const std::vector<int64_t>& dids) {
  if (dids.empty()) return {};
  SQLArgs args;
  args.reserve(dids.size() * 2);
  for (int64_t did : dids) {
    args.emplace_back(gid);
    args.emplace_back(did);
  }
  return execWrapped(DB.get(),
                     "INSERT INTO InvestorGroupMembers (GID, DID) VALUES " + placeholders(dids.size(), "(?, ?)"), args,
                     "AddGroupMembers");
}

util::Error DatabaseSQL::RemoveGroupMember(int64_t gid, int64_t did) {
  return execWrapped(DB.get(), "DELETE FROM InvestorGroupMembers WHERE GID = ? AND DID = ?", {gid, did},
                     "RemoveGroupMember");
}

util::Error DatabaseSQL::DeleteGroupMembers(int64_t gid, const std::vector<int64_t>& dids) {
  if (dids.empty()) return {};
  SQLArgs args{gid};
  args.insert(args.end(), dids.begin(), dids.end());
  return execWrapped(DB.get(),
                     "DELETE FROM InvestorGroupMembers WHERE GID = ? AND DID IN (" + placeholders(dids.size()) + ")",
                     args, "DeleteGroupMembers");
}

util::Result<std::optional<std::vector<std::string>>> DatabaseSQL::SearchGroupsByName(const std::string& pattern,
                                                                                     int limit) {
  if (limit <= 0) limit = 12;
  auto [names, err] = readAll<std::string>(
      DB.get(), util::Sprintf("SELECT GroupName FROM InvestorGroups WHERE GroupName LIKE ? LIMIT %d", limit), {pattern},
      "failed to execute query: %w", "failed to scan row: %w", "row iteration error: %w",
      [](const SQLRow& row, std::string& name) { return row.Scan(&name); });
  if (err || names.empty()) return {std::nullopt, err};
  return {std::move(names), {}};
}

util::Result<std::optional<InvestorGroup>> DatabaseSQL::GetGroupByName(const std::string& name) {
  if (name.empty()) return {std::nullopt, util::Error::New("group name cannot be empty")};
  return withMemberCount(DB.get(), readOne<InvestorGroup>(DB.get(), std::string(kGroupColumns) + " WHERE GroupName = ?",
                                                          {name}, "failed to execute query", scanGroup));
}

util::Result<DNAGroupResponse> DatabaseSQL::FetchDNAGroupMembers(int64_t gid, int offset, int max) {
  DNAGroupResponse r;
  auto [total, terr] = countRows(DB.get(),
                                 "SELECT COUNT(*) FROM InvestorGroupMembers m JOIN DNA d ON m.DID = d.DID WHERE m.GID = ?",
                                 {gid});
  if (terr) return {{}, util::Errorf("failed to count DNA members: %w", terr)};
  r.Total = static_cast<int>(total);
  r.Offset = offset;
  auto [page, err] = readAll<DNA>(
      DB.get(),
      "SELECT d.DID, d.ID, d.DNAString, d.FirstName, d.LastName, d.BirthCertificate FROM InvestorGroupMembers m "
      "JOIN DNA d ON m.DID = d.DID WHERE m.GID = ? LIMIT ? OFFSET ?",
      {gid, max, offset}, "failed to fetch DNA members: %w", "failed to scan DNA member: %w",
      "failed to fetch DNA members: %w", scanDNA);
  if (err) return {{}, err};
  r.Count = static_cast<int>(page.size());
  if (!page.empty()) r.DNAs = std::move(page);
  return {std::move(r), {}};
}

}  // namespace newdata
