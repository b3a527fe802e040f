// The SQL store's DNA rows, investor groups and group memberships.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "newdata/database_sql.h"
#include "newdata/store_ops.h"
#include "util/format.h"

namespace newdata {

using namespace storeops;

namespace {

// Its column order is the order in which scanDNA fills a DNA, so a column added here needs the
// matching field at the same place in scanDNA; each DNA read appends its own WHERE to this text.
constexpr const char* kDNAColumns = "SELECT DID, ID, DNAString, FirstName, LastName, BirthCertificate FROM DNA";

util::Error scanDNA(const SQLRow& row, DNA& d) {
  // Fills d in the column order of kDNAColumns and returns the row's scan error, if any.
  return row.Scan(&d.DID, &d.ID, &d.DNAString, &d.FirstName, &d.LastName, &d.BirthCertificate);
}

// "?,?,?" for n values.
std::string placeholders(size_t n, const char* one = "?") {
  // Two placeholders with one = "(?, ?)" give "(?, ?),(?, ?)", the VALUES list of a multi-row
  // insert; n = 0 gives an empty string.
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += one;
  }
  return s;
}

// The server takes at most this many "?" in one statement; a longer list is
// sent in statements of at most this many.
constexpr size_t kMaxPlaceholders = 65535;

// The list in slices of at most per values, each handed to fn with its
// offset and length; the first error ends it.
template <class Fn>
util::Error inSlices(size_t total, size_t per, Fn fn) {
  // For total 70000 and per 65535, fn is called with (0, 65535) and then (65535, 4465); for total
  // 0, fn is never called and the result is no error.
  for (size_t at = 0; at < total; at += per) {
    if (util::Error e = fn(at, std::min(per, total - at))) return e;
  }
  return {};
}

// Statements on db in one transaction of the pool when they are more than one,
// so that a list of any length is written whole or not at all.
template <class Fn>
util::Error wholeOnPool(SQLPool* db, size_t statements, Fn fn) {
  // A store that is not open fails before any statement.
  if (!db) return util::Error::New(kNotOpen);
  // One statement or none runs straight on the pool, without a transaction.
  if (statements <= 1) return fn(db);
  auto [tx, err] = db->Begin();
  if (err) return err;
  // A failing statement returns before Commit, so the transaction holding the earlier slices is
  // not committed.
  if (util::Error e = fn(tx.get())) return e;
  return tx->Commit();
}

}  // namespace

// ---- DNA -------------------------------------------------------------------

util::Result<int64_t> DatabaseSQL::CreateDNA(const DNA& d) {
  // DID is not in the column list, so the server assigns it; the args follow the column order.
  constexpr const char* kInsert =
      "INSERT INTO DNA (ID, DNAString, FirstName, LastName, BirthCertificate) VALUES (?, ?, ?, ?, ?)";
  const SQLArgs args{d.ID, d.DNAString, d.FirstName, d.LastName, d.BirthCertificate};
  if (InsertBesideForTest) (void)insertWrapped(DB.get(), kInsert, args, "CreateDNA");
  return insertWrapped(DB.get(), kInsert, args, "CreateDNA");
}

util::Result<std::optional<DNA>> DatabaseSQL::ReadDNA(int64_t did) {
  return readOne<DNA>(DB.get(), std::string(kDNAColumns) + " WHERE DID = ?", {did}, "ReadDNA", scanDNA);
}

util::Error DatabaseSQL::UpdateDNA(const DNA& d) {
  // Only the names and the certificate change, and DID picks the row; ID and DNAString stay as
  // they were stored.
  return execWrapped(DB.get(), "UPDATE DNA SET FirstName = ?, LastName = ?, BirthCertificate = ? WHERE DID = ?",
                     {d.FirstName, d.LastName, d.BirthCertificate, d.DID}, "UpdateDNA");
}

util::Error DatabaseSQL::DeleteDNA(int64_t did) {
  // Deletes only the DNA row; this statement does not touch InvestorGroupMembers rows that name
  // the DID.
  return execWrapped(DB.get(), "DELETE FROM DNA WHERE DID = ?", {did}, "DeleteDNA");
}

util::Result<std::optional<DNA>> DatabaseSQL::GetDNAByString(const std::string& core) {
  return readOne<DNA>(DB.get(), std::string(kDNAColumns) + " WHERE DNAString = ?", {core}, "GetDNAByString", scanDNA);
}

