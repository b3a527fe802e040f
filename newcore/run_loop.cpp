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
#include <optional>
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

// The last day of the store's data, when it has one: a wind-down never walks
// past it.
std::optional<util::Time> lastDataDayOf(const newdata::Database* db) {
  if (db == nullptr) return std::nullopt;
  const util::Time last = db->LastDate();
  if (last.IsZero()) return std::nullopt;
  return util::UTCDate(last);
}

}  // namespace

// One call of Simulator::Run: the pool and the buffers of its day walk, and the
// steps of its loops and generations. Lives on the run thread for the call.
class RunLoop {
 public:
  RunLoop(Simulator& s, const util::Time& horizon);
  // Every loop and generation, then the run's stop time.
  void Run();

 private:
  // Where a generation's walk stands: the calendar day to walk next, the
  // generation's end day and the last day walked.
  struct Walk {
    util::Time cursor;
    util::Time endDay;
    util::Time lastWalked;
  };
  // The first and last day walked by a loop's generations so far.
  struct LoopSpan {
    util::Time first;
    util::Time last;
  };
  struct Deferral {
    bool& on;
    explicit Deferral(bool& flag) : on(flag) { on = true; }
    ~Deferral() { on = false; }
  };
  // Per pool thread, the look-back misses its investors counted on the day,
  // added to the store's count after the day.
  struct alignas(64) MissTally {
    int64_t n = 0;
  };

  int64_t loopCount() const {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    return s_.Cfg->LoopCount;
  }
  int64_t generations() const {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    return s_.Cfg->Generations;
  }
  bool stopped() const {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    return s_.StopRequested;
  }
  void runLoop(int64_t lc);
  // Sets the configuration's generations from the generation lifetime.
  void setLifetimeGenerations(const util::Time& genStart, const util::Time& dtStop);
  void runGeneration(int64_t lc, int64_t g, bool lifetime, util::Time& genStart, const util::Time& dtStop,
                     LoopSpan& span);
  // The calendar days of a generation: before the end day in chunks,
  // investor by investor, where the chunk's replay gives the day-by-day
  // results; the rest one at a time.
  void walkGeneration(Walk& w);
  void walkTradingDay(const util::Time& day);
  void dailyRun(int i);
  // The day's reference numbers, drawn in population order as the purchases
  // of one thread would have drawn them.
  void drawRefNos();
  void addMissTallies();
  // The steps that close every calendar day of the walk.
  void closeDay(Walk& w);
  // The population's size, checked against the configuration; a smaller
  // population lowers the thread count to its size.
  int checkPopulation();
  // The scores, statistics and reports of a generation walked from spanStart
  // to lastWalked.
  void scoreGeneration(const util::Time& spanStart, const util::Time& lastWalked);
  // The next population, when another generation or loop follows.
  void breedIfMore(int64_t lc, int64_t g, const util::Time& walkEnd);

  Simulator& s_;
  const util::Time horizon_;
  const std::optional<util::Time> lastDataDay_;
  WorkerPool pool_;
  std::vector<util::Error> dayErrors_;
  std::atomic<bool> dayFailed_{false};
  // Per pool thread, the investors of the day that owe reference numbers, in
  // the ascending order in which that thread took them.
  std::vector<std::vector<int>> buyers_;
  std::vector<int> dayBuyers_;
  std::vector<MissTally> missTallies_;
  ChunkWalk chunks_;
  Deferral deferral_;
  // The generation being walked is walked in chunks before its end day.
  bool chunked_ = false;
};

RunLoop::RunLoop(Simulator& s, const util::Time& horizon)
    : s_(s),
      horizon_(horizon),
      lastDataDay_(lastDataDayOf(s.db)),
      pool_(s.WorkerThreads),
      buyers_(static_cast<size_t>(pool_.Size())),
      missTallies_(static_cast<size_t>(pool_.Size())),
      chunks_(s, pool_),
      deferral_(s.deferRefNos_) {}

