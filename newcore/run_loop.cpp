// The simulator's main loop: loops of generations, each generation a walk over
// the calendar under the trading-day mask with the daily worker pool, then the
// scoring, the statistics and reports, and the breeding of the next population.
//
// The days before a generation's end day are walked in chunks, investor by
// investor, where newcore/chunk_walk.h can replay the day-by-day results; the
// end day, the wind-down and every day a chunk cannot take are walked one at a
// time over the whole population.
//
// Threads: everything here runs on the caller's (the run) thread, except the
// daily runs of the investors, which the worker pool spreads over its threads.
// The day (T3ForThreadPool) and the wind-down flag are written before a day's
// first index is handed out and change only after its last result is in; the
// volatility index moves between days. The run-state lock is held only for
// single reads and writes of the guarded fields, never across a trading day, a
// call into other code or any output.
#include "newcore/run_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "newcore/chunk_walk.h"
#include "newcore/crucible.h"
#include "newcore/simulator.h"
#include "newcore/worker_pool.h"
#include "newdata/database_csv.h"
#include "util/config.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/ids.h"
#include "util/log.h"

namespace newcore {

util::Time CalendarMove(const util::Time& t, int years, int months, int days) { return t.AddDate(years, months, days); }

int getGenerationDays(const util::GenerationDuration& d) {
  // Day 0 of January of year 0 is 31 December of the year before. The
  // calendar repeats every 400 years, so year 400 stands in for year 0 (both
  // are leap years) and the date stays inside the range of the time values.
  util::Time ref = util::Time::Date(400, 1, 0);
  util::Time moved = CalendarMove(ref, d.Years, d.Months, 7 * d.Weeks + d.Days);
  return static_cast<int>(moved.Sub(ref) / util::Hour / 24);
}

int64_t GenerationsFor(double totalDays, int genDays) {
  double q = totalDays / static_cast<double>(genDays);
  double whole = std::trunc(q);
  int64_t n = static_cast<int64_t>(whole);
  if (q != whole) ++n;
  return n;
}

int Simulator::WorkerPoolSize() const {
  if (Cfg != nullptr && Cfg->WorkerPoolSize > 0) return static_cast<int>(Cfg->WorkerPoolSize);
  int n = static_cast<int>(std::thread::hardware_concurrency());
  if (n <= 0) n = 1;
  if (n == 120) return 25;
  if (n > 10) return n / 2;
  return n;
}

void Simulator::RequestStop() {
  std::lock_guard<std::mutex> lock(runMu_);
  StopRequested = true;
  if (Cfg == nullptr) return;
  Cfg->LoopCount = 1;
  Cfg->Generations = 1;
}

namespace {

std::string dayText(const util::Time& t) { return t.Format("Jan _2, 2006"); }

}  // namespace

void Simulator::Run() {
  const util::Time horizon = util::Time::Now();
  {
    std::lock_guard<std::mutex> lock(runMu_);
    SimStart = horizon;
  }
  SetReportDirectory();
  WorkerThreads = WorkerPoolSize();
  if (WorkerThreads < 1) WorkerThreads = 1;

  // The last day of the store's data: a wind-down never walks past it.
  util::Time lastDataDay;
  bool haveLastDataDay = false;
  if (db != nullptr) {
    util::Time last = db->LastDate();
    if (!last.IsZero()) {
      lastDataDay = util::UTCDate(last);
      haveLastDataDay = true;
    }
  }

  WorkerPool pool(WorkerThreads);
  std::vector<util::Error> dayErrors;
  std::atomic<bool> dayFailed{false};
  // Per pool thread, the investors of the day that owe reference numbers, in
  // the ascending order in which that thread took them.
  std::vector<std::vector<int>> buyers(static_cast<size_t>(pool.Size()));
  std::vector<int> dayBuyers;
  // Per pool thread, the look-back misses its investors counted on the day,
  // added to the store's count after the day.
  struct alignas(64) MissTally {
    int64_t n = 0;
  };
  std::vector<MissTally> missTallies(static_cast<size_t>(pool.Size()));
  auto dailyRun = [this, &dayErrors, &dayFailed, &buyers, &missTallies](int i) {
    Investor& inv = Investors[static_cast<size_t>(i)];
    if (static_cast<size_t>(i) + 1 < Investors.size()) PrefetchInvestor(Investors[static_cast<size_t>(i) + 1]);
    SetMissTally(&missTallies[static_cast<size_t>(WorkerPool::Slot())].n);
    util::Error err = inv.DailyRun(T3ForThreadPool, WindDownInProgress);
    SetMissTally(nullptr);
    if (inv.OwesRefNos()) buyers[static_cast<size_t>(WorkerPool::Slot())].push_back(i);
    if (err) {
      dayErrors[static_cast<size_t>(i)] = std::move(err);
      dayFailed.store(true, std::memory_order_relaxed);
    }
  };
  // The day's reference numbers, drawn in population order as the purchases
  // of one thread would have drawn them.
  auto drawRefNos = [this, &buyers, &dayBuyers] {
    dayBuyers.clear();
    for (std::vector<int>& b : buyers) {
      dayBuyers.insert(dayBuyers.end(), b.begin(), b.end());
      b.clear();
    }
    if (dayBuyers.empty()) return;
    std::sort(dayBuyers.begin(), dayBuyers.end());
    size_t owed = 0;
    for (int i : dayBuyers) owed += Investors[static_cast<size_t>(i)].RefNosOwed();
    std::vector<std::string> refs = util::GenerateRefNos(owed);
    size_t next = 0;
    for (int i : dayBuyers) Investors[static_cast<size_t>(i)].TakeRefNos(refs, next);
  };
  ChunkWalk chunks(*this, pool);
  struct Deferral {
    bool& on;
    explicit Deferral(bool& flag) : on(flag) { on = true; }
    ~Deferral() { on = false; }
  } deferral(deferRefNos_);

  auto loopCount = [this] {
    std::lock_guard<std::mutex> lock(runMu_);
    return Cfg->LoopCount;
  };
  auto generations = [this] {
    std::lock_guard<std::mutex> lock(runMu_);
    return Cfg->Generations;
  };
  auto stopped = [this] {
    std::lock_guard<std::mutex> lock(runMu_);
    return StopRequested;
  };

  for (int64_t lc = 0; lc < loopCount() && !(lc > 0 && stopped()); ++lc) {
    util::Time genStart, dtStop;
    {
      std::lock_guard<std::mutex> lock(runMu_);
      genStart = Cfg->DtStart;
      dtStop = Cfg->DtStop;
    }
    const bool lifetime = !Cfg->GenDurSpec.empty() && Cfg->GenDur.has_value();
    if (lifetime) {
      int genDays = getGenerationDays(*Cfg->GenDur);
      if (genDays <= 0) {
        util::LogFatalf("invalid generation lifetime %q: a generation must last at least one day", Cfg->GenDurSpec);
      }
      double totalDays = static_cast<double>(dtStop.Sub(genStart) / util::Hour) / 24;
      int64_t gens = GenerationsFor(totalDays, genDays);
      std::lock_guard<std::mutex> lock(runMu_);
      Cfg->Generations = StopRequested ? 1 : gens;
    }

    util::Time loopFirst = genStart, loopLast = genStart;
    for (int64_t g = 0; g < generations() && !(g > 0 && stopped()); ++g) {
      const util::Time genWallStart = util::Time::Now();
      util::Time cursor = genStart;
      util::Time endDay = dtStop;
      if (lifetime) {
        const util::GenerationDuration& d = *Cfg->GenDur;
        endDay = CalendarMove(genStart, d.Years, d.Months, 7 * d.Weeks + d.Days);
        if (endDay.After(dtStop)) endDay = dtStop;
      }

      EndOfDataReached = false;
      for (Investor& inv : Investors) inv.TraceInit();
      VolatilityIdx = 0;

      util::Time lastWalked = cursor;
      // The steps that close every calendar day of the walk.
      auto endOfDay = [&] {
        lastWalked = cursor;
        cursor = CalendarMove(cursor, 0, 0, 1);

        ++VolatilityIdx;
        if (VolatilityIdx == Cfg->VolatilitySegmentPeriod) VolatilityIdx = 0;

        if (!WindDownInProgress && !cursor.Before(endDay) && !Cfg->EnforceStopDate) {
          for (const Investor& inv : Investors) {
            if (inv.BalanceC2 > 1) {
              WindDownInProgress = true;
              break;
            }
          }
        }
        if (!cursor.Before(horizon)) {
          WindDownInProgress = false;
          EndOfDataReached = true;
        }
        // The store holds no rates after its last day: the wind-down ends there
        // with the C2 still held.
        if (WindDownInProgress && haveLastDataDay && util::UTCDate(cursor).After(lastDataDay)) {
          WindDownInProgress = false;
          EndOfDataReached = true;
        }
      };
      auto checkPopulation = [&] {
        int64_t popSize;
        {
          std::lock_guard<std::mutex> lock(runMu_);
          popSize = Cfg->PopulationSize;
        }
        const int n = static_cast<int>(Investors.size());
        if (static_cast<int64_t>(n) > popSize) {
          util::Abortf("Population size should be %d, len(Investors) = %d", popSize, n);
        }
        if (n < WorkerThreads && n > 0) WorkerThreads = n;
        return n;
      };

      // Before the end day the days run in chunks, investor by investor,
      // where the chunk's replay gives the day-by-day results.
      const bool chunked = chunks.Usable();
      if (AtGenerationStep) AtGenerationStep(GenerationStep::WalkBegins);
      while (!cursor.After(endDay) || WindDownInProgress) {
        if (chunked && !WindDownInProgress && cursor.Before(endDay)) {
          checkPopulation();
          size_t walked = chunks.Walk(cursor, endDay, VolatilityIdx, WorkerThreads);
          if (walked > 0) {
            for (size_t k = 0; k < walked; ++k) endOfDay();
            continue;
          }
        }
        const int weekday = static_cast<int>(cursor.Weekday());
        if ((Cfg->TradingDaysMask >> weekday) & 1) {
          // This day draws after the chunks' draws.
          chunks.Drain();
          const int n = checkPopulation();

          T3ForThreadPool = cursor;
          // A generation walked in chunks has only compact readers, on these
          // days too.
          PrepareTradingDay(cursor, &pool, WorkerThreads, chunked);
          if (dayErrors.size() != static_cast<size_t>(n)) dayErrors.assign(static_cast<size_t>(n), util::Error());
          dayFailed.store(false, std::memory_order_relaxed);
          for (std::vector<int>& b : buyers) b.reserve(static_cast<size_t>(n));
          pool.ForEach(n, WorkerThreads, dailyRun);
          drawRefNos();
          int64_t missed = 0;
          for (MissTally& t : missTallies) {
            missed += t.n;
            t.n = 0;
          }
          if (missed != 0 && db != nullptr && db->CSVDB != nullptr) {
            db->CSVDB->Nildata.fetch_add(missed, std::memory_order_relaxed);
          }
          if (dayFailed.load(std::memory_order_relaxed)) {
            for (util::Error& err : dayErrors) {
              if (!err) continue;
              util::Logf("Investors.DailyRun() returned: %s\n", err);
              err = util::Error();
            }
          }
          if (AfterTradingDay) AfterTradingDay(cursor);

          if (WindDownInProgress) {
            bool holding = false;
            for (const Investor& inv : Investors) {
              if (inv.BalanceC2 > 1) {
                holding = true;
                break;
              }
            }
            if (!holding) WindDownInProgress = false;
          }
        }

        if (cursor.Equal(endDay)) {
          for (Investor& inv : Investors) {
            inv.PortfolioValueC1 = inv.PortfolioValue(cursor);
            inv.DtPortfolioValue = cursor;
          }
        }
        endOfDay();
      }

      chunks.Drain();
      if (AtGenerationStep) AtGenerationStep(GenerationStep::WalkEnds);
      const util::Time walkEnd = util::Time::Now();
      if (TraceTiming) {
        util::Logf("<<<TRACE TIMING>>> generation simulation time: %s\n", util::ElapsedTime(genWallStart, walkEnd));
      }
      int completed;
      {
        std::lock_guard<std::mutex> lock(runMu_);
        completed = ++GensCompleted;
      }

      const util::Time spanStart = genStart;
      double unsettled = 0;
      for (const Investor& inv : Investors) unsettled += inv.BalanceC2;
      if (!Cfg->CrucibleMode) {
        util::Printf("Completed generation %d, %s - %s,  unsettled = %12.2f %s\n", completed, dayText(spanStart),
                     dayText(lastWalked), unsettled, Cfg->C2);
      }
      loopFirst = spanStart;
      loopLast = lastWalked;
      if (lifetime) genStart = endDay;

      CalculateFitnessScoresPhase1(&pool, WorkerThreads);
      CalculateFitnessScoresPhase2();
      SaveStats(spanStart, lastWalked, lastWalked, EndOfDataReached);
      UpdateTopInvestors();

      if (Cfg->CrucibleMode && !Cfg->PredictionMode && crucible != nullptr) crucible->DumpResults();
      if (ReportTopInvestorInvestments && ir) {
        if (auto err = DumpTopInvestorsDetail()) util::Logf("ERROR: dumpTopInvestorsDetail returned: %s\n", err);
      }
      if (Cfg->Trace && !Cfg->CrucibleMode) {
        for (Investor& inv : Investors) (void)inv.TraceWriteFile();
      }

      bool breed;
      {
        std::lock_guard<std::mutex> lock(runMu_);
        breed = !StopRequested && (g + 1 < Cfg->Generations || lc + 1 < Cfg->LoopCount);
      }
      if (breed) {
        if (auto err = NewPopulation()) util::Abortf("*** PANIC ERROR *** NewPopulation returned error: %s\n", err);
        if (TraceTiming) {
          util::Logf("<<<TRACE TIMING>>> next generation create time: %s\n",
                     util::ElapsedTime(walkEnd, util::Time::Now()));
        }
      }

      WindDownInProgress = false;
      if (AtGenerationStep) AtGenerationStep(GenerationStep::Done);
      const util::Time genWallStop = util::Time::Now();
      std::lock_guard<std::mutex> lock(runMu_);
      TrackingGenStart = genWallStart;
      TrackingGenStop = genWallStop;
    }

    if (!Cfg->CrucibleMode) util::Logf("loop %d completed.  %s - %s\n", lc, dayText(loopFirst), dayText(loopLast));
    std::lock_guard<std::mutex> lock(runMu_);
    ++LoopsCompleted;
  }

  const util::Time stop = util::Time::Now();
  std::lock_guard<std::mutex> lock(runMu_);
  SimStop = stop;
  StopTimeSet = true;
}

}  // namespace newcore
