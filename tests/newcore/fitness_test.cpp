/*
 * Tests how the simulator scores investors. It covers the tiered bonus factor on annualized
 * returns, the running value-path length behind consistency, the two fitness phases on a
 * hand-built population, and the revaluation of C2 holdings at a given date. Phase 1 fills each
 * investor's raw Profitability, Correctness and Consistency. Phase 2 divides each part by the
 * population maximum and combines the results with the configured weights into Fitness and
 * FitnessSum, so it must run after phase 1. Each fixture test starts from an empty population and
 * fills Simulator::Investors by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "newcore/engine_fixture.h"
#include "newcore/simulator.h"
#include "util/returns.h"

using namespace newcore;
using enginetest::Day;

namespace {

// The table pins the factor at tier edges and inside tiers: -0.5 and -0.1 give 0.75, -0.05 up to
// 0.0999 give 1, then 1.5 at 0.1, 1.6 at 0.12, 2.9 at 0.15, 4.4 at 0.2, 6.0 at 0.25 and 6.4 at
// 0.3.
TEST(FitnessBonus, Tiers) {
  struct Case {
    double r, factor;
  } cases[] = {
      {-0.5, 0.75}, {-0.1, 0.75}, {-0.05, 1},          {0, 1},      {0.0999, 1},  {0.1, 1.5},
      {0.12, 1.6},  {0.15, 2.9},  {0.2, 0.2 * 7 + 3}, {0.25, 6.0}, {0.3, 6.4},
  };
  // The return is streamed into each failure so the failing row can be told apart.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(fitnessBonus(c.r), c.factor) << c.r;
  // Just below 0.15 and 0.25 the factor approaches 1.75 and 4.75, while the exact edges give 2.9
  // and 6.0, so the factor jumps at each of these tier starts.
  EXPECT_NEAR(fitnessBonus(0.1499999), 1.75, 1e-5);
  EXPECT_NEAR(fitnessBonus(0.2499999), 4.75, 1e-5);
}

class FitnessTest : public ::testing::Test {
 protected:
  // A population size of 0 keeps Init from building investors, so each test supplies exactly the
  // investors it checks.
  void SetUp() override {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 0;
    env = enginetest::OpenFixture(&c);
    ASSERT_NE(env, nullptr);
    sim = std::make_unique<Simulator>();
    EXPECT_TRUE(sim->Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  }
  // Parses a fixed DNA (USD/EUR, no influencers, MajorityRules); a parse error fails the test but
  // the returned investor is still used.
  Investor investor() {
    auto [inv, err] = sim->factory.NewInvestorFromDNA("{Investor;C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules}");
    EXPECT_FALSE(err);
    return inv;
  }
  // Appends one Investment with its Completed flag and one SellInfo chunk per list entry; only
  // Completed and each chunk's Profitable are set, which is all Correctness reads.
  static void addWithChunks(Investor& to, bool completed, std::initializer_list<bool> profitable) {
    Investment inv;
    inv.Completed = completed;
    std::vector<SellInfo> chunks;
    for (bool p : profitable) {
      SellInfo s;
      s.Profitable = p;
      chunks.push_back(s);
    }
    to.Investments.push_back(inv, chunks);
  }
  std::unique_ptr<enginetest::Env> env;
  std::unique_ptr<Simulator> sim;
};

TEST_F(FitnessTest, ValuePathAndWindows) {
  env->cfg.VolatilitySegmentPeriod = 3;
  Investor inv = investor();
  // The first call only records the date; the value path has no length yet.
  inv.UpdateVolatility(Day(2020, 1, 2));
  EXPECT_TRUE(inv.DtLastVSSeg.Equal(Day(2020, 1, 2)));
  EXPECT_EQ(inv.VSTotalLenSq, 0);
  // Every step is measured from the first day at value 0: 1000^2 + 3^2.
  sim->VolatilityIdx = 1;
  inv.UpdateVolatility(Day(2020, 1, 5));
  EXPECT_EQ(inv.VSTotalLenSq, 1000000 + 9);
  EXPECT_EQ(inv.VSSegLenSq, 1000000 + 9);
  // The window closes when the period equals the index + 1.
  sim->VolatilityIdx = 2;
  inv.BalanceC1 = 10;
  inv.UpdateVolatility(Day(2020, 1, 6));
  // A value of 10 four days after the first day adds 10^2 + 4^2 = 116 to the total.
  EXPECT_EQ(inv.VSTotalLenSq, 1000009 + 100 + 16);
  // With VolatilityIdx 2 and a period of 3 the window closes: the count becomes 1,
  // VolatilitySegmentLast takes the window's sum and the window sum restarts at 0.
  EXPECT_EQ(inv.VolatilitySegmentCount, 1);
  EXPECT_EQ(inv.VolatilitySegmentLast, 1000009 + 116);
  EXPECT_EQ(inv.VSSegLenSq, 0);
  // Switched off with a zero weight.
  env->cfg.Consistency.Weight = 0;
  inv.UpdateVolatility(Day(2020, 1, 8));
  // With the consistency weight at 0 the call adds nothing to the total.
  EXPECT_EQ(inv.VSTotalLenSq, 1000009 + 116);
}

TEST_F(FitnessTest, PhasesOnAHandBuiltPopulation) {
  Investor a = investor(), b = investor(), c = investor();
  // a: value 1100; one completed purchase with a profitable and a losing chunk,
  // and an open one whose chunk does not count.
  a.BalanceC1 = 1100;
  a.PortfolioValueC1 = 1100;
  addWithChunks(a, true, {true, false});
  addWithChunks(a, false, {true});
  a.VSTotalLenSq = 4;
  // b: value 900, nothing sold, a value path of length 0 (one recorded day).
  b.BalanceC1 = 900;
  b.PortfolioValueC1 = 900;
  b.VSTotalLenSq = 0;
  // c: holds 200 EUR, revalued at the stop date's rate 2: 900 + 100.
  c.BalanceC1 = 900;
  c.BalanceC2 = 200;
  c.PortfolioValueC1 = 1;
  addWithChunks(c, true, {true});
  c.VSTotalLenSq = 8;
  sim->Investors = {a, b, c};
  // Phase 1 revalues each investor, then fills the three raw parts.
  sim->CalculateFitnessScoresPhase1();
  const Investor &A = sim->Investors[0], &B = sim->Investors[1], &C = sim->Investors[2];
  // C's value is rebuilt from its balances as 900 + 200 / 2 and dated at the stop day, replacing
  // the 1 set above.
  EXPECT_EQ(C.PortfolioValueC1, 1000);
  EXPECT_TRUE(C.DtPortfolioValue.Equal(Day(2020, 1, 20)));
  EXPECT_EQ(A.Profitability, 1100);
  EXPECT_EQ(B.Profitability, 900);
  EXPECT_EQ(C.Profitability, 1000);
  // Correctness is the share of profitable chunks among the chunks of completed investments: A has
  // 1 of 2, B none, C 1 of 1. A's open investment is skipped.
  EXPECT_EQ(A.Correctness, 0.5);
  EXPECT_EQ(B.Correctness, 0);
  EXPECT_EQ(C.Correctness, 1);
  // From the Jan 1 start to the Jan 20 stop is 19 days.
  const double days = 19;
  // ZeroVLenSq is the squared length from (start, 0) to (stop, value), here 1100^2 + 19^2 =
  // 1210361, and Consistency divides it by VSTotalLenSq, 4 for A.
  EXPECT_EQ(A.ZeroVLenSq, 1100.0 * 1100 + days * days);
  EXPECT_EQ(A.Consistency, (1100.0 * 1100 + days * days) / 4);
  EXPECT_EQ(B.Consistency, 0) << "a value path of length 0 scores 0, not infinity";
  EXPECT_EQ(C.Consistency, (1000.0 * 1000 + days * days) / 8);

  // Phase 2 takes each part's population maximum and divides every investor's raw part by it.
  sim->CalculateFitnessScoresPhase2();
  EXPECT_EQ(sim->MaxProfitability, 1100);
  EXPECT_EQ(sim->MaxCorrectness, 1);
  EXPECT_EQ(sim->MaxConsistency, A.Consistency);
  EXPECT_EQ(A.ProfitabilityN, 1);
  EXPECT_EQ(B.ProfitabilityN, 900.0 / 1100);
  EXPECT_EQ(A.CorrectnessN, 0.5);
  EXPECT_EQ(A.ConsistencyN, 1);
  EXPECT_EQ(C.ConsistencyN, C.Consistency / A.Consistency);
  // The parts' weights differ (0.5, 0.3, 0.2): each part meets its own.
  const double wp = env->cfg.Profitability.Weight, wc = env->cfg.Correctness.Weight, wn = env->cfg.Consistency.Weight;
  // The weights must all differ, or a part paired with the wrong weight would give the same sum.
  ASSERT_TRUE(wp != wc && wc != wn && wp != wn);
  EXPECT_EQ(A.Fitness, 1 * wp + 0.5 * wc + 1 * wn);
  EXPECT_EQ(C.Fitness, 1000.0 / 1100 * wp + 1 * wc + C.Consistency / A.Consistency * wn);
  EXPECT_EQ(B.Fitness, 900.0 / 1100 * wp + 0 * wc + 0 * wn);
  EXPECT_TRUE(A.FitnessCalculated);
  // B's zero consistency keeps the sum finite; it must equal the plain sum of the three fitnesses.
  EXPECT_TRUE(std::isfinite(sim->FitnessSum));
  EXPECT_EQ(sim->FitnessSum, A.Fitness + B.Fitness + C.Fitness);

  // Sorted by fitness, largest first.
  SortByFitness(sim->Investors);
  EXPECT_GE(sim->Investors[0].Fitness, sim->Investors[1].Fitness);
  EXPECT_GE(sim->Investors[1].Fitness, sim->Investors[2].Fitness);
}

TEST_F(FitnessTest, NegativeProfitsAndDisabledParts) {
  Investor a = investor(), b = investor();
  a.PortfolioValueC1 = -100;
  a.BalanceC1 = -100;
  b.PortfolioValueC1 = -300;
  b.BalanceC1 = -300;
  env->cfg.Correctness.Enabled = false;
  env->cfg.Consistency.Enabled = false;
  sim->Investors = {a, b};
  sim->CalculateFitnessScoresPhase1();
  sim->CalculateFitnessScoresPhase2();
  // The maximum is -100, and dividing by it gives -300 / -100 = 3 for B.
  EXPECT_EQ(sim->MaxProfitability, -100);
  EXPECT_EQ(sim->Investors[0].ProfitabilityN, 1);
  EXPECT_EQ(sim->Investors[1].ProfitabilityN, 3) << "largest for the worst investor";

  env->cfg.Profitability.Enabled = false;
  sim->Investors[0].Consistency = 7;  // an inactive part keeps its value
  sim->CalculateFitnessScoresPhase1();
  sim->CalculateFitnessScoresPhase2();
  // With every part disabled each Fitness and the sum are 0, and ProfitabilityN keeps the 1 from
  // the previous phase 2.
  EXPECT_EQ(sim->Investors[0].Fitness, 0);
  EXPECT_EQ(sim->Investors[1].Fitness, 0);
  EXPECT_EQ(sim->FitnessSum, 0);
  EXPECT_EQ(sim->Investors[0].Consistency, 7);
  EXPECT_EQ(sim->Investors[0].ProfitabilityN, 1);
}

TEST_F(FitnessTest, BonusPlan) {
  env->cfg.InvestorBonusPlan = true;
  env->cfg.Correctness.Enabled = false;
  env->cfg.Consistency.Enabled = false;
  Investor a = investor(), b = investor();
  a.BalanceC1 = a.PortfolioValueC1 = 1200;
  b.BalanceC1 = b.PortfolioValueC1 = 1000;
  sim->Investors = {a, b};
  sim->CalculateFitnessScoresPhase1();
  sim->CalculateFitnessScoresPhase2();
  // Recomputes the return with the same dates and values, 1000 to 1200 over Jan 1 to Jan 20, so
  // the bonused ProfitabilityN can be matched exactly.
  auto [r, err] = util::AnnualizedReturn(Day(2020, 1, 1), Day(2020, 1, 20), 1000, 1200);
  ASSERT_FALSE(err);
  EXPECT_EQ(sim->Investors[0].ProfitabilityN, 1 * fitnessBonus(r));
  EXPECT_EQ(sim->Investors[1].ProfitabilityN, 1000.0 / 1200);  // a return of 0 keeps the factor 1
  // With the other parts disabled, Fitness is the bonused ProfitabilityN times the profitability
  // weight.
  EXPECT_EQ(sim->Investors[0].Fitness, fitnessBonus(r) * env->cfg.Profitability.Weight);
}

TEST_F(FitnessTest, RevaluationAtTheStop) {
  Investor a = investor();
  a.BalanceC2 = 10;
  a.PortfolioValueC1 = 5;
  sim->Investors = {a};
  // No record on Jan 11: the error names the date and the rate field, and the value stays at 5.
  util::Error err = sim->SetAllPortfolioValues(Day(2020, 1, 11));
  EXPECT_EQ(err.Message(), "th ExchangeRate record not found for t = 2020-01-11 and ss.Field[0] = USDEUREXClose");
  EXPECT_EQ(sim->Investors[0].PortfolioValueC1, 5);
  EXPECT_FALSE(sim->SetAllPortfolioValues(Day(2020, 1, 3)));
  // The C1 balance plus the 10 EUR revalued at Jan 3's rate gives 1000 + 2.5.
  EXPECT_EQ(sim->Investors[0].PortfolioValueC1, 1000 + 2.5);
  // A record without the rate is treated as no record.
  err = sim->SetAllPortfolioValues(Day(2020, 1, 7));
  EXPECT_EQ(err.Message(), "th ExchangeRate record not found for t = 2020-01-07 and ss.Field[0] = USDEUREXClose");
  // A failed revaluation keeps the value from the last successful one.
  EXPECT_EQ(sim->Investors[0].PortfolioValueC1, 1000 + 2.5);
}

TEST_F(FitnessTest, RevaluationAtAStoredRateBelowTheFloor) {
  util::AppConfig c = enginetest::FixtureConfig();
  c.PopulationSize = 0;
  c.DtStop = Day(2020, 1, 7);
  // A second fixture database, "badrates", whose stored rate on the checked day is at or below the
  // floor the test name refers to.
  auto bad = enginetest::OpenFixture(&c, "badrates");
  ASSERT_NE(bad, nullptr);
  Simulator s;
  EXPECT_TRUE(s.Init(bad->cfg, *bad->db, nullptr, false, false, false).ok());
  // The investor comes from the fixture simulator's factory and is then placed into s.
  Investor a = investor();
  a.BalanceC2 = 10;
  s.Investors = {a};
  // Revaluing at that day ends the process, and the death output must show the rate printed as
  // 0.000000.
  EXPECT_DEATH(s.SetAllPortfolioValues(Day(2020, 1, 2)), "exch =     0\\.000000");
}

}  // namespace
