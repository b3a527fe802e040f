// The fixture of the report tests: a simulator set up over the engine's small
// fixture store (tests/fixtures/engine) whose reports go to a scratch directory,
// hand-built investors, and helpers to read a report back and split it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "newcore/engine_fixture.h"
#include "newcore/shuffle.h"
#include "newcore/simulator.h"
#include "newdata/csvdb_testutil.h"
#include "util/config.h"
#include "util/random.h"

namespace reportstest {

using enginetest::Day;

// A simulator over the fixture store; its generation 0 is replaced by the
// tests' own investors. Not movable (the simulator points at the store).
class Rig {
 public:
  explicit Rig(const std::function<void(util::AppConfig&)>& adjust = nullptr) {
    util::AppConfig c = enginetest::FixtureConfig();
    c.SimulationName = "report test";
    c.ConfigFilename = "config.json5";
    c.TopInvestorCount = 2;
    if (adjust) adjust(c);
    env = enginetest::OpenFixture(&c);
    if (env == nullptr) return;
    env->cfg.ReportDirectory = dir.path();
    env->cfg.ReportDirSet = true;
    util::Init(5);
    newcore::SeedShuffleGenerator(5);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sim.Init(env->cfg, *env->db, nullptr, false, false, false).ok());
    testing::internal::GetCapturedStdout();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  util::AppConfig& cfg() { return env->cfg; }

  // An investor without influencers, named first (which makes its DNA and
  // identifier its own), with the given portfolio value in C1.
  newcore::Investor Make(const std::string& first, double pv) {
    newcore::Investor inv;
    inv.cfg = &env->cfg;
    inv.factory = &sim.factory;
    inv.sim = &sim;
    inv.C1 = "USD";
    inv.C2 = "EUR";
    inv.FirstName = first;
    inv.BalanceC1 = pv;
    inv.PortfolioValueC1 = pv;
    inv.DtPortfolioValue = Day(2020, 1, 20);
    inv.Wprf = inv.Wcor = inv.Wcon = 0.25;
    return inv;
  }

  std::string Read(const std::string& base) const {
    std::ifstream in(env->cfg.GenerateFName(base), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& base) const { return std::ifstream(env->cfg.GenerateFName(base)).good(); }

  csvdbtest::TempDir dir;
  std::unique_ptr<enginetest::Env> env;
  newcore::Simulator sim;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The cells of a line that holds no quoted commas.
inline size_t Cells(const std::string& line) {
  size_t n = 1;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && quoted) {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      ++n;
    }
  }
  return n;
}

// The lines from the first one equal to `from` on (all when absent: empty).
inline std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& from) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == from) return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.end());
  }
  return {};
}

}  // namespace reportstest