util::Result<std::optional<DNA>> DatabaseSQL::GetDNAByID(const std::string& id) {
  return readOne<DNA>(DB.get(), std::string(kDNAColumns) + " WHERE ID = ?", {id}, "GetDNAByID", scanDNA);
}

util::Result<int> DatabaseSQL::CountExistingDNA(const std::vector<std::string>& ids) {
  // An empty list returns 0 without a query, since "IN ()" with no values would not be valid SQL.
  if (ids.empty()) return {0, {}};
  // Each text once: a row is counted once even when its text is listed in two
  // slices, and each row's ID matches one text only.
  SQLArgs distinct;
  distinct.reserve(ids.size());
  // The views point into ids, which outlives the set. For ids {"a","b","a"}, distinct holds "a"
  // and "b", so one statement with "?,?" runs.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) distinct.emplace_back(id);
  }
  int64_t total = 0;
  // Each slice counts its own rows, and the counts are added. For 70000 distinct IDs, two
  // statements run, with 65535 and 4465 placeholders.
  util::Error err = inSlices(distinct.size(), kMaxPlaceholders, [&](size_t at, size_t n) {
    // Copies the slice's values, so that the statement gets exactly n arguments to match
    // placeholders(n).
    SQLArgs args(distinct.begin() + static_cast<ptrdiff_t>(at), distinct.begin() + static_cast<ptrdiff_t>(at + n));
    auto [c, cerr] = countRows(DB.get(), "SELECT COUNT(*) FROM DNA WHERE ID IN (" + placeholders(n) + ")", args);
    total += c;
    return cerr;
  });
  // The first failing slice ends the count, and the counts of earlier slices are dropped: the
  // result is 0 with the wrapped error.
  if (err) return {0, util::Errorf("CountExistingDNA: %v", err)};
  // The sum is kept in 64 bits across slices and narrowed to int only here.
  return {static_cast<int>(total), {}};
}

util::Result<bool> DatabaseSQL::DNAStringExists(const std::string& core) {
  // A count above 0 is taken as existence, so several rows with the same string still give true.
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM DNA WHERE DNAString = ?", {core});
  if (err) return {false, util::Errorf("error checking DNA existence: %v", err)};
  return {n > 0, {}};
}

util::Result<bool> DatabaseSQL::DNAIDExists(const std::string& id) {
  // Same as DNAStringExists, matched on ID instead of DNAString.
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM DNA WHERE ID = ?", {id});
  if (err) return {false, util::Errorf("error checking DNA existence: %v", err)};
  return {n > 0, {}};
}

// ---- Groups ----------------------------------------------------------------

