// The simulator: the population of investors and the run state (generations and
// loops completed, statistics, top investors, tracking times), its set-up with
// the data-range check and generation 0, the building of later populations, the
// C1/C2 conversion, the report directory and the archive.
//
// A Simulator starts zeroed and Init fills it. It is never moved or copied once
// built: its investors and its embedded factory point at it.
//
// The day book. Influencers that watch the same metric with the same look-back
// offsets give the same signal on a day, whatever investor owns them. Before a
// trading day's workers start, the run thread calls PrepareTradingDay(T3): it
// evaluates each distinct signal of the population once (and the day's exchange
// rate), and the investors' daily runs read them from the book. An influencer
// whose signal the book does not hold (a population changed behind the book's
// back, another day) is evaluated directly, with the same result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "newcore/factory.h"
#include "newcore/finrep.h"
#include "newcore/invrep.h"
#include "newcore/stats.h"
#include "newcore/influencer.h"
#include "newcore/investor.h"
#include "newdata/database.h"
#include "util/datetime.h"
#include "util/error.h"

namespace util {
struct AppConfig;
}
namespace sqlt {
class DB;
}

namespace newcore {

class ChunkWalk;
class Crucible;
class WorkerPool;
class InvestorReport;
class FinRep;
struct SimulationStatistics;
struct TopInvestor;

// The distinct signals of a population and their values for a run of trading
// days (one day, or a chunk of the walk).
class DayBook {
 public:
  using Key = SignalRecipe;
  static Key KeyOf(const LSMInfluencer& inf) { return inf.Recipe(); }
  // The most days one preparation holds, and the memory its signals may take.
  static constexpr size_t kMaxDays = 64;
  static constexpr size_t kSignalBudget = size_t{16} << 20;

  // Gives every bound influencer of the population its slot (run thread only).
  void Assign(std::vector<Investor>& pop, const util::AppConfig* cfg, const newdata::Database* db);
  // Evaluates every slot for the day of t3 and looks up the day's rate (run
  // thread only, while no worker runs).
  void Prepare(const util::Time& t3, const Factory& f);
  // The same for several days in three steps, so that the slots can be
  // evaluated on several threads: BeginDays (run thread) sets the days (at
  // most Capacity(), ascending) and their rates and returns false when the
  // book cannot serve them; EvaluateSlots evaluates a range of slots on every
  // day (distinct ranges on distinct threads at once); EndDays (run thread,
  // after every range) opens the days to readers.
  // A lean preparation (lean true) keeps of each signal only what the
  // compact form's readers take (MissesAt): Find finds none of its days.
  bool BeginDays(const util::Time* days, size_t n, const Factory& f, bool lean = false);
  void EvaluateSlots(size_t lo, size_t hi);
  void EndDays() { prepared_ = true; }
  void Clear();
  // Takes the slots of o (its stamp among them), with buffers of its size and
  // no day prepared, so that either book serves the investors o assigned.
  void ShareSlots(const DayBook& o);
  // The days are prepared, these and no others, in this order.
  bool Holds(const util::Time* days, size_t n) const;
  // The days one preparation may hold for the slots assigned.
  size_t Capacity() const;
  // Every investor of the population assigned last reads the book in its
  // compact form.
  bool AllCompact() const { return allCompact_; }

  // The book's index of the prepared day with this civil day number, -1 when
  // it holds no such day.
  int DayOf(int64_t civilDay) const {
    if (!prepared_) return -1;
    int64_t k = civilDay - firstCivil_;
    return (k < 0 || k >= static_cast<int64_t>(dayAt_.size())) ? -1 : dayAt_[static_cast<size_t>(k)];
  }
  size_t Days() const { return prepared_ ? days_.size() : 0; }

