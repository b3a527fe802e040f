// A run started with a fixed seed repeats itself: two runs with one seed, each
// in a fresh directory, write the same reports and console text apart from the
// cells that hold the time of the run; two seeds make two different runs.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "simulator/sim_dir.h"

namespace {

using simtest::SimDir;

// Everything a run writes, with the cells that tell when it ran or how long it
// took blanked out.
std::map<std::string, std::string> runOutputs(const std::string& seed, int workers) {
  SimDir d;
  d.WriteConfig({{"WorkerPoolSize", std::to_string(workers)}});
  testsupport::Outcome r = d.Run({"-r", seed, "-inv", "-fit"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  static const std::vector<std::pair<std::regex, std::string>> masks = {
      {std::regex("Run Date: [^\"\n]*"), "Run Date: <masked>"},
      {std::regex("Elapsed Run Time: [^\"\n]*"), "Elapsed Run Time: <masked>"},
      {std::regex("Current Time: +[^\n]*"), "Current Time: <masked>"},
      {std::regex("Elapsed time: [^\n]*"), "Elapsed time: <masked>"},
      // The log prefix of every line on standard error.
      {std::regex("(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "), "$1<time> "},
  };
  std::map<std::string, std::string> out{{"stdout", r.out}, {"stderr", r.err}};
  for (const char* report : {"simstats.csv", "finrep.csv", "invrep.csv", "fitnessScores.csv"}) {
    out[report] = d.Read(report);
    EXPECT_FALSE(out[report].empty()) << report;
  }
  for (auto& [name, text] : out) {
    for (const auto& [re, repl] : masks) text = std::regex_replace(text, re, repl);
  }
  return out;
}

TEST(SeededRun, RepeatsAtOneWorkerAndAtSeveral) {
  // Reference numbers are drawn by the workers in the order they reach their
  // purchases, but no report or console line shows them: the outputs stay the
  // same at several workers too.
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    auto first = runOutputs("42", workers);
    auto second = runOutputs("42", workers);
    for (const auto& [name, text] : first) EXPECT_EQ(text, second[name]) << name;
  }
}

TEST(SeededRun, TwoSeedsMakeTwoRuns) {
  auto a = runOutputs("42", 1);
  auto b = runOutputs("43", 1);
  // The statistics name the investors found best: their DNA differs.
  EXPECT_NE(a["simstats.csv"], b["simstats.csv"]);
  EXPECT_NE(a["fitnessScores.csv"], b["fitnessScores.csv"]);
}

}  // namespace
