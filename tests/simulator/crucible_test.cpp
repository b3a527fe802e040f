// The simulator in crucible mode, run as a program over the fixture database:
// the crucible report against a golden file, the investment rows with
// today's recommendation, and the ends of a run over bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/simulator_fixture.h"
#include "support/xlsx_readback.h"
#include "util/log.h"

using namespace simtest;

namespace {

// The named investor's DNA. Its birth certificate spans 2024-01-02 to 2024-02-29, and the workbook
// test expects this exact text in cell BC23.
const char* const kAlpha =
    "{Investor;BirthCertificate={DtStart=2024-01-02|DtStop=2024-02-29|Wcon=0.2500|Wcor=0.2500|Wprf=0.5000};"
    "Options={ID=41d05f};C1=USD;C2=JPY;Influencers=[{LSMInfluencer,BuySign=true,Delta1=-14,Delta2=-2,"
    "Metric=USDJPYEXClose}];PDDInfluencers=[{LSMInfluencer,BuySign=true,Delta1=-14,Delta2=-5,Metric=JPYEXClose}];"
    "Strategy=DistributedDecision}";
// No name and no birth certificate: its investor line takes the last span's dates.
const char* const kUnnamed =
    "{Investor;C1=USD;C2=JPY;Influencers=[{LSMInfluencer,BuySign=true,Delta1=-11,Delta2=-3,Metric=JPYEXClose}|"
    "{LSMInfluencer,BuySign=false,Delta1=-20,Delta2=-5,Metric=USDJPYEXClose}];Strategy=DistributedDecision}";

// Builds the TopInvestors value with Alpha first and the unnamed investor second. The parameter
// lets a case swap in a different DNA for Alpha while keeping the second investor.
std::string investors(const std::string& firstDNA = kAlpha) {
  return "[{Name: \"Alpha\", DNA: \"" + firstDNA + "\"}, {DNA: \"" + kUnnamed + "\"}]";
}

// The first span has two dates. The second has an end and a one-month duration instead.
const char* const kTwoSpans =
    "[{Index: 1, DtStart: \"2024-01-02\", DtStop: \"2024-01-31\"}, {Index: 2, Ending: \"2024-03-29\", Duration: "
    "\"1m\"}]";

class Crucible : public Simulator {
 protected:
  // Starts from the default name, investors and spans. Each override replaces every entry with the
  // same key, and a new key is appended. The merged list, in its order, is then written as the
  // config.
  void crucibleConfig(std::vector<std::pair<std::string, std::string>> keys = {}) {
    std::vector<std::pair<std::string, std::string>> all = {
        {"CrucibleName", "\"fixture crucible\""}, {"TopInvestors", investors()}, {"CruciblePeriods", kTwoSpans}};
    for (auto& k : keys) {
      bool replaced = false;
      for (auto& a : all) {
        if (a.first == k.first) {
          a.second = k.second;
          replaced = true;
        }
      }
      if (!replaced) all.push_back(k);
    }
    writeConfig(all);
  }
  std::string crep() const { return ReadFile(dir_ / "crep.csv"); }
};

// The header cells that change from run to run, masked.
std::string mask(const std::string& text) {
  // Each line that starts with one of these prefixes, including the exact double space after
  // "Program Version:", becomes the prefix followed by *". This keeps run-specific values out of
  // the golden comparison.
  static const char* const kVolatile[] = {"\"Run Date: ", "\"Program Version:  ", "\"Available processor cores: "};
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    for (const char* v : kVolatile) {
      if (line.rfind(v, 0) == 0) line = std::string(v) + "*\"";
    }
    out += line + "\n";
  }
  return out;
}

