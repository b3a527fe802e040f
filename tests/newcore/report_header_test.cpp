// The run header of the reports: every line with its condition and format, the
// store lines of a CSV and of an SQL store, and the mode-dependent lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "reports_fixture.h"
#include "support/scoped_zone.h"
#include "util/dates.h"
#include "util/version.h"

namespace {

using reportstest::Day;
using reportstest::Rig;

// Writes the header into a scratch file from tmpfile and reads it back whole. It returns an empty
// string when no scratch file can be made, so that case shows up as a failed comparison, not a
// crash.
std::string headerOf(newcore::Simulator& sim, bool bSim) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return "";
  sim.ReportHeader(f, bSim);
  // The flush and rewind put everything written into the file and start the read at its first
  // byte.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  // Reads in 4096-byte chunks until fread gives 0, appending only the n bytes each call read.
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // Closing a tmpfile stream also removes the file.
  std::fclose(f);
  return out;
}

// The lines with the run date and the processor count masked.
std::vector<std::string> masked(const std::string& text) {
  // A line starting with the run-date or processor-count prefix is replaced whole, because those
  // values change with the clock and the machine. rfind(prefix, 0) == 0 is a starts-with test.
  std::vector<std::string> lines = reportstest::Lines(text);
  for (std::string& l : lines) {
    if (l.rfind("\"Run Date: ", 0) == 0) l = "\"Run Date: <now>\"";
    if (l.rfind("\"Available processor cores: ", 0) == 0) l = "\"Available processor cores: <n>\"";
  }
  return lines;
}

// Exact whole-line match. An empty vector gives false.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// Starts-with match on any line, for lines whose tails vary and for absence checks where any line
// with the prefix counts.
bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Worked formats: 1234567.891 shows as 1,234,567.89, and 2500.129 as 2,500.12 (cut, not rounded).
// StopLoss 0.1 shows as 10.00%, and TxnFeeFactor 0.0025 as 25.0 bps. 1 mutation in 8 mutate calls
// gives 12.500%.
TEST(ReportHeader, EveryLineOfASimulationWithMissingData) {
  Rig r([](util::AppConfig& c) {
    c.SID = 42;
    c.InitFundsC1 = 1234567.891;
    c.InitFundsC2 = 2500.129;
    c.StdSellAmount = 10000;
    c.StdBuyAmount = 1234.5;
    c.StopLoss = 0.1;
    c.PreserveElite = true;
    c.PreserveElitePct = 12.5;
    c.TxnFee = 1.5;
    c.TxnFeeFactor = 0.0025;
    c.InvestorBonusPlan = true;
    c.GenDurSpec = "1 M";
    c.GenDur = util::GenerationDuration{0, 1, 0, 0};
    c.LoopCount = 3;
  });
  ASSERT_NE(r.env, nullptr);
  // The counters are set directly, so the header shows generations, threads and the mutation rate
  // without running anything.
  r.sim.GensCompleted = 6;
  r.sim.WorkerThreads = 3;
  r.sim.factory.MutateCalls = 8;
  r.sim.factory.Mutations = 1;
  newdata::DatabaseCSV& csv = *r.env->db->CSVDB;
  csv.Nildata = 3;
  // The missing types are given USDCPI first, yet the expected block lists Sparse first.
  csv.MissingData = {{"USDCPI", Day(2020, 1, 12)}, {"Sparse", Day(2020, 1, 3)}};

  // Without StopTimeSet the elapsed line reads "Simulation has not completed".
  std::vector<std::string> want = {
      "\"Simulation Name:  report test\"",
      "\"Simulation ID:  42\"",
      "\"Program Version:  " + util::Version() + "\"",
      "\"Run Date: <now>\"",
      "\"Available processor cores: <n>\"",
      "\"Worker Threads: 3\"",
      "\"Configuration File:  config.json5\"",
      "\"Database: " + enginetest::FixtureDir() + "/vireodb.csv\"",
      "\"Nil data requests: 3\"",
      "Nil Data Requests: 3",
      "Missing Data Types: 2",
      "     Sparse: first date reqested: 2020-Jan-3",
      "     USDCPI: first date reqested: 2020-Jan-12",
      "\"Simulation Start Date: Wed, Jan 1, 2020 - 00:00:00 UTC\"",
      "\"Simulation Stop Date: Mon, Jan 20, 2020 - 00:00:00 UTC\"",
      "\"Generations: 6\"",
      "\"Generation Lifetime: 1 month\"",
      "\"Simulation Loop Count: 3\"",
      "\"Simulation Time Duration: 0 years 0 months 20 days\"",
      "\"C1: USD\"",
      "\"C2: EUR\"",
      "\"Population: 4\"",
      "\"Influencers: min 1,  max 3\"",
      "\"Initial Funds C1: 1,234,567.89 USD\"",
      "\"Initial Funds C2: 2,500.12 EUR\"",
      "\"Standard Sell Amount: 10,000 USD\"",
      "\"Standard Buy Amount: 1,234.5 USD\"",
      "\"Stop Loss: 10.00%\"",
      "\"Preserve Elite: true  (12.50%)\"",
      "\"Transaction Fee: 1.50 (flat rate)   25.0 bps\"",
      "\"Investor Bonus Plan: true\"",
      "\"Gen 0 Elites: false\"",
      "\"HoldWindowStatsLookback: 3\"",
      "\"StdDevVariationFactor: 0.100000\"",
      "\"Fitness Scoring Weights:  Profitability: 0.50  Correctness: 0.30  Consistency: 0.20\"",
      "\"Observed Mutation Rate: 12.500%\"",
      "\"Elapsed Run Time: Simulation has not completed\"",
      "\"\"",
  };
  EXPECT_EQ(masked(headerOf(r.sim, true)), want);
  // The store's counters go back to none after the comparison. A failing EXPECT_EQ does not
  // return, so this still runs.
  csv.Nildata = 0;
  csv.MissingData.clear();
}

