// The crucible over the engine's fixture store: the span rows and summary lines
// against hand-computed values, whole replays of configured investors over
// spans given as fixed dates and as relative periods, and today's
// recommendation under a fixed clock.
#include "newcore/crucible.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "newcore/reports_fixture.h"
#include "util/config.h"
#include "util/periods.h"

namespace {

using enginetest::Day;
using reportstest::Lines;
using reportstest::Rig;

std::string dna(const char* first, const char* metric) {
  return std::string("{Investor;Options={ID=,FirstName=") + first +
         "};C1=USD;C2=EUR;Influencers=[{LSMInfluencer,BuySign=true,Delta1=-2,Delta2=-1,Metric=" + metric +
         "}];Strategy=DistributedDecision}";
}

// A crucible that writes into the rig's report directory without Init.
void attach(newcore::Crucible& cru, Rig& rig) {
  cru.cfg = &rig.cfg();
  cru.db = rig.env->db.get();
  cru.sim = &rig.sim;
  cru.fname = rig.cfg().GenerateFName("crep");
}

// Init and Run of the crucible over the rig's configuration; gives what it
// printed.
std::string initAndRun(newcore::Crucible& cru, Rig& rig) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  cru.Init(rig.cfg(), *rig.env->db, rig.sim);
  cru.Run();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(CrucibleRows, SpanRowsAgainstHandComputedReturns) {
  // 1 to 31 January 2024 is 30 days, 30 / 365.25 years: 1000 growing to 1100
  // is 1.1 ^ (365.25 / 30) - 1 = 219.12 %.
  struct Case {
    const char* name;
    bool investor;
    double ending;
    std::string row;
    double ar;
  };
  const std::vector<Case> cases = {
      {"a gain", true, 1100, "\"1/1/2024\",\"1/31/2024\",  1000.00,  1100.00,219.12%", 2.1912140971845702},
      {"a loss", true, 900, "\"1/1/2024\",\"1/31/2024\",  1000.00,   900.00,-72.27%", -0.7227302106810441},
      {"unchanged", true, 1000, "\"1/1/2024\",\"1/31/2024\",  1000.00,  1000.00, 0.00%", 0},
      {"no investor", false, 0, "\"1/1/2024\",\"1/31/2024\",  1000.00,     0.00, 0.00%", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.env, nullptr);
    rig.cfg().DtStart = Day(2024, 1, 1);
    rig.cfg().DtStop = Day(2024, 1, 31);
    rig.sim.Investors.clear();
    if (c.investor) rig.sim.Investors.push_back(rig.Make("A", c.ending));
    newcore::Crucible cru;
    attach(cru, rig);
    cru.AnnualizedReturnList = {0.5};
    cru.DumpResults();
    cru.DumpResults();
    EXPECT_EQ(rig.Read("crep"), c.row + "\n" + c.row + "\n");
    ASSERT_EQ(cru.AnnualizedReturnList.size(), 3u);
    EXPECT_NEAR(cru.AnnualizedReturnList[1], c.ar, 1e-12);
  }
}

TEST(CrucibleRows, SummaryLineOverTheSpanReturns) {
  struct Case {
    const char* name;
    std::vector<double> returns;
    std::string line;
  };
  const std::vector<Case> cases = {
      // mean 0.2, s = sqrt(0.02) = 0.141421, consistency 1 - s, coefficient 0.2 (1 - s).
      {"two spans", {0.10, 0.30},
       "Spring  |||  mean: 0.2000  stddev: 0.1414   consistency: 85.8579   success coefficient: 17.1716"},
      {"one span", {0.25}, "Spring  |||  mean: 0.2500  stddev: NaN   consistency: NaN   success coefficient: NaN"},
      {"no span", {}, "Spring  |||  mean: NaN  stddev: NaN   consistency: NaN   success coefficient: NaN"},
      {"a losing pair", {-0.5, 0.5},
       "Spring  |||  mean: 0.0000  stddev: 0.7071   consistency: 29.2893   success coefficient: 0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.env, nullptr);
    rig.cfg().CrucibleName = "Spring";
    newcore::Crucible cru;
    attach(cru, rig);
    cru.AnnualizedReturnList = c.returns;
    cru.DumpSuccessCoefficient();
    EXPECT_EQ(rig.Read("crep"), c.line + "\n");
  }
}

// A crucible run over the fixture: two investors (the second without a name),
// with the spans given.
struct Replay {
  explicit Replay(const std::vector<util::CruciblePeriod>& spans, bool withInv = false) {
    if (rig.env == nullptr) return;
    util::AppConfig& c = rig.cfg();
    c.CrucibleMode = true;
    c.CrucibleName = "Winter";
    c.AllowDuplicateInvestors = false;
    c.TopInvestors = {{"Alpha", dna("Alpha", "Tone")}, {"", dna("", "Mood")}};
    c.CrucibleSpans = spans;
    c.TopInvestorCount = 1;
    cru.ReportTopInvestorInvestments = withInv;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    cru.Init(c, *rig.env->db, rig.sim);
    cru.Run();
    std::fflush(stdout);
    out = testing::internal::GetCapturedStdout();
  }
  Rig rig;
  newcore::Crucible cru;
  std::string out;
};

TEST(CrucibleRun, OneBlockPerInvestorWithARowPerSpan) {
  Replay r({{Day(2020, 1, 2), Day(2020, 1, 9)}, {Day(2020, 1, 10), Day(2020, 1, 20)}});
  ASSERT_NE(r.rig.env, nullptr);
  const std::string closing = "Crucible run completed\nCrucible report is: " + r.cru.fname + "\n";
  ASSERT_GE(r.out.size(), closing.size());
  EXPECT_EQ(r.out.substr(r.out.size() - closing.size()), closing);
  const std::vector<std::string> lines = Lines(r.rig.Read("crep"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\"VIREO - Crucible Report\"");
  EXPECT_EQ(lines[1], "\"Simulation Name:  report test\"");
  EXPECT_EQ(lines[2], "\"Crucible Name:  Winter\"");
  const std::vector<std::string> tail = reportstest::From(lines, "\"\"");
  ASSERT_EQ(tail.size(), 13u) << r.rig.Read("crep");
  const std::string columns =
      "\"Start\",\"End\",\"Opening Portfolio Value\",\"Ending Portfolio Value\",\"Annualized Return\"";
  for (size_t block : {1u, 7u}) {
    EXPECT_EQ(tail[block], "");
    EXPECT_EQ(tail[block + 2], columns);
    EXPECT_EQ(tail[block + 3].rfind("\"1/2/2020\",\"1/9/2020\",  1000.00,", 0), 0u) << tail[block + 3];
    EXPECT_EQ(tail[block + 4].rfind("\"1/10/2020\",\"1/20/2020\",  1000.00,", 0), 0u) << tail[block + 4];
    EXPECT_EQ(tail[block + 5].rfind("Winter  |||  mean: ", 0), 0u) << tail[block + 5];
  }
  // Neither DNA has a birth certificate: the first investor's line gets the
  // configured run's dates, the second (without a name) those of the last
  // span replayed.
  EXPECT_EQ(tail[2].rfind("\"DNA Name: Alpha\",,,,,\"{Investor;BirthCertificate={DtStart=2020-01-01|DtStop=2020-01-20|", 0),
            0u)
      << tail[2];
  EXPECT_EQ(tail[8].rfind("\"DNA Name: \",,,,,\"{Investor;BirthCertificate={DtStart=2020-01-10|DtStop=2020-01-20|",
                          0),
            0u)
      << tail[8];
  // The replay settings stay as the last replay left them.
  const util::AppConfig& c = r.rig.cfg();
  EXPECT_TRUE(c.AllowDuplicateInvestors);
  EXPECT_TRUE(c.SingleInvestorMode);
  EXPECT_EQ(c.SingleInvestorDNA, c.TopInvestors[1].DNA);
  EXPECT_TRUE(c.DtStart.Equal(Day(2020, 1, 10))) << c.DtStart.Format("2006-01-02");
  EXPECT_TRUE(c.DtStop.Equal(Day(2020, 1, 20))) << c.DtStop.Format("2006-01-02");
  EXPECT_EQ(c.PopulationSize, 1);
  EXPECT_EQ(c.LoopCount, 1);
  EXPECT_EQ(c.Generations, 1);
  EXPECT_FALSE(c.PredictionMode);
  EXPECT_FALSE(r.rig.Exists("invrep"));
}

TEST(CrucibleRun, NoSpansGiveNaNSummariesAndNoInvestorsOnlyTheHeader) {
  Replay r({});
  ASSERT_NE(r.rig.env, nullptr);
  const std::vector<std::string> tail = reportstest::From(Lines(r.rig.Read("crep")), "\"\"");
  ASSERT_EQ(tail.size(), 9u);
  EXPECT_EQ(tail[4], "Winter  |||  mean: NaN  stddev: NaN   consistency: NaN   success coefficient: NaN");

  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  newcore::Crucible cru;
  rig.cfg().CrucibleMode = true;
  rig.cfg().CrucibleSpans = {{Day(2020, 1, 2), Day(2020, 1, 9)}};
  testing::internal::CaptureStdout();
  cru.Init(rig.cfg(), *rig.env->db, rig.sim);
  cru.Run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Crucible run completed\nCrucible report is: " + cru.fname + "\n");
  const std::vector<std::string> lines = Lines(rig.Read("crep"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "\"\"");
}

TEST(CrucibleRun, RelativeSpansFollowTheInstalledClock) {
  // Now is 21 January 2020, 10:30: "yesterday" with "1w" is 14 to 20 January.
  util::SetPeriodClock([] { return util::Time::Date(2020, 1, 21, 10, 30); });
  std::vector<util::CruciblePeriod> spans;
  util::ProcessCrucibleSettings({{util::Time(), util::Time(), "1w", "yesterday", 0},
                                 {util::Time(), util::Time(), "", "", 0}},
                                spans);
  util::SetPeriodClock(nullptr);
  ASSERT_EQ(spans.size(), 2u);
  spans[1] = {Day(2020, 1, 2), Day(2020, 1, 13)};
  Replay r(spans);
  ASSERT_NE(r.rig.env, nullptr);
  const std::vector<std::string> tail = reportstest::From(Lines(r.rig.Read("crep")), "\"\"");
  ASSERT_EQ(tail.size(), 13u);
  EXPECT_EQ(tail[4].rfind("\"1/14/2020\",\"1/20/2020\",  1000.00,", 0), 0u) << tail[4];
  EXPECT_EQ(tail[5].rfind("\"1/2/2020\",\"1/13/2020\",  1000.00,", 0), 0u) << tail[5];
}

TEST(CrucibleRun, RecommendationReplaysTodayAndKeepsTheInvestmentRows) {
  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  util::AppConfig& c = rig.cfg();
  c.CrucibleMode = true;
  c.Recommendation = true;
  c.TopInvestors = {{"Alpha", dna("Alpha", "Tone")}, {"Bravo", dna("Bravo", "Mood")}};
  c.CrucibleSpans = {{Day(2020, 1, 2), Day(2020, 1, 20)}};
  c.TopInvestorCount = 1;
  newcore::Crucible cru;
  cru.ReportTopInvestorInvestments = true;
  // The store ends on 20 January: a day before today is accepted as it is.
  cru.Now = [] { return util::Time::Date(2020, 1, 21, 9, 0); };
  const std::string out = initAndRun(cru, rig);

  const size_t rec = out.find("Today's recommendation\n");
  ASSERT_NE(rec, std::string::npos) << out;
  const size_t first = out.find("Jan 21, 2020 - Investor: ", rec);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Jan 21, 2020 - Investor: ", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("Crucible run completed\n", first), std::string::npos) << out;
  EXPECT_TRUE(c.DtStart.Equal(Day(2020, 1, 21))) << c.DtStart.Format("2006-01-02");
  EXPECT_TRUE(c.DtStop.Equal(Day(2020, 1, 21))) << c.DtStop.Format("2006-01-02");
  EXPECT_TRUE(c.PredictionMode);
  EXPECT_TRUE(c.Trace);

  // One header, then one block per span replay; none for the recommendations.
  const std::vector<std::string> inv = Lines(rig.Read("invrep"));
  int headers = 0, blocks = 0;
  for (const std::string& l : inv) {
    if (l == "\"Vireo Simulator - Top Investor Investment Details\"") ++headers;
    if (l.rfind("1,\"Alpha\",", 0) == 0 || l.rfind("1,\"Bravo\",", 0) == 0) ++blocks;
  }
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(blocks, 2);
  // No crucible row or summary for the recommendations.
  const std::vector<std::string> tail = reportstest::From(Lines(rig.Read("crep")), "\"\"");
  EXPECT_EQ(tail.size(), 11u);
}

// Today's recommendation is printed for an investor only when its replay walks
// today: a day of the trading-day mask, over a store that reaches yesterday.
TEST(CrucibleRun, RecommendationOnlyForADayThatIsWalked) {
  struct Case {
    const char* name;
    util::Time now;
    int64_t mask;
    int investorLines;
    std::vector<std::string> outParts;
  };
  // The store ends on Monday 20 January 2020.
  const std::vector<Case> cases = {
      {"Tuesday, a trading day", util::Time::Date(2020, 1, 21, 9, 0), 127, 2, {}},
      {"Tuesday, left out of the mask", util::Time::Date(2020, 1, 21, 9, 0), 127 & ~(1 << 2), 0, {}},
      {"Wednesday, two days after the store's end",
       util::Time::Date(2020, 1, 22, 9, 0),
       127,
       0,
       {"Database info stops at 2020-01-20, and this simulation's DtStop is 2020-01-22.\n",
        "The difference is 2 days.\n", "Simulation will continue but the DtStop will be adjusted to 2020-01-20.\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.env, nullptr);
    util::AppConfig& cfg = rig.cfg();
    cfg.CrucibleMode = true;
    cfg.Recommendation = true;
    cfg.TradingDaysMask = c.mask;
    cfg.TopInvestors = {{"Alpha", dna("Alpha", "Tone")}, {"Bravo", dna("Bravo", "Mood")}};
    cfg.CrucibleSpans = {{Day(2020, 1, 2), Day(2020, 1, 20)}};
    newcore::Crucible cru;
    cru.Now = [&c] { return c.now; };
    const std::string out = initAndRun(cru, rig);
    const size_t rec = out.find("Today's recommendation\n");
    ASSERT_NE(rec, std::string::npos) << out;
    const std::string after = out.substr(rec);
    int lines = 0;
    for (size_t p = after.find(" - Investor: "); p != std::string::npos; p = after.find(" - Investor: ", p + 1)) ++lines;
    EXPECT_EQ(lines, c.investorLines) << after;
    for (const std::string& part : c.outParts) EXPECT_NE(after.find(part), std::string::npos) << part << after;
    EXPECT_NE(after.find("Crucible run completed\n"), std::string::npos) << after;
  }
}

// A crucible report that cannot be opened to append ends the run, from each
// step that appends to it.
TEST(CrucibleRows, AReportThatCannotBeOpenedEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(newcore::Crucible&)> step;
  };
  const std::vector<Case> cases = {
      {"the investor's sub-header", [](newcore::Crucible& c) { c.SubHeader(); }},
      {"a span's row", [](newcore::Crucible& c) { c.DumpResults(); }},
      {"the summary line", [](newcore::Crucible& c) { c.DumpSuccessCoefficient(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.env, nullptr);
    rig.cfg().TopInvestors = {{"Alpha", dna("Alpha", "Tone")}};
    newcore::Crucible cru;
    attach(cru, rig);
    cru.fname = rig.dir.File("gone/crep.csv");
    // The message goes to standard output, which the death test does not see.
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          c.step(cru);
        },
        // The death test's own run of the test has a directory of its own.
        testing::ExitedWithCode(1),
        "error opening /[^ ]*/gone/crep\\.csv: open /[^ ]*/gone/crep\\.csv: no such file or directory\n");
  }
}

TEST(CrucibleHistory, ADayWithoutAReturnHandsNoValue) {
  struct Case {
    const char* name;
    double initFunds;
    std::vector<util::Time> days;
    size_t values;
  };
  const std::vector<Case> cases = {
      // The span's first day has no length yet; later days each give one value.
      {"first day and two more", 1000, {Day(2020, 1, 2), Day(2020, 1, 3), Day(2020, 1, 4)}, 2},
      {"no start funds", 0, {Day(2020, 1, 3), Day(2020, 1, 4)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.env, nullptr);
    rig.cfg().DtStart = Day(2020, 1, 2);
    rig.cfg().InitFundsC1 = c.initFunds;
    newcore::Crucible cru;
    cru.InvestorHistory.emplace(2);
    cru.jdx = 1;
    rig.sim.crucible = &cru;
    newcore::Investor inv = rig.Make("A", 1000);
    for (const util::Time& d : c.days) inv.SaveCrucibleStats(d);
    EXPECT_TRUE((*cru.InvestorHistory)[0].empty());
    EXPECT_EQ((*cru.InvestorHistory)[1].size(), c.values);
    for (double v : (*cru.InvestorHistory)[1]) EXPECT_TRUE(std::isfinite(v));
  }
}

}  // namespace