TEST_F(Crucible, TwoInvestorsOverTwoSpansGiveTheGoldenReport) {
  crucibleConfig();
  // With -C, the run must print the crucible completion lines and no simulation banner, and it
  // must write none of the three per-simulation reports.
  Outcome r = runSim({"-C"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Crucible run completed\nCrucible report is: crep.csv\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "S I M U L A T I O N")) << r.out;
  EXPECT_TRUE(contains(r.err, "*** SIMULATION COMPLETED ***\n")) << r.err;
  for (const char* none : {"simstats.csv", "finrep.csv", "invrep.csv"}) EXPECT_FALSE(fs::exists(dir_ / none)) << none;
  EXPECT_TRUE(hashFiles().empty());

  const std::string golden = (kFixture / "crep.csv").string();
  const std::string got = mask(crep());
  // When VIREO_UPDATE_GOLDEN is set, the masked report overwrites the golden file in binary mode
  // and the test returns without comparing.
  if (std::getenv("VIREO_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << got;
    return;
  }
  EXPECT_EQ(got, ReadFile(golden));
}

TEST_F(Crucible, CrucibleModeFromTheFileRunsTheSameWay) {
  // CrucibleMode in the config takes the place of -C on the command line.
  crucibleConfig({{"CrucibleMode", "true"}});
  Outcome r = runSim();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Crucible run completed\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "S I M U L A T I O N")) << r.out;
  EXPECT_TRUE(hashFiles().empty());
}

