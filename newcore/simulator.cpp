#include "newcore/simulator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "newcore/crucible.h"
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
    double n = cfg.PreserveElitePct * static_cast<double>(cfg.PopulationSize) / 100 + 0.5;
    // Kept within 0 and the population size.
    int64_t count = 0;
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

  dataRangeCheck(recommendationOnly);
  // A recommendation replay may stop a day after the data.
  if (!recommendationOnly) checkEndDayRates();

  if (auto err = NewPopulation()) {
    if (err.Message() != "hash exists") util::Abortf("*** ERROR ***  NewPopulation returned error: %s\n", err);
  }
  return util::Error();
}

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
    if (Cfg->GracePeriodDays > 0 && Cfg->GracePeriodDays < days) {
      util::Printf("Database the difference of %d days is greater than the grace period of %d days.", days,
                   Cfg->GracePeriodDays);
      util::LogFatalf("Please update the database or increase the grace period in the config file.");
    }
  }
  if (cfgDay.After(storeDay) && !skip) {
    {
      std::lock_guard<std::mutex> lock(runMu_);
      Cfg->DtStop = last;
    }
    util::Printf("Simulation will continue but the DtStop will be adjusted to %s.\n", last.Format("2006-01-02"));
  }
}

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
  ++popVersion_;
}

// ---- Populations -------------------------------------------------------------

util::Error Simulator::CheckAndAddNewInvestor(const Investor& inv) {
  if (!Cfg->AllowDuplicateInvestors) {
    if (SqltDB == nullptr) return util::Errorf("error checking/inserting hash: %s", "no hash store");
    auto [seen, err] = sqlt::CheckAndInsertHash(*SqltDB, inv.ID, inv.Elite);
    if (err) return util::Errorf("error checking/inserting hash: %s", err);
    if (seen) {
      ++HashDuplicates;
      return util::Error::New("hash exists");
    }
  }
  Investors.push_back(inv);
  ++popVersion_;
  return util::Error();
}

util::Error Simulator::NewPopulation() {
  int gens;
  {
    std::lock_guard<std::mutex> lock(runMu_);
    gens = GensCompleted;
  }
  // The population's hash checks, one transaction.
  sqlt::Batch batch(Cfg != nullptr && !Cfg->AllowDuplicateInvestors ? SqltDB : nullptr);
  util::Error err = gens == 0 ? newPopulationGen0() : newPopulationLater();
  ++popVersion_;
  util::Error commit = batch.Commit();
  if (!err && commit) err = util::Errorf("error checking/inserting hash: %s", commit);
  return err;
}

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
        if (aerr.Message() == "hash exists") util::Logf("duplicate hash: %s\n", inv.ID);
        return aerr;
      }
      ++made;
    }
  }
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
      if (aerr.Message() == "hash exists") util::Logf("duplicate hash: %s\n", inv.ID);
      return aerr;
    }
  }
  (void)made;
  return util::Error();
}

util::Error Simulator::newPopulationLater() {
  const bool preserve = Cfg->PreserveElite;
  size_t eliteCount = 0;
  if (preserve && Cfg->EliteCount > 0) {
    eliteCount = std::min(static_cast<size_t>(Cfg->EliteCount), Investors.size());
  }
  for (size_t i = 0; i < eliteCount; ++i) Investors[i].Elite = true;

  auto [children, err] = factory.NewPopulation(Investors);
  if (err) util::Abortf("*** PANIC ERROR ***  NewPopulation returned error: %s\n", err);

  if (FitnessScores) dumpFitnessScores();

  std::vector<Investor> next = MergeElites(children, eliteCount);
  if (GenInfluencerDistribution) printNewPopStats(next);
  Investors = std::move(next);
  return util::Error();
}

std::vector<Investor> Simulator::MergeElites(std::vector<Investor>& children, size_t eliteCount) {
  if (!Cfg->PreserveElite) return std::move(children);
  eliteCount = std::min(eliteCount, Investors.size());
  int64_t want = Cfg->PopulationSize - static_cast<int64_t>(eliteCount);
  size_t nChildren = want > 0 ? std::min(static_cast<size_t>(want), children.size()) : 0;
  std::vector<Investor> next;
  next.reserve(nChildren + eliteCount);
  for (size_t i = 0; i < nChildren; ++i) next.push_back(std::move(children[i]));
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
    std::lock_guard<std::mutex> lock(runMu_);
    if (!StopTimeSet) return "Simulation has not completed";
    start = SimStart;
    stop = SimStop;
  }
  return util::ElapsedTime(start, stop);
}

