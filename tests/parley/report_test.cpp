// The console's status report: the colon column, the dates in local time with
// AM and PM, and dates that do not parse.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "apps/parley/console.h"

namespace {

class Report : public testing::Test {
 protected:
  // Setting TZ to UTC before any test runs makes local time equal UTC, so the expected wall-clock
  // dates below are the same on every machine.
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  static parley::SimulatorStatus status() {
    parley::SimulatorStatus s;
    // With TZ at UTC, 14:07:09Z shows as 02:07:09 PM on the "Program started" line.
    s.ProgramStarted = "2024-03-05T14:07:09Z";
    s.RunDuration = "1 minutes, 4 seconds";
    s.ConfigFile = "config.json5";
    s.WorkingDirectory = "/runs/a";
    s.SimulationDateRange = "Jan 2, 2024 - Feb 29, 2024";
    s.PopulationSize = 8;
    s.LoopCount = 1;
    s.GenerationsRequested = 10;
    s.CompletedGenerations = 3;
    s.ElapsedTimeLastGen = "1 min 30 sec";
    s.EstimatedTimeRemaining = "10 minutes, 30 seconds";
    // This is 22:17:39.5 on Mar 4 in UTC, so the report shows Mon, Mar 4, 2024 10:17:39 PM and
    // drops the half second.
    s.EstimatedCompletion = "2024-03-05T00:17:39.5+02:00";
    s.SID = 42;
    return s;
  }
};

// The longest label, "LoopCount and Generations requested", is 35 characters, so its colon sits in
// column 36; every shorter label is padded on the left to end in the same column.
TEST_F(Report, EveryLineWithItsColonInColumn36) {
  EXPECT_EQ(parley::formatSimulatorStatus(status()),
            "SIMULATOR STATUS\n"
            "                    Program started: Tue, Mar 5, 2024 02:07:09 PM\n"
            "                Run duration so far: 1 minutes, 4 seconds\n"
            "                        Config file: config.json5\n"
            "          Current working directory: /runs/a\n"
            "              Simulation Date Range: Jan 2, 2024 - Feb 29, 2024\n"
            "                    Population size: 8\n"
            "LoopCount and Generations requested: 1 loops, 10 generations\n"
            "                          completed: 0 loops, 3 generations\n"
            "       Elapsed time last generation: 1 min 30 sec\n"
            "           Estimated time remaining: 10 minutes, 30 seconds\n"
            "               Estimated completion: Mon, Mar 4, 2024 10:17:39 PM\n"
            "                                SID: 42\n");
}

// Any date that fails to parse replaces the whole report with one error line naming that date:
// "yesterday" is no timestamp, a space stands where T belongs, and Feb 30 does not exist in 2024.
TEST_F(Report, DatesThatDoNotParse) {
  struct Case {
    const char* started;
    const char* completion;
    const char* text;
  } cases[] = {
      {"yesterday", "2024-03-05T14:07:09Z", "Error parsing date: parsing time \"yesterday\": not an RFC 3339 time\n"},
      {"2024-03-05T14:07:09Z", "2024-03-05 14:07:09", "Error parsing date: parsing time \"2024-03-05 14:07:09\": not an RFC 3339 time\n"},
      {"2024-02-30T00:00:00Z", "", "Error parsing date: parsing time \"2024-02-30T00:00:00Z\": not an RFC 3339 time\n"},
  };
  for (const auto& c : cases) {
    // Starting from the full status keeps every other field valid, so only the two dates can cause
    // the error; in the third case the completion date is empty, yet the error still names the
    // start date.
    parley::SimulatorStatus s = status();
    s.ProgramStarted = c.started;
    s.EstimatedCompletion = c.completion;
    EXPECT_EQ(parley::formatSimulatorStatus(s), c.text) << c.started << " / " << c.completion;
  }
}

// Midnight and noon on the 12-hour clock.
TEST_F(Report, TwelveHourClock) {
  // The 12-hour clock has no hour 0, so midnight must show as 12 AM and noon as 12 PM.
  parley::SimulatorStatus s = status();
  s.ProgramStarted = "2024-03-05T00:00:00Z";
  s.EstimatedCompletion = "2024-03-05T12:00:00Z";
  // Searching for the two lines, rather than comparing the whole report, checks only the dates.
  const std::string r = parley::formatSimulatorStatus(s);
  EXPECT_NE(r.find("Program started: Tue, Mar 5, 2024 12:00:00 AM\n"), std::string::npos) << r;
  EXPECT_NE(r.find("Estimated completion: Tue, Mar 5, 2024 12:00:00 PM\n"), std::string::npos) << r;
}

}  // namespace
