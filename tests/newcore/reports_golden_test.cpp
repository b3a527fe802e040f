// Whole reports of a short deterministic run compared with files checked by
// hand (tests/fixtures/reports): four configured investors over the engine's
// fixture store, 1 to 20 January 2020, with the run date, the program version,
// the processor count, the elapsed time and the fixture path masked.
//
// VIREO_UPDATE_GOLDEN=1 rewrites the files from the run instead (check them by
// hand before committing them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "newcore/engine_fixture.h"
#include "newcore/finrep.h"
#include "newcore/shuffle.h"
#include "newcore/simulator.h"
#include "newdata/csvdb_testutil.h"
#include "util/random.h"

namespace {

using enginetest::Day;

const std::string kGoldenDir = std::string(VIREO_FIXTURES_DIR) + "/reports";

std::string infl(const char* metric, int d1, int d2, bool buy) {
  return std::string("{LSMInfluencer,BuySign=") + (buy ? "true" : "false") + ",Delta1=" + std::to_string(d1) +
         ",Delta2=" + std::to_string(d2) + ",Metric=" + metric + "}";
}

std::string dna(const char* first, const std::string& influencers, const char* strategy) {
  return std::string("{Investor;BirthCertificate={DtStart=2020-01-01|DtStop=2020-01-20|Wcon=0.3333|Wcor=0.3333|"
                     "Wprf=0.3334};Options={ID=,FirstName=") +
         first + "};C1=USD;C2=EUR;Influencers=[" + influencers + "];Strategy=" + strategy + "}";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines whose values change from run to run, with those values replaced.
std::string mask(const std::string& text) {
  static const char* const kVolatile[] = {"\"Run Date: ", "\"Program Version:  ", "\"Available processor cores: ",
                                          "\"Elapsed Run Time: "};
  const std::string fixtures = VIREO_FIXTURES_DIR;
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    for (const char* v : kVolatile) {
      if (line.rfind(v, 0) == 0) line = std::string(v) + "*\"";
    }
    for (size_t p = line.find(fixtures); p != std::string::npos; p = line.find(fixtures)) {
      line.replace(p, fixtures.size(), "<fixtures>");
    }
    out += line + "\n";
  }
  return out;
}

class GoldenRun {
 public:
  explicit GoldenRun(int64_t generations) {
    util::AppConfig c = enginetest::FixtureConfig();
    c.SimulationName = "golden";
    c.ConfigFilename = "config.json5";
    c.Gen0Elites = true;
    c.TopInvestors = {
        {"Alpha", dna("Alpha", infl("Tone", -3, -1, true), "DistributedDecision")},
        {"Bravo", dna("Bravo", infl("Mood", -2, -1, false) + "|" + infl("CPI", -2, 0, true), "MajorityRules")},
        {"Charlie", dna("Charlie", infl("GDP", -4, -1, true), "DistributedDecision")},
        {"Delta", dna("Delta", infl("Sparse", -2, -1, true) + "|" + infl("Tone", -2, 0, false), "MajorityRules")},
    };
    c.PopulationSize = 4;
    c.TopInvestorCount = 3;
    c.Generations = generations;
    c.WorkerPoolSize = 2;
    c.EnforceStopDate = true;
    c.ArchiveBaseDir = dir.path();
    env = enginetest::OpenFixture(&c);
    if (env == nullptr) return;
    util::Init(3);
    newcore::SeedShuffleGenerator(3);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    sim.FitnessScores = true;
    EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, true, false).ok());
    if (sim.Investors.size() == 4) sim.Run();
    std::fflush(stdout);
    console = testing::internal::GetCapturedStdout();
  }

  // Compares the masked report with its golden file (or rewrites the file).
  void Check(const std::string& base) {
    std::string got = mask(readFile(env->cfg.GenerateFName(base)));
    const std::string golden = kGoldenDir + "/" + base + ".csv";
    if (std::getenv("VIREO_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(golden, std::ios::binary) << got;
      return;
    }
    EXPECT_EQ(got, readFile(golden)) << base;
  }

  csvdbtest::TempDir dir;
  std::unique_ptr<enginetest::Env> env;
  newcore::Simulator sim;
  std::string console;
};

TEST(ReportsGolden, OneGeneration) {
  GoldenRun run(1);
  ASSERT_NE(run.env, nullptr);
  ASSERT_EQ(run.sim.Investors.size(), 4u) << run.console;
  ASSERT_EQ(run.sim.GensCompleted, 1);
  ASSERT_FALSE(run.sim.SimStats());
  ASSERT_FALSE(run.sim.FinRpt->GenerateFinRep(run.sim));
  run.Check("simstats");
  run.Check("finrep");
  run.Check("invrep");
  // One generation never breeds: no fitness scores.
  EXPECT_FALSE(std::ifstream(run.env->cfg.GenerateFName("fitnessScores")).good());
}

TEST(ReportsGolden, FitnessScoresOfTheGenerationBredFrom) {
  GoldenRun run(2);
  ASSERT_NE(run.env, nullptr);
  ASSERT_EQ(run.sim.GensCompleted, 2) << run.console;
  run.Check("fitnessScores");
}

}  // namespace
