// The trace hooks of an investor over the engine's fixture store: what they
// print, what they record, and the trace file written from the saved days.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "newcore/engine_fixture.h"
#include "newcore/simulator.h"

using namespace newcore;
using enginetest::Day;

namespace {

// Rates of the fixture (EUR per USD): Jan 1-2: 2, 3-4: 4, 5: 1.25, 6: 0.5, 7:
// none, 8-10: 2, 11: no record, 12: 2, 13-15: 4. No fees; buys and sales of 100.
class TraceTest : public ::testing::Test {
 protected:
  // Population size 0 and one investor with no influencers leave only this investor's hooks to
  // print. The variation factor 0.5 is what the lines show as Factor, and Trigger is StdDev times
  // Factor: sqrt(4) = 2 gives 2 × 0.5 = 1.
  void SetUp() override {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 0;
    c.StdDevVariationFactor = 0.5;
    c.Trace = true;
    env = enginetest::OpenFixture(&c);
    ASSERT_NE(env, nullptr);
    sim = std::make_unique<Simulator>();
    EXPECT_TRUE(sim->Init(env->cfg, *env->db, nullptr, false, false, false).ok());
    auto [i, err] = sim->factory.NewInvestorFromDNA("{Investor;C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules}");
    ASSERT_FALSE(err);
    inv = i;
    // The ID fills column 31 of every date row and names the trace file trace-<ID>.csv.
    inv.EnsureID();
  }
  void TearDown() override {
    // Only tests that asked for a scratch directory have one to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // mkdtemp rewrites the XXXXXX of the template in place, so templ then holds the created path. It
  // is kept in dir so that TearDown deletes it.
  std::string scratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "trace-test-XXXXXX").string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
    return templ;
  }

  std::unique_ptr<enginetest::Env> env;
  std::unique_ptr<Simulator> sim;
  Investor inv;
  std::string dir;
};

// Delta1 and Delta2 are day offsets from the date given to FormatPrediction: -3 and -1 from Jan 2,
// 2020 print T1 as Dec 30, 2019 and T2 as Jan 1. sdSquared 4 prints StdDev 2.
Prediction prediction(const char* metric, const char* action, int d1, int d2, double v1, double v2, double delta,
                      double sdSquared, bool pdd) {
  Prediction p;
  p.Metric = metric;
  p.Action = action;
  p.Delta1 = d1;
  p.Delta2 = d2;
  p.Val1 = v1;
  p.Val2 = v2;
  p.DailyDelta = delta;
  p.StdDevSquared = sdSquared;
  p.PDDTeam = pdd;
  return p;
}

// ActionPct is a fraction: 1 prints 100% and 0.5 prints 50%.
CourseOfAction decision(std::string_view action, double pct, double buy, double hold, double sell, double abs,
                        bool pdd) {
  CourseOfAction c;
  c.Action = action;
  c.ActionPct = pct;
  c.BuyVotes = buy;
  c.HoldVotes = hold;
  c.SellVotes = sell;
  c.Abstains = abs;
  c.PDDTeam = pdd;
  return c;
}

// A trace file row of 31 cells from the cells given by column number (1 to 31).
std::string row(const std::map<int, std::string>& cells) {
  // Columns missing from the map stay empty, so every row has 30 commas.
  std::string out;
  for (int col = 1; col <= 31; ++col) {
    if (col > 1) out += ',';
    auto it = cells.find(col);
    if (it != cells.end()) out += it->second;
  }
  return out + "\n";
}

