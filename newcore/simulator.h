// The simulator: the population of investors and the run state (generations and
// loops completed, statistics, top investors, tracking times), its set-up with
// the data-range check and generation 0, the building of later populations, the
// C1/C2 conversion, the report directory and the archive.
//
// A Simulator starts zeroed and Init fills it. It is never moved or copied once
// built: its investors and its embedded factory point at it. It owns the day
// book (newcore/day_book.h) that its trading days are prepared in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "newcore/day_book.h"
#include "newcore/factory.h"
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
class RunLoop;
class WorkerPool;
class InvestorReport;
class FinRep;
struct SimulationStatistics;
struct TopInvestor;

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
  friend class RunLoop;
  friend struct TestAccess;
  // The fitness scores report, while a population is built.
  util::Error dumpFitnessScores();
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
