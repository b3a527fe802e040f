/*
 * Builds the engine tests' fixture configuration and opens the CSV store over it. OpenFixture
 * fills the configuration before creating the store from it. It then names the CSV file, opens the
 * store and initialises it, in that order. A failing step records a test failure and returns null.
 */
#include <gtest/gtest.h>

#include "newcore/engine_fixture.h"
#include "newdata/database_csv.h"

namespace enginetest {

std::string FixtureDir() { return std::string(VIREO_FIXTURES_DIR) + "/engine"; }

util::AppConfig FixtureConfig() {
  util::AppConfig c;
  c.C1 = "USD";
  c.C2 = "EUR";
  c.DtStart = Day(2020, 1, 1);
  c.DtStop = Day(2020, 1, 20);
  c.HoldWindowStatsLookBack = 3;
  c.InitFundsC1 = 1000;
  c.InitFundsC2 = 0;
  // Both pairs of start-fund fields get the same values, so code reading either one sees 1000 USD
  // and 0 EUR.
  c.C1InitFunds = 1000;
  c.C2InitFunds = 0;
  c.StdBuyAmount = 100;
  c.StdSellAmount = 100;
  c.StdDevVariationFactor = 0.1;
  c.GracePeriodDays = 5;
  c.MinInfluencers = 1;
  c.MaxInfluencers = 3;
  c.PopulationSize = 4;
  c.LoopCount = 1;
  c.Generations = 1;
  c.MutationRate = 10;
  c.DBSource = "CSV";
  c.TradingDaysMask = 127;
  c.VolatilitySegmentPeriod = 5;
  // Unequal weights, so that a part scored with another part's weight shows.
  c.Profitability = {true, 0.5, false};
  c.Correctness = {true, 0.3, false};
  c.Consistency = {true, 0.2, false};
  c.AllowDuplicateInvestors = true;
  return c;
}

std::unique_ptr<Env> OpenFixture(const util::AppConfig* cfg, const std::string& sub) {
  auto env = std::make_unique<Env>();
  env->cfg = cfg ? *cfg : FixtureConfig();
  auto [db, err] = newdata::NewDatabase("CSV", env->cfg, env->ext);
  EXPECT_FALSE(err) << err.Message();
  if (err) return nullptr;
  env->db = std::move(db);
  // With sub "badrates" the path is FixtureDir()/badrates/vireodb.csv; with an empty sub it is
  // FixtureDir()/vireodb.csv.
  env->db->SetCSVFilename(FixtureDir() + (sub.empty() ? "" : "/" + sub) + "/vireodb.csv");
  if (auto e = env->db->Open()) {
    ADD_FAILURE() << e.Message();
    return nullptr;
  }
  if (auto e = env->db->Init()) {
    ADD_FAILURE() << e.Message();
    return nullptr;
  }
  return env;
}

}  // namespace enginetest
