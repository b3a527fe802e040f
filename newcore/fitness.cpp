// Fitness: the value path during the days, and the two scoring phases at the
// end of every generation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "newcore/investor.h"
#include "newcore/simulator.h"
#include "newcore/worker_pool.h"
#include "util/config.h"
#include "util/format.h"
#include "util/log.h"
#include "util/returns.h"

namespace newcore {

namespace {

bool active(const util::FitnessPart& p) { return p.Enabled && p.Weight > 0; }

}  // namespace

double DaysBetween(const util::Time& a, const util::Time& b) {
  // Hours as a real, divided by 24. Whole seconds that cannot saturate give
  // Sub's value without the call.
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / util::Second;
  const int64_t ds = b.AbsSeconds() - a.AbsSeconds();
  if (a.Nanosecond() == 0 && b.Nanosecond() == 0 && ds <= kMaxSeconds && ds >= -kMaxSeconds) {
    return (static_cast<double>(ds * util::Second) / static_cast<double>(util::Hour)) / 24.0;
  }
  return (static_cast<double>(b.Sub(a)) / static_cast<double>(util::Hour)) / 24.0;
}

double fitnessBonus(double r) {
  if (r <= -0.1) return 0.75;
  if (r >= 0.1 && r < 0.15) return 5 * r + 1;
  if (r >= 0.15 && r < 0.2) return 6 * r + 2;
  if (r >= 0.2 && r < 0.25) return 7 * r + 3;
  if (r >= 0.25) return 8 * r + 4;
  return 1;
}

void Investor::UpdateVolatility(const util::Time& t3) { UpdateVolatility(t3, sim != nullptr ? sim->VolatilityIdx : 0); }

void Investor::updateVolatility(const WalkDay& day) {
  double rate = 0;
  if (!cfg->Consistency.Enabled || cfg->Consistency.Weight == 0 || DtLastVSSeg.IsZero() || day.bookDay < 0 ||
      !sim->Book().GoodRateAt(day.bookDay, &rate)) {
    UpdateVolatility(day.t3, day.volatilityIdx);
    return;
  }
  // UpdateVolatility's step with the portfolio value of the book's rate.
  const double days = DaysBetween(DtLastVSSeg, day.t3);
  const double pv = BalanceC2 == 0 ? BalanceC1 : BalanceC1 + BalanceC2 / rate;
  const double step = pv * pv + days * days;
  VSTotalLenSq += step;
  VSSegLenSq += step;
  if (cfg->VolatilitySegmentPeriod == day.volatilityIdx + 1) {
    ++VolatilitySegmentCount;
    VolatilitySegmentLast = VSSegLenSq;
    VSSegLenSq = 0;
  }
}

void Investor::UpdateVolatility(const util::Time& t3, int volatilityIdx) {
  if (!cfg->Consistency.Enabled || cfg->Consistency.Weight == 0) return;
  if (DtLastVSSeg.IsZero()) {
    DtLastVSSeg = t3;
    VSTotalLenSq = 0;
    VSSegLenSq = 0;
  } else {
    double days = DaysBetween(DtLastVSSeg, t3);
    auto [pv, err] = TryPortfolioValue(t3);
    if (err) {
      // No rate for the day: the step of this day is left out.
      if (!rateMissingToday_) {
        reportMissingRate(t3);
        rateMissingToday_ = true;
      }
      return;
    }
    double step = pv * pv + days * days;
    VSTotalLenSq += step;
    VSSegLenSq += step;
  }
  if (sim != nullptr && cfg->VolatilitySegmentPeriod == volatilityIdx + 1) {
    ++VolatilitySegmentCount;
    VolatilitySegmentLast = VSSegLenSq;
    VSSegLenSq = 0;
  }
}

void Investor::CalculateFitnessScorePhase1() {
  if (active(cfg->Correctness)) {
    int64_t total = 0, correct = 0;
    // The records are read once, long after they were written: fetch a few
    // ahead, so that the misses overlap.
    constexpr size_t kAhead = 8;
    const size_t count = Investments.size();
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) __builtin_prefetch(&Investments[i + kAhead]);
      const Investment& inv = Investments[i];
      if (!inv.Completed) continue;
      const InvestmentList::ChunkCounts n = Investments.CountChunks(inv);
      total += n.total;
      correct += n.profitable;
    }
    Correctness = (total > 0 && correct > 0) ? static_cast<double>(correct) / static_cast<double>(total) : 0;
  }
  if (active(cfg->Profitability)) Profitability = PortfolioValueC1 - InitialPV;
  if (active(cfg->Consistency)) {
    double d = DaysBetween(cfg->DtStart, cfg->DtStop);
    ZeroVLenSq = Profitability * Profitability + d * d;
    // A value path of length 0 (one recorded day) says nothing about
    // consistency: it scores 0 rather than infinity.
    Consistency = VSTotalLenSq != 0 ? ZeroVLenSq / VSTotalLenSq : 0;
  }
}