RateLookup Simulator::RateOf(const util::Time& t) const {
  int64_t civil = t.CivilDay();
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
  auto [v, err] = C2ToC1(Cfg->InitFundsC2, Cfg->DtStart);
  if (err) return {0, err};
  return {Cfg->InitFundsC1 + v, util::Error()};
}

// ---- Report directory and archive --------------------------------------------

void Simulator::SetReportDirectory() {
  if (Cfg->ReportDirSet) return;
  if (SimStart.Year() < 1900) SimStart = util::Time::Now();
  Cfg->ReportTimestamp = SimStart.Local().Format("2006-01-02T15-04-05.05.000000000");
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
  if (auto cerr = util::FileCopy(configPath, dir)) return {dir, util::Errorf("error copying file: %s", cerr)};
  return {dir, util::Error()};
}

// ---- The day book ------------------------------------------------------------

size_t DayBook::KeyHash::operator()(const Key& k) const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(static_cast<uint32_t>(k.req0));
  mix(static_cast<uint32_t>(k.req1));
  mix(static_cast<uint32_t>(k.read0));
  mix(static_cast<uint32_t>(k.read1));
  mix(static_cast<uint32_t>(k.delta1));
  mix(static_cast<uint32_t>(k.delta2));
  mix(static_cast<uint8_t>(k.nreq) | (static_cast<uint64_t>(static_cast<uint8_t>(k.predictor)) << 8));
  return static_cast<size_t>(h);
}

void DayBook::Clear() {
  hot_.clear();
  stamp_ = 0;
  index_.clear();
  keys_.clear();
  days_.clear();
  dayAt_.clear();
  columnSets_.clear();
  slotColumns_.clear();
  probes_.clear();
  probeAt_.clear();
  probed_ = false;
  allCompact_ = false;
  prepared_ = false;
  lean_ = false;
  rateKnown_ = false;
}

void DayBook::ShareSlots(const DayBook& o) {
  Clear();
  index_ = o.index_;
  keys_ = o.keys_;
  columnSets_ = o.columnSets_;
  slotColumns_ = o.slotColumns_;
  minDelta_ = o.minDelta_;
  maxDelta_ = o.maxDelta_;
  stride_ = o.stride_;
  stamp_ = o.stamp_;
  allCompact_ = o.allCompact_;
  reserveSignals(keys_.size() * stride_);
  hot_.assign(o.hot_.size(), 0);
}

namespace {

// Makes buf hold at least n records, fresh and unwritten when it must grow.
template <class T, class Free>
void reserveUnwritten(std::unique_ptr<T[], Free>& buf, size_t& cap, size_t n) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "the records live in memory from malloc");
  if (n <= cap) return;
  buf.reset();
  cap = 0;
  // T is an aggregate of scalars: the memory holds its objects once written.
  auto* p = static_cast<T*>(std::malloc(n * sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  buf.reset(p);
  cap = n;
}

}  // namespace

void DayBook::reserveSignals(size_t n) { reserveUnwritten(signals_, signalsCap_, n); }

void DayBook::reserveMisses(size_t n) { reserveUnwritten(misses_, missesCap_, n); }

bool DayBook::Holds(const util::Time* days, size_t n) const {
  if (!prepared_ || days_.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (days_[i].civil != days[i].CivilDay()) return false;
  }
  return true;
}

size_t DayBook::Capacity() const {
  const size_t perDay = std::max<size_t>(keys_.size(), 1) * sizeof(Signal);
  return std::clamp<size_t>(kSignalBudget / perDay, 1, kMaxDays);
}

