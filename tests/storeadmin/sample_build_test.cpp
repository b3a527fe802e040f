// scripts/build-sample-db.py run as a program: a rates file into the sample
// database's files, and its command line.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::RunProgram;

// Run through /usr/bin/python3 with the test's temporary directory as its working directory, so
// relative paths resolve there.
const std::string kScript = std::string(VIREO_SOURCE_DIR) + "/scripts/build-sample-db.py";

class SampleBuild : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "sample-build-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // Jan 3 is absent and Jan 4 has an empty EUR cell, to exercise how gaps are filled.
    testsupport::WriteFile(dir_ / "rates.csv",
                           "Date,EUR,GBP,JPY,CHF,AUD,CAD\n"
                           "2024-01-02,0.9,0.8,140,0.85,1.5,1.25\n"
                           "2024-01-04,,0.75,141,0.86,1.49,1.31\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), kScript);
    return RunProgram("/usr/bin/python3", dir_, std::move(args));
  }

  fs::path dir_;
};

TEST_F(SampleBuild, WritesIntoADirectoryItMakes) {
  Outcome r = run({"rates.csv", "out/sample"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* f : {"vireodb.csv", "misubclasses.csv", "metricssources.csv", "msm.csv", "locales.csv"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out/sample" / f)) << f;
  }
  const std::string db = testsupport::ReadFile(dir_ / "out/sample/vireodb.csv");
  // The first rate column is USD against itself, always 1, followed by the file's currencies in
  // order.
  EXPECT_EQ(db.rfind("Date,USDUSDEXClose,USDEUREXClose,USDGBPEXClose,", 0), 0u) << db;
  // The day the file lacks repeats the day before.
  EXPECT_NE(db.find("\n1/3/2024,1,0.9,0.8,140,0.85,1.5,1.25,"), std::string::npos) << db;
  // Jan 3 copies Jan 2's row, and Jan 4's blank EUR takes 0.9 from the day before while its other
  // values come from the file.
  EXPECT_NE(db.find("\n1/4/2024,1,0.9,0.75,141,"), std::string::npos) << db;
}

TEST_F(SampleBuild, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Each must appear somewhere in its stream; the empty string matches any output.
    std::string out, err;  // parts of the streams
  } cases[] = {
      {{"-h"}, 0, "usage: build-sample-db.py [-h] [input] [outdir]\n", ""},
      {{"--help"}, 0, "usage: build-sample-db.py [-h] [input] [outdir]\n", ""},
      {{"-x", "rates.csv"}, 2, "", "usage: build-sample-db.py [-h] [input] [outdir]\n"},
      {{"rates.csv", "out", "more"}, 2, "", "error: unrecognized arguments: more\n"},
      {{"nosuch.csv", "out"}, 1, "", "build-sample-db.py: cannot read nosuch.csv: No such file or directory\n"},
  };
  // Help exits 0, usage errors 2 and an unreadable input 1; none may end in a Python traceback.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
  }
  // Neither a file named "-h" nor an output directory was made.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "-h"));
}

}  // namespace
