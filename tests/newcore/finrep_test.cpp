// The financial results report: title, run header and column header, one row
// per top investor valued over the whole configured period, and the messages
// of values that cannot be computed.
#include <gtest/gtest.h>

#include <memory>

#include "newcore/finrep.h"
#include "newcore/stats.h"
#include "reports_fixture.h"
#include "util/format.h"
#include "util/returns.h"

namespace {

using newcore::TopInvestor;
using reportstest::Day;
using reportstest::Rig;

// The sixteen quoted column names; the cell count checked in RowsValuedAtTheStopDate matches this
// number.
const char* kColumns =
    "\"Rank\",\"Date\",\"Generation\",\"Initial Portfolio Value\",\"Portfolio Value\",\"Annualized Return\","
    "\"Correctness\",\"CorrectnessN\",\"Consistency\",\"ConsistencyN\",\"TheoreticalStrLen\",\"ActualStrLen\","
    "\"Stop Loss Count\",\"C1 Balance (USD)\",\"C2 Balance (EUR)\",\"DNA\"";

// DtPV defaults to January 20, and it is printed as the row's Date column.
std::shared_ptr<TopInvestor> top(double pv, double c1, double c2, int gen, const std::string& dna) {
  auto t = std::make_shared<TopInvestor>();
  t->DtPV = Day(2020, 1, 20);
  t->PortfolioValue = pv;
  t->BalanceC1 = c1;
  t->BalanceC2 = c2;
  t->GenNo = gen;
  t->DNA = dna;
  return t;
}

// Standard output is captured so the tests can check that a successful report prints nothing; the
// report's error comes back through err.
std::string generate(Rig& r, util::Error* err) {
  testing::internal::CaptureStdout();
  *err = r.sim.FinRpt->GenerateFinRep(r.sim);
  return testing::internal::GetCapturedStdout();
}

TEST(FinRep, WithoutTopInvestorsOnlyTheHeaders) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  ASSERT_NE(r.sim.FinRpt, nullptr);
  util::Error err;
  EXPECT_EQ(generate(r, &err), "");
  ASSERT_FALSE(err) << err.Message();
  auto lines = reportstest::Lines(r.Read("finrep"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\"Vireo Simulator Financial Results\"");
  EXPECT_EQ(lines[1], "\"Simulation Name:  report test\"");
  // With no top investors, only two lines follow the run header, the second being the column
  // header.
  auto body = reportstest::From(lines, "\"\"");
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[1], kColumns);
}

TEST(FinRep, RowsValuedAtTheStopDate) {
  // The start value is 1000 USD plus 200 EUR at the start rate of 2, which is 1100.
  Rig r([](util::AppConfig& c) { c.InitFundsC2 = 200; });  // 100 USD at the start rate of 2
  ASSERT_NE(r.env, nullptr);
  auto t1 = top(1210, 1010, 400, 2, "{Investor;Options={ID=one}}");
  t1->StopLossCount = 2;
  t1->Correctness = 0.25;
  t1->CorrectnessN = 0.75;
  t1->Consistency = 0.04;
  t1->ConsistencyN = 0.125;
  t1->ZeroVLenSq = 9;
  t1->VSTotalLenSq = 16;
  auto t2 = top(900, 900, 0, 1, "{Investor;Options={ID=\"two\"}}");
  t2->DtPV = Day(2020, 1, 9);
  r.sim.TopInvestors = {t1, t2};

  util::Error err;
  EXPECT_EQ(generate(r, &err), "");
  ASSERT_FALSE(err) << err.Message();
  auto body = reportstest::From(reportstest::Lines(r.Read("finrep")), "\"\"");
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[1], kColumns);
  // Both over 1/1/2020 to 1/21/2020 from 1100; the C2 at the stop rate of 2.
  auto [ar1, e1] = util::AnnualizedReturn(Day(2020, 1, 1), Day(2020, 1, 21), 1100, 1210);
  auto [ar2, e2] = util::AnnualizedReturn(Day(2020, 1, 1), Day(2020, 1, 21), 1100, 900);
  ASSERT_FALSE(e1);
  ASSERT_FALSE(e2);
  // Correctness, Consistency and the two length squares are printed as square roots: 0.25 gives
  // 0.5, 0.04 gives 0.2, 9 gives 3 and 16 gives 4. CorrectnessN and ConsistencyN are printed as
  // stored.
  EXPECT_EQ(body[2], "1,1/20/2020,2,     1100.00,     1210.00," + util::Sprintf("%.7f", ar1 * 100) +
                         ",0.5000000,0.7500000,0.2000000,0.1250000,3.0000000,4.0000000,2,     1010.00,      400.00,"
                         "\"{Investor;Options={ID=one}}\"");
  // t2's own DtPV of January 9 becomes the row's date, while its return still uses the configured
  // period. Double quotes inside the DNA are written backslash-escaped.
  EXPECT_EQ(body[3], "2,1/9/2020,1,     1100.00,      900.00," + util::Sprintf("%.7f", ar2 * 100) +
                         ",0.0000000,0.0000000,0.0000000,0.0000000,0.0000000,0.0000000,0,      900.00,        0.00,"
                         "\"{Investor;Options={ID=\\\"two\\\"}}\"");
  EXPECT_EQ(reportstest::Cells(body[2]), 16u);
}

