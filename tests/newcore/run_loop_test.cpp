// The run loop: the calendar walk under the trading-day mask, the wind-down,
// generation lifetimes, loop counts, the stop request, the pool size, and the
// same results from one worker and from many.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "evolve_fixture.h"
#include "newcore/run_loop.h"
#include "newcore/worker_pool.h"
#include "util/ids.h"

namespace {

using evolvetest::Capture;
using evolvetest::Captured;
using evolvetest::Day;
using evolvetest::World;
using newcore::Simulator;

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(GenerationDays, CalendarFromYearZero) {
  struct Case {
    util::GenerationDuration d;
    int days;
  } cases[] = {
      {{1, 0, 0, 0}, 366}, {{0, 1, 0, 0}, 31}, {{0, 2, 0, 0}, 62},
      {{0, 3, 0, 0}, 91},  {{0, 0, 1, 3}, 10}, {{2, 0, 0, 0}, 731},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newcore::getGenerationDays(c.d), c.days) << c.d.Years << "Y " << c.d.Months << "M " << c.d.Weeks
                                                       << "W " << c.d.Days << "D";
  }
  EXPECT_EQ(newcore::GenerationsFor(365, 31), 12);
  EXPECT_EQ(newcore::GenerationsFor(62, 31), 2);
  EXPECT_EQ(newcore::GenerationsFor(0, 31), 0);
}

TEST(GenerationDays, CalendarMoveNormalisesOnce) {
  EXPECT_TRUE(newcore::CalendarMove(Day(2024, 1, 31), 0, 1, 0).Equal(Day(2024, 3, 2)));
  EXPECT_TRUE(newcore::CalendarMove(Day(2023, 1, 31), 0, 1, 0).Equal(Day(2023, 3, 3)));
}

TEST(WorkerPoolSize, ConfiguredOrFromProcessors) {
  World w;
  Simulator& s = w.Init();
  w.cfg.WorkerPoolSize = 5;
  EXPECT_EQ(s.WorkerPoolSize(), 5);
  w.cfg.WorkerPoolSize = 0;
  int n = static_cast<int>(std::thread::hardware_concurrency());
  int want = n == 120 ? 25 : (n > 10 ? n / 2 : n);
  EXPECT_EQ(s.WorkerPoolSize(), want);
}

TEST(WorkerPool, EveryIndexOnceAndBoundedConcurrency) {
  newcore::WorkerPool pool(6);
  pool.TrackConcurrency(true);
  for (int active : {1, 2, 3, 6, 9}) {
    for (int n : {0, 1, 5, 64, 1000}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
      std::vector<int> seenDay(static_cast<size_t>(n), -1);
      for (int day = 0; day < 20; ++day) {
        auto fn = [&](int i) {
          hits[static_cast<size_t>(i)].fetch_add(1);
          seenDay[static_cast<size_t>(i)] = day;  // plain write, read after ForEach
        };
        pool.ResetPeakConcurrency();
        pool.ForEach(n, active, fn);
        for (int i = 0; i < n; ++i) ASSERT_EQ(seenDay[static_cast<size_t>(i)], day);
        EXPECT_LE(pool.PeakConcurrency(), std::min(active, 6));
      }
      for (int i = 0; i < n; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 20) << "index " << i;
    }
  }
}

