// The engine operations that only the API server's interface carries: the
// investor's conversions at a date (and their fatal ends), its identifier on
// demand, the simulator's configuration swap and influencer sort, and the
// influencer accessors through the interface.
#include <gtest/gtest.h>

#include "newcore/engine_fixture.h"
#include "newcore/influencer.h"
#include "newcore/investor.h"
#include "newcore/simulator.h"
#include "util/ids.h"

using namespace newcore;
using enginetest::Day;

namespace {

// A log line's prefix of the form yyyy/mm/dd hh:mm:ss and a space, written as a regular
// expression.
const char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// "**** FATAL ERROR ****" and then the message, each with the log prefix.
std::string fatal(const std::string& msg) {
  // The ^ and $ anchors make the exiting process's whole error output exactly these two prefixed
  // lines. The stars are escaped because the pattern is a regular expression.
  return std::string("^") + kStamp + "\\*\\*\\*\\* FATAL ERROR \\*\\*\\*\\*\n" + kStamp + msg + "\n$";
}

class EngineOps : public ::testing::Test {
 protected:
  void SetUp() override {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 0;
    env = enginetest::OpenFixture(&c);
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  }
  // An investor of the simulator, read from DNA by its factory.
  Investor investor(const std::string& dna) {
    auto [inv, err] = sim.factory.NewInvestorFromDNA(dna);
    EXPECT_FALSE(err) << err.Message();
    // The investor reaches the store through its simulator's db pointer, which the death test
    // below swaps to reach a failing store.
    inv.sim = &sim;
    return inv;
  }
  Investor plain() {
    return investor(
        "{Investor;Options={FirstName=Ann};C1=USD;C2=EUR;"
        "Influencers=[{LSMInfluencer,BuySign=true,Delta1=-2,Delta2=-1,Metric=Tone}];Strategy=MajorityRules}");
  }
  std::unique_ptr<enginetest::Env> env;
  Simulator sim;
};

TEST_F(EngineOps, ConversionsAtTheDaysClose) {
  Investor inv = plain();
  EXPECT_EQ(inv.GetDB(), env->db.get());
  struct Case {
    util::Time day;
    double amount, c2toc1, c1toc2;
  } cases[] = {
      {Day(2020, 1, 3), 300, 75, 1200},   // rate 4
      {Day(2020, 1, 5), 2, 1.6, 2.5},     // rate 1.25
      {Day(2020, 1, 3), 0, 0, 0},
      {Day(2020, 1, 3), -8, -2, -32},
  };
  // ConvertC2toC1 divides by the day's close rate and ConvertC1toC2 multiplies by it. On January 3
  // (rate 4), 300 gives 75 and 1200. On January 5 (rate 1.25), 2 gives 1.6 and 2.5. A negative
  // amount keeps its sign: -8 gives -2 and -32.
  for (const Case& k : cases) {
    EXPECT_DOUBLE_EQ(inv.ConvertC2toC1(k.day, k.amount), k.c2toc1) << k.amount;
    EXPECT_DOUBLE_EQ(inv.ConvertC1toC2(k.day, k.amount), k.c1toc2) << k.amount;
  }
  // No look-up for a C2 amount of 0: a day without a record gives 0.
  EXPECT_EQ(inv.ConvertC2toC1(Day(2020, 1, 11), 0), 0);
  EXPECT_EQ(inv.ConvertC2toC1(Day(2020, 1, 7), 0), 0);
}

using EngineOpsDeathTest = EngineOps;

TEST_F(EngineOpsDeathTest, MissingRatesEndTheProgram) {
  Investor inv = plain();
  // The 11th has no record, the 7th a record without the rate.
  EXPECT_EXIT(inv.ConvertC2toC1(Day(2020, 1, 11), 5), testing::ExitedWithCode(1),
              fatal("Please check your database. EXClose value for 1/11/2020 not found"));
  EXPECT_EXIT(inv.ConvertC2toC1(Day(2020, 1, 7), 5), testing::ExitedWithCode(1),
              fatal("\\*\\*\\* WARNING \\*\\*\\*\\* PortfolioValue: ExchangeRate Record for 1/7/2020 not found"));
  // Unlike ConvertC2toC1, ConvertC1toC2 looks the rate up even for an amount of 0, so the missing
  // day still ends the program.
  EXPECT_EXIT(inv.ConvertC1toC2(Day(2020, 1, 11), 0), testing::ExitedWithCode(1),
              fatal("ConvertC1toC2: Please check your database. EXClose value for 1/11/2020 not found"));
  EXPECT_EXIT(inv.ConvertC1toC2(Day(2020, 1, 7), 5), testing::ExitedWithCode(1),
              fatal("ConvertC1toC2: ExchangeRate Record for 1/7/2020 not found"));
  // A store that fails every Select.
  newdata::Database broken;
  broken.Datatype = "none";
  sim.db = &broken;
  EXPECT_EXIT(inv.ConvertC2toC1(Day(2020, 1, 3), 5), testing::ExitedWithCode(1),
              fatal("Error getting exchange close rate"));
  EXPECT_EXIT(inv.ConvertC1toC2(Day(2020, 1, 3), 5), testing::ExitedWithCode(1),
              fatal("ConvertC1toC2: Error getting exchange close rate"));
  // The fixture's store is put back before broken goes out of scope, so the simulator keeps no
  // pointer to the local.
  sim.db = env->db.get();
}

TEST_F(EngineOps, GenerateInvestorIDSetsTheCoreHash) {
  Investor inv = plain();
  inv.ID.clear();
  const std::string id = inv.GenerateInvestorID();
  // The identifier is 64 characters long and is the hash of the DNA core string, not of the full
  // DNA.
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(inv.ID, id);
  EXPECT_EQ(id, util::HashDNA(inv.GetDNACoreString()));
  // A second call gives the same value, because the core string has not changed.
  EXPECT_EQ(inv.GenerateInvestorID(), id);
}

TEST_F(EngineOps, SetAppConfigAndSortInvestors) {
  util::AppConfig other = env->cfg;
  sim.SetAppConfig(other);
  // SetAppConfig keeps the address of the configuration it is given, not a copy of it.
  EXPECT_EQ(sim.Cfg, &other);
  // The pointer is restored before other goes out of scope.
  sim.SetAppConfig(env->cfg);

  Investor inv = plain();
  auto inf = [&](const char* metric) {
    auto [i, err] = sim.factory.NewInfluencer(util::Sprintf("{LSMInfluencer,Delta1=-2,Delta2=-1,Metric=%s}", metric));
    EXPECT_FALSE(err) << err.Message();
    return i;
  };
  inv.Influencers = {inf("Tone"), inf("GDP"), inf("CPI")};
  inv.PDDInfluencers = {inf("Sparse"), inf("CPI")};
  // Both entries are copies of inv; the second then gets its own influencer list, which is already
  // in order.
  sim.Investors = {inv, inv};
  sim.Investors[1].Influencers = {inf("Sparse"), inf("Tone")};
  // Each investor's Influencers and PDDInfluencers are sorted by Metric, in ascending string order
  // ("CPI" before "GDP" before "Tone", "CPI" before "Sparse").
  sim.SortInvestors();
  auto metrics = [](const std::vector<LSMInfluencer>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.Metric);
    return out;
  };
  EXPECT_EQ(metrics(sim.Investors[0].Influencers), (std::vector<std::string>{"CPI", "GDP", "Tone"}));
  EXPECT_EQ(metrics(sim.Investors[0].PDDInfluencers), (std::vector<std::string>{"CPI", "Sparse"}));
  EXPECT_EQ(metrics(sim.Investors[1].Influencers), (std::vector<std::string>{"Sparse", "Tone"}));
  EXPECT_EQ(metrics(sim.Investors[1].PDDInfluencers), (std::vector<std::string>{"CPI", "Sparse"}));
  sim.Investors.clear();
}

