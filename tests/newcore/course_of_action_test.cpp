/*
 * Tests how an investor turns influencer votes into a course of action and trades on it.
 * setCourseOfAction's two rules are checked against a vote table, and the lane-wise
 * RuleTrades/RuleBuys filters against setCourseOfAction. Investors built from DNA are then run
 * over the fixture's signals: daily votes and the switch to the PDD list, stop loss, wind-down and
 * prediction days, random set-up and metric selection. DecisionTest opens the fixture, builds a
 * simulator over it and makes each investor through the simulator's factory. The last test runs
 * two simulators over the same population, one with a day book and one without, and demands
 * identical results.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "newcore/engine_fixture.h"
#include "newcore/shuffle.h"
#include "newcore/simulator.h"
#include "newdata/catalogue.h"
#include "newdata/database_csv.h"
#include "util/format.h"
#include "util/random.h"

using namespace newcore;
using enginetest::Day;

namespace {

// An ASSERT that fails inside f returns only from f, so the capture is still ended and its text
// read.
std::string capture(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// buy defaults to true, so callers get a buying influencer unless they pass false.
std::string infl(const char* metric, int d1, int d2, bool buy = true) {
  return util::Sprintf("{LSMInfluencer,BuySign=%t,Delta1=%d,Delta2=%d,Metric=%s}", buy, d1, d2, metric);
}

// Builds the DNA list form, for example list({"a", "b"}) gives "[a|b]"; no items give "[]", the
// empty list used in EmptyListsAndMissingDays.
std::string list(std::initializer_list<std::string> items) {
  std::string s = "[";
  bool first = true;
  for (const auto& i : items) {
    // The flag puts the separator only between items, never before the first.
    if (!first) s += "|";
    first = false;
    s += i;
  }
  return s + "]";
}

class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    util::AppConfig c = enginetest::FixtureConfig();
    // No population is asked for, so the tests deal only with the investors they make themselves.
    c.PopulationSize = 0;
    env = enginetest::OpenFixture(&c);
    ASSERT_NE(env, nullptr);
    sim = std::make_unique<Simulator>();
    EXPECT_TRUE(sim->Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  }
  // The PDD part is written only for a non-empty pdd, so such an investor has no PDDInfluencers
  // entry at all. A DNA error is reported with EXPECT, not ASSERT, so the test goes on with
  // whatever the factory returned.
  Investor make(const std::string& regular, const std::string& pdd, const char* strategy) {
    std::string dna = "{Investor;Options={ID=};C1=USD;C2=EUR;Influencers=" + regular;
    if (!pdd.empty()) dna += ";PDDInfluencers=" + pdd;
    dna += std::string(";Strategy=") + strategy + "}";
    auto [inv, err] = sim->factory.NewInvestorFromDNA(dna);
    EXPECT_FALSE(err) << err.Message();
    return inv;
  }
  std::unique_ptr<enginetest::Env> env;
  std::unique_ptr<Simulator> sim;
};

// From the table: DistributedDecision picks the leading action with its share of the votes, e.g.
// 2,1,1 buys with 2 / 4 = 0.5. MajorityRules buys or sells only with more votes than the other two
// together, and always reports a share of 1.
TEST(Strategies, VoteTable) {
  struct Case {
    double b, s, h;
    const char* dd;
    double ddPct;
    const char* mr;
  } cases[] = {
      {0, 0, 0, "buy", 1, "hold"},      // no votes: the distributed rule buys
      {2, 2, 0, "hold", 0, "hold"},     // a tie without holds holds with share 0
      {3, 1, 0, "buy", 0.75, "buy"},
      {2, 1, 1, "buy", 0.5, "hold"},    // 2 is not more than 1 + 1
      {0, 0, 3, "hold", 1, "hold"},
      {1, 3, 0, "sell", 0.75, "sell"},
      {4, 0, 0, "buy", 1, "buy"},
      {0, 2, 0, "sell", 1, "sell"},
      {1, 1, 2, "hold", 0.5, "hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::Sprintf("B=%v S=%v H=%v", c.b, c.s, c.h));
    CourseOfAction a;
    a.BuyVotes = c.b;
    a.SellVotes = c.s;
    a.HoldVotes = c.h;
    // A non-zero abstain count checks that abstains stay out of TotalVotes.
    a.Abstains = 7;
    // The copy is taken before the first call, so both rules start from the same tally.
    CourseOfAction m = a;
    // A false error means success.
    EXPECT_FALSE(setCourseOfAction(a, "DistributedDecision"));
    EXPECT_EQ(a.TotalVotes, c.b + c.s + c.h);
    EXPECT_EQ(a.Action, c.dd);
    EXPECT_DOUBLE_EQ(a.ActionPct, c.ddPct);
    EXPECT_FALSE(setCourseOfAction(m, "MajorityRules"));
    EXPECT_EQ(m.Action, c.mr);
    EXPECT_EQ(m.ActionPct, 1);
  }
  CourseOfAction x;
  // An unknown method name is an error rather than a default rule.
  EXPECT_EQ(setCourseOfAction(x, "Coin").Message(), "course of action method not recognized: Coin");
}

// The day kernel's filter: a rule trades exactly on the votes where its
// course of action buys or sells, and buys exactly where it buys, for every
// tally of up to twelve voters, counted as numbers and lane by lane.
TEST(Strategies, RuleTradesExactlyWhereTheRuleBuysOrSells) {
  // Every tally with b + s + h of at most 12: 455 of them.
  std::vector<std::array<int8_t, 3>> votes;
  for (int8_t b = 0; b <= 12; ++b) {
    for (int8_t s = 0; b + s <= 12; ++s) {
      for (int8_t h = 0; b + s + h <= 12; ++h) votes.push_back({b, s, h});
    }
  }
  for (bool majority : {false, true}) {
    SCOPED_TRACE(majority);
    // Tallies go 16 to a vector; 455 = 28 * 16 + 7, so the last vector fills only 7 lanes and the
    // rest stay zero from the {} initialisers.
    for (size_t at = 0; at < votes.size(); at += 16) {
      VoteLanes b{}, s{}, h{};
      for (size_t k = 0; k < 16 && at + k < votes.size(); ++k) {
        b[k] = votes[at + k][0];
        s[k] = votes[at + k][1];
        h[k] = votes[at + k][2];
      }
      const VoteLanes lanes = RuleTrades(b, s, h, majority);
      const VoteLanes buys = RuleBuys(b, s, h, majority);
      for (size_t k = 0; k < 16 && at + k < votes.size(); ++k) {
        CourseOfAction a;
        a.BuyVotes = b[k];
        a.SellVotes = s[k];
        a.HoldVotes = h[k];
        EXPECT_TRUE(setCourseOfAction(a, majority ? "MajorityRules" : "DistributedDecision").ok());
        SCOPED_TRACE(util::Sprintf("B=%d S=%d H=%d", b[k], s[k], h[k]));
        const bool trades = a.Action == "buy" || a.Action == "sell";
        EXPECT_EQ(RuleTrades<int>(b[k], s[k], h[k], majority) != 0, trades);
        // A lane is all bits set (-1) where true and 0 where false, while the scalar form only has
        // to be non-zero.
        EXPECT_EQ(lanes[k], trades ? -1 : 0);
        EXPECT_EQ(RuleBuys<int>(b[k], s[k], h[k], majority) != 0, a.Action == "buy");
        EXPECT_EQ(buys[k], a.Action == "buy" ? -1 : 0);
      }
    }
  }
}

// Signals of the fixture on 2020-01-05: Tone(-2,-1), Tone(-3,-1) and Tone(-2,0)
// rise and vote sell; GDP(-2,-1) falls and votes buy; GDP(-3,-1) is flat and
// holds; Ghost and CPI abstain.
TEST_F(DecisionTest, DailyVotes) {
  // Each infl call here gives one voter whose direction on the 5th is described in the comment
  // above the test.
  const std::string toneA = infl("Tone", -2, -1), toneB = infl("Tone", -3, -1), toneC = infl("Tone", -2, 0);
  const std::string gdpBuy = infl("GDP", -2, -1), gdpHold = infl("GDP", -3, -1);
  struct Case {
    const char* name;
    std::string regular, pdd;
    const char* strategy;
    const char* action;
    double pct, buy, sell, hold, abstains;
    // pddTeam tells whether the counted votes came from the PDD list instead of the regular one.
    bool pddTeam;
  } cases[] = {
      {"all abstain, distributed", list({infl("Ghost", -2, -1), infl("CPI", -2, -1)}), "", "DistributedDecision",
       "buy", 1, 0, 0, 0, 2, false},
      {"all abstain, majority", list({infl("Ghost", -2, -1), infl("CPI", -2, -1)}), "", "MajorityRules", "hold", 1,
       0, 0, 0, 2, false},
      {"two and two", list({gdpBuy, gdpBuy, toneA, toneA}), list({gdpHold}), "DistributedDecision", "hold", 0, 2, 2,
       0, 0, false},
      {"three to one, distributed", list({gdpBuy, gdpBuy, gdpBuy, toneA}), "", "DistributedDecision", "buy", 0.75, 3,
       1, 0, 0, false},
      {"three to one, majority", list({gdpBuy, gdpBuy, gdpBuy, toneA}), "", "MajorityRules", "buy", 1, 3, 1, 0, 0,
       false},
      {"two, one, one, majority", list({gdpBuy, gdpBuy, toneA, gdpHold}), "", "MajorityRules", "hold", 1, 2, 1, 1, 0,
       false},
      {"three rising switch to the PDD list", list({toneA, toneB, toneC, gdpBuy, gdpHold}), list({gdpBuy}),
       "MajorityRules", "buy", 1, 1, 0, 0, 0, true},
      {"two rising keep the regular list", list({toneA, toneB, gdpBuy, gdpHold}), list({gdpBuy}), "DistributedDecision",
       "sell", 0.5, 1, 2, 1, 0, false},
      {"rising without a PDD list", list({toneA, toneB, toneC}), "", "MajorityRules", "sell", 1, 0, 3, 0, 0, false},
  };
  // In the three-rising case the tally 1,0,0 is the PDD list's single GDP buy vote; the five
  // regular voters are not counted at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Investor inv = make(c.regular, c.pdd, c.strategy);
    auto [coa, err] = inv.DecideCourseOfAction(Day(2020, 1, 5));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(coa.Action, c.action);
    EXPECT_DOUBLE_EQ(coa.ActionPct, c.pct);
    EXPECT_EQ(coa.BuyVotes, c.buy);
    EXPECT_EQ(coa.SellVotes, c.sell);
    EXPECT_EQ(coa.HoldVotes, c.hold);
    EXPECT_EQ(coa.Abstains, c.abstains);
    EXPECT_EQ(coa.TotalVotes, c.buy + c.sell + c.hold);
    EXPECT_EQ(coa.PDDTeam, c.pddTeam);
  }
}

TEST_F(DecisionTest, EmptyListsAndMissingDays) {
  // An empty regular list is an error even when a PDD list exists, and DailyRun returns the same
  // error.
  Investor none = make("[]", list({infl("GDP", -2, -1)}), "MajorityRules");
  auto [coa, err] = none.DecideCourseOfAction(Day(2020, 1, 5));
  EXPECT_EQ(err.Message(), "no predictions found");
  EXPECT_EQ(none.DailyRun(Day(2020, 1, 5), false).Message(), "no predictions found");

  // The 11th has no record: the vote counts for nothing, so the distributed
  // rule sees no votes at all and buys.
  Investor nil = make(list({infl("Tone", -2, -1)}), "", "DistributedDecision");
  auto [c2, e2] = nil.DecideCourseOfAction(Day(2020, 1, 12));
  ASSERT_FALSE(e2) << e2.Message();
  EXPECT_EQ(c2.Action, "buy");
  // A missing day differs from Ghost and CPI above: those count as abstains, this counts as
  // nothing.
  EXPECT_EQ(c2.Abstains, 0);
  EXPECT_EQ(c2.TotalVotes, 0);
}

TEST_F(DecisionTest, StopLossSellsOnceAndStillVotes) {
  // A stop loss of 0.1 makes the new threshold 0.9 of the revalued portfolio.
  env->cfg.StopLoss = 0.1;
  Investor inv = make(list({infl("Tone", -2, -1)}), "", "MajorityRules");
  inv.BalanceC1 = 100;
  inv.BalanceC2 = 400;
  inv.StopLossThreshold = 1000;
  // Rate 1.25 on the 5th: value 100 + 320 = 420 is below the threshold. The
  // stop loss sells 100 EUR for 80 USD; the new threshold values the 300 EUR
  // left at the start date's rate 2: 0.9 * (180 + 150) = 297. Then the sell
  // vote sells another 100 EUR.
  ASSERT_FALSE(inv.DailyRun(Day(2020, 1, 5), false));
  EXPECT_EQ(inv.StopLossCount, 1);
  EXPECT_DOUBLE_EQ(inv.StopLossThreshold, 0.9 * (180 + 150));
  // 100 USD plus 80 from the stop loss is 180; the sell vote's 100 EUR at 1.25 adds another 80,
  // giving 260 USD and 400 - 200 = 200 EUR.
  EXPECT_EQ(inv.BalanceC1, 260);
  EXPECT_EQ(inv.BalanceC2, 200);
  // The first investment is the stop-loss sale, the second the vote's sale.
  ASSERT_EQ(inv.Investments.size(), 2u);
  EXPECT_EQ(inv.Investments[0].T4C2Sold, 100);
  EXPECT_EQ(inv.Investments[0].T4C1, 80);
  // Above the threshold nothing more happens from the stop loss.
  ASSERT_FALSE(inv.DailyRun(Day(2020, 1, 6), false));
  EXPECT_EQ(inv.StopLossCount, 1);

  // Only a value below the threshold sells: at it, or just above, nothing.
  const struct {
    double threshold;
    int64_t stopLosses;
  } edges[] = {{420, 0}, {419.99, 0}, {420.01, 1}};
  for (const auto& e : edges) {
    Investor x = make(list({infl("Tone", -2, -1)}), "", "MajorityRules");
    x.BalanceC1 = 100;
    x.BalanceC2 = 400;  // 420 at the rate of the 5th
    x.StopLossThreshold = e.threshold;
    ASSERT_FALSE(x.DailyRun(Day(2020, 1, 5), false));
    EXPECT_EQ(x.StopLossCount, e.stopLosses) << e.threshold;
  }
}

TEST_F(DecisionTest, WindDownAndPredictionDays) {
  Investor buyer = make(list({infl("GDP", -2, -1)}), "", "MajorityRules");
  // With wind-down set the buy vote is not carried out and the value segment date is left unset.
  ASSERT_FALSE(buyer.DailyRun(Day(2020, 1, 5), true));
  EXPECT_TRUE(buyer.Investments.empty());
  EXPECT_TRUE(buyer.DtLastVSSeg.IsZero()) << "the value path skips a wind-down buy day";
  // The same day without wind-down buys: 100 USD spent, which at the 5th's rate of 1.25 is the 125
  // EUR held.
  ASSERT_FALSE(buyer.DailyRun(Day(2020, 1, 5), false));
  ASSERT_EQ(buyer.Investments.size(), 1u);
  EXPECT_EQ(buyer.BalanceC1, 900);
  EXPECT_EQ(buyer.BalanceC2, 125);
  EXPECT_TRUE(buyer.DtLastVSSeg.Equal(Day(2020, 1, 5)));

  // In prediction mode the decision is printed but no trade is made.
  env->cfg.PredictionMode = true;
  Investor seer = make(list({infl("GDP", -2, -1)}), "", "MajorityRules");
  std::string out = capture([&] { ASSERT_FALSE(seer.DailyRun(Day(2020, 1, 5), false)); });
  EXPECT_TRUE(seer.Investments.empty());
  // The printed date pads the day to two places.
  EXPECT_NE(out.find("Jan  5, 2020 - Investor: " + seer.ID), std::string::npos) << out;
}

TEST_F(DecisionTest, RandomSetUp) {
  env->cfg.StopLoss = 0.2;
  env->cfg.MinInfluencers = 1;
  env->cfg.MaxInfluencers = 4;
  // Seeded once here and again at the top of each round, so both rounds draw the same numbers.
  util::Init(42);
  SeedShuffleGenerator(7);
  std::string first;
  for (int round = 0; round < 2; ++round) {
    util::Init(42);
    SeedShuffleGenerator(7);
    // Selection shuffles this shared list in place, so it is sorted back before each round;
    // otherwise the second round would start from the first round's order.
    std::sort(env->db->Mim->MInfluencerSubclassMetricNames.begin(), env->db->Mim->MInfluencerSubclassMetricNames.end());
    std::string dnas;
    for (int i = 0; i < 20; ++i) {
      Investor inv;
      ASSERT_FALSE(inv.Init(env->cfg, sim->factory, sim.get()));
      inv.EnsureID();
      EXPECT_GE(static_cast<int>(inv.Strategy), 0);
      // Strategy is one of the two rules, numbered 0 and 1.
      EXPECT_LE(static_cast<int>(inv.Strategy), 1);
      // With StopLoss 0.2 this is 0.8 of a 1000 starting value.
      EXPECT_EQ(inv.StopLossThreshold, 800);
      EXPECT_EQ(inv.Wprf, env->cfg.Profitability.Weight);
      EXPECT_EQ(inv.Wcon, env->cfg.Consistency.Weight);
      EXPECT_FALSE(inv.CreatedByDNA);
      for (const auto* l : {&inv.Influencers, &inv.PDDInfluencers}) {
        EXPECT_GE(l->size(), 1u);
        EXPECT_LE(l->size(), 4u);
        std::set<std::string> seen;
        for (const auto& f : *l) {
          EXPECT_TRUE(seen.insert(f.Metric).second) << "a list never watches a metric twice";
          const auto& e = env->db->Mim->MInfluencerSubclasses.at(f.Metric);
          EXPECT_GE(f.Delta1, e.MinDelta1);
          EXPECT_LE(f.Delta1, e.MaxDelta1);
          EXPECT_GE(f.Delta2, e.MinDelta2);
          EXPECT_LE(f.Delta2, e.MaxDelta2);
          // A randomly set up influencer always gets a buying sign.
          EXPECT_TRUE(f.BuySign);
        }
      }
      dnas += inv.DNA();
    }
    if (round == 0) first = dnas;
    else EXPECT_EQ(dnas, first) << "both generators seeded: the same investors";
  }
  // A DNA investor passes only the first steps of the set-up.
  Investor d = make(list({infl("GDP", -2, -1)}), "", "MajorityRules");
  d.Wprf = 0.7;
  ASSERT_FALSE(d.Init(env->cfg, sim->factory, sim.get()));
  EXPECT_EQ(d.Wprf, 0);
  EXPECT_EQ(d.Influencers.size(), 1u);
  EXPECT_EQ(d.StopLossThreshold, 800);
}

TEST_F(DecisionTest, SelectingMetrics) {
  Investor inv;
  auto& names = env->db->Mim->MInfluencerSubclassMetricNames;
  // Six metrics exist, so n = 0 and n = 7 are out of range: a message is printed and nothing is
  // returned.
  std::string out = capture([&] { EXPECT_TRUE(inv.SelectNUniqueSubclasses(*env->db, 0).empty()); });
  EXPECT_EQ(out, "Invalid n; it must be in range 1 to len(m)\n");
  out = capture([&] { EXPECT_TRUE(inv.SelectNUniqueSubclasses(*env->db, 7).empty()); });
  EXPECT_EQ(out, "Invalid n; it must be in range 1 to len(m)\n");
  SeedShuffleGenerator(3);
  auto all = inv.SelectNUniqueSubclasses(*env->db, 6);
  ASSERT_EQ(all.size(), 6u);
  // The selection is the first n names of the shuffled list, which is the shared list itself.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(all[i].Metric, names[i]) << "the first n of the shuffled list";
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"CPI", "GDP", "Ghost", "Mood", "Sparse", "Tone"}));

  env->cfg.MaxInfluencers = 7;
  auto [set, err] = inv.createInfluencerSet(sim->factory, env->cfg, *env->db);
  // More influencers asked for than metrics exist is an error, not a clamp.
  EXPECT_EQ(err.Message(), "config has MaxInfluencers set to 7, but only 6 Influencers available");
  // With both bounds 0 there is no error and the set is empty, but selecting n = 0 still prints
  // the range message.
  env->cfg.MinInfluencers = 0;
  env->cfg.MaxInfluencers = 0;
  out = capture([&] {
    auto [empty, e] = inv.createInfluencerSet(sim->factory, env->cfg, *env->db);
    EXPECT_FALSE(e);
    EXPECT_TRUE(empty.empty());
  });
  EXPECT_EQ(out, "Invalid n; it must be in range 1 to len(m)\n");
}

// The day book gives exactly what each investor's own look-ups give: the same
// trades, the same value paths, the same miss counts.
TEST(DayBook, SameResultsAsDirectEvaluation) {
  util::AppConfig c = enginetest::FixtureConfig();
  // Forty investors with a small stop loss and a fee make trades and stop losses likely over the
  // span.
  c.PopulationSize = 40;
  c.MaxInfluencers = 5;
  c.StopLoss = 0.05;
  c.TxnFeeFactor = 0.001;
  c.InitFundsC2 = 50;
  auto env = enginetest::OpenFixture(&c);
  util::Init(5);
  SeedShuffleGenerator(5);
  Simulator a, b;
  // Output of the two Init calls and the runs is captured only to keep it quiet; it is read and
  // dropped below.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(a.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  EXPECT_TRUE(b.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  // Turned signs too, in both lists.
  for (size_t i = 0; i < a.Investors.size(); i += 2) {
    // Every second investor gets one turned sign in each list, so the book must honour BuySign as
    // well.
    if (!a.Investors[i].Influencers.empty()) a.Investors[i].Influencers[0].BuySign = false;
    if (!a.Investors[i].PDDInfluencers.empty()) a.Investors[i].PDDInfluencers.back().BuySign = false;
  }
  a.NotePopulationChanged();
  // b gets copies of a's investors, which are then pointed at b and its factory so each run
  // touches only its own simulator.
  b.Investors = a.Investors;
  for (Investor& inv : b.Investors) {
    inv.sim = &b;
    inv.factory = &b.factory;
  }
  b.NotePopulationChanged();
  auto run = [&](Simulator& s, bool book) {
    // Nildata counts look-ups that found no data; the difference over a run is compared between
    // the two simulators.
    int64_t before = env->db->CSVDB->Nildata.load();
    int errors = 0;
    for (util::Time t = Day(2020, 1, 2); !t.After(Day(2020, 1, 20)); t = t.AddDate(0, 0, 1)) {
      // Only the book run prepares the day; the other run looks each signal up directly.
      if (book) s.PrepareTradingDay(t);
      for (Investor& inv : s.Investors) errors += inv.DailyRun(t, false) ? 1 : 0;
      // Both runs step VolatilityIdx through 0 to 4 in the same order, so they see the same index
      // on each day.
      s.VolatilityIdx = (s.VolatilityIdx + 1) % 5;
    }
    return std::make_pair(env->db->CSVDB->Nildata.load() - before, errors);
  };
  auto ra = run(a, true);
  auto rb = run(b, false);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(a.Book().Slots(), 0u);
  // The book holds every regular voter's signal of its last day, and not another day's.
  size_t held = 0, voters = 0;
  for (const Investor& inv : a.Investors) {
    for (const auto& f : inv.Influencers) {
      ++voters;
      // After the run the book holds the 20th for every regular voter and nothing for the 19th, so
      // it keeps just the last prepared day.
      held += a.Book().Find(f, Day(2020, 1, 20).CivilDay()) != nullptr;
      EXPECT_EQ(a.Book().Find(f, Day(2020, 1, 19).CivilDay()), nullptr);
    }
  }
  EXPECT_EQ(held, voters);
  // Same miss counts and same number of failing daily runs in both runs.
  EXPECT_EQ(ra, rb);
  ASSERT_EQ(a.Investors.size(), b.Investors.size());
  size_t trades = 0;
  for (size_t i = 0; i < a.Investors.size(); ++i) {
    const Investor &x = a.Investors[i], &y = b.Investors[i];
    EXPECT_EQ(x.BalanceC1, y.BalanceC1) << i;
    EXPECT_EQ(x.BalanceC2, y.BalanceC2) << i;
    EXPECT_EQ(x.Investments.size(), y.Investments.size()) << i;
    EXPECT_EQ(x.StopLossCount, y.StopLossCount) << i;
    EXPECT_EQ(x.VSTotalLenSq, y.VSTotalLenSq) << i;
    EXPECT_EQ(x.VolatilitySegmentCount, y.VolatilitySegmentCount) << i;
    EXPECT_EQ(x.VolatilitySegmentLast, y.VolatilitySegmentLast) << i;
    trades += x.Investments.size();
  }
  // At least one trade, so the balance comparisons above were made on investors that actually
  // traded.
  EXPECT_GT(trades, 0u);
}

}  // namespace