  // The day's signal of inf (for BuySign true), or nullptr when the book does
  // not hold it for the civil day given.
  const Signal* Find(const LSMInfluencer& inf, int64_t civilDay) const {
    if (lean_) return nullptr;
    int32_t s = inf.signalSlot;
    int d = DayOf(civilDay);
    if (d < 0 || s < 0 || static_cast<size_t>(s) >= keys_.size()) return nullptr;
    if (!(keys_[s] == KeyOf(inf))) return nullptr;
    return &SignalAt(s, d);
  }
  // The day's rate when the book holds the civil day given.
  bool HasRate(int64_t civilDay) const { return rateKnown_ && DayOf(civilDay) >= 0; }
  // The day's usable rate (found, finite and above 0) when the book holds it.
  bool GoodRate(int64_t civilDay, double* rate) const {
    if (!rateKnown_) return false;
    int d = DayOf(civilDay);
    if (d < 0 || !days_[static_cast<size_t>(d)].good) return false;
    *rate = days_[static_cast<size_t>(d)].rate.rate;
    return true;
  }
  // The usable rate of prepared day `day` (an index of DayOf).
  bool GoodRateAt(int day, double* rate) const {
    const DayInfo& d = days_[static_cast<size_t>(day)];
    if (!rateKnown_ || !d.good) return false;
    *rate = d.rate.rate;
    return true;
  }
  // The rate of a day the book holds (HasRate).
  const RateLookup& RateOn(int64_t civilDay) const { return days_[static_cast<size_t>(DayOf(civilDay))].rate; }
  // The prepared day's rate is usable and at least 0.0001, so that neither a
  // valuation nor a sale of that day can fail or stop the run.
  bool SafeDay(int day) const {
    const DayInfo& d = days_[static_cast<size_t>(day)];
    return rateKnown_ && d.good && d.rate.rate >= 0.0001;
  }

  // The compact form of the signals: per slot and day, bits 0-2 the vote
  // (for BuySign true), bit 3 "rising" (daily delta above 0), bit 4 "misses
  // to count". The byte of slot s on day d is Hot(d)[s * Stride()]. Valid for
  // Stamp() while the day is prepared.
  static constexpr uint8_t kRising = kCompactRising;
  static constexpr uint8_t kMiss = kCompactMiss;
  // The hot bytes go on this far past the last slot's row, so that a reader
  // may load any row in whole blocks of kMaxDays bytes.
  static constexpr size_t kHotPad = kMaxDays;
  bool PreparedFor(int64_t civilDay) const { return DayOf(civilDay) >= 0; }
  uint64_t Stamp() const { return stamp_; }
  const uint8_t* Hot(int day) const { return hot_.data() + day; }
  size_t Stride() const { return stride_; }
  const Signal& SignalAt(int32_t slot, int day) const {
    return signals_[static_cast<size_t>(slot) * stride_ + static_cast<size_t>(day)];
  }
  // The misses of slot `slot` on prepared day `day`, of a lean preparation or
  // not.
  SignalMisses MissesAt(int32_t slot, int day) const {
    const size_t at = static_cast<size_t>(slot) * stride_ + static_cast<size_t>(day);
    if (lean_) return misses_[at];
    const Signal& s = signals_[at];
    return {s.day1, s.day2, s.missMask};
  }
  size_t Slots() const { return keys_.size(); }
  // Whether the days begun last are read through probes shared by the slots
  // of the same columns (a check for tests).
  bool Probed() const { return probed_; }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  // Takes the probes of the days begun, or leaves probed_ false.
  void probe();
  struct DayInfo {
    int64_t civil = 0;
    RateLookup rate;
    bool good = false;
  };
  std::unordered_map<Key, int32_t, KeyHash> index_;
  std::vector<Key> keys_;
  double factor_ = 0;  // StdDevVariationFactor of the slots' configuration
  const newdata::DatabaseCSV* csv_ = nullptr;  // the store of the days begun
  // Per slot, the prepared days in order (Stride() entries per slot). Every
  // entry read was written by EvaluateSlots first, so the buffer is left
  // untouched when it is made: its pages are first touched by the threads
  // that evaluate the slots, not cleared on the run thread.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  void reserveSignals(size_t n);
  std::unique_ptr<Signal[], Free> signals_;
  size_t signalsCap_ = 0;
  // The same for a lean preparation, which writes these instead.
  void reserveMisses(size_t n);
  std::unique_ptr<SignalMisses[], Free> misses_;
  size_t missesCap_ = 0;
  bool lean_ = false;
  std::vector<uint8_t> hot_;
  size_t stride_ = 1;
  std::vector<DayInfo> days_;
  std::vector<int32_t> dayAt_;  // civil day - firstCivil_ -> day, -1 for none
  // Slots of the same columns read the same cells: per column set (a recipe
  // with its offsets and rule cleared), the probes of every calendar day from
  // probeBase_ on, taken once per preparation when that is cheaper than each
  // slot's own look-ups. probeAt_[d] is prepared day d's civil day minus
  // probeBase_.
  std::vector<Key> columnSets_;
  std::vector<int32_t> slotColumns_;  // per slot, its column set
  int32_t minDelta_ = 0, maxDelta_ = 0;  // over every slot's two offsets
  std::vector<RecipeProbe> probes_;      // probeSpan_ per column set
  std::vector<int64_t> probeAt_;
  int64_t probeBase_ = 0;
  size_t probeSpan_ = 0;
  bool probed_ = false;
  int64_t firstCivil_ = 0;
  uint64_t stamp_ = 0;
  bool allCompact_ = false;
  bool prepared_ = false;
  bool rateKnown_ = false;
};

class Simulator {
 public:
  Simulator() = default;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  Simulator(Simulator&&) = delete;
  Simulator& operator=(Simulator&&) = delete;
  ~Simulator();

