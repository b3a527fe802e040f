// The SQL store's funds, fund currencies and fund transactions against the
// shared test server.
#include <gtest/gtest.h>

// Records are written with the fields that matter to each case only.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "newdata/database_sql.h"
#include "support/mysql_test_env.h"

namespace newdata {
namespace {

using util::Time;

// Builds an instant in UTC with zero nanoseconds; hour, minute and second default to 0, so
// At(2024, 3, 5) is midnight of that day.
Time At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Time::Date(y, mo, d, h, mi, s, 0, util::Location::UTC());
}

// Per-test fixture: a scratch database with the metrics schema and one investor group, "runners",
// whose GID every fund made by NewFund refers to. A fund with an unknown GID is refused, as the
// orphan case below shows.
struct Store {
  testsupport::ScratchDatabase scratch{"fundstore"};
  DatabaseSQL sql;
  util::Error err;
  // Stays 0 when setup failed; every test asserts err before using it.
  int64_t gid = 0;
  Store() {
    // Each later step runs only while err is still ok, so err keeps the first failure. DB and Name
    // are set either way.
    err = scratch.Err();
    if (!err) err = scratch.LoadMetricsSchema();
    sql.DB = scratch.Pool();
    sql.Name = scratch.Name();
    if (!err) {
      // Reached only when setup succeeded, so overwriting err here loses nothing.
      auto r = sql.CreateInvestorGroup(InvestorGroup{.GID = 0, .GroupName = "runners"});
      err = r.err;
      gid = r.value;
    }
  }
  // Every fund starts 2024-03-05 10:30 UTC in USD under the fixture's group, with the description
  // "d " plus its name. A failure is a non-fatal expectation, so the caller still gets whatever id
  // came back.
  int64_t NewFund(const std::string& name) {
    auto [id, e] = sql.CreateFund(
        Fund{.FundID = 0, .FundName = name, .StartDate = At(2024, 3, 5, 10, 30), .BaseCurrency = "USD", .GID = gid,
             .Description = "d " + name});
    EXPECT_TRUE(e.ok()) << e.Message();
    return id;
  }
};

// The five names are chosen for the searches below: "Alpha" inside other names, a lower-case
// "alphabet", and an apostrophe.
TEST(FundStore, FundsReadUpdateSearch) {
  Store s;
  ASSERT_TRUE(s.err.ok()) << s.err.Message();
  const int64_t alpha = s.NewFund("Alpha");
  s.NewFund("Gamma");
  s.NewFund("Beta Alpha Fund");
  s.NewFund("The alphabet");
  s.NewFund("O'Brien");

  auto [f, err] = s.sql.ReadFund(alpha);
  ASSERT_TRUE(err.ok() && f);
  EXPECT_TRUE(f->StartDate.Equal(At(2024, 3, 5, 10, 30)));  // UTC both ways
  EXPECT_EQ(f->Description, "d Alpha");
  // An id with no row reads as an absent value and no error.
  EXPECT_FALSE(s.sql.ReadFund(9999).value.has_value());
  EXPECT_TRUE(s.sql.ReadFund(9999).err.ok());
  EXPECT_EQ(s.sql.GetFundByName("Gamma").value->FundName, "Gamma");
  EXPECT_FALSE(s.sql.GetFundByName("Delta").value.has_value());

  // The keys: a second name, a group that does not exist.
  auto dup = s.sql.CreateFund(Fund{.FundName = "Alpha", .StartDate = At(2024, 1, 1), .BaseCurrency = "USD", .GID = s.gid});
  // The error text starts with the method's name and still carries the server's duplicate-key
  // errno.
  EXPECT_EQ(dup.err.Message().rfind("CreateFund: ", 0), 0u);
  EXPECT_TRUE(dup.err.HasServerErrno(kErrDupEntry));
  // No group has GID 999, so the insert fails the group's foreign key.
  auto orphan = s.sql.CreateFund(Fund{.FundName = "Nobody's", .StartDate = At(2024, 1, 1), .BaseCurrency = "USD", .GID = 999});
  EXPECT_TRUE(orphan.err.HasServerErrno(kErrNoReferencedRow));

  // A stored NULL description reads as "".
  ASSERT_TRUE(s.scratch.Pool()->Exec("UPDATE Funds SET Description = NULL WHERE FundName = 'Gamma'").err.ok());
  EXPECT_EQ(s.sql.GetFundByName("Gamma").value->Description, "");

  // The update writes every column but the id, an empty description included.
  ASSERT_TRUE(s.sql.UpdateFund(Fund{.FundID = alpha, .FundName = "Alpha", .StartDate = At(2025, 1, 2, 3, 4, 5),
                                    .BaseCurrency = "EUR", .GID = s.gid, .Description = ""})
                  .ok());
  // Reread so the checks below see what the update stored, not the record that was passed in.
  f = s.sql.ReadFund(alpha).value;
  EXPECT_EQ(f->BaseCurrency, "EUR");
  EXPECT_EQ(f->Description, "");
  EXPECT_TRUE(f->StartDate.Equal(At(2025, 1, 2, 3, 4, 5)));

  // Each case is a substring to match and a page (offset, max), with the expected names in
  // creation order. "Alpha" matches three names, "The alphabet" among them. With "" all five
  // match, and skipping Alpha, Gamma and Beta Alpha Fund leaves the last two. The quote-laden
  // pattern is matched as plain text and finds nothing.
  struct Search {
    std::string match;
    int offset, max;
    std::vector<std::string> names;
  } searches[] = {
      {"Alpha", 0, 10, {"Alpha", "Beta Alpha Fund", "The alphabet"}},
      {"Alpha", 1, 1, {"Beta Alpha Fund"}},
      {"", 3, 10, {"The alphabet", "O'Brien"}},
      {"'Br", 0, 10, {"O'Brien"}},
      {"' OR '1'='1", 0, 10, {}},
  };
  for (const Search& q : searches) {
    auto [funds, serr] = s.sql.SearchFunds(q.match, q.offset, q.max);
    ASSERT_TRUE(serr.ok()) << serr.Message();
    std::vector<std::string> names;
    for (const Fund& x : funds) names.push_back(x.FundName);
    EXPECT_EQ(names, q.names) << q.match;
  }
  // A negative offset or a maxCount of 0 is refused with a message that names both values, before
  // any query runs.
  EXPECT_EQ(s.sql.SearchFunds("", -1, 10).err.Message(),
            "received offset = -1 and maxCount = 10. Offset must be non-negative and maxCount > 0");
  EXPECT_EQ(s.sql.SearchFunds("x", 0, 0).err.Message(),
            "received offset = 0 and maxCount = 0. Offset must be non-negative and maxCount > 0");

  ASSERT_TRUE(s.sql.DeleteFund(alpha).ok());
  EXPECT_FALSE(s.sql.ReadFund(alpha).value.has_value());
}

TEST(FundStore, CurrenciesAndTransactions) {
  Store s;
  ASSERT_TRUE(s.err.ok()) << s.err.Message();
  const int64_t fund = s.NewFund("Main");
  ASSERT_TRUE(s.sql.CreateFundCurrency({.FundID = fund, .CurrencyCode = "USD", .Balance = 1234.5678, .OpeningBalance = 1000})
                  .ok());
  ASSERT_TRUE(s.sql.CreateFundCurrency({.FundID = fund, .CurrencyCode = "JPY", .Balance = 0, .OpeningBalance = 0}).ok());
  // A second USD row for the same fund breaks the key over fund and currency code.
  EXPECT_TRUE(s.sql.CreateFundCurrency({.FundID = fund, .CurrencyCode = "USD"}).HasServerErrno(kErrDupEntry));
  auto [c, err] = s.sql.ReadFundCurrency(fund, "USD");
  ASSERT_TRUE(err.ok() && c);
  EXPECT_EQ(c->Balance, 1234.5678);  // DECIMAL read as a double
  EXPECT_FALSE(s.sql.ReadFundCurrency(fund, "EUR").value.has_value());
  // USD and JPY: EUR was never created.
  EXPECT_EQ(s.sql.GetFundCurrencies(fund).value.size(), 2u);

  // The same values again still match their row; a currency the fund does
  // not hold is "no rows".
  EXPECT_TRUE(s.sql.UpdateFundCurrency(*c).ok());
  // The update of a code the fund does not hold reports NotFound instead of succeeding silently.
  EXPECT_TRUE(s.sql.UpdateFundCurrency({.FundID = fund, .CurrencyCode = "EUR", .Balance = 1}).NotFound());
  ASSERT_TRUE(s.sql.UpdateFundCurrency({.FundID = fund, .CurrencyCode = "JPY", .Balance = 5, .OpeningBalance = 2}).ok());
  EXPECT_EQ(s.sql.ReadFundCurrency(fund, "JPY").value->OpeningBalance, 2);
  ASSERT_TRUE(s.sql.DeleteFundCurrency(fund, "JPY").ok());
  EXPECT_EQ(s.sql.GetFundCurrencies(fund).value.size(), 1u);

  // A DNA row so that the second transaction has an executor DID that exists.
  auto [did, derr] = s.sql.CreateDNA(DNA{.DID = 0, .ID = std::string(64, 'e'), .DNAString = "core"});
  ASSERT_TRUE(derr.ok());
  // The first transaction has no executor; it reads back below as an absent ExecutedByDID.
  FundTransaction t{.TxnID = 0, .FundID = fund, .DtTransaction = At(2024, 3, 6, 12), .TransactionType = "Buy",
                    .FromCurrency = "USD", .ToCurrency = "JPY", .AmountFrom = 100, .AmountTo = 15012.5,
                    .ExchangeRate = 150.125, .TransactionFee = 0.25, .ExecutedByDID = std::nullopt};
  auto [t1, e1] = s.sql.CreateFundTransaction(t);
  ASSERT_TRUE(e1.ok()) << e1.Message();
  // The second transaction is a day earlier than the first, so ordering by time puts it first.
  t.DtTransaction = At(2024, 3, 5, 9);
  t.ExecutedByDID = did;
  t.TransactionType = "Sell";
  auto [t2, e2] = s.sql.CreateFundTransaction(t);
  ASSERT_TRUE(e2.ok());
  t.TransactionType = "Lend";
  EXPECT_FALSE(s.sql.CreateFundTransaction(t).err.ok());  // not a kind the column knows

  auto [r1, re] = s.sql.ReadFundTransaction(t1);
  ASSERT_TRUE(re.ok() && r1);
  EXPECT_FALSE(r1->ExecutedByDID.has_value());  // stored as NULL
  EXPECT_EQ(r1->ExchangeRate, 150.125);
  EXPECT_EQ(s.sql.ReadFundTransaction(t2).value->ExecutedByDID, did);
  EXPECT_FALSE(s.sql.ReadFundTransaction(999).value.has_value());

  // Ordered by time; the date range includes both ends.
  auto [all, ae] = s.sql.GetFundTransactions(fund);
  ASSERT_TRUE(ae.ok());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].TxnID, t2);
  // The bounds are exactly the two transactions' times, and both are returned, so each end is
  // inclusive.
  EXPECT_EQ(s.sql.GetFundTransactionByDate(fund, "2024-03-05 09:00:00", "2024-03-06 12:00:00").value.size(), 2u);
  // Date-only bounds from the 6th to the 7th take the 12:00 transaction on the 6th and leave out
  // the one on the 5th.
  EXPECT_EQ(s.sql.GetFundTransactionByDate(fund, "2024-03-06", "2024-03-07").value.size(), 1u);

  // An update leaves the fund and the time as they were.
  FundTransaction u = *r1;
  // The fund and the time are changed here, but the update ignores both; only the type and the
  // executor are written.
  u.FundID = 12345;
  u.DtTransaction = At(2000, 1, 1);
  u.TransactionType = "Hold";
  u.ExecutedByDID = did;
  ASSERT_TRUE(s.sql.UpdateFundTransaction(u).ok());
  r1 = s.sql.ReadFundTransaction(t1).value;
  EXPECT_EQ(r1->FundID, fund);
  EXPECT_TRUE(r1->DtTransaction.Equal(At(2024, 3, 6, 12)));
  EXPECT_EQ(r1->TransactionType, "Hold");
  EXPECT_EQ(r1->ExecutedByDID, did);
  // After the delete only the "Sell" transaction, t2, is left.
  ASSERT_TRUE(s.sql.DeleteFundTransaction(t1).ok());
  EXPECT_EQ(s.sql.GetFundTransactions(fund).value.size(), 1u);
}

}  // namespace
}  // namespace newdata