TEST_F(EngineOps, InfluencerAccessorsThroughTheInterface) {
  auto [lsm, err] = sim.factory.NewInfluencer("{LSMInfluencer,BuySign=false,Delta1=-3,Delta2=-1,Metric=Tone}");
  ASSERT_FALSE(err) << err.Message();
  // The calls below go through the base-class reference, so they exercise the interface rather
  // than LSMInfluencer directly.
  Influencer& inf = lsm;
  EXPECT_FALSE(inf.GetBuySign());
  EXPECT_EQ(inf.GetDelta1(), -3);
  EXPECT_EQ(inf.GetDelta2(), -1);
  inf.SetDelta1(-5);
  inf.SetDelta2(0);
  EXPECT_EQ(inf.GetDelta1(), -5);
  EXPECT_EQ(inf.GetDelta2(), 0);
  EXPECT_EQ(inf.GetFlagPos(), 0);
  EXPECT_EQ(inf.CalculateFitnessScore(), 1);
  // CalculateFitnessScore returns 1 without marking the score as calculated; only SetFitnessScore
  // sets that flag.
  EXPECT_FALSE(inf.IsFitnessCalculated());
  inf.SetFitnessScore(0.25);
  EXPECT_TRUE(inf.IsFitnessCalculated());
  EXPECT_EQ(inf.GetFitnessScore(), 0.25);
  inf.IncNilDataCount();
  inf.IncNilDataCount();
  EXPECT_EQ(inf.GetNilDataCount(), 2);

  util::AppConfig other = env->cfg;
  inf.SetAppConfig(other);
  EXPECT_EQ(lsm.GetAppConfig(), &other);
  // The pointer is restored before other goes out of scope.
  inf.SetAppConfig(env->cfg);
  EXPECT_EQ(lsm.GetAppConfig(), &env->cfg);

  // A copy goes into the list: later changes to the caller's record stay out.
  Prediction p;
  p.Action = "buy";
  inf.AppendPrediction(p);
  p.Action = "sell";
  ASSERT_EQ(inf.GetLenMyPredictions(), 1);
  EXPECT_EQ(inf.GetMyPredictions()[0].Action, "buy");
  Prediction q;
  q.Action = "hold";
  inf.SetMyPredictions({q, q, q});
  EXPECT_EQ(inf.GetLenMyPredictions(), 3);
  EXPECT_EQ(inf.GetMyPredictions()[2].Action, "hold");
  // An empty list empties the predictions, so the length drops from 3 to 0.
  inf.SetMyPredictions({});
  EXPECT_EQ(inf.GetLenMyPredictions(), 0);
}

}  // namespace