  util::AppConfig* Cfg = nullptr;
  Factory factory;
  newdata::Database* db = nullptr;
  Crucible* crucible = nullptr;
  sqlt::DB* SqltDB = nullptr;  // set by the program before Init
  std::shared_ptr<InvestorReport> ir;
  std::vector<Investor> Investors;
  bool DayByDay = false;
  bool ReportTopInvestorInvestments = false;
  int maxProfitInvestor = 0;
  int GensCompleted = 0;
  int LoopsCompleted = 0;
  std::vector<std::shared_ptr<SimulationStatistics>> GenStats;
  util::Time SimStart;
  util::Time SimStop;
  bool StopTimeSet = false;
  bool WindDownInProgress = false;
  std::shared_ptr<FinRep> FinRpt;
  std::vector<std::shared_ptr<TopInvestor>> TopInvestors;
  bool GenInfluencerDistribution = false;
  bool FitnessScores = false;
  util::Time T3ForThreadPool;
  int WorkerThreads = 0;
  bool TraceTiming = false;
  util::Time TrackingGenStart;
  util::Time TrackingGenStop;
  // Set by a stop request, guarded by the run-state lock. Unlike the lowered
  // LoopCount and Generations, which a generation lifetime recomputes and which
  // do not exist before the configuration is loaded, it cannot be lost.
  bool StopRequested = false;
  int64_t HashDuplicates = 0;
  int VolatilityIdx = 0;
  double MaxProfitability = 0;
  double MaxCorrectness = 0;
  double MaxConsistency = 0;
  double FitnessSum = 0;

  // The run-state lock: guards GensCompleted, LoopsCompleted, TrackingGenStart,
  // TrackingGenStop, SimStop, StopTimeSet, and the configuration's LoopCount,
  // Generations, PopulationSize, DtStart and DtStop while a run is under way.
  // Held only for single reads and writes, never across a call or output.
  std::mutex& RunStateMu() const { return runMu_; }

  // Kept for the API server's interface (engine_ops.cpp); only while no other
  // thread uses the simulator. SetAppConfig replaces Cfg alone; SortInvestors
  // sorts both influencer lists of every investor.
  void SetAppConfig(util::AppConfig& cfg);
  void SortInvestors();

  // Set-up. Every failure ends the program; the result is always no error.
  util::Error Init(util::AppConfig& cfg, newdata::Database& db, Crucible* crucible, bool dayByDay,
                   bool reportTopInvestorInvestments, bool recommendationOnly);
  void ResetSimulator();
  util::Error NewPopulation();
  util::Error CheckAndAddNewInvestor(const Investor& inv);
  // The next population from the bred children: with elites preserved, the
  // first PopulationSize - eliteCount children and then the first eliteCount
  // investors of the current population (at most as many as it has) with fresh
  // funds; Elite is cleared on every member. Without, the children.
  std::vector<Investor> MergeElites(std::vector<Investor>& children, size_t eliteCount);
  Factory& GetFactory() { return factory; }
  std::string GetSimulationRunTime() const;
  util::Result<double> C2ToC1(double amount, const util::Time& date) const;
  // The C1/C2 close of the day of t: from the day book when it holds that day
  // (the misses then counted here, as a Select would), else from the store.
  RateLookup RateOf(const util::Time& t) const;
  util::Result<double> GetInitialPortfolioValue() const;
  void SetReportDirectory();
  util::Result<std::string> CreateArchiveDirectory(const std::string& base);
  util::Result<std::string> ArchiveResults(const std::string& configPath);

  // Fitness (end of each generation, run thread).
  util::Error SetAllPortfolioValues(const util::Time& t);
  // Spread over `active` threads of the pool when one is given (each
  // investor's scores are its own).
  void CalculateFitnessScoresPhase1(WorkerPool* pool = nullptr, int active = 1);
  void CalculateFitnessScoresPhase2();