void Simulator::Run() {
  const util::Time horizon = util::Time::Now();
  {
    std::lock_guard<std::mutex> lock(runMu_);
    SimStart = horizon;
  }
  SetReportDirectory();
  WorkerThreads = WorkerPoolSize();
  if (WorkerThreads < 1) WorkerThreads = 1;
  RunLoop(*this, horizon).Run();
}

void RunLoop::Run() {
  for (int64_t lc = 0; lc < loopCount() && !(lc > 0 && stopped()); ++lc) runLoop(lc);
  const util::Time stop = util::Time::Now();
  std::lock_guard<std::mutex> lock(s_.runMu_);
  s_.SimStop = stop;
  s_.StopTimeSet = true;
}

void RunLoop::runLoop(int64_t lc) {
  util::Time genStart, dtStop;
  {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    genStart = s_.Cfg->DtStart;
    dtStop = s_.Cfg->DtStop;
  }
  const bool lifetime = !s_.Cfg->GenDurSpec.empty() && s_.Cfg->GenDur.has_value();
  if (lifetime) setLifetimeGenerations(genStart, dtStop);

  LoopSpan span{genStart, genStart};
  for (int64_t g = 0; g < generations() && !(g > 0 && stopped()); ++g) {
    runGeneration(lc, g, lifetime, genStart, dtStop, span);
  }

  if (!s_.Cfg->CrucibleMode) util::Logf("loop %d completed.  %s - %s\n", lc, dayText(span.first), dayText(span.last));
  std::lock_guard<std::mutex> lock(s_.runMu_);
  ++s_.LoopsCompleted;
}

void RunLoop::setLifetimeGenerations(const util::Time& genStart, const util::Time& dtStop) {
  int genDays = getGenerationDays(*s_.Cfg->GenDur);
  if (genDays <= 0) {
    util::LogFatalf("invalid generation lifetime %q: a generation must last at least one day", s_.Cfg->GenDurSpec);
  }
  double totalDays = static_cast<double>(dtStop.Sub(genStart) / util::Hour) / 24;
  int64_t gens = GenerationsFor(totalDays, genDays);
  std::lock_guard<std::mutex> lock(s_.runMu_);
  s_.Cfg->Generations = s_.StopRequested ? 1 : gens;
}

void RunLoop::runGeneration(int64_t lc, int64_t g, bool lifetime, util::Time& genStart, const util::Time& dtStop,
                            LoopSpan& span) {
  const util::Time genWallStart = util::Time::Now();
  Walk w;
  w.cursor = genStart;
  w.endDay = dtStop;
  if (lifetime) {
    const util::GenerationDuration& d = *s_.Cfg->GenDur;
    w.endDay = CalendarMove(genStart, d.Years, d.Months, 7 * d.Weeks + d.Days);
    if (w.endDay.After(dtStop)) w.endDay = dtStop;
  }

  s_.EndOfDataReached = false;
  for (Investor& inv : s_.Investors) inv.TraceInit();
  s_.VolatilityIdx = 0;
  w.lastWalked = w.cursor;

  chunked_ = chunks_.Usable();
  if (s_.AtGenerationStep) s_.AtGenerationStep(Simulator::GenerationStep::WalkBegins);
  walkGeneration(w);
  chunks_.Drain();
  if (s_.AtGenerationStep) s_.AtGenerationStep(Simulator::GenerationStep::WalkEnds);
  const util::Time walkEnd = util::Time::Now();
  if (s_.TraceTiming) {
    util::Logf("<<<TRACE TIMING>>> generation simulation time: %s\n", util::ElapsedTime(genWallStart, walkEnd));
  }
  int completed;
  {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    completed = ++s_.GensCompleted;
  }

  const util::Time spanStart = genStart;
  double unsettled = 0;
  for (const Investor& inv : s_.Investors) unsettled += inv.BalanceC2;
  if (!s_.Cfg->CrucibleMode) {
    util::Printf("Completed generation %d, %s - %s,  unsettled = %12.2f %s\n", completed, dayText(spanStart),
                 dayText(w.lastWalked), unsettled, s_.Cfg->C2);
  }
  span.first = spanStart;
  span.last = w.lastWalked;
  if (lifetime) genStart = w.endDay;

  scoreGeneration(spanStart, w.lastWalked);
  breedIfMore(lc, g, walkEnd);

  s_.WindDownInProgress = false;
  if (s_.AtGenerationStep) s_.AtGenerationStep(Simulator::GenerationStep::Done);
  const util::Time genWallStop = util::Time::Now();
  std::lock_guard<std::mutex> lock(s_.runMu_);
  s_.TrackingGenStart = genWallStart;
  s_.TrackingGenStop = genWallStop;
}