TEST(WorkerPool, TheCallersFirstStepRunsOnceBesideTheCalls) {
  newcore::WorkerPool pool(4);
  for (int active : {1, 4}) {
    for (int n : {0, 1, 500}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
      int firsts = 0;
      std::thread::id firstOn;
      auto fn = [&](int i) { hits[static_cast<size_t>(i)].fetch_add(1); };
      auto first = [&] {
        ++firsts;
        firstOn = std::this_thread::get_id();
      };
      pool.ForEach(n, active, fn, first);
      EXPECT_EQ(firsts, 1);
      EXPECT_EQ(firstOn, std::this_thread::get_id());
      for (int i = 0; i < n; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "index " << i;
    }
  }
}

// The trading days seen by the run, in order.
std::vector<util::Time> runAndRecordDays(Simulator& s) {
  std::vector<util::Time> days;
  s.AfterTradingDay = [&days](const util::Time& t) { days.push_back(t); };
  Capture([&] { s.Run(); });
  return days;
}

TEST(RunLoop, TradingDayMaskAndEndDayValues) {
  World w;
  w.cfg.TradingDaysMask = 0b0111110;  // Monday to Friday
  w.cfg.EnforceStopDate = true;
  w.cfg.DtStart = Day(2024, 1, 1);   // a Monday
  w.cfg.DtStop = Day(2024, 3, 31);   // a Sunday
  Simulator& s = w.Init();
  std::vector<util::Time> days = runAndRecordDays(s);

  std::vector<util::Time> want;
  for (util::Time t = w.cfg.DtStart; !t.After(w.cfg.DtStop); t = t.AddDate(0, 0, 1)) {
    int wd = static_cast<int>(t.Weekday());
    if (wd >= 1 && wd <= 5) want.push_back(t);
  }
  ASSERT_EQ(days.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(days[i].Equal(want[i])) << days[i].Format("2006-01-02");
  // The end day is a Sunday: no trading, but the portfolio values are set on it.
  for (const auto& inv : s.Investors) EXPECT_TRUE(inv.DtPortfolioValue.Equal(Day(2024, 3, 31)));
  EXPECT_EQ(s.GensCompleted, 1);
  EXPECT_EQ(s.LoopsCompleted, 1);
  EXPECT_TRUE(s.StopTimeSet);
}

TEST(RunLoop, SmallPopulationLowersThePool) {
  World w;
  w.cfg.PopulationSize = 3;
  w.cfg.WorkerPoolSize = 8;
  w.cfg.EnforceStopDate = true;
  w.cfg.DtStop = Day(2024, 1, 10);
  Simulator& s = w.Init();
  ASSERT_EQ(s.Investors.size(), 3u);
  Capture([&] { s.Run(); });
  EXPECT_EQ(s.WorkerThreads, 3);
}


// Investors that never sell hold their C2 past the end day: without an
// enforced stop date the walk winds down, and it ends at the store's last day
// of data instead of walking on into days without rates.
TEST(RunLoop, WindDownEndsAtTheLastDayOfData) {
  World w(Day(2023, 10, 1), Day(2024, 4, 30));
  w.cfg.InitFundsC2 = 100;
  w.cfg.StdSellAmount = 0;
  w.cfg.DtStop = Day(2024, 3, 31);
  w.cfg.EnforceStopDate = false;
  Simulator& s = w.Init();
  std::vector<util::Time> days = runAndRecordDays(s);
  ASSERT_FALSE(days.empty());
  EXPECT_TRUE(days.back().Equal(Day(2024, 4, 30))) << days.back().Format("2006-01-02");
  EXPECT_TRUE(s.EndOfDataReached);
  EXPECT_FALSE(s.WindDownInProgress);
  // The end day itself is walked, and gives the portfolio values.
  for (const auto& inv : s.Investors) EXPECT_TRUE(inv.DtPortfolioValue.Equal(Day(2024, 3, 31)));
}

TEST(RunLoop, EnforcedStopDateHasNoWindDown) {
  World w(Day(2023, 10, 1), Day(2024, 4, 30));
  w.cfg.InitFundsC2 = 100;
  w.cfg.StdSellAmount = 0;
  w.cfg.DtStop = Day(2024, 3, 31);
  w.cfg.EnforceStopDate = true;
  Simulator& s = w.Init();
  Captured c;
  std::vector<util::Time> days;
  s.AfterTradingDay = [&days](const util::Time& t) { days.push_back(t); };
  c = Capture([&] { s.Run(); });
  ASSERT_FALSE(days.empty());
  EXPECT_TRUE(days.back().Equal(Day(2024, 3, 31)));
  EXPECT_FALSE(s.EndOfDataReached);
  // The unsettled C2 shows in the generation line.
  EXPECT_NE(c.out.find("Completed generation 1, Jan  1, 2024 - Mar 31, 2024,  unsettled = "), std::string::npos)
      << c.out;
  EXPECT_EQ(c.out.find("unsettled =         0.00 EUR"), std::string::npos) << c.out;
}

// A wind-down that settles: every sale sells the whole holding, so the walk
// goes on past the end day only until no investor holds more than 1 EUR.
TEST(RunLoop, WindDownEndsWhenTheC2IsSold) {
  World w(Day(2023, 10, 1), Day(2024, 12, 31));
  w.cfg.StdSellAmount = 1e9;
  w.cfg.DtStop = Day(2024, 3, 31);
  w.cfg.EnforceStopDate = false;
  w.cfg.PopulationSize = 6;
  Simulator& s = w.Init();
  std::vector<util::Time> days = runAndRecordDays(s);
  ASSERT_FALSE(days.empty());
  if (days.back().After(Day(2024, 3, 31))) {
    for (const auto& inv : s.Investors) EXPECT_LE(inv.BalanceC2, 1) << inv.ID;
  }
  EXPECT_TRUE(days.back().Before(Day(2024, 12, 31)));
  EXPECT_FALSE(s.EndOfDataReached);
}

TEST(RunLoop, OneMonthLifetimeOverAYearGivesTwelveGenerations) {
  World w;
  w.cfg.DtStart = Day(2024, 1, 1);
  w.cfg.DtStop = Day(2024, 12, 31);
  w.cfg.GenDurSpec = "1 M";
  w.cfg.GenDur = util::GenerationDuration{0, 1, 0, 0};
  w.cfg.Generations = 3;  // replaced by the lifetime
  w.cfg.EnforceStopDate = true;
  w.cfg.PopulationSize = 6;
  Simulator& s = w.Init();
  auto c = Capture([&] { s.Run(); });
  EXPECT_EQ(w.cfg.Generations, 12);
  EXPECT_EQ(s.GensCompleted, 12);
  EXPECT_EQ(countOf(c.out, "Completed generation "), 12);
  EXPECT_NE(c.out.find("Completed generation 1, Jan  1, 2024 - Feb  1, 2024,"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("Completed generation 2, Feb  1, 2024 - Mar  1, 2024,"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("Completed generation 12, Dec  1, 2024 - Dec 31, 2024,"), std::string::npos) << c.out;
  EXPECT_NE(c.err.find("loop 0 completed.  Dec  1, 2024 - Dec 31, 2024"), std::string::npos) << c.err;
}

TEST(RunLoop, LoopsAndGenerations) {
  World w;
  w.cfg.LoopCount = 2;
  w.cfg.Generations = 3;
  w.cfg.EnforceStopDate = true;
  w.cfg.DtStop = Day(2024, 1, 20);
  w.cfg.PopulationSize = 6;
  w.cfg.AllowDuplicateInvestors = true;
  Simulator& s = w.Init();
  auto c = Capture([&] { s.Run(); });
  EXPECT_EQ(s.GensCompleted, 6);
  EXPECT_EQ(s.LoopsCompleted, 2);
  // Breeding follows generations 1 to 5, not the 6th.
  EXPECT_EQ(s.factory.MutateCalls, 5 * 6);
  EXPECT_EQ(countOf(c.err, "loop 0 completed.  Jan  1, 2024 - Jan 20, 2024"), 1) << c.err;
  EXPECT_EQ(countOf(c.err, "loop 1 completed.  Jan  1, 2024 - Jan 20, 2024"), 1) << c.err;
  EXPECT_EQ(countOf(c.err, " completed.  "), 2);
  EXPECT_TRUE(s.StopTimeSet);
  EXPECT_FALSE(s.TrackingGenStop.Before(s.TrackingGenStart));
}

// A stop request during generation 2 of 10 in loop 0 of 3: generation 2 is
// completed, nothing is bred after it, and the run ends.
TEST(RunLoop, StopRequestEndsAfterTheCurrentGeneration) {
  World w;
  w.cfg.LoopCount = 3;
  w.cfg.Generations = 10;
  w.cfg.EnforceStopDate = true;
  w.cfg.DtStop = Day(2024, 1, 15);
  w.cfg.PopulationSize = 6;
  w.cfg.AllowDuplicateInvestors = true;
  Simulator& s = w.Init();
  bool asked = false;
  std::thread stopper;
  std::atomic<bool> go{false};
  s.AfterTradingDay = [&](const util::Time& t) {
    int done;
    {
      std::lock_guard<std::mutex> lock(s.RunStateMu());
      done = s.GensCompleted;
    }
    if (!asked && done == 1 && t.Equal(Day(2024, 1, 5))) {
      asked = true;
      // The request comes from another thread, as the status listener's does.
      stopper = std::thread([&s, &go] {
        s.RequestStop();
        go = true;
      });
      while (!go) std::this_thread::yield();
    }
  };
  auto c = Capture([&] { s.Run(); });
  if (stopper.joinable()) stopper.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(s.GensCompleted, 2);
  EXPECT_EQ(s.LoopsCompleted, 1);
  EXPECT_EQ(w.cfg.LoopCount, 1);
  EXPECT_EQ(w.cfg.Generations, 1);
  EXPECT_EQ(s.factory.MutateCalls, 6) << "bred once, after generation 1";
  EXPECT_EQ(countOf(c.out, "Completed generation "), 2);
}

// A stop request that comes before the run, even before the set-up (the
// listener starts before the configuration is loaded), is kept: the run ends
// after its first generation, also where a generation lifetime recomputes the
// generation count at the start of the loop.
TEST(RunLoop, StopRequestBeforeTheRunIsKept) {
  struct Case {
    const char* name;
    bool lifetime;
    bool beforeSetUp;
  } cases[] = {
      {"counts, before Run", false, false},
      {"lifetime, before Run", true, false},
      {"lifetime, before set-up", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.cfg.LoopCount = 3;
    w.cfg.Generations = 4;
    w.cfg.DtStart = Day(2024, 1, 1);
    w.cfg.DtStop = Day(2024, 6, 30);
    if (c.lifetime) {
      w.cfg.GenDurSpec = "1 M";
      w.cfg.GenDur = util::GenerationDuration{0, 1, 0, 0};
    }
    w.cfg.EnforceStopDate = true;
    w.cfg.PopulationSize = 6;
    w.cfg.AllowDuplicateInvestors = true;
    Simulator* s;
    if (c.beforeSetUp) {
      util::Init(11);
      newcore::SeedShuffleGenerator(11);
      w.sim = std::make_unique<Simulator>();
      w.sim->RequestStop();
      w.sim->SqltDB = &w.hash;
      EXPECT_TRUE(w.sim->Init(w.cfg, w.db(), nullptr, false, false, false).ok());
      s = w.sim.get();
    } else {
      s = &w.Init();
      s->RequestStop();
    }
    auto out = Capture([&] { s->Run(); });
    EXPECT_EQ(s->GensCompleted, 1);
    EXPECT_EQ(s->LoopsCompleted, 1);
    EXPECT_EQ(s->factory.MutateCalls, 0) << "nothing bred";
    EXPECT_EQ(w.cfg.Generations, 1);
    EXPECT_EQ(countOf(out.out, "Completed generation "), 1);
    EXPECT_TRUE(s->StopTimeSet);
  }
}

// The daily results of a fixed set of investors do not depend on the number
// of workers.
TEST(RunLoop, OneWorkerAndManyGiveTheSameResults) {
  std::vector<util::TopInvestor> fixed;
  {
    World w;
    w.cfg.PopulationSize = 16;
    Simulator& s = w.Init();
    for (auto& inv : s.Investors) fixed.push_back({"x", inv.DNA()});
  }
  std::map<int, int64_t> nextDraw;
  auto runWith = [&fixed, &nextDraw](int workers) {
    auto w = std::make_unique<World>();
    w->cfg.PopulationSize = static_cast<int64_t>(fixed.size());
    w->cfg.Gen0Elites = true;
    w->cfg.TopInvestors = fixed;
    w->cfg.WorkerPoolSize = workers;
    w->cfg.DtStop = Day(2024, 6, 30);
    w->cfg.TxnFeeFactor = 0.001;
    w->Init();
    util::Init(5);
    Capture([&] { w->sim->Run(); });
    // What the shared source gives next: the purchases' draws left it the same.
    nextDraw[workers] = util::RandIntn(1000000007);
    return w;
  };
  auto one = runWith(1);
  auto many = runWith(8);
  ASSERT_EQ(one->sim->Investors.size(), fixed.size());
  ASSERT_EQ(many->sim->Investors.size(), fixed.size());
  std::map<std::string, const newcore::Investor*> byID;
  for (const auto& inv : many->sim->Investors) byID[inv.ID] = &inv;
  int traded = 0;
  for (const auto& a : one->sim->Investors) {
    ASSERT_TRUE(byID.count(a.ID));
    const newcore::Investor& b = *byID[a.ID];
    EXPECT_EQ(a.BalanceC1, b.BalanceC1);
    EXPECT_EQ(a.BalanceC2, b.BalanceC2);
    EXPECT_EQ(a.PortfolioValueC1, b.PortfolioValueC1);
    EXPECT_EQ(a.Investments.size(), b.Investments.size());
    // The reference numbers too, purchase by purchase.
    for (size_t k = 0; k < a.Investments.size() && k < b.Investments.size(); ++k) {
      EXPECT_EQ(a.Investments[k].id, b.Investments[k].id);
      if (a.Investments[k].T3C1 > 0) {
        EXPECT_EQ(a.Investments[k].id.size(), 20u);
      }
    }
    EXPECT_EQ(a.StopLossCount, b.StopLossCount);
    EXPECT_EQ(a.VSTotalLenSq, b.VSTotalLenSq);
    EXPECT_EQ(a.Fitness, b.Fitness);
    if (!a.Investments.empty()) ++traded;
  }
  EXPECT_GT(traded, 0);
  EXPECT_EQ(nextDraw[1], nextDraw[8]);
}


// Each investor's error of a day is logged, and the day goes on with the
// others.
TEST(RunLoop, DailyErrorsAreLoggedAndTheDayGoesOn) {
  World w;
  w.cfg.EnforceStopDate = true;
  w.cfg.DtStart = Day(2024, 1, 1);
  w.cfg.DtStop = Day(2024, 1, 7);
  w.cfg.WorkerPoolSize = 4;
  Simulator& s = w.Init();
  s.Investors[1].Influencers.clear();
  s.Investors[5].Influencers.clear();
  auto c = Capture([&] { s.Run(); });
  EXPECT_EQ(countOf(c.err, "Investors.DailyRun() returned: no predictions found"), 2 * 7) << c.err;
}

TEST(RunLoopDeathTest, PopulationLargerThanConfigured) {
  World w;
  w.cfg.EnforceStopDate = true;
  w.cfg.DtStop = Day(2024, 1, 3);
  Simulator& s = w.Init();
  s.Investors.push_back(s.Investors[0]);
  EXPECT_DEATH(s.Run(), "Population size should be 8, len\\(Investors\\) = 9");
}

// A lifetime of no days would run generations of one day for ever.
TEST(RunLoopDeathTest, LifetimeOfNoDaysIsRejected) {
  World w;
  w.cfg.GenDurSpec = "0 D";
  w.cfg.GenDur = util::GenerationDuration{0, 0, 0, 0};
  Simulator& s = w.Init();
  EXPECT_EXIT(s.Run(), testing::ExitedWithCode(1), "invalid generation lifetime \"0 D\"");
}

}  // namespace
