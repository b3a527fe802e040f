// The fixture of the breeding, mutation and run-loop tests: a synthetic CSV
// database written into a scratch directory (every calendar day of a range,
// USD/EUR rates near 1.1 and seven more metrics on seeded random walks), a
// configuration over it, a per-run hash store and a simulator set up with Init.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "newcore/factory.h"
#include "newcore/shuffle.h"
#include "newcore/simulator.h"
#include "newdata/csvdb_testutil.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/format.h"
#include "util/random.h"

namespace evolvetest {

inline util::Time Day(int y, int m, int d) { return util::Time::Date(y, m, d); }

// The catalogue: six single-value metrics and one C1/C2 ratio metric.
inline const std::vector<std::string> kMetrics = {"USDGBPEXClose", "USDJPYEXClose", "EURGBPEXClose", "USDCHFEXClose",
                                                  "EURJPYEXClose", "GBPJPYEXClose", "GBPEXClose"};

inline std::string CatalogueCSV() {
  std::string out =
      "MID,Name,Metric,BlocType,LocaleType,Predictor,Subclass,MinDelta1,MaxDelta1,MinDelta2,MaxDelta2,FitnessW1,"
      "FitnessW2\n";
  int mid = 1;
  for (const std::string& m : kMetrics) {
    bool ratio = m == "GBPEXClose";
    out += util::Sprintf("%d,%s,%s,0,%s,%s,LSMInfluencer,-10,-4,-3,-1,0.5,0.5\n", mid++, m, m,
                         ratio ? "LocaleC1C2" : "LocaleNone", ratio ? "C1C2RatioGT" : "SingleValGT");
  }
  return out;
}

// Every calendar day from `from` to `to`: the rate USDEUREXClose and the
// columns the catalogue reads, each a seeded random walk.
inline std::string DailyCSV(util::Time from, util::Time to, uint64_t seed = 7) {
  std::vector<std::string> cols = {"USDEUREXClose", "USDGBPEXClose", "USDJPYEXClose", "EURGBPEXClose",
                                   "USDCHFEXClose", "EURJPYEXClose", "GBPJPYEXClose"};
  std::vector<double> v = {0.9, 0.8, 110, 0.85, 0.95, 125, 140};
  std::string out = "Date";
  for (const auto& c : cols) out += "," + c;
  out += "\n";
  uint64_t s = seed;
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
  };
  for (util::Time t = from; !t.After(to); t = t.AddDate(0, 0, 1)) {
    out += t.Format("1/2/2006");
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] *= 1 + (next() - 0.5) * 0.02;
      out += util::Sprintf(",%.6f", v[i]);
    }
    out += "\n";
  }
  return out;
}

// A configuration for runs over the synthetic store.
inline void BaseConfig(util::AppConfig& c) {
  c.C1 = "USD";
  c.C2 = "EUR";
  c.DtStart = Day(2024, 1, 1);
  c.DtStop = Day(2024, 3, 31);
  c.HoldWindowStatsLookBack = 10;
  c.InitFundsC1 = 1000;
  c.InitFundsC2 = 0;
  c.StdBuyAmount = 100;
  c.StdSellAmount = 100;
  c.StdDevVariationFactor = 0.5;
  c.StopLoss = 0.5;
  c.GracePeriodDays = -1;
  c.MinInfluencers = 1;
  c.MaxInfluencers = 4;
  c.PopulationSize = 8;
  c.LoopCount = 1;
  c.Generations = 1;
  c.MutationRate = 20;
  c.DBSource = "CSV";
  c.TradingDaysMask = 127;
  c.VolatilitySegmentPeriod = 5;
  c.Profitability = {true, 0.5, false};
  c.Correctness = {true, 0.25, false};
  c.Consistency = {true, 0.25, false};
  c.AllowDuplicateInvestors = false;
  c.TopInvestorCount = 3;
  c.WorkerPoolSize = 2;
}

// A store over the synthetic files, a hash store, and a simulator. Not
// movable: the store and the simulator point at the configuration.
class World {
 public:
  csvdbtest::Store store{"USD", "EUR", 10};
  util::AppConfig& cfg = store.cfg;
  sqlt::DB hash;
  std::unique_ptr<newcore::Simulator> sim;

  explicit World(util::Time from = Day(2023, 10, 1), util::Time to = Day(2024, 12, 31)) {
    BaseConfig(cfg);
    store.WriteAll(DailyCSV(from, to), CatalogueCSV());
    if (auto err = store.Load()) ADD_FAILURE() << err.Message();
    if (auto err = hash.Open(store.dir.File("hashes.db"))) ADD_FAILURE() << err.Message();
    if (auto err = sqlt::CreateSchema(hash)) ADD_FAILURE() << err.Message();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  newdata::Database& db() { return *store.db; }

  // Seeds both generators and sets the simulator up with Init (generation 0).
  newcore::Simulator& Init(int64_t seed = 11) {
    util::Init(seed);
    newcore::SeedShuffleGenerator(static_cast<uint64_t>(seed));
    sim = std::make_unique<newcore::Simulator>();
    sim->SqltDB = &hash;
    EXPECT_TRUE(sim->Init(cfg, db(), nullptr, false, false, false).ok());
    return *sim;
  }
};

// Runs f with standard output and standard error captured.
struct Captured {
  std::string out, err;
};
template <class F>
Captured Capture(F&& f) {
  std::fflush(stdout);
  std::fflush(stderr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::fflush(stdout);
  std::fflush(stderr);
  Captured c;
  c.err = testing::internal::GetCapturedStderr();
  c.out = testing::internal::GetCapturedStdout();
  return c;
}

}  // namespace evolvetest
