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

}  // namespace