void DayBook::Assign(std::vector<Investor>& pop, const util::AppConfig* cfg, const newdata::Database* db) {
  Clear();
  static std::atomic<uint64_t> stamps{0};
  stamp_ = ++stamps;
  auto assign = [this, cfg, db](LSMInfluencer& inf) {
    // Only influencers of the indexed store with a known rule share signals;
    // the others are evaluated (and stopped on) where they vote.
    bool known = inf.Predictor >= newdata::SingleValGT && inf.Predictor <= newdata::C1C2RatioLT &&
                 inf.LocaleType != newdata::LocaleBloc;
    // The book evaluates with the simulator's configuration and store.
    if (!inf.cols.bound || !known || inf.cfg != cfg || inf.db != db) {
      inf.signalSlot = -1;
      return;
    }
    Key k = KeyOf(inf);
    auto [it, added] = index_.emplace(k, static_cast<int32_t>(keys_.size()));
    if (added) keys_.push_back(k);
    inf.signalSlot = it->second;
  };
  allCompact_ = true;
  for (Investor& inv : pop) {
    bool compact = inv.Influencers.size() <= static_cast<size_t>(Investor::kCompactVoters) &&
                   inv.PDDInfluencers.size() <= static_cast<size_t>(Investor::kCompactVoters);
    for (LSMInfluencer& inf : inv.Influencers) {
      assign(inf);
      compact = compact && inf.signalSlot >= 0 && static_cast<uint32_t>(inf.signalSlot) <= Investor::kMaxCompactSlot;
    }
    for (LSMInfluencer& inf : inv.PDDInfluencers) {
      assign(inf);
      compact = compact && inf.signalSlot >= 0 && static_cast<uint32_t>(inf.signalSlot) <= Investor::kMaxCompactSlot;
    }
    inv.bookStamp = 0;
    if (!compact) {
      allCompact_ = false;
      continue;
    }
    inv.nVoters = static_cast<uint8_t>(inv.Influencers.size());
    inv.nPddVoters = static_cast<uint8_t>(inv.PDDInfluencers.size());
    for (size_t i = 0; i < inv.Influencers.size(); ++i) {
      inv.voters[i] =
          static_cast<uint16_t>(static_cast<uint32_t>(inv.Influencers[i].signalSlot) << 1 | (inv.Influencers[i].BuySign ? 1 : 0));
    }
    for (size_t i = 0; i < inv.PDDInfluencers.size(); ++i) {
      inv.pddVoters[i] = static_cast<uint16_t>(static_cast<uint32_t>(inv.PDDInfluencers[i].signalSlot) << 1 |
                                               (inv.PDDInfluencers[i].BuySign ? 1 : 0));
    }
    inv.bookStamp = stamp_;
  }
  std::unordered_map<Key, int32_t, KeyHash> sets;
  slotColumns_.resize(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    Key c = keys_[i];
    c.delta1 = c.delta2 = 0;
    c.predictor = 0;
    auto [it, added] = sets.emplace(c, static_cast<int32_t>(columnSets_.size()));
    if (added) columnSets_.push_back(c);
    slotColumns_[i] = it->second;
    const int32_t lo = std::min(keys_[i].delta1, keys_[i].delta2), hi = std::max(keys_[i].delta1, keys_[i].delta2);
    minDelta_ = i == 0 ? lo : std::min(minDelta_, lo);
    maxDelta_ = i == 0 ? hi : std::max(maxDelta_, hi);
  }
  stride_ = Capacity();
  reserveSignals(keys_.size() * stride_);
  hot_.assign(keys_.size() * stride_ + kHotPad, 0);
  prepared_ = false;
}

void DayBook::Prepare(const util::Time& t3, const Factory& f) {
  if (!BeginDays(&t3, 1, f)) return;
  EvaluateSlots(0, keys_.size());
  EndDays();
}