// The buy on Jan 2 at rate 2 turns 100 USD into 200 EUR, so PV = 900 + 200 / 2 = 1000. The half
// sale on Jan 3 at rate 4 turns 50 EUR into 12.5 USD, so PV = 912.5 + 150 / 4 = 950. Those 50 EUR
// cost 25 USD, hence 1 lost.
TEST_F(TraceTest, ThreeDaysPrintTheirLinesAndFillTheFile) {
  std::string out = enginetest::CapturedStdout([&] {
    // A buy on a PDD vote.
    inv.FormatPrediction(prediction("CPI", "buy", -3, -1, 1.5, 2.25, 0.375, 4, true), Day(2020, 1, 2));
    inv.FormatCOA(decision("buy", 1, 1, 0, 0, 0, true));
    ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 2), 1));
    TracePrintf("\t%s\n", inv.PortfolioToString(Day(2020, 1, 2)));
    // SaveTrace closes the open day into Events, so each day gets its own record.
    inv.SaveTrace();
    // Half a sale at rate 4, a loss against the purchase at 2.
    inv.FormatPrediction(prediction("Tone", "sell", -2, -1, 7, 5, -2, 0.25, false), Day(2020, 1, 3));
    inv.FormatCOA(decision("sell", 0.5, 0, 1, 1, 1, false));
    ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 3), 0.5));
    TracePrintf("\t%s\n", inv.PortfolioToString(Day(2020, 1, 3)));
    inv.SaveTrace();
    // A hold.
    inv.FormatPrediction(prediction("GDP", "hold", -2, 0, 3, 3, 0, 0, false), Day(2020, 1, 4));
    inv.FormatCOA(decision("hold", 1, 0, 1, 0, 0, false));
    TracePrintf("\t%s\n", inv.PortfolioToString(Day(2020, 1, 4)));
    inv.SaveTrace();
  });
  EXPECT_EQ(out,
            "\tCPI:  Team: PDD => *** buy ***   (T1 Dec 30, 2019 [1.50] -  T2 Jan  1, 2020 [2.25]   DailyDelta: 0.3750  "
            "StdDev: 2.00000000,  Factor: 0.50000000, Trigger: 1.00000000)\n"
            "\tCOA:  Action: buy  100%  Team: PDD (buy: 1.00, hold: 0.00, sell: 0.00, abs: 0.00)\n"
            "        *** SellC1BuyC2 ***     100.00 USD (  200.00 EUR, fee =   0.00)\n"
            "\tC1bal = 900.00 USD, C2bal = 200.00 EUR, PV = 1000.00 USD\n\n"
            "\tTone:  Team: NDD => *** sell ***   (T1 Jan  1, 2020 [7.00] -  T2 Jan  2, 2020 [5.00]   DailyDelta: "
            "-2.0000  StdDev: 0.50000000,  Factor: 0.50000000, Trigger: 0.25000000)\n"
            "\tCOA:  Action: sell   50%  Team: NDD (buy: 0.00, hold: 1.00, sell: 1.00, abs: 1.00)\n"
            "        *** BuyC1SellC2 ***     12.50 USD (fee:   0.00), [   50.00 EUR], investments affected: 1 -->  0 "
            "profited, 1 lost\n"
            "\tC1bal = 912.50 USD, C2bal = 150.00 EUR, PV = 950.00 USD\n\n"
            "\tGDP:  Team: NDD => *** hold ***   (T1 Jan  2, 2020 [3.00] -  T2 Jan  4, 2020 [3.00]   DailyDelta: 0.0000  "
            "StdDev: 0.00000000,  Factor: 0.50000000, Trigger: 0.00000000)\n"
            "\tCOA:  Action: hold  100%  Team: NDD (buy: 0.00, hold: 1.00, sell: 0.00, abs: 0.00)\n"
            "\tC1bal = 912.50 USD, C2bal = 150.00 EUR, PV = 950.00 USD\n\n");
  // Three saves give three saved days and leave no day open.
  ASSERT_EQ(inv.COATrace.Events.size(), 3u);
  EXPECT_EQ(inv.COATrace.Event, nullptr);

  // The trace file is written into the report directory, here a fresh scratch one.
  env->cfg.ReportDirectory = scratchDir();
  // Written twice: the second write replaces the first.
  ASSERT_FALSE(inv.TraceWriteFile());
  ASSERT_FALSE(inv.TraceWriteFile());
  const std::string id = inv.ID;
  // Each day is five rows (date with ID, prediction, course of action, buy/sell/hold, balances)
  // and then a blank line. Numbers carry four decimals, and strings and dates are quoted.
  const std::string want =
      "Date,COA,BuySell,BuyVotes,HoldVotes,SellVotes,Abstains,Metric,Action,T1,Val1,T2,Val2,DailyDelta,StdDev,Factor,"
      "Trigger,Sell,Buy Amount in USD,Buy Amount in EUR,Fee,Sell Amount in USD,Sell Amount in EUR,"
      "InvestmentsAffected,Gains,Losses,Investor ID,C1bal,C2bal,PV,ID\n" +
      row({{1, "\"Jan  2, 2020\""}, {31, id}}) +
      row({{8, "\"CPI\""}, {9, "\"buy\""}, {10, "\"Dec 30, 2019\""}, {11, "1.5000"}, {12, "\"Jan  1, 2020\""},
           {13, "2.2500"}, {14, "0.3750"}, {15, "2.0000"}, {16, "0.5000"}, {17, "1.0000"}}) +
      row({{2, "\"buy\""}, {4, "1.0000"}, {5, "0.0000"}, {6, "0.0000"}, {7, "0.0000"}}) +
      row({{3, "\"Buy\""}, {19, "100.0000"}, {20, "200.0000"}, {21, "0.0000"}}) +
      row({{28, "900.0000"}, {29, "200.0000"}, {30, "1000.0000"}}) + "\n" +
      row({{1, "\"Jan  3, 2020\""}, {31, id}}) +
      row({{8, "\"Tone\""}, {9, "\"sell\""}, {10, "\"Jan  1, 2020\""}, {11, "7.0000"}, {12, "\"Jan  2, 2020\""},
           {13, "5.0000"}, {14, "-2.0000"}, {15, "0.5000"}, {16, "0.5000"}, {17, "0.2500"}}) +
      row({{2, "\"sell\""}, {4, "0.0000"}, {5, "1.0000"}, {6, "1.0000"}, {7, "1.0000"}}) +
      row({{3, "\"Sell\""}, {21, "0.0000"}, {22, "12.5000"}, {23, "50.0000"}, {24, "1"}, {25, "0"}, {26, "1"}}) +
      row({{28, "912.5000"}, {29, "150.0000"}, {30, "950.0000"}}) + "\n" +
      row({{1, "\"Jan  4, 2020\""}, {31, id}}) +
      row({{8, "\"GDP\""}, {9, "\"hold\""}, {10, "\"Jan  2, 2020\""}, {11, "3.0000"}, {12, "\"Jan  4, 2020\""},
           {13, "3.0000"}, {14, "0.0000"}, {15, "0.0000"}, {16, "0.5000"}, {17, "0.0000"}}) +
      row({{2, "\"hold\""}, {4, "0.0000"}, {5, "1.0000"}, {6, "0.0000"}, {7, "0.0000"}}) + row({{3, "\"Hold\""}}) +
      row({{28, "912.5000"}, {29, "150.0000"}, {30, "950.0000"}}) + "\n";
  // The whole file is read back and compared as one string.
  std::ifstream in(dir + "/trace-" + id + ".csv");
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), want);
}