void RunLoop::walkGeneration(Walk& w) {
  while (!w.cursor.After(w.endDay) || s_.WindDownInProgress) {
    if (chunked_ && !s_.WindDownInProgress && w.cursor.Before(w.endDay)) {
      checkPopulation();
      size_t walked = chunks_.Walk(w.cursor, w.endDay, s_.VolatilityIdx, s_.WorkerThreads);
      if (walked > 0) {
        for (size_t k = 0; k < walked; ++k) closeDay(w);
        continue;
      }
    }
    const int weekday = static_cast<int>(w.cursor.Weekday());
    if ((s_.Cfg->TradingDaysMask >> weekday) & 1) walkTradingDay(w.cursor);

    if (w.cursor.Equal(w.endDay)) {
      for (Investor& inv : s_.Investors) {
        inv.PortfolioValueC1 = inv.PortfolioValue(w.cursor);
        inv.DtPortfolioValue = w.cursor;
      }
    }
    closeDay(w);
  }
}

void RunLoop::walkTradingDay(const util::Time& day) {
  // This day draws after the chunks' draws.
  chunks_.Drain();
  const int n = checkPopulation();

  s_.T3ForThreadPool = day;
  // A generation walked in chunks has only compact readers, on these days
  // too.
  s_.PrepareTradingDay(day, &pool_, s_.WorkerThreads, chunked_);
  if (dayErrors_.size() != static_cast<size_t>(n)) dayErrors_.assign(static_cast<size_t>(n), util::Error());
  dayFailed_.store(false, std::memory_order_relaxed);
  for (std::vector<int>& b : buyers_) b.reserve(static_cast<size_t>(n));
  auto run = [this](int i) { dailyRun(i); };
  pool_.ForEach(n, s_.WorkerThreads, run);
  drawRefNos();
  addMissTallies();
  if (dayFailed_.load(std::memory_order_relaxed)) {
    for (util::Error& err : dayErrors_) {
      if (!err) continue;
      util::Logf("Investors.DailyRun() returned: %s\n", err);
      err = util::Error();
    }
  }
  if (s_.AfterTradingDay) s_.AfterTradingDay(day);

  if (s_.WindDownInProgress) {
    bool holding = false;
    for (const Investor& inv : s_.Investors) {
      if (inv.BalanceC2 > 1) {
        holding = true;
        break;
      }
    }
    if (!holding) s_.WindDownInProgress = false;
  }
}

void RunLoop::dailyRun(int i) {
  std::vector<Investor>& pop = s_.Investors;
  Investor& inv = pop[static_cast<size_t>(i)];
  if (static_cast<size_t>(i) + 1 < pop.size()) PrefetchInvestor(pop[static_cast<size_t>(i) + 1]);
  SetMissTally(&missTallies_[static_cast<size_t>(WorkerPool::Slot())].n);
  util::Error err = inv.DailyRun(s_.T3ForThreadPool, s_.WindDownInProgress);
  SetMissTally(nullptr);
  if (inv.OwesRefNos()) buyers_[static_cast<size_t>(WorkerPool::Slot())].push_back(i);
  if (err) {
    dayErrors_[static_cast<size_t>(i)] = std::move(err);
    dayFailed_.store(true, std::memory_order_relaxed);
  }
}

