/*
 * Checks the simulator's set-up and run-level helpers against a small fixture store whose data
 * ends on 2020-01-20. Each test builds a config from enginetest::FixtureConfig, changes a few
 * fields, opens the fixture and calls Init. Init may rewrite fields of env->cfg such as DtStop and
 * EliteCount, which the test then reads back. Console output is caught with capture so its exact
 * text can be compared. The fatal cases run inside EXPECT_EXIT or EXPECT_DEATH because Init ends
 * the process there. Later tests go past Init into NewPopulation, MergeElites, currency
 * conversion, report archiving and the fitness order.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>

#include "newcore/engine_fixture.h"
#include "newcore/run_settings.h"
#include "newcore/simulator.h"
#include "sqlt/hashstore.h"
#include "util/format.h"

using namespace newcore;
using enginetest::Day;

namespace {

// Two DNA strings that differ in ID, influencer settings and strategy; the generation-0 tests
// recognise the first by FirstName=One and the second by its GDP metric.
const char* kDNA1 =
    "{Investor;Options={ID=x,FirstName=One};C1=USD;C2=EUR;"
    "Influencers=[{LSMInfluencer,BuySign=true,Delta1=-2,Delta2=-1,Metric=Tone}];Strategy=MajorityRules}";
const char* kDNA2 =
    "{Investor;Options={ID=y};C1=USD;C2=EUR;"
    "Influencers=[{LSMInfluencer,BuySign=false,Delta1=-3,Delta2=0,Metric=GDP}];Strategy=DistributedDecision}";

// A fresh hash database with its schema, for tests that hand it to Simulator::SqltDB; Open,
// CreateSchema and Close return an error that is false on success, so each is wrapped in
// EXPECT_FALSE.
struct HashFile {
  std::string path;
  sqlt::DB db;
  HashFile() {
    // The process id plus the shared counter keeps paths distinct across instances and concurrent
    // runs, for example engine_hash_4242_0.db then engine_hash_4242_1.db; a leftover file of that
    // name is removed before opening.
    path = ::testing::TempDir() + util::Sprintf("engine_hash_%d_%d.db", static_cast<int>(getpid()), counter()++);
    std::remove(path.c_str());
    EXPECT_FALSE(db.Open(path));
    EXPECT_FALSE(sqlt::CreateSchema(db));
  }
  ~HashFile() {
    EXPECT_FALSE(db.Close());
    std::remove(path.c_str());
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

// Runs f with stdout redirected and returns what it printed, so messages can be asserted and
// set-up output stays out of the test log.
std::string capture(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// A population of 0 lets Init run without building investors, so the date-range and conversion
// tests need no generation 0.
util::AppConfig emptyPopulation() {
  util::AppConfig c = enginetest::FixtureConfig();
  c.PopulationSize = 0;
  return c;
}

// The fixture's data stops on 2020-01-20; a DtStop on or before that day passes silently and is
// left as set.
TEST(DataRange, StoreEndingOnTheStopDayChangesNothing) {
  util::AppConfig c = emptyPopulation();
  auto env = enginetest::OpenFixture(&c);
  Simulator sim;
  std::string out = capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(env->cfg.DtStop.Equal(Day(2020, 1, 20)));
  // A stop date before the store's last day is not touched either.
  env->cfg.DtStop = Day(2020, 1, 10);
  Simulator sim2;
  out = capture([&] { EXPECT_TRUE(sim2.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(env->cfg.DtStop.Equal(Day(2020, 1, 10)));
}

TEST(DataRange, StopDateAfterTheStoreMovesBackWithinTheGrace) {
  // A stop of 1/23 against data ending 1/20 is 3 days over; a grace of 5 covers it, and a negative
  // grace takes the same path instead of ending the run, with the message echoing the grace as
  // given.
  for (int64_t grace : {int64_t(5), int64_t(-1)}) {
    util::AppConfig c = emptyPopulation();
    c.DtStop = Day(2020, 1, 23);
    c.GracePeriodDays = grace;
    auto env = enginetest::OpenFixture(&c);
    Simulator sim;
    std::string out = capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
    EXPECT_EQ(out, util::Sprintf("Database info stops at 2020-01-20, and this simulation's DtStop is 2020-01-23.\n"
                                 "The difference is 3 days.\n"
                                 "The grace period for this run is %d days.\n"
                                 "Simulation will continue but the DtStop will be adjusted to 2020-01-20.\n",
                                 grace));
    EXPECT_TRUE(env->cfg.DtStop.Equal(Day(2020, 1, 20)));
  }
}

TEST(DataRange, BeyondTheGraceEndsTheProgram) {
  util::AppConfig c = emptyPopulation();
  c.DtStop = Day(2020, 1, 23);
  c.GracePeriodDays = 2;
  auto env = enginetest::OpenFixture(&c);
  // A grace of 2 is short of the 3-day gap, so Init exits with code 1; EXPECT_EXIT runs the block
  // in a child process and matches the text on stderr.
  EXPECT_EXIT(
      {
        Simulator sim;
        EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
      },
      ::testing::ExitedWithCode(1), "Please update the database or increase the grace period in the config file.");
}

TEST(DataRange, RecommendationOneDayAheadIsQuiet) {
  util::AppConfig c = emptyPopulation();
  c.DtStop = Day(2020, 1, 21);
  auto env = enginetest::OpenFixture(&c);
  Simulator sim;
  // With the last Init argument true, a DtStop one day past the data passes without a message or a
  // change.
  std::string out = capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, true).ok()); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(env->cfg.DtStop.Equal(Day(2020, 1, 21)));
  // Not a recommendation: the same day moves back.
  Simulator sim2;
  // env->cfg still holds 1/21 from above; without that flag the one-day gap is handled like any
  // other, and DtStop falls back to 1/20.
  out = capture([&] { EXPECT_TRUE(sim2.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  EXPECT_NE(out.find("The difference is 1 days."), std::string::npos);
  EXPECT_TRUE(env->cfg.DtStop.Equal(Day(2020, 1, 20)));
}

TEST(DataRange, EndDaysWithoutARateEndTheSetUp) {
  // The fixture has no rate on January 7 and no record on January 11.
  struct Case {
    const char* genDur;  // empty: no lifetime
    util::Time stop;
    const char* day;  // the day named, empty when the set-up passes
  } cases[] = {
      {"", Day(2020, 1, 7), "2020-01-07"},
      {"", Day(2020, 1, 11), "2020-01-11"},
      {"3 D", Day(2020, 1, 20), "2020-01-07"},  // ends 1/4, 1/7, ...
      {"5 D", Day(2020, 1, 20), "2020-01-11"},   // ends 1/6, then 1/11
      {"4 D", Day(2020, 1, 20), ""},             // ends 1/5, 1/9, 1/13, 1/17, 1/20
      {"", Day(2020, 1, 20), ""},
  };
  // Each case either expects Init to exit with code 1, naming the end day that has no usable rate
  // together with the word gapfill, or expects the set-up to pass and build both investors; with a
  // lifetime, each generation end up to DtStop is checked, not only the stop day.
  for (const Case& k : cases) {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 2;
    c.DtStop = k.stop;
    c.GenDurSpec = k.genDur;
    // GenDur is parsed only for a non-empty spec; an empty spec means no lifetime, leaving DtStop
    // as the only end day.
    if (*k.genDur) c.GenDur = util::ParseGenerationDuration(k.genDur).value;
    auto env = enginetest::OpenFixture(&c);
    ASSERT_NE(env, nullptr);
    if (*k.day) {
      EXPECT_EXIT(
          {
            Simulator sim;
            EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
          },
          ::testing::ExitedWithCode(1), std::string(k.day) + ".*gapfill")
          << k.genDur;
    } else {
      Simulator sim;
      capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
      EXPECT_EQ(sim.Investors.size(), 2u) << k.genDur;
    }
  }
}

TEST(EliteCount, RoundedAndKeptWithinThePopulation) {
  struct Case {
    double pct;
    int64_t size;
    int64_t want;
  } cases[] = {
      {10, 25, 3}, {10, 24, 2}, {0, 25, 0}, {150, 4, 4}, {-5, 10, 0}, {std::numeric_limits<double>::quiet_NaN(), 10, 0},
  };
  for (const Case& k : cases) {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PreserveElite = true;
    c.PreserveElitePct = k.pct;
    c.PopulationSize = k.size;
    c.MinInfluencers = 1;
    c.MaxInfluencers = 1;
    auto env = enginetest::OpenFixture(&c);
    Simulator sim;
    capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
    EXPECT_EQ(env->cfg.EliteCount, k.want) << k.pct << "% of " << k.size;
  }
}

TEST(EliteCount, WithoutElitesTheFileValueIsDropped) {
  // Without PreserveElite the whole population is bred, whatever the file set.
  for (int64_t fileValue : {int64_t(20), int64_t(-3)}) {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 24;
    c.EliteCount = fileValue;
    c.MinInfluencers = 1;
    c.MaxInfluencers = 3;
    auto env = enginetest::OpenFixture(&c);
    Simulator sim;
    capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
    EXPECT_EQ(env->cfg.EliteCount, 0) << fileValue;
    ASSERT_EQ(sim.Investors.size(), 24u);
    // Equal fitness, a FitnessSum of 24 matching its total and one completed generation set the
    // state NewPopulation breeds from; it must return a full 24 whatever EliteCount the file held.
    for (Investor& inv : sim.Investors) inv.Fitness = 1;
    sim.FitnessSum = 24;
    sim.GensCompleted = 1;
    capture([&] { EXPECT_FALSE(sim.NewPopulation()); });
    EXPECT_EQ(sim.Investors.size(), 24u) << fileValue;
  }
}

TEST(RunSettings, RefusedBeforeTheRun) {
  // The memory is sized for exactly 1000 investors, so 1000 passes and 1001 is refused with that
  // limit in the message.
  const uint64_t per = MinBytesPerInvestor();
  const uint64_t mem = 1000 * per;  // room for 1000 investors
  struct Case {
    const char* name;
    std::function<void(util::AppConfig&)> change;
    const char* want;  // the start of the message, "" when the settings pass
  } cases[] = {
      {"two generations of two", [](util::AppConfig&) {}, ""},
      {"one investor, one generation", [](util::AppConfig& c) { c.PopulationSize = 1; c.Generations = 1; }, ""},
      {"one investor, two generations", [](util::AppConfig& c) { c.PopulationSize = 1; },
       "PopulationSize must be at least 2 when the run breeds new generations, current value is: 1"},
      {"one investor, two loops",
       [](util::AppConfig& c) {
         c.PopulationSize = 1;
         c.Generations = 1;
         c.LoopCount = 2;
       },
       "PopulationSize must be at least 2 when the run breeds"},
      {"one investor, a lifetime of several generations",
       [](util::AppConfig& c) {
         // A 5-day lifetime ends several generations within the run, so even with Generations=1
         // the run breeds and one investor is refused.
         c.PopulationSize = 1;
         c.Generations = 1;
         c.GenDurSpec = "5 D";
         c.GenDur = util::GenerationDuration{0, 0, 0, 5};
       },
       "PopulationSize must be at least 2 when the run breeds"},
      {"one investor, a lifetime longer than the run",
       [](util::AppConfig& c) {
         // A one-month lifetime outlasts the run, so it never breeds and a single investor is
         // accepted even with Generations=5.
         c.PopulationSize = 1;
         c.Generations = 5;
         c.GenDurSpec = "1 M";
         c.GenDur = util::GenerationDuration{0, 1, 0, 0};
       },
       ""},
      {"as many as fit", [](util::AppConfig& c) { c.PopulationSize = 1000; }, ""},
      {"one more than fits", [](util::AppConfig& c) { c.PopulationSize = 1001; },
       "PopulationSize must be at most 1000 on this machine"},
      {"10^11", [](util::AppConfig& c) { c.PopulationSize = 100000000000; }, "PopulationSize must be at most 1000"},
      {"INT64_MAX", [](util::AppConfig& c) { c.PopulationSize = INT64_MAX; }, "PopulationSize must be at most 1000"},
  };
  // Each case starts from two generations of two investors and applies its change; 10^11 and
  // INT64_MAX must get the same bound message as 1001.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 2;
    c.Generations = 2;
    k.change(c);
    util::Error err = CheckRunSettings(c, mem);
    // Only the start of the message is compared; for a passing case the wanted prefix is empty and
    // always matches, so the next line checks that no error came back.
    EXPECT_EQ(err.Message().substr(0, std::string(k.want).size()), k.want);
    EXPECT_EQ(static_cast<bool>(err), *k.want != 0) << err.Message();
  }
  // Without a known memory size only the run loop's bound applies.
  util::AppConfig c = enginetest::FixtureConfig();
  // A memory size of 0 skips the memory bound; 2^40 is still refused by the loop's own limit,
  // while 5000, above the 1000 allowed earlier, passes.
  c.PopulationSize = int64_t{1} << 40;
  EXPECT_TRUE(CheckRunSettings(c, 0));
  c.PopulationSize = 5000;
  EXPECT_FALSE(CheckRunSettings(c, 0));
  // This machine's memory holds a small population, not 10^11 investors.
  EXPECT_GT(PhysicalMemoryBytes(), 0u);
  c.PopulationSize = 100000000000;
  EXPECT_TRUE(CheckRunSettings(c, PhysicalMemoryBytes()));
}

TEST(Generation0, ConfiguredDNAFirstThenRandomInvestors) {
  util::AppConfig c = enginetest::FixtureConfig();
  // With Gen0Elites the TopInvestors DNA fill the first slots in their listed order; the other
  // eight are random investors with a 64-character ID, one to three influencers, and pointers back
  // to this simulator and its factory.
  c.Gen0Elites = true;
  c.TopInvestors = {{"one", kDNA1}, {"two", kDNA2}};
  c.PopulationSize = 10;
  c.AllowDuplicateInvestors = false;
  auto env = enginetest::OpenFixture(&c);
  HashFile h;
  Simulator sim;
  sim.SqltDB = &h.db;
  capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  ASSERT_EQ(sim.Investors.size(), 10u);
  EXPECT_TRUE(sim.Investors[0].CreatedByDNA);
  EXPECT_EQ(sim.Investors[0].FirstName, "One");
  EXPECT_TRUE(sim.Investors[1].CreatedByDNA);
  EXPECT_EQ(sim.Investors[1].Influencers[0].Metric, "GDP");
  for (size_t i = 2; i < 10; ++i) {
    const Investor& inv = sim.Investors[i];
    EXPECT_FALSE(inv.CreatedByDNA);
    EXPECT_EQ(inv.ID.size(), 64u);
    EXPECT_GE(inv.Influencers.size(), 1u);
    EXPECT_LE(inv.Influencers.size(), 3u);
    EXPECT_EQ(inv.sim, &sim);
    EXPECT_EQ(inv.factory, &sim.factory);
  }
  EXPECT_EQ(sim.HashDuplicates, 0);
}

TEST(Generation0, DuplicateDNAShortensThePopulation) {
  util::AppConfig c = enginetest::FixtureConfig();
  c.Gen0Elites = true;
  c.TopInvestors = {{"one", kDNA1}, {"again", kDNA1}};
  c.PopulationSize = 5;
  c.AllowDuplicateInvestors = false;
  auto env = enginetest::OpenFixture(&c);
  HashFile h;
  Simulator sim;
  sim.SqltDB = &h.db;
  testing::internal::CaptureStderr();
  capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  std::string log = testing::internal::GetCapturedStderr();
  // The second copy of kDNA1 has the same hash, is counted in HashDuplicates and logged on stderr
  // with that hash, and the population ends at that single investor instead of being filled to 5.
  ASSERT_EQ(sim.Investors.size(), 1u);
  EXPECT_EQ(sim.HashDuplicates, 1);
  EXPECT_NE(log.find("duplicate hash: " + sim.Investors[0].ID), std::string::npos) << log;
}

TEST(Generation0, SingleInvestorModeWithoutDuplicatesHoldsOne) {
  util::AppConfig c = enginetest::FixtureConfig();
  c.SingleInvestorMode = true;
  // Every investor comes from the same DNA, so with duplicates disallowed only one of the three
  // remains.
  c.SingleInvestorDNA = kDNA2;
  c.PopulationSize = 3;
  c.AllowDuplicateInvestors = false;
  auto env = enginetest::OpenFixture(&c);
  HashFile h;
  Simulator sim;
  sim.SqltDB = &h.db;
  testing::internal::CaptureStderr();
  capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sim.Investors.size(), 1u);
  // With duplicates allowed every copy stays.
  env->cfg.AllowDuplicateInvestors = true;
  Simulator sim2;
  capture([&] { EXPECT_TRUE(sim2.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  EXPECT_EQ(sim2.Investors.size(), 3u);
}

TEST(Generation0, UnreadableDNAAborts) {
  util::AppConfig c = enginetest::FixtureConfig();
  c.Gen0Elites = true;
  // The DNA has no Influencers entry, so NewInvestorFromDNA fails and the process dies; the
  // parentheses and braces are escaped because EXPECT_DEATH reads the pattern as a regular
  // expression.
  c.TopInvestors = {{"bad", "{Investor;C1=USD}"}};
  auto env = enginetest::OpenFixture(&c);
  EXPECT_DEATH(
      {
        Simulator sim;
        EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
      },
      "Error from NewInvestorFromDNA\\(\\{Investor;C1=USD\\}\\): no string available for Influencers from DNA");
}

TEST(Generation0, MissingStartRateFailsTheSetUp) {
  // The 7th has no rate value, the 11th no record at all.
  for (util::Time start : {Day(2020, 1, 7), Day(2020, 1, 11)}) {
    util::AppConfig c = enginetest::FixtureConfig();
    // A start day without a usable rate cannot convert the initial C2 funds, whether its record
    // lacks the rate or is absent, and Init dies reporting the NewPopulation error.
    c.DtStart = start;
    auto env = enginetest::OpenFixture(&c);
    EXPECT_DEATH(
        {
          Simulator sim;
          EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
        },
        "NewPopulation returned error: error converting initial C2 to C1: no exchange rate");
  }
}

TEST(Conversion, C2ToC1AndInitialValue) {
  util::AppConfig c = emptyPopulation();
  c.InitFundsC2 = 100;
  auto env = enginetest::OpenFixture(&c);
  Simulator sim;
  EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  // C2ToC1 divides by the day's rate: 100 / 4 = 25 here, and 100 / 1.25 = 80 on the 5th.
  auto [v, err] = sim.C2ToC1(100, Day(2020, 1, 3));  // rate 4
  EXPECT_FALSE(err);
  EXPECT_EQ(v, 25);
  EXPECT_EQ(sim.C2ToC1(100, Day(2020, 1, 5)).value, 80);  // rate 1.25
  // A day with no rate gives an error and a value of 0, and the message names the rate series and
  // the day.
  auto [x, err2] = sim.C2ToC1(100, Day(2020, 1, 11));
  EXPECT_TRUE(err2);
  EXPECT_EQ(x, 0);
  auto [y, err3] = sim.C2ToC1(100, Day(2020, 1, 7));
  EXPECT_EQ(err3.Message(), "no exchange rate USDEUREXClose on 2020-01-07");
  EXPECT_EQ(y, 0);
  // Starting funds are 1000 C1 plus 100 C2 converted at the start day's rate of 2, so 1000 + 50 =
  // 1050.
  auto [pv, perr] = sim.GetInitialPortfolioValue();  // 1000 + 100 / 2
  EXPECT_FALSE(perr);
  EXPECT_EQ(pv, 1050);
}

TEST(Conversion, BadStoredRatesAreErrors) {
  util::AppConfig c = emptyPopulation();
  c.DtStop = Day(2020, 1, 7);
  // The badrates fixture holds rates on the 2nd to the 5th that C2ToC1 rejects as invalid, each
  // giving an error and 0.
  auto env = enginetest::OpenFixture(&c, "badrates");
  Simulator sim;
  EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  for (int d : {2, 3, 4, 5}) {
    auto [v, err] = sim.C2ToC1(100, Day(2020, 1, d));
    EXPECT_TRUE(err) << "day " << d;
    EXPECT_NE(err.Message().find("invalid exchange rate"), std::string::npos) << err.Message();
    EXPECT_EQ(v, 0);
  }
  // A very small but valid rate of 0.00005 on the 6th still converts: 1 / 0.00005 = 20000.
  EXPECT_EQ(sim.C2ToC1(1, Day(2020, 1, 6)).value, 1 / 0.00005);
}

TEST(RunState, ResetKeepsTheRunTotals) {
  util::AppConfig c = enginetest::FixtureConfig();
  auto env = enginetest::OpenFixture(&c);
  Simulator sim;
  capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, true, true, false).ok()); });
  EXPECT_EQ(sim.Investors.size(), 4u);
  EXPECT_EQ(sim.GetSimulationRunTime(), "Simulation has not completed");
  sim.LoopsCompleted = 2;
  sim.HashDuplicates = 5;
  sim.GensCompleted = 3;
  sim.factory.MutateCalls = 9;
  // ResetSimulator clears the population, the config and store pointers, the generation count, the
  // factory's counter and config, and DayByDay, but keeps LoopsCompleted and HashDuplicates.
  sim.ResetSimulator();
  EXPECT_TRUE(sim.Investors.empty());
  EXPECT_EQ(sim.Cfg, nullptr);
  EXPECT_EQ(sim.db, nullptr);
  EXPECT_EQ(sim.GensCompleted, 0);
  EXPECT_EQ(sim.factory.MutateCalls, 0);
  EXPECT_EQ(sim.factory.cfg, nullptr);
  EXPECT_FALSE(sim.DayByDay);
  EXPECT_EQ(sim.LoopsCompleted, 2);
  EXPECT_EQ(sim.HashDuplicates, 5);
  // A new set-up after the reset builds a fresh generation 0.
  capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  EXPECT_EQ(sim.Investors.size(), 4u);
  EXPECT_EQ(sim.LoopsCompleted, 2);
}

TEST(RunState, ElitesJoinAfterTheChildren) {
  util::AppConfig c = enginetest::FixtureConfig();
  c.PopulationSize = 4;
  c.PreserveElite = true;
  c.PreserveElitePct = 50;  // 2 elites
  c.InitFundsC2 = 10;
  auto env = enginetest::OpenFixture(&c);
  Simulator sim;
  capture([&] { EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok()); });
  ASSERT_EQ(env->cfg.EliteCount, 2);
  for (Investor& inv : sim.Investors) {
    inv.BalanceC1 = 1;
    inv.BalanceC2 = 2;
    inv.PortfolioValueC1 = 3;
    inv.Elite = true;
  }
  // Children come first in the merged population, followed by the first EliteCount investors of
  // the current one; every member ends with Elite cleared, children included.
  std::vector<Investor> children(2);
  children[0].FirstName = "child0";
  children[1].FirstName = "child1";
  children[0].Elite = true;
  std::string e0 = sim.Investors[0].ID, e1 = sim.Investors[1].ID;
  std::vector<Investor> next = sim.MergeElites(children, 2);
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next[0].FirstName, "child0");
  EXPECT_EQ(next[1].FirstName, "child1");
  EXPECT_EQ(next[2].ID, e0);
  EXPECT_EQ(next[3].ID, e1);
  for (const Investor& inv : next) EXPECT_FALSE(inv.Elite);
  // Carried elites restart with the initial funds of 1000 C1 and InitFundsC2 of 10 and a portfolio
  // value of 0, whatever they held before.
  EXPECT_EQ(next[2].BalanceC1, 1000);
  EXPECT_EQ(next[2].BalanceC2, 10);
  EXPECT_EQ(next[2].PortfolioValueC1, 0);
  // A short population gives what it has; an elite count beyond it reads nothing past it.
  sim.Investors.resize(1);
  std::vector<Investor> more(5);
  // With PopulationSize 4, three elites requested and only one investor present, one elite is
  // taken, and 4 − 1 = 3 of the five children fill the rest.
  std::vector<Investor> short_ = sim.MergeElites(more, 3);
  EXPECT_EQ(short_.size(), 4u);  // 4 - 1 children, then the one elite
}

TEST(ReportDirectory, SetOnceWithTheTimestamp) {
  util::AppConfig c = emptyPopulation();
  std::string base = ::testing::TempDir() + util::Sprintf("engine_reports_%d", static_cast<int>(getpid()));
  c.ArchiveBaseDir = base;
  c.ArchiveMode = true;
  auto env = enginetest::OpenFixture(&c);
  Simulator sim;
  EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
  sim.SetReportDirectory();
  EXPECT_TRUE(env->cfg.ReportDirSet);
  // The timestamp is a date, a T, then hours, minutes and seconds joined by hyphens, a dot, the
  // seconds again, a dot and nine digits; the back-reference \1 checks the repeated seconds.
  EXPECT_TRUE(std::regex_match(env->cfg.ReportTimestamp,
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-(\d{2})\.\1\.\d{9})")))
      << env->cfg.ReportTimestamp;
  EXPECT_EQ(env->cfg.ReportDirectory, base + "/" + env->cfg.ReportTimestamp);
  std::ifstream probe(env->cfg.ReportDirectory + "/.");
  EXPECT_EQ(access(env->cfg.ReportDirectory.c_str(), F_OK), 0);
  std::string first = env->cfg.ReportDirectory;
  // Once ReportDirSet is true, a later call with a different SimStart leaves the directory
  // unchanged.
  sim.SimStart = util::Time::Now().Add(util::Hour);
  sim.SetReportDirectory();
  EXPECT_EQ(env->cfg.ReportDirectory, first);

  // The archive copies the configuration file into the report directory.
  std::string cfgFile = ::testing::TempDir() + "engine_config.json5";
  {
    std::ofstream o(cfgFile);
    o << "{}";
  }
  // ArchiveResults copies the config file into the report directory under its own name and returns
  // that directory.
  auto [dir, err] = sim.ArchiveResults(cfgFile);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(dir, first);
  EXPECT_EQ(access((first + "/engine_config.json5").c_str(), F_OK), 0);
  auto [d2, err2] = sim.ArchiveResults(cfgFile + ".missing");
  EXPECT_TRUE(err2);
  // rfind from position 0 matches only at the start, so this checks that the message begins with
  // the copy-error prefix.
  EXPECT_EQ(err2.Message().rfind("error copying file: ", 0), 0u);
  std::remove(cfgFile.c_str());
}

TEST(FitnessOrder, StrictTotalOrderWithNaNLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // FitnessGreater is strict, so equal values compare false both ways; NaN ranks below every
  // number, -inf included, and two NaNs compare false both ways.
  EXPECT_TRUE(FitnessGreater(2, 1));
  EXPECT_FALSE(FitnessGreater(1, 1));
  EXPECT_TRUE(FitnessGreater(-inf, nan));
  EXPECT_FALSE(FitnessGreater(nan, -inf));
  EXPECT_FALSE(FitnessGreater(nan, nan));
  std::vector<Investor> pop(6);
  const double fit[] = {1, nan, 3, 1, inf, nan};
  for (size_t i = 0; i < pop.size(); ++i) {
    pop[i].Fitness = fit[i];
    pop[i].FirstName = std::to_string(i);
  }
  // SortByFitness is stable: inf (4), 3 (2), the two 1s in their order (0, 3), then the two NaNs
  // in their order (1, 5).
  SortByFitness(pop);
  std::string order;
  for (const Investor& inv : pop) order += inv.FirstName;
  EXPECT_EQ(order, "420315");  // largest first, equal keep their order, NaN last
}

}  // namespace
