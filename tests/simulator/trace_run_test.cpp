// The decision trace of a run of the simulator program: two investors given by
// DNA over two weeks of the fixture database, one with buys, partial sales and
// hold days, one that buys every day. Their trace files and the console's trace
// lines must match the files in tests/fixtures/trace (checked by hand); at two
// workers the lines of the two investors interleave, each line whole.
//
// VIREO_UPDATE_GOLDEN=1 rewrites the files from the one-worker run instead
// (check them by hand before committing them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/sim_dir.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

using simtest::SimDir;

const fs::path kGolden = fs::path(VIREO_FIXTURES_DIR) / "trace";

// Sells when USD/JPY rose over the look-back, else buys half the standard
// amount; holds when both of its regular metrics rose and its PDD list says so.
const char* const kTrader =
    "{Investor;C1=USD;C2=JPY;Influencers=[{LSMInfluencer,BuySign=true,Delta1=-8,Delta2=-7,Metric=USDJPYEXClose}|"
    "{LSMInfluencer,BuySign=true,Delta1=-9,Delta2=-2,Metric=EURJPYEXClose}];"
    "PDDInfluencers=[{LSMInfluencer,BuySign=true,Delta1=-8,Delta2=-1,Metric=USDJPYEXClose}];"
    "Strategy=DistributedDecision}";
// Buys on every day of the span.
const char* const kBuyer =
    "{Investor;C1=USD;C2=JPY;Influencers=[{LSMInfluencer,BuySign=false,Delta1=-8,Delta2=-1,Metric=USDJPYEXClose}];"
    "Strategy=MajorityRules}";

simtest::ConfigKeys traceConfig(int workers, int generations) {
  return {{"DtStart", "\"2024-01-08\""},
          {"DtStop", "\"2024-01-19\""},
          {"Generations", std::to_string(generations)},
          {"PopulationSize", "2"},
          {"Gen0Elites", "true"},
          {"TopInvestors", std::string("[{Name: \"trader\", DNA: \"") + kTrader + "\"}, {Name: \"buyer\", DNA: \"" +
                               kBuyer + "\"}]"},
          {"WorkerPoolSize", std::to_string(workers)}};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The console text of the day walk: after the details banner, up to the
// generation's completion line.
std::string walkLines(const std::string& out) {
  const std::string bannerEnd = "*******************************************************************\n\n";
  size_t from = out.find(bannerEnd);
  size_t to = out.find("Completed generation 1,");
  if (from == std::string::npos || to == std::string::npos || to < from) return "<no day walk in>\n" + out;
  from += bannerEnd.size();
  return out.substr(from, to - from);
}

std::vector<std::string> traceFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("trace-", 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TraceRun, FilesAndConsoleLinesMatchTheGoldenOnesAtOneWorkerAndAtTwo) {
  const bool update = std::getenv("VIREO_UPDATE_GOLDEN") != nullptr;
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    SimDir d;
    d.WriteConfig(traceConfig(workers, 1));
    testsupport::Outcome r = d.Run({"-r", "42", "-trace"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> files = traceFiles(d.path());
    ASSERT_EQ(files.size(), 2u);
    const std::string console = walkLines(r.out);
    if (update && workers == 1) {
      for (const auto& e : fs::directory_iterator(kGolden)) fs::remove(e.path());
      for (const std::string& f : files) testsupport::WriteFile(kGolden / f, d.Read(f));
      testsupport::WriteFile(kGolden / "console.txt", console);
      continue;
    }
    for (const std::string& f : files) EXPECT_EQ(d.Read(f), testsupport::ReadFile(kGolden / f)) << f;
    std::vector<std::string> got = lines(console), want = lines(testsupport::ReadFile(kGolden / "console.txt"));
    if (workers == 1) {
      EXPECT_EQ(got, want);
    } else {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
  }
  if (!update) {
    EXPECT_EQ(traceFiles(kGolden).size(), 2u);
  }
}

// The dates of a trace file's days, in file order (each day's first row).
std::vector<std::string> dayDates(const std::string& file) {
  std::vector<std::string> dates;
  for (const std::string& l : lines(file)) {
    if (l.rfind("\"", 0) == 0) dates.push_back(l.substr(0, l.find('"', 1) + 1));
  }
  return dates;
}

TEST(TraceRun, AnElitesFileGoesOnFromItsFirstGeneration) {
  // One of the two is kept as the elite in every generation: its file after
  // the last generation begins with its days of the first, then lists the
  // same days once more for each later generation; the other's stays as last
  // written.
  for (int generations : {2, 3}) {
    SCOPED_TRACE(generations);
    SimDir d;
    d.WriteConfig(traceConfig(1, generations));
    testsupport::Outcome r = d.Run({"-r", "42", "-trace"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int longer = 0;
    for (const std::string& f : traceFiles(kGolden)) {
      const std::string first = testsupport::ReadFile(kGolden / f);
      const std::string now = d.Read(f);
      ASSERT_EQ(now.substr(0, first.size()), first) << f;
      if (now.size() == first.size()) continue;
      ++longer;
      std::vector<std::string> want;
      for (int g = 0; g < generations; ++g) {
        for (const std::string& day : dayDates(first)) want.push_back(day);
      }
      EXPECT_EQ(dayDates(now), want) << f;
    }
    EXPECT_EQ(longer, 1);
    EXPECT_GT(traceFiles(d.path()).size(), 2u);
  }
}

TEST(TraceRun, NoTraceWithoutTheFlag) {
  // The flag replaces the file's setting, so Trace in the file alone traces nothing.
  SimDir d;
  simtest::ConfigKeys keys = traceConfig(2, 1);
  keys.push_back({"Trace", "true"});
  d.WriteConfig(keys);
  testsupport::Outcome r = d.Run({"-r", "42"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(traceFiles(d.path()).empty());
  EXPECT_EQ(walkLines(r.out), "");
}

TEST(TraceRun, ATraceFileThatCannotBeCreatedEndsTheRunWithItsName) {
  SimDir d;
  d.WriteConfig(traceConfig(1, 1));
  const std::vector<std::string> golden = traceFiles(kGolden);
  ASSERT_FALSE(golden.empty());
  // A directory in the file's place.
  fs::create_directory(d.path() / golden.front());
  testsupport::Outcome r = d.Run({"-r", "42", "-trace"});
  EXPECT_EQ(r.status, util::kAbortStatus) << r.out << r.err;
  EXPECT_NE(r.err.find("Error creating " + golden.front() + ": "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("S I M U L A T I O N   R E S U L T S"), std::string::npos) << r.out;
}

}  // namespace