TEST_F(Crucible, InvestmentRowsSurviveTheRecommendationReplays) {
  // Without a grace limit the recommendation replays run over the old fixture
  // data too: their stop date moves back before today and they walk no day.
  crucibleConfig({{"Recommendation", "true"}, {"GracePeriodDays", "-1"}});
  // -inv adds invrep.csv, which is written by the replays of each span.
  Outcome r = runSim({"-C", "-inv"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The recommendation must print before the completion line.
  const size_t rec = r.out.find("Today's recommendation\n");
  ASSERT_NE(rec, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Crucible run completed\n", rec), std::string::npos) << r.out;

  const std::string inv = ReadFile(dir_ / "invrep.csv");
  std::istringstream in(inv);
  std::string line;
  int headers = 0, alpha = 0, rows = 0;
  while (std::getline(in, line)) {
    if (line == "\"Vireo Simulator - Top Investor Investment Details\"") ++headers;
    if (line.rfind("1,\"Alpha\",", 0) == 0) ++alpha;
    // Counts the detail rows whose third field starts with 1/ or 3/. The first two fields of these
    // rows are empty.
    if (line.rfind(",,1/", 0) == 0 || line.rfind(",,3/", 0) == 0) ++rows;
  }
  EXPECT_EQ(headers, 1) << inv;
  EXPECT_EQ(alpha, 2) << inv;  // one block per span of the named investor
  EXPECT_GT(rows, 10) << inv;
  // The recommendations add nothing to the crucible report either.
  const std::string report = crep();
  int summaries = 0;
  // Each summary line carries "|||". Exactly two must remain after the recommendation replays.
  for (size_t p = report.find("|||"); p != std::string::npos; p = report.find("|||", p + 1)) ++summaries;
  EXPECT_EQ(summaries, 2) << report;
}

TEST_F(Crucible, BadInputEndsWithItsMessageAndStatus) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::function<void()> prepare;
    int status;
    std::vector<std::string> outParts, errParts;
    // When this is false, nothing ran, and the loop also checks that no investment report exists.
    bool reported;  // the report was created
  };
  const std::vector<Case> cases = {
      {"a DNA that does not parse",
       {{"TopInvestors", investors("{{garbage")}},
       nullptr,
       util::kAbortStatus,
       {"Error from NewInvestorFromDNA({{garbage): "},
       {"*** ERROR ***  NewPopulation returned error: "},
       true},
      {"a span after the data beyond the grace period",
       {{"CruciblePeriods", "[{DtStart: \"2024-05-01\", DtStop: \"2024-05-31\"}]"}},
       nullptr,
       1,
       {"The grace period for this run is 5 days.\n"},
       {"Please update the database or increase the grace period in the config file."},
       true},
      {"a span after the data within the grace period",
       {{"CruciblePeriods", "[{DtStart: \"2024-04-02\", DtStop: \"2024-04-03\"}]"}},
       nullptr,
       1,
       {"Simulation will continue but the DtStop will be adjusted to 2024-03-31.\n",
        "error computing AnnualizedReturn: end date must be after start date\n"},
       {},
       true},
      {"a one-day span",
       {{"CruciblePeriods", "[{DtStart: \"2024-01-03\", DtStop: \"2024-01-03\"}]"}},
       nullptr,
       1,
       {"error computing AnnualizedReturn: end date must be after start date\n"},
       {},
       true},
      {"no start funds in C1",
       {{"C1InitFunds", "0"}},
       nullptr,
       1,
       {"error computing AnnualizedReturn: starting value must be greater than 0\n"},
       {},
       true},
      {"a report that cannot be created",
       {},
       [&] { fs::create_directory(dir_ / "crep.csv"); },
       1,
       {"error creating crep.csv: open crep.csv: "},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all is needed because the last case turns crep.csv into a directory. invrep.csv is
    // removed so its absence can be checked.
    fs::remove_all(dir_ / "crep.csv");
    fs::remove(dir_ / "invrep.csv");
    crucibleConfig(c.keys);
    // The prepare step runs after the config is written, right before the run it is meant to
    // break.
    if (c.prepare) c.prepare();
    Outcome r = runSim({"-C", "-inv"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const auto& p : c.outParts) EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
    for (const auto& p : c.errParts) EXPECT_TRUE(contains(r.err, p)) << p << "\n" << r.err;
    // No case may complete, not even the ones that end with status 1.
    EXPECT_FALSE(contains(r.out, "Crucible run completed")) << r.out;
    EXPECT_FALSE(contains(r.err, "*** SIMULATION COMPLETED ***")) << r.err;
    if (!c.reported) {
      // Nothing ran: no replay wrote its investments.
      EXPECT_FALSE(fs::exists(dir_ / "invrep.csv"));
      continue;
    }
    // The failures come after the report was started: the header and Alpha's name line are
    // present, but no summary line is.
    const std::string report = crep();
    EXPECT_EQ(report.rfind("\"VIREO - Crucible Report\"\n", 0), 0u) << report;
    EXPECT_TRUE(contains(report, "\"DNA Name: Alpha\",,,,,")) << report;
    EXPECT_FALSE(contains(report, "|||")) << report;
  }
}

TEST_F(Crucible, NoSpansGiveNaNSummaries) {
  crucibleConfig({{"CruciblePeriods", "[]"}});
  Outcome r = runSim({"-C"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string report = crep();
  const std::string nan = "fixture crucible  |||  mean: NaN  stddev: NaN   consistency: NaN   success coefficient: NaN\n";
  const size_t first = report.find(nan);
  ASSERT_NE(first, std::string::npos) << report;
  // Searching again from just past the first match proves that the NaN summary appears at least
  // twice.
  EXPECT_NE(report.find(nan, first + 1), std::string::npos) << report;
}

TEST_F(Crucible, TheDNALogWorkbookGoesToTheWorkingDirectory) {
  // A stale workbook in the working directory must be replaced by this run.
  WriteFile(dir_ / "dnalog.xlsx", "left by an earlier run");
  crucibleConfig();
  // -adir sends the crucible report to out/. The expected output shows the workbook going to the
  // working directory anyway, with no temporary file left and no copy in out/.
  Outcome r = runSim({"-C", "-dnalog", "-adir", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "DNA log: 2 crucible spans configured, the workbook is laid out for 14")) << r.out;
  EXPECT_TRUE(contains(r.out, "Crucible run completed\nCrucible report is: out/crep.csv\nDNA Log report is: "
                              "dnalog.xlsx\n"))
      << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "dnalog.xlsx.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "dnalog.xlsx"));

  // The unnamed investor's row is named by the first five characters of its ID.
  const std::string report = ReadFile(dir_ / "out" / "crep.csv");
  // The heading with an empty name belongs to the unnamed investor. The first "Options={ID=" after
  // it starts that investor's DNA, and 12 is the length of that prefix.
  const size_t id = report.find("Options={ID=", report.find("\"DNA Name: \""));
  ASSERT_NE(id, std::string::npos) << report;
  const std::string shortID = report.substr(id + 12, 5);

  const std::string got =
      testsupport::ReadBackWorkbook((dir_ / "dnalog.xlsx").string(), {"A23", "B23", "C23", "M23", "P23", "A24", "BC23"});
  std::istringstream lines(got);
  std::vector<std::string> l;
  for (std::string line; std::getline(lines, line);) l.push_back(line);
  // Ten lines for seven cells: the sheet list, the active sheet and one more line come before the
  // cells, in the order they were asked for.
  ASSERT_EQ(l.size(), 10u) << got;
  EXPECT_EQ(l[0], "sheets: Sheet1|DNA Log");
  EXPECT_EQ(l[1], "active: DNA Log");
  EXPECT_EQ(l[3].rfind("A23: s|Alpha|", 0), 0u) << l[3];
  EXPECT_EQ(l[5].rfind("C23: n|None|", 0), 0u) << l[5];  // span 3 does not
  // The span returns of the golden report: -18.17 % and -13.67 %.
  EXPECT_EQ(l[6].rfind("M23: n|-0.1816", 0), 0u) << l[6];
  EXPECT_EQ(l[7].rfind("P23: n|-0.1367", 0), 0u) << l[7];
  // Spans 1 and 2 give B: the mean m of the two returns a and b times one less
  // their sample deviation, which for two values is |a - b| / sqrt(2).
  auto number = [](const std::string& line) {
    const size_t from = line.find("|") + 1;
    return std::stod(line.substr(from, line.find('|', from) - from));
  };
  ASSERT_EQ(l[4].rfind("B23: n|", 0), 0u) << l[4];
  const double a = number(l[6]), b = number(l[7]);
  // With a about -0.1817 and b about -0.1367, the mean is about -0.1592 and the factor is about 1
  // - 0.045/1.4142 = 0.968. That gives B close to -0.154.
  EXPECT_NEAR(number(l[4]), (a + b) / 2 * (1 - std::fabs(a - b) / std::sqrt(2.0)), 1e-12) << l[4];
  // The unnamed investor's row is named by the short ID cut from the report above. Alpha's row
  // carries the DNA text exactly as configured.
  EXPECT_EQ(l[8].rfind("A24: s|" + shortID + "|", 0), 0u) << l[8];
  EXPECT_EQ(l[9].rfind("BC23: s|" + std::string(kAlpha) + "|", 0), 0u) << l[9];
}

// Without spans no replay sets up the simulator: the DNA log reads each DNA
// all the same, and writes a row per investor.
TEST_F(Crucible, ADNALogWithoutSpansHasARowPerInvestor) {
  crucibleConfig({{"CruciblePeriods", "[]"}});
  Outcome r = runSim({"-C", "-dnalog"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "DNA log: 0 crucible spans configured, the workbook is laid out for 14")) << r.out;
  EXPECT_TRUE(contains(r.out, "Crucible run completed\nCrucible report is: crep.csv\nDNA Log report is: dnalog.xlsx\n"))
      << r.out;
  const std::string got = testsupport::ReadBackWorkbook((dir_ / "dnalog.xlsx").string(), {"A23", "B23", "BC23", "BC24", "A25"});
  std::istringstream lines(got);
  std::vector<std::string> l;
  for (std::string line; std::getline(lines, line);) l.push_back(line);
  // Eight lines for five cells. Row 25 exists as a cell but is None, so there is no third
  // investor.
  ASSERT_EQ(l.size(), 8u) << got;
  EXPECT_EQ(l[3].rfind("A23: s|Alpha|", 0), 0u) << l[3];
  EXPECT_EQ(l[4].rfind("B23: n|None|", 0), 0u) << l[4];  // no span, no coefficient
  EXPECT_EQ(l[5].rfind("BC23: s|" + std::string(kAlpha) + "|", 0), 0u) << l[5];
  EXPECT_EQ(l[6].rfind("BC24: s|" + std::string(kUnnamed) + "|", 0), 0u) << l[6];
  EXPECT_EQ(l[7].rfind("A25: n|None|", 0), 0u) << l[7];
}

TEST_F(Crucible, ADNALogThatCannotBeSavedEndsBeforeAnyReplay) {
  // A directory in the place of dnalog.xlsx.tmp makes saving the workbook fail.
  fs::create_directory(dir_ / "dnalog.xlsx.tmp");
  crucibleConfig();
  Outcome r = runSim({"-C", "-dnalog", "-inv"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "error creating dnalog.xlsx: ")) << r.out;
  EXPECT_FALSE(contains(r.out, "Crucible run completed")) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "dnalog.xlsx"));
  EXPECT_FALSE(fs::exists(dir_ / "invrep.csv"));
  // The report holds its header and the mutation-rate line but no investor, so the failed save
  // ended the run before any investor was written.
  const std::string report = crep();
  EXPECT_EQ(report.rfind("\"VIREO - Crucible Report\"\n", 0), 0u) << report;
  EXPECT_TRUE(contains(report, "\"Observed Mutation Rate: ")) << report;
  EXPECT_FALSE(contains(report, "DNA Name")) << report;
}

}  // namespace
