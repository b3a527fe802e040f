// The SQL store's DNA rows and investor groups against the shared test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

// Records are written with the fields that matter to each case only.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "newdata/database_sql.h"
#include "support/mysql_test_env.h"
#include "util/format.h"

namespace newdata {
namespace {

// A scratch database with the store's tables and a DatabaseSQL on it.
struct Store {
  testsupport::ScratchDatabase scratch{"dnastore"};
  DatabaseSQL sql;
  util::Error err;
  Store() {
    err = scratch.Err();
    if (!err) err = scratch.LoadMetricsSchema();
    sql.DB = scratch.Pool();
    sql.Name = scratch.Name();
  }
  int64_t NewDNA(const std::string& id, const std::string& core) {
    auto [did, e] = sql.CreateDNA(DNA{.DID = 0, .ID = id, .DNAString = core, .FirstName = "F" + id.substr(0, 4),
                                      .LastName = "L" + id.substr(0, 4), .BirthCertificate = "born " + id});
    EXPECT_TRUE(e.ok()) << e.Message();
    return did;
  }
};

std::string Hex(char c) { return std::string(64, c); }

TEST(DNAStore, RowsAbsentPresentAndRefused) {
  Store s;
  ASSERT_TRUE(s.err.ok()) << s.err.Message();
  // Keys that are not stored: absent, no error.
  EXPECT_FALSE(s.sql.ReadDNA(999).value.has_value());
  EXPECT_TRUE(s.sql.ReadDNA(999).err.ok());
  EXPECT_FALSE(s.sql.GetDNAByString("nothing").value.has_value());
  EXPECT_FALSE(s.sql.GetDNAByID(Hex('0')).value.has_value());
  EXPECT_FALSE(s.sql.ReadInvestorGroup(999).value.has_value());
  EXPECT_FALSE(s.sql.GetGroupByName("nobody").value.has_value());
  EXPECT_TRUE(s.sql.GetGroupByName("nobody").err.ok());
  EXPECT_EQ(s.sql.GetGroupByName("").err.Message(), "group name cannot be empty");

  const int64_t a = s.NewDNA(Hex('a'), "core-a");
  auto [d, err] = s.sql.GetDNAByID(Hex('a'));
  ASSERT_TRUE(err.ok() && d.has_value());
  EXPECT_EQ(d->DID, a);
  EXPECT_EQ(d->DNAString, "core-a");
  EXPECT_EQ(d->BirthCertificate, "born " + Hex('a'));
  EXPECT_EQ(s.sql.GetDNAByString("core-a").value->DID, a);

  // A second row of one identifier: the duplicate key, recognisable.
  auto [dup, derr] = s.sql.CreateDNA(DNA{.DID = 0, .ID = Hex('a'), .DNAString = "other"});
  EXPECT_EQ(derr.Message().rfind("CreateDNA: ", 0), 0u);
  EXPECT_NE(derr.Message().find("Duplicate entry"), std::string::npos);
  EXPECT_TRUE(derr.HasServerErrno(kErrDupEntry));
  // A core longer than its column is refused whole, not cut and stored.
  auto [big, berr] = s.sql.CreateDNA(DNA{.DID = 0, .ID = Hex('b'), .DNAString = std::string(8193, 'x')});
  EXPECT_TRUE(berr.HasServerErrno(1406)) << berr.Message();
  EXPECT_FALSE(s.sql.DNAIDExists(Hex('b')).value);

  // An update changes the names and the certificate only; an unknown DID is
  // no error.
  ASSERT_TRUE(s.sql.UpdateDNA(DNA{.DID = a, .ID = "ignored", .DNAString = "ignored", .FirstName = "Ann",
                                  .LastName = "Bee", .BirthCertificate = ""})
                  .ok());
  d = s.sql.ReadDNA(a).value;
  EXPECT_EQ(d->ID, Hex('a'));
  EXPECT_EQ(d->DNAString, "core-a");
  EXPECT_EQ(d->FirstName + d->LastName + d->BirthCertificate, "AnnBee");
  EXPECT_TRUE(s.sql.UpdateDNA(DNA{.DID = 12345}).ok());

  s.NewDNA(Hex('c'), "core-c");
  struct Count {
    std::vector<std::string> ids;
    int want;
  } counts[] = {{{}, 0}, {{Hex('a')}, 1}, {{Hex('a'), Hex('a'), Hex('c')}, 2}, {{Hex('z'), Hex('c')}, 1}};
  for (const Count& c : counts) {
    auto [n, cerr] = s.sql.CountExistingDNA(c.ids);
    EXPECT_TRUE(cerr.ok());
    EXPECT_EQ(n, c.want);
  }
  EXPECT_TRUE(s.sql.DNAStringExists("core-c").value);
  EXPECT_FALSE(s.sql.DNAStringExists("core-z").value);
  ASSERT_TRUE(s.sql.DeleteDNA(a).ok());
  EXPECT_FALSE(s.sql.DNAIDExists(Hex('a')).value);
}

TEST(DNAStore, GroupsAndMembers) {
  Store s;
  ASSERT_TRUE(s.err.ok()) << s.err.Message();
  std::vector<int64_t> dids;
  for (char c : std::string("abcde")) dids.push_back(s.NewDNA(Hex(c), std::string("core-") + c));
  auto [gid, gerr] = s.sql.CreateInvestorGroup(InvestorGroup{.GID = 0, .GroupName = "Alpha", .Description = "first"});
  ASSERT_TRUE(gerr.ok()) << gerr.Message();
  EXPECT_TRUE(s.sql.CreateInvestorGroup(InvestorGroup{.GID = 0, .GroupName = "Alpha"}).err.HasServerErrno(kErrDupEntry));

  // No members yet: an absent list.
  EXPECT_FALSE(s.sql.GetGroupMembers(gid).value.MemberDIDs.has_value());
  ASSERT_TRUE(s.sql.AddGroupMembers(gid, {dids[0], dids[1], dids[2]}).ok());
  ASSERT_TRUE(s.sql.AddGroupMember(gid, dids[3]).ok());
  EXPECT_TRUE(s.sql.GroupMemberExists(gid, dids[3]).value);
  // Membership of a list: a DID without a row and a repeated one count
  // nothing and once; a list longer than one statement takes.
  auto [among, aerr] = s.sql.GroupMembersAmong(gid, {dids[4], dids[3], 9999, dids[0], dids[0]});
  ASSERT_TRUE(aerr.ok()) << aerr.Message();
  EXPECT_EQ(among, (std::set<int64_t>{dids[0], dids[3]}));
  EXPECT_TRUE(s.sql.GroupMembersAmong(gid, {}).value.empty());
  // Members at the ends of the statements' slices of 1,000 and of the list.
  std::vector<int64_t> many(2500, 9999);
  many[999] = dids[0];
  many[1000] = dids[1];
  many[2499] = dids[3];
  EXPECT_EQ(s.sql.GroupMembersAmong(gid, many).value, (std::set<int64_t>{dids[0], dids[1], dids[3]}));

  // All or nothing: one pair already stored, or one DID without a row.
  for (std::vector<int64_t> bad : {std::vector<int64_t>{dids[4], dids[0]}, std::vector<int64_t>{dids[4], 9999}}) {
    util::Error e = s.sql.AddGroupMembers(gid, bad);
    EXPECT_EQ(e.Message().rfind("AddGroupMembers: ", 0), 0u);
    EXPECT_TRUE(e.HasServerErrno(kErrDupEntry) || e.HasServerErrno(kErrNoReferencedRow)) << e.Message();
    EXPECT_FALSE(s.sql.GroupMemberExists(gid, dids[4]).value);
  }
  EXPECT_TRUE(s.sql.AddGroupMembers(gid, {}).ok());

  auto [g, rerr] = s.sql.ReadInvestorGroup(gid);
  ASSERT_TRUE(rerr.ok() && g);
  EXPECT_EQ(g->Count, 4);
  EXPECT_EQ(g->Description, "first");
  EXPECT_EQ(s.sql.GetGroupByName("Alpha").value->Count, 4);
  auto members = s.sql.GetGroupMembers(gid).value.MemberDIDs;
  ASSERT_TRUE(members);
  EXPECT_EQ(members->size(), 4u);

  // Pages of the join with the DNA rows.
  struct Page {
    int offset, max, count;
  } pages[] = {{0, 3, 3}, {3, 3, 1}, {10, 3, 0}};
  for (const Page& p : pages) {
    auto [r, ferr] = s.sql.FetchDNAGroupMembers(gid, p.offset, p.max);
    ASSERT_TRUE(ferr.ok()) << ferr.Message();
    EXPECT_EQ(r.Total, 4);
    EXPECT_EQ(r.Count, p.count);
    EXPECT_EQ(r.Offset, p.offset);
    EXPECT_EQ(r.DNAs.has_value(), p.count > 0);
    if (r.DNAs) {
      EXPECT_EQ(r.DNAs->size(), static_cast<size_t>(p.count));
    }
  }

  ASSERT_TRUE(s.sql.DeleteGroupMembers(gid, {dids[0], dids[4], 777}).ok());  // non-members ignored
  ASSERT_TRUE(s.sql.RemoveGroupMember(gid, dids[1]).ok());
  EXPECT_EQ(s.sql.ReadInvestorGroup(gid).value->Count, 2);
  ASSERT_TRUE(s.sql.UpdateInvestorGroup(InvestorGroup{.GID = gid, .GroupName = "Alpha2", .Description = ""}).ok());
  EXPECT_EQ(s.sql.ReadInvestorGroup(gid).value->GroupName, "Alpha2");

  // Searches: the pattern's own wildcards, the default limit of 12.
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(s.sql.CreateInvestorGroup(InvestorGroup{.GID = 0, .GroupName = "g_" + std::to_string(i)}).err.ok());
  struct Search {
    const char* pattern;
    int limit;
    size_t want;
  } searches[] = {{"%", 0, 12}, {"%", 3, 3}, {"g\\_1%", 20, 5}, {"Alpha%", -1, 1}, {"zzz%", 5, 0}};
  for (const Search& q : searches) {
    auto [names, serr] = s.sql.SearchGroupsByName(q.pattern, q.limit);
    ASSERT_TRUE(serr.ok()) << serr.Message();
    EXPECT_EQ(names.has_value(), q.want > 0) << q.pattern;
    EXPECT_EQ(names ? names->size() : 0, q.want) << q.pattern;
  }

  ASSERT_TRUE(s.sql.DeleteInvestorGroup(gid).ok());
  EXPECT_FALSE(s.sql.ReadInvestorGroup(gid).value.has_value());
  EXPECT_FALSE(s.sql.GroupMemberExists(gid, dids[2]).value);
}

// One member more than one statement takes, the last without a DNA row: the
// second statement is refused, and the first adds nothing either.
TEST(DNAStore, AListOfExactlyTwoStatementsIsAddedWholeOrNotAtAll) {
  Store s;
  ASSERT_TRUE(s.err.ok()) << s.err.Message();
  constexpr int kOneStatement = 32767;  // two placeholders a member
  constexpr int kPer = 5000;
  for (int at = 0; at < kOneStatement; at += kPer) {
    const int n = std::min(kPer, kOneStatement - at);
    std::string q = "INSERT INTO DNA (ID, DNAString) VALUES ";
    SQLArgs args;
    for (int i = at; i < at + n; ++i) {
      q += i == at ? "(?, ?)" : ",(?, ?)";
      args.emplace_back(util::Sprintf("M%d", i));
      args.emplace_back(util::Sprintf("core-%d", i));
    }
    ASSERT_TRUE(s.sql.DB->Exec(q, args).err.ok());
  }
  auto [rows, qerr] = s.sql.DB->Query("SELECT DID FROM DNA ORDER BY DID", {});
  ASSERT_TRUE(qerr.ok()) << qerr.Message();
  std::vector<int64_t> dids;
  for (const auto& row : rows) ASSERT_TRUE(row.Scan(&dids.emplace_back()).ok());
  ASSERT_EQ(dids.size(), static_cast<size_t>(kOneStatement));
  auto [gid, gerr] = s.sql.CreateInvestorGroup(InvestorGroup{.GID = 0, .GroupName = "Two"});
  ASSERT_TRUE(gerr.ok()) << gerr.Message();
  auto count = [&] { return s.sql.ReadInvestorGroup(gid).value->Count; };

  std::vector<int64_t> list = dids;
  list.push_back(dids.back() + 1000);
  util::Error e = s.sql.AddGroupMembers(gid, list);
  EXPECT_TRUE(e.Message().starts_with("AddGroupMembers: ")) << e.Message();
  EXPECT_TRUE(e.HasServerErrno(kErrNoReferencedRow)) << e.Message();
  EXPECT_EQ(count(), 0);
  // The stored ones alone fill one statement exactly, and take.
  ASSERT_TRUE(s.sql.AddGroupMembers(gid, dids).ok());
  EXPECT_EQ(count(), kOneStatement);
}

TEST(DNAStore, ClosedStoreGivesErrors) {
  Store s;
  ASSERT_TRUE(s.err.ok());
  s.scratch.Pool()->Close();
  EXPECT_FALSE(s.sql.CreateDNA(DNA{.DID = 0, .ID = Hex('a')}).err.ok());
  auto [d, err] = s.sql.ReadDNA(1);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.Message().rfind("ReadDNA: ", 0), 0u);
  EXPECT_FALSE(s.sql.CountExistingDNA({"x"}).err.ok());
  EXPECT_EQ(s.sql.CountExistingDNA({"x"}).err.Message().rfind("CountExistingDNA: ", 0), 0u);
}

}  // namespace
}  // namespace newdata