void RunLoop::drawRefNos() {
  dayBuyers_.clear();
  for (std::vector<int>& b : buyers_) {
    dayBuyers_.insert(dayBuyers_.end(), b.begin(), b.end());
    b.clear();
  }
  if (dayBuyers_.empty()) return;
  std::sort(dayBuyers_.begin(), dayBuyers_.end());
  size_t owed = 0;
  for (int i : dayBuyers_) owed += s_.Investors[static_cast<size_t>(i)].RefNosOwed();
  std::vector<std::string> refs = util::GenerateRefNos(owed);
  size_t next = 0;
  for (int i : dayBuyers_) s_.Investors[static_cast<size_t>(i)].TakeRefNos(refs, next);
}

void RunLoop::addMissTallies() {
  int64_t missed = 0;
  for (MissTally& t : missTallies_) {
    missed += t.n;
    t.n = 0;
  }
  if (missed != 0 && s_.db != nullptr && s_.db->CSVDB != nullptr) {
    s_.db->CSVDB->Nildata.fetch_add(missed, std::memory_order_relaxed);
  }
}

void RunLoop::closeDay(Walk& w) {
  w.lastWalked = w.cursor;
  w.cursor = CalendarMove(w.cursor, 0, 0, 1);

  ++s_.VolatilityIdx;
  if (s_.VolatilityIdx == s_.Cfg->VolatilitySegmentPeriod) s_.VolatilityIdx = 0;

  if (!s_.WindDownInProgress && !w.cursor.Before(w.endDay) && !s_.Cfg->EnforceStopDate) {
    for (const Investor& inv : s_.Investors) {
      if (inv.BalanceC2 > 1) {
        s_.WindDownInProgress = true;
        break;
      }
    }
  }
  if (!w.cursor.Before(horizon_)) {
    s_.WindDownInProgress = false;
    s_.EndOfDataReached = true;
  }
  // The store holds no rates after its last day: the wind-down ends there
  // with the C2 still held.
  if (s_.WindDownInProgress && lastDataDay_ && util::UTCDate(w.cursor).After(*lastDataDay_)) {
    s_.WindDownInProgress = false;
    s_.EndOfDataReached = true;
  }
}

int RunLoop::checkPopulation() {
  int64_t popSize;
  {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    popSize = s_.Cfg->PopulationSize;
  }
  const int n = static_cast<int>(s_.Investors.size());
  if (static_cast<int64_t>(n) > popSize) {
    util::Abortf("Population size should be %d, len(Investors) = %d", popSize, n);
  }
  if (n < s_.WorkerThreads && n > 0) s_.WorkerThreads = n;
  return n;
}

void RunLoop::scoreGeneration(const util::Time& spanStart, const util::Time& lastWalked) {
  const util::AppConfig& cfg = *s_.Cfg;
  s_.CalculateFitnessScoresPhase1(&pool_, s_.WorkerThreads);
  s_.CalculateFitnessScoresPhase2();
  s_.SaveStats(spanStart, lastWalked, lastWalked, s_.EndOfDataReached);
  s_.UpdateTopInvestors();

  if (cfg.CrucibleMode && !cfg.PredictionMode && s_.crucible != nullptr) s_.crucible->DumpResults();
  if (s_.ReportTopInvestorInvestments && s_.ir) {
    if (auto err = s_.DumpTopInvestorsDetail()) util::Logf("ERROR: dumpTopInvestorsDetail returned: %s\n", err);
  }
  if (cfg.Trace && !cfg.CrucibleMode) {
    for (Investor& inv : s_.Investors) (void)inv.TraceWriteFile();
  }
}

void RunLoop::breedIfMore(int64_t lc, int64_t g, const util::Time& walkEnd) {
  bool breed;
  {
    std::lock_guard<std::mutex> lock(s_.runMu_);
    breed = !s_.StopRequested && (g + 1 < s_.Cfg->Generations || lc + 1 < s_.Cfg->LoopCount);
  }
  if (!breed) return;
  if (auto err = s_.NewPopulation()) util::Abortf("*** PANIC ERROR *** NewPopulation returned error: %s\n", err);
  if (s_.TraceTiming) {
    util::Logf("<<<TRACE TIMING>>> next generation create time: %s\n", util::ElapsedTime(walkEnd, util::Time::Now()));
  }
}

}  // namespace newcore