TEST(ReportHeader, CSVStoreWithoutMissesAndSQLStore) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  // Zero nil requests still prints both nil-request lines, but no missing-data block.
  r.env->db->CSVDB->Nildata = 0;
  auto lines = masked(headerOf(r.sim, true));
  EXPECT_TRUE(has(lines, "\"Nil data requests: 0\""));
  EXPECT_TRUE(has(lines, "Nil Data Requests: 0"));
  EXPECT_FALSE(hasPrefix(lines, "Missing Data Types"));
  EXPECT_TRUE(has(lines, "\"Database: " + enginetest::FixtureDir() + "/vireodb.csv\""));

  // A stand-alone SQL store is swapped in for one header. The CSV pointer is put back before any
  // assertion, so the simulator points at the Rig's store again.
  newdata::Database sql;
  sql.Datatype = "SQL";
  sql.SQLDB = std::make_unique<newdata::DatabaseSQL>();
  sql.SQLDB->Name = "vireo_test";
  newdata::Database* csv = r.sim.db;
  r.sim.db = &sql;
  lines = masked(headerOf(r.sim, true));
  r.sim.db = csv;
  EXPECT_TRUE(has(lines, "\"Database: vireo_test  (SQL)\""));
  EXPECT_FALSE(hasPrefix(lines, "\"Nil data requests"));
  EXPECT_FALSE(hasPrefix(lines, "Nil Data Requests"));
  // No SID is set here, so no ID line is written and the database line is seventh. With an SQL
  // store the start date follows it at once, since the nil-request lines belong to a CSV store
  // only.
  EXPECT_EQ(lines[6], "\"Database: vireo_test  (SQL)\"");
  EXPECT_EQ(lines[7], "\"Simulation Start Date: Wed, Jan 1, 2020 - 00:00:00 UTC\"");
}

// 0.05 shows as 5.00. The buy line has a space before the % and the sell line does not. The amount
// lines are left out.
TEST(ReportHeader, PercentagesOfBuyAndSell) {
  Rig r([](util::AppConfig& c) {
    c.BuyIsPct = true;
    c.SellIsPct = true;
    c.StdBuyPercent = 0.05;
    c.StdSellPercent = 0.05;
  });
  ASSERT_NE(r.env, nullptr);
  auto lines = masked(headerOf(r.sim, true));
  EXPECT_TRUE(has(lines, "\"Standard Sell Percent: 5.00%\""));
  EXPECT_TRUE(has(lines, "\"Standard Buy Percent: 5.00 %\""));
  EXPECT_FALSE(hasPrefix(lines, "\"Standard Sell Amount"));
  EXPECT_FALSE(hasPrefix(lines, "\"Standard Buy Amount"));
}