// The purchase of 200 EUR is sold in three chunks of 50. On the 5th, at 1.25, they bring 40 USD
// against a cost of 25. On the 6th, at 0.5, they bring 100. On the 13th, at 4, they bring 12.5, a
// loss. The third sale therefore counts all three chunks: 2 profited, 1 lost.
TEST_F(TraceTest, ASaleChunkCountsTheChunksOfItsInvestmentSoFar) {
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));  // 200 EUR at 2
  std::string out = enginetest::CapturedStdout([&] {
    ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 5), 0.5));   // at 1.25: profitable
    ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 6), 0.5));   // at 0.5: profitable
    ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 13), 0.5));  // at 4: a loss
  });
  EXPECT_NE(out.find("        *** BuyC1SellC2 ***     12.50 USD (fee:   0.00), [   50.00 EUR], investments affected: 3 "
                     "-->  2 profited, 1 lost\n"),
            std::string::npos)
      << out;
  // No day was saved: the buy's event took every sale.
  ASSERT_NE(inv.COATrace.Event, nullptr);
  const TEvent& ev = *inv.COATrace.Event;
  EXPECT_TRUE(ev.Dt.Equal(Day(2020, 1, 1)));
  ASSERT_EQ(ev.BSEvents.size(), 4u);
  EXPECT_FALSE(ev.BSEvents[0]->Sell);
  const BSEvent& third = *ev.BSEvents[3];
  EXPECT_TRUE(third.Sell);
  EXPECT_EQ(third.InvestmentsAffected, 3);
  EXPECT_EQ(third.Gains, 2);
  EXPECT_EQ(third.Losses, 1);
  EXPECT_EQ(third.TSC1, 12.5);
  EXPECT_EQ(third.TSC2, 50);
}