void Investor::CalculateFitnessScorePhase2() {
  double score = 0;
  if (active(cfg->Profitability)) {
    if (sim->MaxProfitability != 0) ProfitabilityN = Profitability / sim->MaxProfitability;
    if (cfg->InvestorBonusPlan) {
      auto [s, serr] = sim->GetInitialPortfolioValue();
      if (serr) {
        util::Printf("Error getting initial portfolio value: %s\n", serr.Message());
        s = 0;
      }
      double e = PortfolioValue(cfg->DtStop);
      auto [r, rerr] = util::AnnualizedReturn(cfg->DtStart, cfg->DtStop, s, e);
      if (rerr) {
        util::Printf("Error calculating annualized return: %s\n", rerr.Message());
      } else {
        ProfitabilityN = ProfitabilityN * fitnessBonus(r);
      }
    }
    score = ProfitabilityN * cfg->Profitability.Weight;
  }
  if (active(cfg->Correctness)) {
    if (sim->MaxCorrectness != 0) CorrectnessN = Correctness / sim->MaxCorrectness;
    score += CorrectnessN * cfg->Correctness.Weight;
  }
  if (active(cfg->Consistency)) {
    if (sim->MaxConsistency != 0) ConsistencyN = Consistency / sim->MaxConsistency;
    score += ConsistencyN * cfg->Consistency.Weight;
  }
  Fitness = score;
  FitnessCalculated = true;
}

util::Error Simulator::SetAllPortfolioValues(const util::Time& t) {
  newdata::FieldSelector f = factory.PrefixMetricC1C2("EXClose");
  std::string key = f.FQMetric();
  auto [rec, err] = db->Select(t, {f});
  if (err) util::LogFatalf("Error getting exchange close rate");
  // A record without the rate is no more use than no record.
  const newdata::MetricInfo* cell = nullptr;
  if (rec) {
    auto it = rec->Fields.find(key);
    if (it != rec->Fields.end()) cell = &it->second;
  }
  if (cell == nullptr) {
    return util::Errorf("th ExchangeRate record not found for t = %s and ss.Field[0] = %s", t.Format("2006-01-02"),
                        key);
  }
  double rate = cell->Value;
  if (!(rate >= 0.0001) || std::isinf(rate)) util::Abortf("exch = %12.6f\n", rate);
  for (Investor& inv : Investors) {
    if (inv.BalanceC2 == 0) continue;
    inv.PortfolioValueC1 = inv.BalanceC1 + inv.BalanceC2 / rate;
    inv.DtPortfolioValue = t;
  }
  return util::Error();
}

void Simulator::CalculateFitnessScoresPhase1(WorkerPool* pool, int active) {
  // With no rate on the last day the values of the day before stand, and the
  // scores are made from them.
  (void)SetAllPortfolioValues(Cfg->DtStop);
  if (pool == nullptr || active < 2) {
    for (Investor& inv : Investors) inv.CalculateFitnessScorePhase1();
    return;
  }
  auto score = [this](int i) { Investors[static_cast<size_t>(i)].CalculateFitnessScorePhase1(); };
  pool->ForEach(static_cast<int>(Investors.size()), active, score);
}

void Simulator::CalculateFitnessScoresPhase2() {
  const double ninf = -std::numeric_limits<double>::infinity();
  MaxProfitability = ninf;
  MaxCorrectness = ninf;
  MaxConsistency = ninf;
  for (const Investor& inv : Investors) {
    if (inv.Profitability > MaxProfitability) MaxProfitability = inv.Profitability;
    if (inv.Correctness > MaxCorrectness) MaxCorrectness = inv.Correctness;
    if (inv.Consistency > MaxConsistency) MaxConsistency = inv.Consistency;
  }
  FitnessSum = 0;
  for (Investor& inv : Investors) {
    inv.CalculateFitnessScorePhase2();
    FitnessSum += inv.Fitness;
  }
}

bool FitnessGreater(double a, double b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return !an && bn;  // a number goes before NaN; NaNs are equal
  return a > b;
}

void SortByFitness(std::vector<Investor>& pop) {
  // The order of a stable sort of the investors, found on their places and
  // then made by moving each investor once (an investor is large to move).
  std::vector<uint32_t> order(pop.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&pop](uint32_t a, uint32_t b) { return FitnessGreater(pop[a].Fitness, pop[b].Fitness); });
  // Place i takes the investor at order[i], cycle by cycle.
  std::vector<bool> placed(pop.size(), false);
  for (size_t start = 0; start < pop.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    Investor held = std::move(pop[start]);
    size_t at = start;
    while (order[at] != start) {
      pop[at] = std::move(pop[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    pop[at] = std::move(held);
    placed[at] = true;
  }
}

}  // namespace newcore
