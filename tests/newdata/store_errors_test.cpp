// The text in front of the client's error (here the error of a pool that has
// been closed) for every DNA, group and fund operation of the SQL store; the
// fund search and the balance update pass the client's error as it is.
#include <gtest/gtest.h>

#include <functional>

#include "newdata/database_sql.h"
#include "newdata/mysql.h"

namespace newdata {
namespace {

// Every call below reaches a pool that is already closed, so each operation's own text is the only
// thing that varies between the expected messages.
TEST(StoreErrors, EachOperationPrefixesTheClientError) {
  // The test requires Open to succeed with these parameters: the pool is closed before anything is
  // run through it.
  auto [pool, err] = SQLPool::Open(SQLParams{.user = "u", .password = "p", .host = "127.0.0.1", .port = 1, .database = ""});
  ASSERT_TRUE(err.ok());
  // Closing here makes every later call fail with the same client error, "sql: database is
  // closed", so the expected message can be an exact string.
  pool->Close();
  DatabaseSQL s;
  // The store is never opened, so its name checks and database creation are skipped and each call
  // goes straight to the closed pool.
  s.DB = pool;
  // Left default-constructed: the expected messages show that no call rejects these values before
  // reaching the pool.
  DNA d;
  InvestorGroup g;
  Fund f;
  FundCurrency c;
  FundTransaction t;
  struct Case {
    // An empty prefix means the call passes the client's error on unchanged, as SearchFunds and
    // UpdateFundCurrency do. Some prefixes are shared by two operations, such as both DNA
    // existence checks.
    const char* prefix;
    std::function<util::Error()> call;
  } cases[] = {
      {"CreateDNA: ", [&] { return s.CreateDNA(d).err; }},
      {"ReadDNA: ", [&] { return s.ReadDNA(1).err; }},
      {"UpdateDNA: ", [&] { return s.UpdateDNA(d); }},
      {"DeleteDNA: ", [&] { return s.DeleteDNA(1); }},
      {"GetDNAByString: ", [&] { return s.GetDNAByString("x").err; }},
      {"GetDNAByID: ", [&] { return s.GetDNAByID("x").err; }},
      {"CountExistingDNA: ", [&] { return s.CountExistingDNA({"a"}).err; }},
      {"error checking DNA existence: ", [&] { return s.DNAStringExists("x").err; }},
      {"error checking DNA existence: ", [&] { return s.DNAIDExists("x").err; }},
      {"CreateInvestorGroup: ", [&] { return s.CreateInvestorGroup(g).err; }},
      {"ReadInvestorGroup: ", [&] { return s.ReadInvestorGroup(1).err; }},
      {"UpdateInvestorGroup: ", [&] { return s.UpdateInvestorGroup(g); }},
      {"DeleteInvestorGroup: ", [&] { return s.DeleteInvestorGroup(1); }},
      {"GetGroupMembers: ", [&] { return s.GetGroupMembers(1).err; }},
      {"AddGroupMember: ", [&] { return s.AddGroupMember(1, 1); }},
      {"AddGroupMembers: ", [&] { return s.AddGroupMembers(1, {1, 2}); }},
      {"RemoveGroupMember: ", [&] { return s.RemoveGroupMember(1, 1); }},
      {"DeleteGroupMembers: ", [&] { return s.DeleteGroupMembers(1, {1}); }},
      {"failed to execute query: ", [&] { return s.SearchGroupsByName("a%", 5).err; }},
      {"failed to execute query: ", [&] { return s.GetGroupByName("a").err; }},
      {"failed to count DNA members: ", [&] { return s.FetchDNAGroupMembers(1, 0, 5).err; }},
      {"CreateFund: ", [&] { return s.CreateFund(f).err; }},
      {"ReadFund: ", [&] { return s.ReadFund(1).err; }},
      {"UpdateFund: ", [&] { return s.UpdateFund(f); }},
      {"DeleteFund: ", [&] { return s.DeleteFund(1); }},
      {"GetFundByName: ", [&] { return s.GetFundByName("a").err; }},
      {"", [&] { return s.SearchFunds("a", 0, 5).err; }},
      {"CreateFundCurrency: ", [&] { return s.CreateFundCurrency(c); }},
      {"ReadFundCurrency: ", [&] { return s.ReadFundCurrency(1, "USD").err; }},
      {"", [&] { return s.UpdateFundCurrency(c); }},
      {"DeleteFundCurrency: ", [&] { return s.DeleteFundCurrency(1, "USD"); }},
      {"GetFundCurrencies: ", [&] { return s.GetFundCurrencies(1).err; }},
      {"CreateFundTransaction: ", [&] { return s.CreateFundTransaction(t).err; }},
      {"ReadFundTransaction: ", [&] { return s.ReadFundTransaction(1).err; }},
      {"UpdateFundTransaction: ", [&] { return s.UpdateFundTransaction(t); }},
      {"DeleteFundTransaction: ", [&] { return s.DeleteFundTransaction(1); }},
      {"GetFundTransactions: ", [&] { return s.GetFundTransactions(1).err; }},
      {"GetFundTransactionByDate: ", [&] { return s.GetFundTransactionByDate(1, "2024-01-01", "2024-02-01").err; }},
  };
  for (const Case& k : cases) {
    util::Error e = k.call();
    // The whole message is compared, so a missing, changed or doubled prefix fails. The pointer
    // difference gives the failing entry's index: the third entry, UpdateDNA, prints "case 2".
    EXPECT_EQ(e.Message(), std::string(k.prefix) + "sql: database is closed") << "case " << (&k - cases);
  }
}

}  // namespace
}  // namespace newdata