bool DayBook::BeginDays(const util::Time* days, size_t n, const Factory& f, bool lean) {
  prepared_ = false;
  lean_ = lean;
  if (lean) reserveMisses(keys_.size() * stride_);
  probed_ = false;
  days_.clear();
  dayAt_.clear();
  csv_ = f.db != nullptr ? f.db->CSVDB.get() : nullptr;
  if (csv_ == nullptr || f.cfg == nullptr || n == 0 || n > stride_) return false;
  // Every slot comes from influencers bound to this store and configuration.
  factor_ = f.cfg->StdDevVariationFactor;
  firstCivil_ = days[0].CivilDay();
  rateKnown_ = f.RateIndexed();
  const newdata::DatabaseCSV& csv = *csv_;
  for (size_t i = 0; i < n; ++i) {
    DayInfo d;
    d.civil = days[i].CivilDay();
    if (d.civil < firstCivil_ || (i > 0 && d.civil <= days_.back().civil)) return false;
    if (rateKnown_) {
      int day = csv.DayIndexOfCivil(d.civil);
      if (day < 0) {
        d.rate.status = RateLookup::Status::NoDay;
      } else {
        d.rate.dayDate = csv.DayDate(day);
        const newdata::MetricInfo* cell = csv.Cell(day, f.RateColumn().col);
        if (cell == nullptr) {
          d.rate.status = RateLookup::Status::NoValue;
        } else {
          d.rate.status = RateLookup::Status::Ok;
          d.rate.rate = cell->Value;
          d.good = d.rate.rate > 0 && std::isfinite(d.rate.rate);
        }
      }
    }
    days_.push_back(std::move(d));
  }
  dayAt_.assign(static_cast<size_t>(days_.back().civil - firstCivil_ + 1), -1);
  for (size_t i = 0; i < days_.size(); ++i) dayAt_[static_cast<size_t>(days_[i].civil - firstCivil_)] = static_cast<int32_t>(i);
  probe();
  return true;
}

void DayBook::probe() {
  // A probe costs about what one slot's look-up of one day costs; far-apart
  // offsets widen the run of days to probe beyond what the slots would read.
  probed_ = false;
  if (keys_.empty()) return;
  const uint64_t span = static_cast<uint64_t>(days_.back().civil - firstCivil_) +
                        static_cast<uint64_t>(static_cast<int64_t>(maxDelta_) - minDelta_) + 1;
  if (span * columnSets_.size() > 2 * keys_.size() * days_.size()) return;
  probeSpan_ = static_cast<size_t>(span);
  probeBase_ = firstCivil_ + minDelta_;
  probes_.resize(probeSpan_ * columnSets_.size());
  for (size_t c = 0; c < columnSets_.size(); ++c) {
    RecipeProbe* out = &probes_[c * probeSpan_];
    for (size_t j = 0; j < probeSpan_; ++j) out[j] = ProbeRecipe(*csv_, columnSets_[c], probeBase_ + static_cast<int64_t>(j));
  }
  probeAt_.resize(days_.size());
  for (size_t d = 0; d < days_.size(); ++d) probeAt_[d] = days_[d].civil - probeBase_;
  probed_ = true;
}

void DayBook::EvaluateSlots(size_t lo, size_t hi) {
  hi = std::min(hi, keys_.size());
  const size_t n = days_.size();
  for (size_t i = lo; i < hi; ++i) {
    uint8_t* hot = &hot_[i * stride_];
    if (lean_) {
      SignalMisses* out = &misses_[i * stride_];
      if (probed_) {
        SignalsOfProbes(keys_[i], factor_, &probes_[static_cast<size_t>(slotColumns_[i]) * probeSpan_],
                        probeAt_.data(), n, out, hot);
        continue;
      }
      for (size_t d = 0; d < n; ++d) {
        const Signal s = EvaluateRecipe(*csv_, keys_[i], factor_, days_[d].civil);
        out[d] = {s.day1, s.day2, s.missMask};
        hot[d] = CompactSignal(s);
      }
      continue;
    }
    Signal* out = &signals_[i * stride_];
    if (probed_) {
      SignalsOfProbes(keys_[i], factor_, &probes_[static_cast<size_t>(slotColumns_[i]) * probeSpan_], probeAt_.data(),
                      n, out, hot);
      continue;
    }
    for (size_t d = 0; d < n; ++d) {
      out[d] = EvaluateRecipe(*csv_, keys_[i], factor_, days_[d].civil);
      hot[d] = CompactSignal(out[d]);
    }
  }
}

bool Simulator::assignBook() {
  if (db == nullptr || db->Datatype != "CSV" || db->CSVDB == nullptr) return false;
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
  if (nextBook_.Stamp() != book_.Stamp()) nextBook_.ShareSlots(book_);
  return nextBook_;
}

bool Simulator::takePreparedDays(const util::Time* days, size_t n) {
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
  if (!book_.BeginDays(days, n, factory, lean)) return false;
  // Below a few blocks of slot-days the threads would cost more than they save.
  constexpr size_t kBlockWork = 64;
  const size_t slots = book_.Slots();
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
  book_.EndDays();
  return true;
}

}  // namespace newcore
