// The days on which a run values every portfolio: the end of each generation
// and the stop date. The run cannot go on without a rate there, so Init checks
// them before any investor is made.
#include <cmath>

#include "newcore/run_loop.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/format.h"
#include "util/log.h"

namespace newcore {

std::vector<util::Time> GenerationEndDays(const util::AppConfig& cfg) {
  std::vector<util::Time> days;
  const bool lifetime = !cfg.GenDurSpec.empty() && cfg.GenDur.has_value();
  if (!lifetime) {
    days.push_back(cfg.DtStop);
    return days;
  }
  const util::GenerationDuration& d = *cfg.GenDur;
  const int genDays = getGenerationDays(d);
  // The run itself refuses such a lifetime.
  if (genDays <= 0) return days;
  double totalDays = static_cast<double>(cfg.DtStop.Sub(cfg.DtStart) / util::Hour) / 24;
  int64_t gens = GenerationsFor(totalDays, genDays);
  util::Time start = cfg.DtStart;
  for (int64_t g = 0; g < gens; ++g) {
    util::Time end = CalendarMove(start, d.Years, d.Months, 7 * d.Weeks + d.Days);
    if (end.After(cfg.DtStop)) end = cfg.DtStop;
    days.push_back(end);
    start = end;
  }
  if (days.empty() || !days.back().Equal(cfg.DtStop)) days.push_back(cfg.DtStop);
  return days;
}

void Simulator::checkEndDayRates() {
  const std::string rate = factory.PrefixMetricC1C2("EXClose").FQMetric();
  for (const util::Time& day : GenerationEndDays(*Cfg)) {
    RateLookup r = factory.Rate(day);
    if (r.status == RateLookup::Status::Failed) {
      util::LogFatalf("Could not read the exchange rate %s of %s: %v", rate, day.Format("2006-01-02"), r.err);
    }
    // The valuation's own floor (SetAllPortfolioValues).
    bool usable = r.status == RateLookup::Status::Ok && r.rate >= 0.0001 && std::isfinite(r.rate);
    if (!usable) {
      util::LogFatalf(
          "The database has no usable exchange rate %s on %s, where a generation ends and every portfolio is "
          "valued. Fill the gaps in the data (gapfill), or choose other dates.",
          rate, day.Format("2006-01-02"));
    }
  }
}

}  // namespace newcore
