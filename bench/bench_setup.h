// The fixed run that the benchmarks measure over the bundled sample database
// (data/vireodb.csv): USD against EUR, weekdays, a 5% elite, and the store and
// hash file it runs on. A failure to set up ends the benchmark with status 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "newcore/shuffle.h"
#include "newcore/simulator.h"
#include "newdata/database.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/format.h"
#include "util/log.h"
#include "util/random.h"

namespace bench {

inline void SampleRunConfig(util::AppConfig& c, const char* name, int64_t pop, int64_t gens, int y0, int y1) {
  c.SimulationName = name;
  c.C1 = "USD";
  c.C2 = "EUR";
  c.DtStart = util::Time::Date(y0, 1, 1);
  c.DtStop = util::Time::Date(y1, 12, 31);
  c.EnforceStopDate = true;
  c.HoldWindowStatsLookBack = 20;
  c.InitFundsC1 = 1000;
  c.InitFundsC2 = 0;
  c.StdBuyAmount = 100;
  c.StdSellAmount = 100;
  c.TxnFeeFactor = 0.0002;
  c.StdDevVariationFactor = 1;
  c.StopLoss = 0.5;
  c.GracePeriodDays = -1;
  c.MinInfluencers = 3;
  c.MaxInfluencers = 10;
  c.PopulationSize = pop;
  c.LoopCount = 1;
  c.Generations = gens;
  c.MutationRate = 10;
  c.DBSource = "CSV";
  c.TradingDaysMask = 0b0111110;
  c.VolatilitySegmentPeriod = 20;
  c.Profitability = {true, 0.5, false};
  c.Correctness = {true, 0.25, false};
  c.Consistency = {true, 0.25, false};
  c.TopInvestorCount = 10;
  c.PreserveElite = true;
  c.PreserveElitePct = 5;
}

// The sample CSV store, opened and loaded.
inline std::unique_ptr<newdata::Database> OpenSampleStore(const util::AppConfig& c, const util::ExternalResources& ext) {
  auto [db, err] = newdata::NewDatabase("CSV", c, ext);
  if (err) {
    util::Fprintf(stderr, "store: %s\n", err);
    util::ExitNow(1);
  }
  db->SetCSVFilename(std::string(VIREO_SOURCE_DIR) + "/data/vireodb.csv");
  if (auto e = db->Open()) {
    util::Fprintf(stderr, "open: %s\n", e);
    util::ExitNow(1);
  }
  if (auto e = db->Init()) {
    util::Fprintf(stderr, "init: %s\n", e);
    util::ExitNow(1);
  }
  return std::move(db);
}

inline void OpenHashStore(sqlt::DB& hash, const std::string& path) {
  if (auto e = hash.Open(path)) {
    util::Fprintf(stderr, "hash store: %s\n", e);
    util::ExitNow(1);
  }
  (void)sqlt::CreateSchema(hash);
}

// A simulator over db and hash, set up for c with both random sources seeded
// alike every time, so that runs of one benchmark do the same work.
inline std::unique_ptr<newcore::Simulator> SeededSimulator(util::AppConfig& c, newdata::Database& db, sqlt::DB& hash) {
  util::Init(42);
  newcore::SeedShuffleGenerator(42);
  auto sim = std::make_unique<newcore::Simulator>();
  sim->SqltDB = &hash;
  (void)sim->Init(c, db, nullptr, false, false, false);  // ends the process itself on a failure
  return sim;
}

}  // namespace bench