  // The day book: the run thread calls PrepareTradingDay before the workers of
  // a trading day start; NotePopulationChanged after it replaces or edits the
  // population outside NewPopulation.
  // With a pool, the slots are evaluated on up to `active` of its threads. A
  // lean preparation (DayBook::BeginDays) serves only the compact readers.
  void PrepareTradingDay(const util::Time& t3, WorkerPool* pool = nullptr, int active = 1, bool lean = false);
  // The same for several trading days (ascending, at most the book's
  // Capacity()); false when the book cannot serve them.
  bool PrepareTradingDays(const util::Time* days, size_t n, WorkerPool* pool = nullptr, int active = 1,
                          bool lean = false);
  void NotePopulationChanged() { ++popVersion_; }
  const DayBook& Book() const { return book_; }

  // Reports written while populations are built (fitness scores, influencer
  // distribution); report writers give the bodies.
  util::Error dumpFitnessScores();
  void printNewPopStats(const std::vector<Investor>& pop);

  // ---- The run loop (run_loop.cpp) ----
  // The generation's day walk reached the run's horizon (the time Run began).
  bool EndOfDataReached = false;
  // Called on the run thread after each trading day's last result is taken,
  // before the day's wind-down test; it may take the run-state lock.
  std::function<void(const util::Time&)> AfterTradingDay;
  // Called on the run thread at the steps of each generation: its walk
  // begins, its walk ends (every trading day walked and its purchases
  // numbered), and the generation ends (after the breeding of the next
  // population, when there is one). Unlike AfterTradingDay it leaves the
  // walk in chunks.
  enum class GenerationStep { WalkBegins, WalkEnds, Done };
  std::function<void(GenerationStep)> AtGenerationStep;

  // Runs every loop and generation of the configuration on the caller's thread.
  void Run();
  // Whether Run may walk the days before a generation's end day in chunks,
  // investor by investor (newcore/chunk_walk.h); off, every day is walked over
  // the whole population. The results are the same either way.
  bool WalkInChunks = true;
  // The trading days Run has walked in chunks so far.
  int64_t ChunkedTradingDays = 0;
  // The chunks whose day book was evaluated while the chunk before walked.
  int64_t ChunksPreparedAhead = 0;
  // While Run walks the days, purchases leave their reference numbers owed
  // and the run thread draws them after each trading day, for the investors
  // in population order (TakeRefNos).
  bool DefersRefNos() const { return deferRefNos_; }
  // The configured pool size, else one from the number of processors.
  int WorkerPoolSize() const;
  // Under the run-state lock: sets StopRequested and lowers LoopCount and
  // Generations of the configuration (when there is one yet) to 1. The run
  // ends after the current generation; asked before the run began, after its
  // first one.
  void RequestStop();

  // End-of-generation statistics and reports (the statistics, investment
  // report and crucible code give the bodies). UpdateTopInvestors leaves the
  // population sorted by fitness, largest first.
  void SaveStats(const util::Time& start, const util::Time& stop, const util::Time& settle, bool endOfData);
  void UpdateTopInvestors();
  // dumpTopInvestorsDetail of the investment report ir.
  util::Error DumpTopInvestorsDetail();
  // The simulation statistics report "simstats" (after a normal run).
  util::Error SimStats();
  // The run header of the reports, written into the open file f; bSim is true
  // for the reports of a simulation, false for the crucible report.
  void ReportHeader(std::FILE* f, bool bSim);

 private:
  friend class ChunkWalk;
  void dataRangeCheck(bool recommendationOnly);
  // Gives the day book the current population's slots when it changed; false
  // when the store cannot be served by a book.
  bool assignBook();
  // Ends the program when a day of GenerationEndDays has no usable rate.
  void checkEndDayRates();
  util::Error newPopulationGen0();
  util::Error newPopulationLater();

  // The book prepared ahead for the days of the chunk to come: while a chunk
  // walks, its threads evaluate the next chunk's slots here; the next Walk
  // swaps it in when it holds that chunk's days (ChunkWalk only).
  DayBook& nextBook();
  bool takePreparedDays(const util::Time* days, size_t n);

  bool deferRefNos_ = false;
  mutable std::mutex runMu_;
  DayBook book_;
  DayBook nextBook_;
  uint64_t popVersion_ = 1;
  uint64_t bookVersion_ = 0;
  const void* bookPopData_ = nullptr;
  size_t bookPopSize_ = 0;
};

// A strict total order by fitness, largest first, not-a-number last: true when
// a goes before b. Every sort of investors by fitness uses it.
bool FitnessGreater(double a, double b);
// Sorts the population by fitness, largest first, NaN last; stable, so equal
// fitness keeps population order.
void SortByFitness(std::vector<Investor>& pop);

}  // namespace newcore