TEST(FinRep, ValuesThatCannotBeComputedCountAsZero) {
  // The start day (11th) has no record; the stop day (7th) has no rate.
  Rig r([](util::AppConfig& c) { c.InitFundsC2 = 200; });
  ASSERT_NE(r.env, nullptr);
  r.cfg().DtStart = Day(2020, 1, 11);
  r.cfg().DtStop = Day(2020, 1, 7);
  r.sim.TopInvestors = {top(1210, 1010, 400, 1, "x"), top(900, 900, 0, 1, "y")};
  util::Error err;
  std::string out = generate(r, &err);
  ASSERT_FALSE(err) << err.Message();
  // The report's own messages (the store notes the missing rate once besides).
  std::vector<std::string> msgs;
  for (const std::string& l : reportstest::Lines(out)) {
    if (l.rfind("Error ", 0) == 0) msgs.push_back(l);
  }
  // Each row yields three messages, in a fixed order. The initial value fails on the 11th, and the
  // conversion fails on the 7th. The annualized return then fails because the start value has
  // fallen to 0.
  ASSERT_EQ(msgs.size(), 6u) << out;
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(msgs[row * 3].rfind("Error getting initial portfolio value: ", 0), 0u) << msgs[row * 3];
    EXPECT_EQ(msgs[row * 3 + 1].rfind("Error converting C2 to C1 on 1/7/2020: ", 0), 0u) << msgs[row * 3 + 1];
    EXPECT_EQ(msgs[row * 3 + 2], "Error calculating annualized return: starting value must be greater than 0");
  }
  auto body = reportstest::From(reportstest::Lines(r.Read("finrep")), "\"\"");
  ASSERT_EQ(body.size(), 4u);
  // The failed initial value and return are printed as 0, and so are the fields left unset by top.
  // The stored portfolio value and balances are printed unchanged.
  EXPECT_EQ(body[2], "1,1/20/2020,1,        0.00,     1210.00,0.0000000,0.0000000,0.0000000,0.0000000,0.0000000,"
                     "0.0000000,0.0000000,0,     1010.00,      400.00,\"x\"");
}

TEST(FinRep, AFileThatCannotBeCreatedIsReported) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  r.cfg().ReportDirectory = r.dir.File("missing");
  util::Error err;
  generate(r, &err);
  ASSERT_TRUE(err);
  // The message names the full path of finrep.csv below the configured report directory.
  EXPECT_EQ(err.Message(), "open " + r.dir.File("missing") + "/finrep.csv: no such file or directory");
}

}  // namespace