namespace {

// Counts memberships by GID alone, whether or not a DNA row exists for each DID.
constexpr const char* kMemberCount = "SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = ?";

constexpr const char* kGroupColumns = "SELECT GID, GroupName, Description FROM InvestorGroups";

// Fills GID, GroupName and Description in the column order of kGroupColumns; Count is filled by
// withMemberCount.
util::Error scanGroup(const SQLRow& row, InvestorGroup& g) { return row.Scan(&g.GID, &g.GroupName, &g.Description); }

// A group as read, with its member count filled in.
template <class DB>
util::Result<std::optional<InvestorGroup>> withMemberCount(DB* db, util::Result<std::optional<InvestorGroup>> read) {
  // The bindings are references into read, so setting g->Count changes the value returned at the
  // end.
  auto& [g, err] = read;
  // An error or an absent group passes through unchanged, and no count query runs.
  if (err || !g) return {std::nullopt, err};
  auto [n, cerr] = countRows(db, kMemberCount, {g->GID});
  // A failing count drops the group that was read and returns only the wrapped error.
  if (cerr) return {std::nullopt, util::Errorf("ReadInvestorGroup: %w", cerr)};
  g->Count = n;
  return read;
}

template <class DB>
util::Result<std::optional<InvestorGroup>> groupByName(DB* db, const std::string& name, const char* lock) {
  // An empty name is refused before any query runs.
  if (name.empty()) return {std::nullopt, util::Error::New("group name cannot be empty")};
  // The lock text goes after the WHERE clause: "" for a plain read on the pool, " FOR UPDATE" when
  // GroupSave reads inside its transaction.
  return withMemberCount(db, readOne<InvestorGroup>(db, std::string(kGroupColumns) + " WHERE GroupName = ?" + lock,
                                                    {name}, "failed to execute query", scanGroup));
}

template <class DB>
util::Result<int64_t> createGroup(DB* db, const InvestorGroup& g) {
  // Templated on the handle, so DatabaseSQL runs it on the pool and GroupSave runs the same
  // statement inside its transaction.
  return insertWrapped(db, "INSERT INTO InvestorGroups (GroupName, Description) VALUES (?, ?)",
                       {g.GroupName, g.Description}, "CreateInvestorGroup");
}

template <class DB>
util::Error updateGroup(DB* db, const InvestorGroup& g) {
  return execWrapped(db, "UPDATE InvestorGroups SET GroupName = ?, Description = ? WHERE GID = ?",
                     {g.GroupName, g.Description, g.GID}, "UpdateInvestorGroup");
}

template <class DB>
util::Result<bool> memberExists(DB* db, int64_t gid, int64_t did) {
  // Shared by the pool and transaction versions; a count above 0 means the membership exists.
  auto [n, err] = countRows(db, "SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = ? AND DID = ?", {gid, did});
  if (err) return {false, err};
  return {n > 0, {}};
}

// Two placeholders a member.
constexpr size_t kMembersPerInsert = kMaxPlaceholders / 2;

// The memberships in statements of kMembersPerInsert; the first error ends
// it, as the server gave it (the callers name the operation).
template <class DB>
util::Error insertMembers(DB* db, int64_t gid, const std::vector<int64_t>& dids) {
  // For 40000 DIDs, two statements insert 32767 rows and then 7233 rows; each row adds gid and one
  // DID to the arguments, so each statement stays within the placeholder limit.
  return inSlices(dids.size(), kMembersPerInsert, [&](size_t at, size_t n) {
    SQLArgs args;
    args.reserve(n * 2);
    for (size_t i = at; i < at + n; ++i) {
      args.emplace_back(gid);
      args.emplace_back(dids[i]);
    }
    // A single multi-row INSERT for the whole slice; the server's error is returned without any
    // added text.
    return db->Exec("INSERT INTO InvestorGroupMembers (GID, DID) VALUES " + placeholders(n, "(?, ?)"), args).err;
  });
}

// Rounds up. With per 32767, n = 70000 gives 3, n = 32767 gives 1 and n = 0 gives 0.
size_t statementsFor(size_t n, size_t per) { return (n + per - 1) / per; }

}  // namespace

util::Result<int64_t> DatabaseSQL::CreateInvestorGroup(const InvestorGroup& g) {
  return createGroup(DB.get(), g);
}

util::Result<std::optional<InvestorGroup>> DatabaseSQL::ReadInvestorGroup(int64_t gid) {
  // A read by GID, followed by the member count through withMemberCount.
  return withMemberCount(DB.get(), readOne<InvestorGroup>(DB.get(), std::string(kGroupColumns) + " WHERE GID = ?", {gid},
                                                          "ReadInvestorGroup", scanGroup));
}

util::Error DatabaseSQL::UpdateInvestorGroup(const InvestorGroup& g) {
  return updateGroup(DB.get(), g);
}

util::Error DatabaseSQL::DeleteInvestorGroup(int64_t gid) {
  // Deletes only the group row; this statement issues no deletion of the group's memberships.
  return execWrapped(DB.get(), "DELETE FROM InvestorGroups WHERE GID = ?", {gid}, "DeleteInvestorGroup");
}

util::Result<GroupMembersResult> DatabaseSQL::GetGroupMembers(int64_t gid) {
  // The same format wraps a failed query, a failed scan and a failed iteration, so each error
  // names GetGroupMembers.
  auto [dids, err] = readAll<int64_t>(DB.get(), "SELECT DID FROM InvestorGroupMembers WHERE GID = ?", {gid},
                                      "GetGroupMembers: %w", "GetGroupMembers: %w", "GetGroupMembers: %w",
                                      [](const SQLRow& row, int64_t& did) { return row.Scan(&did); });
  if (err) return {{}, err};
  GroupMembersResult r;
  r.GID = gid;
  // A group with no memberships keeps MemberDIDs absent rather than an empty vector.
  if (!dids.empty()) r.MemberDIDs = std::move(dids);
  return {std::move(r), {}};
}

util::Error DatabaseSQL::AddGroupMember(int64_t gid, int64_t did) {
  // A single insert with no prior existence check; whether a repeated pair fails depends on the
  // table's constraints.
  return execWrapped(DB.get(), "INSERT INTO InvestorGroupMembers (GID, DID) VALUES (?, ?)", {gid, did},
                     "AddGroupMember");
}

