// A run of the speed workload in small (tests/fixtures/workload: 240 of its
// configured investors over two years of its real USD/JPY data, with a few
// cells emptied so that look-backs miss metrics, two generations with an elite,
// a wind-down to the end of the data) as a program, at one worker and at
// several. Every report and the console must match the files checked by hand
// in tests/fixtures/workload/golden, apart from the run date, the version, the
// processor and thread counts and the run times; so a change to the day walk
// that changes any result, or makes one depend on the thread count, fails here.
//
// VIREO_UPDATE_GOLDEN=1 rewrites the files from the one-worker run instead
// (check them by hand before committing them).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(VIREO_BIN_DIR) + "/simulator";
const fs::path kFixture = fs::path(VIREO_FIXTURES_DIR) / "workload";

using testsupport::ReadFile;
using testsupport::WriteFile;

const char* const kReports[] = {"simstats.csv", "finrep.csv", "invrep.csv", "fitnessScores.csv"};

// The lines whose values change from run to run (or with the thread count),
// with those values replaced.
std::string mask(const std::string& text) {
  static const char* const kVolatile[] = {
      "\"Run Date: ",      "\"Program Version:  ", "\"Available processor cores: ", "\"Elapsed Run Time: ",
      "\"Worker Threads: ", "Current Time:",        "Version:",                      "Available cores:",
      "Worker Pool Size:", "Elapsed time:"};
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    for (const char* v : kVolatile) {
      if (line.rfind(v, 0) == 0) line = std::string(v) + "*";
    }
    out += line + "\n";
  }
  return out;
}

class WorkloadGolden : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "workload-golden-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs::copy(kFixture / "data", dir_ / "data", fs::copy_options::recursive);
    fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir_ / "extres.json5");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the workload with the given pool size in a directory of its own and
  // returns it.
  fs::path run(int workers) {
    const fs::path d = dir_ / ("w" + std::to_string(workers));
    fs::create_directories(d);
    fs::copy(dir_ / "data", d / "data", fs::copy_options::recursive);
    fs::copy_file(dir_ / "extres.json5", d / "extres.json5");
    std::string cfg = ReadFile(kFixture / "config.json");
    const std::string key = "\"WorkerPoolSize\": 1,";
    size_t p = cfg.find(key);
    EXPECT_NE(p, std::string::npos);
    if (p != std::string::npos) cfg.replace(p, key.size(), "\"WorkerPoolSize\": " + std::to_string(workers) + ",");
    WriteFile(d / "config.json", cfg);
    auto r = testsupport::RunProgram(kBin, d, {"-c", "config.json", "-notalk", "-r", "11", "-inv", "-fit"}, 300);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    WriteFile(d / "console.txt", r.out);
    return d;
  }

  void compare(const fs::path& d, int workers) {
    std::vector<std::string> files(std::begin(kReports), std::end(kReports));
    files.push_back("console.txt");
    const bool update = std::getenv("VIREO_UPDATE_GOLDEN") != nullptr && workers == 1;
    for (const std::string& f : files) {
      ASSERT_TRUE(fs::exists(d / f)) << f;
      const std::string got = mask(ReadFile(d / f));
      const fs::path golden = kFixture / "golden" / f;
      if (update) {
        fs::create_directories(golden.parent_path());
        WriteFile(golden, got);
        continue;
      }
      EXPECT_EQ(got, ReadFile(golden)) << f << " with " << workers << " workers";
    }
  }

  fs::path dir_;
};

TEST_F(WorkloadGolden, ReportsAndConsoleMatchAtOneWorkerAndAtFour) {
  compare(run(1), 1);
  compare(run(4), 4);
}

}  // namespace