// Each case picks the bSim argument and the two mode flags. The present and absent entries are
// checked as prefixes.
TEST(ReportHeader, ModesSelectLines) {
  struct Case {
    const char* name;
    bool bSim, crucible, single;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"crucible report", false, true, false,
       {"\"Crucible Name:  Spring\""},
       {"\"Generations:", "\"Simulation Loop Count:", "\"Simulation Time Duration:", "\"Elapsed Run Time:",
        "\"Single Investor Mode\""}},
      {"not a simulation report", false, false, false,
       {"\"Elapsed Run Time: Simulation has not completed\""},
       {"\"Crucible Name:", "\"Generations:", "\"Simulation Loop Count:", "\"Simulation Time Duration:"}},
      {"single investor", true, false, true,
       {"\"Single Investor Mode\"", "\"DNA: {Investor;Influencers=[]}\"", "\"Elapsed Run Time:"},
       {"\"Generations:", "\"Simulation Loop Count:", "\"Simulation Time Duration:", "\"Generation Lifetime:"}},
      {"simulation", true, false, false,
       {"\"Generations: 0\"", "\"Simulation Loop Count: 1\"", "\"Elapsed Run Time:"},
       {"\"Crucible Name:", "\"Single Investor Mode\"", "\"Generation Lifetime:", "\"Simulation ID:"}},
  };
  for (const Case& c : cases) {
    // A fresh Rig for each case keeps the mode flags of one case from reaching the next.
    Rig r;
    ASSERT_NE(r.env, nullptr);
    r.cfg().CrucibleMode = c.crucible;
    r.cfg().CrucibleName = "Spring";
    r.cfg().SingleInvestorMode = c.single;
    r.cfg().SingleInvestorDNA = "{Investor;Influencers=[]}";
    auto lines = masked(headerOf(r.sim, c.bSim));
    for (const auto& p : c.present) EXPECT_TRUE(hasPrefix(lines, p)) << c.name << ": " << p;
    for (const auto& a : c.absent) EXPECT_FALSE(hasPrefix(lines, a)) << c.name << ": " << a;
    if (c.crucible) {
      // In crucible mode the crucible name comes right after the simulation name.
      EXPECT_EQ(lines[1], "\"Crucible Name:  Spring\"") << c.name;
    }
    // Every form of the header ends with a line holding only "".
    EXPECT_EQ(lines.back(), "\"\"") << c.name;
  }
}

// 1 January to 31 December 2024 counts as 1 year 0 months 0 days. SimStop is 61.25 s after
// SimStart, so the elapsed time shows as 1 min 1 sec 250 msec.
TEST(ReportHeader, DurationOfAWholeYearAndTheElapsedRunTime) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  r.cfg().DtStart = Day(2024, 1, 1);
  r.cfg().DtStop = Day(2024, 12, 31);
  r.sim.SimStart = Day(2024, 5, 1);
  r.sim.SimStop = Day(2024, 5, 1).Add(61 * util::Second + 250 * util::Millisecond);
  // With StopTimeSet the elapsed time is computed from SimStart and SimStop.
  r.sim.StopTimeSet = true;
  auto lines = masked(headerOf(r.sim, true));
  EXPECT_TRUE(has(lines, "\"Simulation Time Duration: 1 year 0 months 0 days\""));
  EXPECT_TRUE(has(lines, "\"Elapsed Run Time: 1 min 1 sec 250 msec\""));
  EXPECT_TRUE(has(lines, "\"Simulation Stop Date: Tue, Dec 31, 2024 - 00:00:00 UTC\""));
}

TEST(ReportHeader, RunDateIsTheLocalTimeInLongForm) {
  // A zone far from UTC, with a name of its own, tells local time from UTC.
  testsupport::ScopedZone zone("XYZ-9:30");
  Rig r;
  ASSERT_NE(r.env, nullptr);
  const util::Time t0 = util::Time::Now();
  // The date part is taken before and after the header is written, so a run that crosses midnight
  // still matches one of them.
  const std::string before = t0.Format("Mon, Jan 2, 2006 - ");
  // Not masked: this test reads the run date itself.
  auto lines = reportstest::Lines(headerOf(r.sim, true));
  const util::Time t1 = util::Time::Now();
  const std::string after = t1.Format("Mon, Jan 2, 2006 - ");
  ASSERT_GT(lines.size(), 4u);
  const std::string& run = lines[2];
  ASSERT_EQ(run.rfind("\"Run Date: ", 0), 0u) << run;
  // "Run Date: Mon, Jan 2, 2006 - 15:04:05 MST", the day of the run.
  const std::string day = run.substr(11, before.size());
  EXPECT_TRUE(day == before || day == after) << run;
  ASSERT_GT(run.size(), 4u);
  // The zone name ends the line, followed by the closing quote.
  EXPECT_EQ(run.substr(run.size() - 5), " XYZ\"") << run;
  // The clock time is 9:30 ahead of UTC.
  const util::Location east = util::Location::Fixed(9 * 3600 + 1800, "XYZ");
  // The last 13 characters are "HH:MM:SS XYZ" and the quote, so this takes HH:MM. Checking against
  // both t0 and t1 allows for the minute changing during the call.
  const std::string shown = run.substr(run.size() - 13, 5);
  EXPECT_TRUE(shown == t0.In(east).Format("15:04") || shown == t1.In(east).Format("15:04")) << run;
}

}  // namespace