util::Result<bool> DatabaseSQL::GroupMemberExists(int64_t gid, int64_t did) {
  return memberExists(DB.get(), gid, did);
}

util::Result<std::set<int64_t>> DatabaseSQL::GroupMembersAmong(int64_t gid, const std::vector<int64_t>& dids) {
  // Bounded lists keep each statement far below the server's limit of
  // placeholders.
  constexpr size_t kChunk = 1000;
  std::set<int64_t> found;
  // Each round sends at most 1000 DIDs plus the GID, so for 2500 DIDs three queries run, with
  // 1000, 1000 and 500 values. An empty list runs no query and returns an empty set.
  for (size_t at = 0; at < dids.size(); at += kChunk) {
    const size_t n = std::min(kChunk, dids.size() - at);
    // The GID comes first because its placeholder precedes the IN list in the statement.
    SQLArgs args{gid};
    args.insert(args.end(), dids.begin() + static_cast<ptrdiff_t>(at), dids.begin() + static_cast<ptrdiff_t>(at + n));
    auto [page, err] = readAll<int64_t>(
        DB.get(), "SELECT DID FROM InvestorGroupMembers WHERE GID = ? AND DID IN (" + placeholders(n) + ")", args,
        "%w", "%w", "%w", [](const SQLRow& row, int64_t& did) { return row.Scan(&did); });
    if (err) return {{}, err};
    // The set merges the rounds and collapses repeated DIDs; DIDs that are not members of gid are
    // simply absent.
    found.insert(page.begin(), page.end());
  }
  return {std::move(found), {}};
}

util::Error DatabaseSQL::AddGroupMembers(int64_t gid, const std::vector<int64_t>& dids) {
  // An empty list writes nothing and returns no error.
  if (dids.empty()) return {};
  // A statement, or a transaction that could not begin or commit: each error
  // names the operation.
  util::Error err = wholeOnPool(DB.get(), statementsFor(dids.size(), kMembersPerInsert),
                                [&](auto* db) { return insertMembers(db, gid, dids); });
  if (err) return util::Errorf("AddGroupMembers: %w", err);
  return {};
}

util::Error DatabaseSQL::RemoveGroupMember(int64_t gid, int64_t did) {
  return execWrapped(DB.get(), "DELETE FROM InvestorGroupMembers WHERE GID = ? AND DID = ?", {gid, did},
                     "RemoveGroupMember");
}

util::Error DatabaseSQL::DeleteGroupMembers(int64_t gid, const std::vector<int64_t>& dids) {
  if (dids.empty()) return {};
  // For 70000 DIDs this gives 2 statements, with 65534 and 4466 DIDs, each with the GID in front.
  constexpr size_t kPer = kMaxPlaceholders - 1;  // and the GID
  util::Error err = wholeOnPool(DB.get(), statementsFor(dids.size(), kPer), [&](auto* db) {
    return inSlices(dids.size(), kPer, [&](size_t at, size_t n) {
      SQLArgs args{gid};
      args.insert(args.end(), dids.begin() + static_cast<ptrdiff_t>(at), dids.begin() + static_cast<ptrdiff_t>(at + n));
      // A slice's error ends the remaining slices; with several slices, the transaction is then
      // left uncommitted by wholeOnPool.
      return db->Exec("DELETE FROM InvestorGroupMembers WHERE GID = ? AND DID IN (" + placeholders(n) + ")", args).err;
    });
  });
  if (err) return util::Errorf("DeleteGroupMembers: %w", err);
  return {};
}

util::Result<std::optional<std::vector<std::string>>> DatabaseSQL::SearchGroupsByName(const std::string& pattern,
                                                                                     int limit) {
  // A zero or negative limit falls back to 12 names.
  if (limit <= 0) limit = 12;
  // Only the integer limit is formatted into the SQL text; the pattern is bound as given, so any
  // LIKE wildcards come from the caller.
  auto [names, err] = readAll<std::string>(
      DB.get(), util::Sprintf("SELECT GroupName FROM InvestorGroups WHERE GroupName LIKE ? LIMIT %d", limit), {pattern},
      "failed to execute query: %w", "failed to scan row: %w", "row iteration error: %w",
      [](const SQLRow& row, std::string& name) { return row.Scan(&name); });
  // No matching name gives an absent list with no error; an error also gives an absent list.
  if (err || names.empty()) return {std::nullopt, err};
  return {std::move(names), {}};
}