// With tracing off the buy opens no event, so the sale below is the first hook.
TEST_F(TraceTest, EventsStartWithTheFirstHookCarryOverUntilSavedAndAreDroppedAtAGenerationsStart) {
  env->cfg.Trace = false;
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  env->cfg.Trace = true;
  enginetest::CapturedStdout([&] {
    // A stop-loss sale comes before the day's predictions: it starts the event.
    ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 3), 1));
    ASSERT_NE(inv.COATrace.Event, nullptr);
    EXPECT_TRUE(inv.COATrace.Event->Dt.Equal(Day(2020, 1, 3)));
    inv.FormatPrediction(prediction("CPI", "sell", -2, -1, 1, 2, 1, 0, false), Day(2020, 1, 3));
    inv.FormatCOA(decision("sell", 1, 0, 0, 1, 0, false));
    // The day ends early (a failed trade): the next day's records join the
    // same event, which keeps its date.
    inv.FormatPrediction(prediction("CPI", "buy", -2, -1, 2, 1, -1, 0, false), Day(2020, 1, 6));
    inv.FormatCOA(decision("buy", 1, 1, 0, 0, 0, false));
    // PortfolioToString records the balances and PV into the open event at Jan 6's rate of 0.5, so
    // PV = C1 + C2 / 0.5.
    inv.PortfolioToString(Day(2020, 1, 6));
    inv.SaveTrace();
    // The second SaveTrace finds no open event, so Events stays at one.
    inv.SaveTrace();  // nothing open: nothing saved
  });
  ASSERT_EQ(inv.COATrace.Events.size(), 1u);
  const TEvent& ev = *inv.COATrace.Events[0];
  EXPECT_TRUE(ev.Dt.Equal(Day(2020, 1, 3)));
  EXPECT_EQ(ev.InfPredictions.size(), 2u);
  EXPECT_EQ(ev.BSEvents.size(), 1u);
  EXPECT_EQ(ev.COA, "buy");
  EXPECT_EQ(ev.BuyVotes, 1);
  EXPECT_EQ(ev.C2, inv.BalanceC2);
  EXPECT_EQ(ev.PV, inv.BalanceC1 + inv.BalanceC2 / 0.5);

  // A lone prediction opens a new event. TraceInit then drops that open event but keeps the saved
  // days.
  enginetest::CapturedStdout([&] { inv.FormatPrediction(prediction("CPI", "hold", -2, -1, 1, 1, 0, 0, false), Day(2020, 1, 8)); });
  ASSERT_NE(inv.COATrace.Event, nullptr);
  inv.TraceInit();
  EXPECT_EQ(inv.COATrace.Event, nullptr);
  EXPECT_EQ(inv.COATrace.Events.size(), 1u);
}

// One day is saved (Jan 2) and a second is left open (Jan 3) before copying.
TEST_F(TraceTest, ACopyKeepsTheSavedDaysAndGetsItsOwnOpenDay) {
  enginetest::CapturedStdout([&] {
    inv.FormatPrediction(prediction("CPI", "hold", -2, -1, 1, 1, 0, 0, false), Day(2020, 1, 2));
    inv.SaveTrace();
    inv.FormatPrediction(prediction("CPI", "hold", -2, -1, 1, 1, 0, 0, false), Day(2020, 1, 3));
  });
  Investor copy = inv;
  ASSERT_EQ(copy.COATrace.Events.size(), 1u);
  // The saved event is the same object in both investors, since the stored pointers compare equal.
  EXPECT_EQ(copy.COATrace.Events[0], inv.COATrace.Events[0]);
  ASSERT_NE(copy.COATrace.Event, nullptr);
  // The open event is a separate object, so the copy's FormatCOA sets "hold" only in its own event
  // and the original's COA stays empty.
  EXPECT_NE(copy.COATrace.Event, inv.COATrace.Event);
  enginetest::CapturedStdout([&] { copy.FormatCOA(decision("hold", 1, 0, 1, 0, 0, false)); });
  EXPECT_EQ(copy.COATrace.Event->COA, "hold");
  EXPECT_EQ(inv.COATrace.Event->COA, "");
}

// Jan 7 has a record but no rate. PortfolioToString still returns, printing NaN for PV and storing
// NaN in the open event, while C1 (1000 − 100 = 900) is recorded as usual.
TEST_F(TraceTest, ADayWithoutARateHasNoPortfolioValueAndTheRunGoesOn) {
  env->cfg.Trace = false;
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  env->cfg.Trace = true;
  EXPECT_EQ(inv.PortfolioToString(Day(2020, 1, 7)), "C1bal = 900.00 USD, C2bal = 200.00 EUR, PV =    NaN USD\n");
  // The formatting call alone opens an event, because tracing is back on.
  ASSERT_NE(inv.COATrace.Event, nullptr);
  EXPECT_TRUE(std::isnan(inv.COATrace.Event->PV));
  EXPECT_EQ(inv.COATrace.Event->C1, 900);
}

}  // namespace
