/*
 * Sets up and drives the simulator's population. Init stores the configuration, the store and the
 * crucible, builds the report writers and the factory, derives the elite count, checks the store's
 * date range and builds the first population. NewPopulation either builds generation 0 from
 * configured DNA or fresh investors, or breeds a later generation from the current one. When
 * duplicates are disallowed, each new investor passes a hash check inside one batch. Rates come
 * from the day book when it holds the day, else from the factory. popVersion_ rises on each
 * population change, so assignBook knows when to give the book new slots before PrepareTradingDays
 * evaluates them, serially or over a worker pool.
 */
#include "newcore/simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "newcore/crucible.h"
#include "newcore/finrep.h"
#include "newcore/invrep.h"
#include "newcore/worker_pool.h"
#include "newdata/database_csv.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/dates.h"
#include "util/files.h"
#include "util/format.h"
#include "util/log.h"

namespace newcore {

Simulator::~Simulator() = default;

// ---- Set-up ------------------------------------------------------------------

util::Error Simulator::Init(util::AppConfig& cfg, newdata::Database& store, Crucible* cr, bool dayByDay,
                            bool reportTopInvestorInvestments, bool recommendationOnly) {
  Cfg = &cfg;
  db = &store;
  crucible = cr;
  DayByDay = dayByDay;
  ReportTopInvestorInvestments = reportTopInvestorInvestments;
  if (crucible != nullptr) {
    crucible->DayByDay = dayByDay;
    crucible->ReportTopInvestorInvestments = reportTopInvestorInvestments;
  }
  // The investment report and the empty financial results writer.
  ir = NewInvestorReport(this);
  factory.Init(&cfg, &store, SqltDB, this);
  FinRpt = std::make_shared<FinRep>();

  if (cfg.PreserveElite) {
    // Adding 0.5 before truncation rounds the share to the nearest investor: 10% of 55 gives 5.5 +
    // 0.5 = 6.0, so 6 elites; 3% of 50 gives 1.5 + 0.5 = 2.0, so 2.
    double n = cfg.PreserveElitePct * static_cast<double>(cfg.PopulationSize) / 100 + 0.5;
    // Kept within 0 and the population size.
    int64_t count = 0;
    // A NaN, infinite or non-positive share leaves the count at zero; a share at or above the
    // population size becomes the size itself.
    if (std::isfinite(n) && n > 0) {
      count = n >= static_cast<double>(cfg.PopulationSize) ? cfg.PopulationSize : static_cast<int64_t>(n);
    }
    if (count < 0) count = 0;
    cfg.EliteCount = count;
  } else {
    // The engine's own field: without elites a value from the file would only
    // shorten the bred population.
    cfg.EliteCount = 0;
  }

  // Runs before the population is built, and may lower Cfg->DtStop to the store's last date.
  dataRangeCheck(recommendationOnly);
  // A recommendation replay may stop a day after the data.
  if (!recommendationOnly) checkEndDayRates();

  // A duplicate-hash error from building is passed over; any other error ends the program, so Init
  // itself always returns no error.
  if (auto err = NewPopulation()) {
    if (!err.Is(util::ErrorKind::kAlreadyExists)) util::Abortf("*** ERROR ***  NewPopulation returned error: %s\n", err);
  }
  return util::Error();
}

// Both the store's last time and DtStop are cut to their dates before comparing, and a store that
// ends after DtStop needs nothing. Example: the store ends on the 10th and DtStop is the 13th, so
// days is 3. With a grace of 2 the run ends fatally; with a grace of 0, or of 3 or more, it only
// prints and pulls DtStop back. A one-day gap in a recommendation replay is passed over entirely.
void Simulator::dataRangeCheck(bool recommendationOnly) {
  util::Time last = db->LastDate();
  util::Time storeDay = util::Time::Date(last.Year(), last.Month(), last.Day());
  util::Time stop = Cfg->DtStop;
  util::Time cfgDay = util::Time::Date(stop.Year(), stop.Month(), stop.Day());
  if (storeDay.After(cfgDay)) return;
  int64_t days = std::llabs(cfgDay.Sub(storeDay) / util::Hour) / 24;
  bool skip = days == 1 && recommendationOnly;
  if (days > 0 && !skip) {
    util::Printf("Database info stops at %s, and this simulation's DtStop is %s.\n", last.Format("2006-01-02"),
                 stop.Format("2006-01-02"));
    util::Printf("The difference is %d days.\n", days);
    util::Printf("The grace period for this run is %d days.\n", Cfg->GracePeriodDays);
    // A grace of zero or less never ends the run here; the gap is only reported.
    if (Cfg->GracePeriodDays > 0 && Cfg->GracePeriodDays < days) {
      util::Printf("Database the difference of %d days is greater than the grace period of %d days.", days,
                   Cfg->GracePeriodDays);
      util::LogFatalf("Please update the database or increase the grace period in the config file.");
    }
  }
  if (cfgDay.After(storeDay) && !skip) {
    {
      std::lock_guard<std::mutex> lock(runMu_);
      // DtStop takes the store's last time as it is, not the date cut from it, under the run-state
      // lock that guards DtStop during a run.
      Cfg->DtStop = last;
    }
    util::Printf("Simulation will continue but the DtStop will be adjusted to %s.\n", last.Format("2006-01-02"));
  }
}

// Clears the state that Init and a run fill. SqltDB, crucible, ir, FinRpt, TopInvestors,
// LoopsCompleted, HashDuplicates and SimStart keep their values.
void Simulator::ResetSimulator() {
  Cfg = nullptr;
  db = nullptr;
  factory = Factory();
  Investors.clear();
  DayByDay = false;
  ReportTopInvestorInvestments = false;
  maxProfitInvestor = 0;
  {
    std::lock_guard<std::mutex> lock(runMu_);
    GensCompleted = 0;
    StopTimeSet = false;
  }
  GenStats.clear();
  WindDownInProgress = false;
  book_.Clear();
  nextBook_.Clear();
  // The version bump makes the next assignBook reassign the book, even if the vector ends up with
  // the same storage and size.
  ++popVersion_;
}

// ---- Populations -------------------------------------------------------------

util::Error Simulator::CheckAndAddNewInvestor(const Investor& inv) {
  // The investor's ID and Elite flag go to the hash store. A seen hash counts in HashDuplicates
  // and returns kAlreadyExists without adding the investor, and a missing hash store is an error
  // rather than a skip.
  if (!Cfg->AllowDuplicateInvestors) {
    if (SqltDB == nullptr) return util::Errorf("error checking/inserting hash: %s", "no hash store");
    auto [seen, err] = sqlt::CheckAndInsertHash(*SqltDB, inv.ID, inv.Elite);
    if (err) return util::Errorf("error checking/inserting hash: %s", err);
    if (seen) {
      ++HashDuplicates;
      return util::Error::New("hash exists").WithKind(util::ErrorKind::kAlreadyExists);
    }
  }
  // Appending may move Investors' storage; assignBook compares the data pointer as well as the
  // version.
  Investors.push_back(inv);
  ++popVersion_;
  return util::Error();
}

util::Error Simulator::NewPopulation() {
  int gens;
  {
    std::lock_guard<std::mutex> lock(runMu_);
    // GensCompleted is read once, under the lock, to choose between generation 0 and breeding.
    gens = GensCompleted;
  }
  // The population's hash checks, one transaction.
  sqlt::Batch batch(Cfg != nullptr && !Cfg->AllowDuplicateInvestors ? SqltDB : nullptr);
  util::Error err = gens == 0 ? newPopulationGen0() : newPopulationLater();
  ++popVersion_;
  util::Error commit = batch.Commit();
  // A commit failure is reported only when building succeeded; a building error takes precedence.
  if (!err && commit) err = util::Errorf("error checking/inserting hash: %s", commit);
  return err;
}

// With Gen0Elites, each configured top investor's DNA becomes an investor first. The rest, up to
// PopulationSize, are copies of SingleInvestorDNA or freshly initialized investors. The first
// error ends building and leaves Investors partly filled.
util::Error Simulator::newPopulationGen0() {
  Investors.clear();
  int64_t made = 0;
  if (Cfg->Gen0Elites) {
    for (const auto& top : Cfg->TopInvestors) {
      auto [inv, err] = factory.NewInvestorFromDNA(top.DNA);
      if (err) {
        util::Logf("Error from NewInvestorFromDNA(%s): %s\n", top.DNA, err);
        return err;
      }
      if (auto aerr = CheckAndAddNewInvestor(inv)) {
        if (aerr.Is(util::ErrorKind::kAlreadyExists)) util::Logf("duplicate hash: %s\n", inv.ID);
        return aerr;
      }
      ++made;
    }
  }
  // Example: PopulationSize 100 with 8 top investors adds 92 more. With more top investors than
  // the size, remaining is negative and the loop adds none.
  int64_t remaining = Cfg->PopulationSize - static_cast<int64_t>(Cfg->Gen0Elites ? Cfg->TopInvestors.size() : 0);
  for (int64_t i = 0; i < remaining; ++i) {
    Investor inv;
    if (Cfg->SingleInvestorMode) {
      auto [dinv, err] = factory.NewInvestorFromDNA(Cfg->SingleInvestorDNA);
      if (err) {
        util::Logf("Error from NewInvestorFromDNA(%s): %s\n", Cfg->SingleInvestorDNA, err);
        return err;
      }
      inv = std::move(dinv);
    } else {
      // A failed set-up (no start rate, a catalogue too small) is reported
      // here rather than leaving an investor without influencers.
      if (auto ierr = inv.Init(*Cfg, factory, this)) return ierr;
      inv.EnsureID();
    }
    if (auto aerr = CheckAndAddNewInvestor(inv)) {
      if (aerr.Is(util::ErrorKind::kAlreadyExists)) util::Logf("duplicate hash: %s\n", inv.ID);
      return aerr;
    }
  }
  (void)made;
  return util::Error();
}

util::Error Simulator::newPopulationLater() {
  const bool preserve = Cfg->PreserveElite;
  size_t eliteCount = 0;
  // The first EliteCount investors in the current order are flagged Elite before
  // factory.NewPopulation reads the population.
  if (preserve && Cfg->EliteCount > 0) {
    eliteCount = std::min(static_cast<size_t>(Cfg->EliteCount), Investors.size());
  }
  for (size_t i = 0; i < eliteCount; ++i) Investors[i].Elite = true;

  auto [children, err] = factory.NewPopulation(Investors);
  // A breeding error ends the program.
  if (err) util::Abortf("*** PANIC ERROR ***  NewPopulation returned error: %s\n", err);

  // The scores file is a record for the reader: breeding goes on without it.
  if (FitnessScores) (void)dumpFitnessScores();

  // Investors still holds the parents here; MergeElites copies the elites from it before it is
  // replaced.
  std::vector<Investor> next = MergeElites(children, eliteCount);
  if (GenInfluencerDistribution) printNewPopStats(next);
  Investors = std::move(next);
  return util::Error();
}

std::vector<Investor> Simulator::MergeElites(std::vector<Investor>& children, size_t eliteCount) {
  // Without PreserveElite, the children come back unchanged, with their Elite flags untouched.
  if (!Cfg->PreserveElite) return std::move(children);
  eliteCount = std::min(eliteCount, Investors.size());
  // Example: PopulationSize 50, eliteCount 5 and 60 children give 45 children followed by 5
  // elites. With only 40 children, the next population has 45 members.
  int64_t want = Cfg->PopulationSize - static_cast<int64_t>(eliteCount);
  size_t nChildren = want > 0 ? std::min(static_cast<size_t>(want), children.size()) : 0;
  std::vector<Investor> next;
  next.reserve(nChildren + eliteCount);
  for (size_t i = 0; i < nChildren; ++i) next.push_back(std::move(children[i]));
  // Each elite restarts with the factory's initial split of funds and a zero portfolio value.
  auto funds = factory.InitialFundsSplit();
  for (size_t i = 0; i < eliteCount; ++i) {
    Investor e = Investors[i];
    e.BalanceC1 = funds.first;
    e.BalanceC2 = funds.second;
    e.PortfolioValueC1 = 0;
    next.push_back(std::move(e));
  }
  for (Investor& inv : next) inv.Elite = false;
  return next;
}

// ---- Conversions and run time ------------------------------------------------

std::string Simulator::GetSimulationRunTime() const {
  util::Time start, stop;
  {
    // Both times are copied under the lock and formatted after it is released.
    std::lock_guard<std::mutex> lock(runMu_);
    if (!StopTimeSet) return "Simulation has not completed";
    start = SimStart;
    stop = SimStop;
  }
  return util::ElapsedTime(start, stop);
}

RateLookup Simulator::RateOf(const util::Time& t) const {
  int64_t civil = t.CivilDay();
  // A NoValue taken from the book is counted as a miss of the rate column on that CSV day, as a
  // store lookup would count it. A day outside the CSV's index is not counted.
  if (book_.HasRate(civil)) {
    const RateLookup& r = book_.RateOn(civil);
    if (r.status == RateLookup::Status::NoValue && db != nullptr && db->CSVDB != nullptr) {
      int day = db->CSVDB->DayIndexOfCivil(civil);
      if (day >= 0) {
        db->CSVDB->NoteMiss(factory.RateColumn().name, day);
        db->CSVDB->IncrementNildata();
      }
    }
    return r;
  }
  return factory.Rate(t);
}

// Divides by the day's rate: 500 C2 at a rate of 1.25 gives 400 C1. Each failed lookup status
// gives its own error with a result of 0. A zero, negative, NaN or infinite rate is an error too.
util::Result<double> Simulator::C2ToC1(double amount, const util::Time& date) const {
  RateLookup r = RateOf(date);
  switch (r.status) {
    case RateLookup::Status::Failed: return {0, r.err};
    case RateLookup::Status::NoDay:
      return {0, util::Errorf("no exchange rate record for %s", date.Format("2006-01-02"))};
    case RateLookup::Status::NoValue:
      return {0, util::Errorf("no exchange rate %s on %s", factory.PrefixMetricC1C2("EXClose").FQMetric(),
                              date.Format("2006-01-02"))};
    case RateLookup::Status::Ok: break;
  }
  if (!(r.rate > 0) || !std::isfinite(r.rate)) {
    return {0, util::Errorf("invalid exchange rate %v on %s", r.rate, date.Format("2006-01-02"))};
  }
  return {amount / r.rate, util::Error()};
}

util::Result<double> Simulator::GetInitialPortfolioValue() const {
  // The starting value in C1: 1000 C1 plus 500 C2 at a DtStart rate of 1.25 gives 1400.
  auto [v, err] = C2ToC1(Cfg->InitFundsC2, Cfg->DtStart);
  if (err) return {0, err};
  return {Cfg->InitFundsC1 + v, util::Error()};
}

// ---- Report directory and archive --------------------------------------------

void Simulator::SetReportDirectory() {
  // ReportDirSet makes this run at most once per configuration.
  if (Cfg->ReportDirSet) return;
  // A start time still unset (a year before 1900) is replaced by the current time, so the
  // timestamp still names a moment.
  if (SimStart.Year() < 1900) SimStart = util::Time::Now();
  Cfg->ReportTimestamp = SimStart.Local().Format("2006-01-02T15-04-05.05.000000000");
  // Outside archive mode, reports go straight to ArchiveBaseDir; if that is empty, no directory is
  // created.
  Cfg->ReportDirectory = Cfg->ArchiveBaseDir;
  // The archive's base defaults to the working directory.
  if (Cfg->ArchiveMode) Cfg->ReportDirectory = (Cfg->ArchiveBaseDir.empty() ? "." : Cfg->ArchiveBaseDir) + "/" + Cfg->ReportTimestamp;
  if (!Cfg->ReportDirectory.empty()) {
    auto [dir, err] = util::VerifyOrCreateDirectory(Cfg->ReportDirectory);
    if (err) util::LogFatalf("Could not create directory %s, err = %s\n", Cfg->ReportDirectory, err);
  }
  Cfg->ReportDirSet = true;
}

util::Result<std::string> Simulator::CreateArchiveDirectory(const std::string& base) {
  auto [dir, err] = util::VerifyOrCreateDirectory(base);
  if (err) return {std::string(), util::Errorf("error creating archive directory: %s", err)};
  return {dir, util::Error()};
}

util::Result<std::string> Simulator::ArchiveResults(const std::string& configPath) {
  auto [dir, err] = CreateArchiveDirectory(Cfg->ReportDirectory);
  if (err) return {std::string(), err};
  // A copy failure still returns the directory, along with the error.
  if (auto cerr = util::FileCopy(configPath, dir)) return {dir, util::Errorf("error copying file: %s", cerr)};
  return {dir, util::Error()};
}

// ---- The day book (newcore/day_book.h) ------------------------------------

bool Simulator::assignBook() {
  // Only a CSV store with its CSV data loaded can back a book; otherwise callers get false.
  if (db == nullptr || db->Datatype != "CSV" || db->CSVDB == nullptr) return false;
  // The book is reassigned when the population version, the vector's storage or its size changed.
  // Clearing nextBook_ drops days prepared for the old population's slots.
  if (bookVersion_ != popVersion_ || bookPopData_ != static_cast<const void*>(Investors.data()) ||
      bookPopSize_ != Investors.size()) {
    book_.Assign(Investors, Cfg, db);
    nextBook_.Clear();
    bookVersion_ = popVersion_;
    bookPopData_ = Investors.data();
    bookPopSize_ = Investors.size();
  }
  return true;
}

DayBook& Simulator::nextBook() {
  // When the stamps differ, the ahead book takes the current book's slots before it is handed out.
  if (nextBook_.Stamp() != book_.Stamp()) nextBook_.ShareSlots(book_);
  return nextBook_;
}

bool Simulator::takePreparedDays(const util::Time* days, size_t n) {
  // A swap needs a book_ with a nonzero stamp, an ahead book with the same stamp, and an ahead
  // book that holds these days. After the swap, the former current book becomes the ahead book.
  if (book_.Stamp() == 0 || nextBook_.Stamp() != book_.Stamp() || !nextBook_.Holds(days, n)) return false;
  std::swap(book_, nextBook_);
  ++ChunksPreparedAhead;
  return true;
}

void Simulator::PrepareTradingDay(const util::Time& t3, WorkerPool* pool, int active, bool lean) {
  PrepareTradingDays(&t3, 1, pool, active, lean);
}

bool Simulator::PrepareTradingDays(const util::Time* days, size_t n, WorkerPool* pool, int active, bool lean) {
  if (!assignBook()) return false;
  // When BeginDays refuses the days, no slot is evaluated and the caller gets false.
  if (!book_.BeginDays(days, n, factory, lean)) return false;
  // Below a few blocks of slot-days the threads would cost more than they save.
  constexpr size_t kBlockWork = 64;
  const size_t slots = book_.Slots();
  // Example: 4 days give blocks of 16 slots. 100 slots make 400 slot-days, at least 256, so (100 +
  // 15) / 16 = 7 blocks go to the pool. With one day, 100 slots make only 100 slot-days and are
  // evaluated serially.
  const size_t block = std::max<size_t>(1, kBlockWork / n);
  if (pool == nullptr || active < 2 || slots * n < 4 * kBlockWork) {
    book_.EvaluateSlots(0, slots);
  } else {
    auto eval = [this, block](int b) {
      const size_t lo = static_cast<size_t>(b) * block;
      book_.EvaluateSlots(lo, lo + block);
    };
    pool->ForEach(static_cast<int>((slots + block - 1) / block), active, eval);
  }
  // EndDays runs only after every block has been evaluated, whichever path was taken.
  book_.EndDays();
  return true;
}

}  // namespace newcore