util::Result<std::optional<InvestorGroup>> DatabaseSQL::GetGroupByName(const std::string& name) {
  // A plain read on the pool, with no lock.
  return groupByName(DB.get(), name, "");
}

util::Result<DNAGroupResponse> DatabaseSQL::FetchDNAGroupMembers(int64_t gid, int offset, int max,
                                                                 const std::function<util::Error(const DNA&)>& each) {
  DNAGroupResponse r;
  // Counts through the join, so a membership whose DID has no DNA row is not included in Total.
  auto [total, terr] = countRows(DB.get(),
                                 "SELECT COUNT(*) FROM InvestorGroupMembers m JOIN DNA d ON m.DID = d.DID WHERE m.GID = ?",
                                 {gid});
  if (terr) return {{}, util::Errorf("failed to count DNA members: %w", terr)};
  r.Total = static_cast<int>(total);
  r.Offset = offset;
  // Holds the callback's own error, so that it can be told apart from the errors of the query or
  // the scan.
  std::optional<util::Error> refused;
  // Ordering by m.DID keeps the pages consistent from one call to the next; max and offset are
  // bound as arguments.
  auto [page, err] = readAll<DNA>(
      DB.get(),
      "SELECT d.DID, d.ID, d.DNAString, d.FirstName, d.LastName, d.BirthCertificate FROM InvestorGroupMembers m "
      "JOIN DNA d ON m.DID = d.DID WHERE m.GID = ? ORDER BY m.DID LIMIT ? OFFSET ?",
      {gid, max, offset}, "failed to fetch DNA members: %w", "failed to scan DNA member: %w",
      "failed to fetch DNA members: %w", [&](const SQLRow& row, DNA& d) {
        if (util::Error e = scanDNA(row, d)) return e;
        // Without a callback, rows are only collected into the page.
        if (!each) return util::Error();
        util::Error e = each(d);
        // A callback error ends reading at that row.
        if (e) refused = e;
        return e;
      });
  // A refusal from the callback is returned as the callback gave it, ahead of the error readAll
  // returns for the same stop.
  if (refused) return {{}, *refused};
  if (err) return {{}, err};
  r.Count = static_cast<int>(page.size());
  // An empty page leaves DNAs absent; Count is still set to 0.
  if (!page.empty()) r.DNAs = std::move(page);
  return {std::move(r), {}};
}

// ---- A group saved whole ----------------------------------------------------

GroupSave::GroupSave(std::unique_ptr<SQLTx> tx, bool insertBeside) : tx_(std::move(tx)), insertBeside_(insertBeside) {}

GroupSave::~GroupSave() = default;

util::Result<std::unique_ptr<GroupSave>> DatabaseSQL::BeginGroupSave() {
  // A store that is not open fails before any transaction begins.
  if (!DB) return {nullptr, util::Error::New(kNotOpen)};
  auto [tx, err] = DB->Begin();
  if (err) return {nullptr, err};
  // The transaction moves into the GroupSave, which keeps it for its whole lifetime.
  return {std::make_unique<GroupSave>(std::move(tx), InsertBesideForTest), {}};
}

util::Result<std::optional<InvestorGroup>> GroupSave::LockGroupByName(const std::string& name) {
  // " FOR UPDATE" locks the row inside the save's transaction.
  return groupByName(tx_.get(), name, " FOR UPDATE");
}

util::Result<int64_t> GroupSave::CreateInvestorGroup(const InvestorGroup& g) { return createGroup(tx_.get(), g); }

util::Error GroupSave::UpdateInvestorGroup(const InvestorGroup& g) { return updateGroup(tx_.get(), g); }

// Runs inside the transaction, so it sees the save's own uncommitted inserts.
util::Result<bool> GroupSave::GroupMemberExists(int64_t gid, int64_t did) { return memberExists(tx_.get(), gid, did); }

util::Error GroupSave::AddGroupMembers(int64_t gid, const std::vector<int64_t>& dids) {
  if (insertBeside_) (void)insertMembers(tx_.get(), gid, dids);
  // All DIDs go through the one transaction, however many statements that takes; with an empty
  // list, insertMembers runs no statement.
  if (util::Error err = insertMembers(tx_.get(), gid, dids)) return util::Errorf("AddGroupMembers: %w", err);
  return {};
}

// Nothing written through this GroupSave is committed before this call.
util::Error GroupSave::Commit() { return tx_->Commit(); }

}  // namespace newdata
