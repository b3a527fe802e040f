// The simulator run as a program in a scratch working directory over the small
// fixture database: its banners, messages, files and exit statuses.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "simulator/simulator_fixture.h"
#include "support/program_run.h"
#include "util/log.h"

using namespace simtest;

namespace {

// Each fragment is searched for after the end of the previous match, so order is checked along
// with presence. Fragments without a trailing newline stand for values that vary: the time, the
// version stamp, the core count and the durations.
TEST_F(Simulator, NormalRunPrintsBothBannersAndRemovesItsHashFile) {
  Outcome r = runSim();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> inOrder = {
      "**************  S I M U L A T I O N   D E T A I L S  **************\n",
      "Current Time:        ",
      "Simulation Name:     fixture run\n",
      "Version:             3.5-",
      "Available cores:     ",
      "Worker Pool Size:    2\n",
      "Configuration File:  config.json5\n",
      "Start:               Jan 2, 2024\tvalid: \u221a\n",
      "Stop:                Feb 29, 2024\tvalid: \u221a\n",
      "Loop count:          1\n",
      "Generations:         2\n",
      "Minimum Influencers: 1\n",
      "Maximum Influencers: 3\n",
      "Initial Fund C1:     10000.00 USD\n",
      "Initial Fund C2:     0.00 JPY\n",
      "Std Buy Percent:     10.00%\n",
      "Std Sell Percent:    50.00%\n",
      "C1:                  USD\n",
      "C2:                  JPY\n",
      "Duration:            ",
      "Population Size:     8\n",
      "*******************************************************************\n\n",
      "**************  S I M U L A T I O N   R E S U L T S  **************\n",
      "Number of generations: 2\n",
      "Observed Mutation Rate: ",
      "Duplicated Investors: ",
      "Nil Data Requests: ",
      "Elapsed time: ",
  };
  size_t at = 0;
  for (const auto& part : inOrder) {
    size_t p = r.out.find(part, at);
    ASSERT_NE(p, std::string::npos) << "missing in order: " << part << "\n" << r.out;
    at = p + part.size();
  }
  // These lines appear only with a simulation ID, a generation lifetime or archive mode, and this
  // run has none of them.
  EXPECT_FALSE(contains(r.out, "Simulation ID:")) << r.out;
  EXPECT_FALSE(contains(r.out, "Generation Lifetime:")) << r.out;
  EXPECT_FALSE(contains(r.out, "Archive directory:")) << r.out;
  // The rate is printed in a fixed field: one or two digits or spaces, a digit, then three
  // decimals, as in " 4.125%".
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Observed Mutation Rate: [ 0-9]{1,2}[0-9]\\.[0-9]{3}%\n"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Duplicated Investors: [0-9]+ \\(prevented\\)\n"))) << r.out;
  // The completion line goes to standard error, while both banners go to standard output.
  EXPECT_TRUE(contains(r.err, "*** SIMULATION COMPLETED ***\n")) << r.err;
  EXPECT_FALSE(contains(r.out, "returned error")) << r.out;
  for (const char* report : {"simstats.csv", "finrep.csv"}) {
    EXPECT_GT(fs::file_size(dir_ / report), 0u) << report;
  }
  // A normal end removes the run's vireo_sim_*.db hash file, the files hashFiles lists.
  EXPECT_TRUE(hashFiles().empty());
}

// With every input file removed, -v still succeeds, so it reads none of them. The directory stays
// empty, so it creates nothing. The stamp after "3.5-" is eight digits, a T and six digits.
TEST_F(Simulator, VersionNeedsNoFilesAndStartsNothing) {
  fs::remove(dir_ / "config.json5");
  fs::remove(dir_ / "extres.json5");
  fs::remove_all(dir_ / "data");
  Outcome r = run({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("VIREO Simulator version 3\\.5-[0-9]{8}T[0-9]{6}\n"))) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

// All three spellings print the usage on standard error, with nothing on standard output and
// status 0. The fragments include each flag's usage text, matched exactly as printed.
TEST_F(Simulator, HelpPrintsEveryFlagAndEndsWithStatusZero) {
  for (const char* h : {"-h", "-help", "--help"}) {
    Outcome r = run({h});
    EXPECT_EQ(r.status, 0) << h;
    EXPECT_EQ(r.out, "") << h;
    EXPECT_TRUE(contains(r.err, "Usage of simulator:\n")) << r.err;
    for (const char* flag :
         {"-adir string", "-ar\n", "-c string", "-C\tCrucible mode.", "-cpuprofile string", "-D\tshow prediction",
          "-d\tshow day-by-day results", "-db string", "-dnalog\n", "-dup\n", "-fit\n", "-idist\n", "-inv\n",
          "-memprofile string", "-notalk\n", "-r int", "(default -1)", "-SID int", "-trace\n", "-tracetime\n",
          "-DISPATCHER string", "-v\tprint the program version string"}) {
      EXPECT_TRUE(contains(r.err, flag)) << flag << "\n" << r.err;
    }
    EXPECT_TRUE(contains(r.err, "override CSV datatbase name with this name.")) << r.err;
  }
  EXPECT_TRUE(hashFiles().empty());
}

// A command line the parser refuses ends with status 2, its message and the usage. No banner is
// printed and no hash file is left.
TEST_F(Simulator, RejectedCommandLinesEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-x"}, "flag provided but not defined: -x\n"},
      {{"-r", "abc"}, "invalid value \"abc\" for flag -r: parse error\n"},
      {{"-SID"}, "flag needs an argument: -SID\n"},
      {{"-notalk=maybe"}, "invalid boolean value \"maybe\" for -notalk: parse error\n"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(contains(r.err, "Usage of simulator:\n")) << r.err;
    EXPECT_FALSE(contains(r.out, "S I M U L A T I O N")) << r.out;
  }
  EXPECT_TRUE(hashFiles().empty());
}

// The timing line appears only with -tracetime, which shows the flag reaches the generation loop.
TEST_F(Simulator, RunFlagsReachTheEngine) {
  Outcome r = runSim({"-tracetime"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "<<<TRACE TIMING>>> generation simulation time: ")) << r.err;
  r = runSim();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "<<<TRACE TIMING>>>")) << r.err;
}

// Parsing stops at the first argument that is not a flag, so a later "-x" is not refused as it is
// when given alone, and the run completes.
TEST_F(Simulator, ArgumentsAfterTheFirstPlainOneAreIgnored) {
  Outcome r = runSim({"extra", "-x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hashFiles().empty());
}

// Each case starts from a fresh configuration and extres.json5, then breaks one thing. None may
// reach the results banner or the completion line, or leave a hash file. Status 1 covers fatal and
// configuration errors; kAbortStatus covers failures in db.Init or NewPopulation.
TEST_F(Simulator, MissingOrRejectedFilesEndWithTheirMessages) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> extra;
    int status;
    std::vector<std::string> errParts;  // on standard error
    std::vector<std::string> outParts;  // on standard output
  };
  // Both large populations, 10^11 and int64's maximum, get the upper-bound message rather than
  // wrapping. A population of 1 gets the breeding message.
  const std::vector<Case> cases = {
      {"no config.json5", [&] { fs::remove(dir_ / "config.json5"); }, {}, 1,
       {"**** FATAL ERROR ****\n", "failed to read config file: "}, {}},
      {"-c names a missing file", [] {}, {"-c", "nosuch.json5"}, 1,
       {"**** FATAL ERROR ****\n",
        "failed to read config file: no configuration file was found\nconfiguration file looked for: nosuch.json5, in "
        "the working directory /"},
       {}},
      {"-c names a file with a rejected value",
       [&] {
         // The bad value goes into other.json5 and a good config.json5 is put back, so the error
         // can only come from the file named by -c.
         writeConfig({{"MutationRate", "200"}});
         fs::rename(dir_ / "config.json5", dir_ / "other.json5");
         writeConfig();
       },
       {"-c", "other.json5"}, 1, {},
       {"*** Configuration Error ***  mutation rate must be in the range 1 - 100, current value is: 200\n",
        "and try again\nConfiguration file: other.json5\n"}},
      {"config.json5 that does not decode", [&] { WriteFile(dir_ / "config.json5", "{ C1: \"USD\", "); }, {}, 1,
       {"**** FATAL ERROR ****\n", "failed to read config file: "}, {}},
      {"no extres.json5", [&] { fs::remove(dir_ / "extres.json5"); }, {}, 1,
       {"**** FATAL ERROR ****\n", "ReadExternalResources returned error: "}, {}},
      {"extres.json5 that does not decode", [&] { WriteFile(dir_ / "extres.json5", "{ Env: \"x\" }"); }, {}, 1,
       {"**** FATAL ERROR ****\n", "ReadExternalResources returned error: "}, {}},
      {"mutation rate out of range", [&] { writeConfig({{"MutationRate", "200"}}); }, {}, 1, {},
       {"*** Configuration Error ***  mutation rate must be in the range 1 - 100, current value is: 200\n",
        "Please fix errors in the simulator configuration file, config.json5, and try again\n"}},
      {"unknown data store", [&] { writeConfig({{"DBSource", "\"XML\""}}); }, {}, 1, {},
       {"*** Configuration Error ***  unrecognized DBSource: XML\n"}},
      // Settings the run cannot use end before any work.
      {"a population beyond the memory", [&] { writeConfig({{"PopulationSize", "100000000000"}}); }, {}, 1, {},
       {"*** Configuration Error ***  PopulationSize must be at most "}},
      {"the largest population", [&] { writeConfig({{"PopulationSize", "9223372036854775807"}}); }, {}, 1, {},
       {"*** Configuration Error ***  PopulationSize must be at most "}},
      {"a negative population", [&] { writeConfig({{"PopulationSize", "-5"}}); }, {}, 1, {},
       {"*** Configuration Error ***  PopulationSize must be at least 1, current value is: -5\n"}},
      {"one investor that would breed", [&] { writeConfig({{"PopulationSize", "1"}}); }, {}, 1, {},
       {"*** Configuration Error ***  PopulationSize must be at least 2 when the run breeds"}},
      {"a worker pool beyond the bound", [&] { writeConfig({{"WorkerPoolSize", "100000"}}); }, {}, 1, {},
       {"*** Configuration Error ***  WorkerPoolSize must be at most 1024, current value is: 100000\n"}},
      {"a lifetime of too many weeks", [&] { writeConfig({{"GenDurSpec", "\"2147483647 W\""}}); }, {}, 1,
       {"**** FATAL ERROR ****\n", "GenDurSpec 2147483647 W: a generation lifetime is limited to 10000 years"}, {}},
      {"a minimum above the maximum", [&] { writeConfig({{"MinInfluencers", "5"}}); }, {}, 1, {},
       {"*** Configuration Error ***  MinInfluencers (5) cannot be greater than MaxInfluencers (3)\n"}},
      {"funds that are not a number", [&] { writeConfig({{"C1InitFunds", "NaN"}}); }, {}, 1,
       {"**** FATAL ERROR ****\n", "C1InitFunds must be a finite number"}, {}},
      {"missing database file", [] {}, {"-db", "data/nosuch.csv"}, 1, {},
       {"open data/nosuch.csv: no such file or directory\nCSV database file asked for: data/nosuch.csv, not found "
        "(the working directory /"}},
      // The catalogue is read first, so its error names a side file; the note
      // names the file asked for.
      {"missing database file without side files beside it", [] {}, {"-db", "nosuch.csv"}, util::kAbortStatus,
       {"db.Init returned error: open ./misubclasses.csv: no such file or directory\n",
        "CSV database file asked for: nosuch.csv, not found (the working directory /",
        "; its side files are looked for beside it, in ./\n"},
       {}},
      {"single-investor DNA that does not parse",
       [&] { writeConfig({{"SingleInvestorMode", "true"}, {"SingleInvestorDNA", "\"not a dna\""}}); }, {},
       util::kAbortStatus, {"*** ERROR ***  NewPopulation returned error: "}, {}},
      {"top-investor DNA that does not parse",
       [&] {
         writeConfig({{"Gen0Elites", "true"}, {"TopInvestors", "[{Name: \"bad\", DNA: \"{{garbage\"}]"}});
       },
       {}, util::kAbortStatus, {"*** ERROR ***  NewPopulation returned error: "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases change or remove config.json5, so it is rewritten before each one.
    writeConfig();
    // Some cases remove extres.json5 or overwrite it, so the example copy is put back each time.
    fs::remove(dir_ / "extres.json5");
    fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir_ / "extres.json5");
    c.prepare();
    std::vector<std::string> args = c.extra;
    // The later -db wins over the default one of runSim.
    Outcome r = runSim(args);
    // The status, both streams and the hash files are checked whatever the case prepared.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const auto& p : c.errParts) EXPECT_TRUE(contains(r.err, p)) << p << "\n" << r.err;
    for (const auto& p : c.outParts) EXPECT_TRUE(contains(r.out, p)) << p << "\n" << r.out;
    EXPECT_FALSE(contains(r.out, "S I M U L A T I O N   R E S U L T S")) << r.out;
    EXPECT_FALSE(contains(r.err, "*** SIMULATION COMPLETED ***")) << r.err;
    EXPECT_TRUE(hashFiles().empty()) << hashFiles().size();
  }
}

// With no -db and no data/vireodb.csv in the working directory, the database is looked for beside
// the program. The note names both the directory searched first and the fallback path. Paths are
// made canonical so they compare equal to the ones the program prints.
TEST_F(Simulator, NoDataDirectoryNamesWhereTheDatabaseWasLookedFor) {
  fs::remove_all(dir_ / "data");
  Outcome r = run({"-notalk", "-r", "42"});
  EXPECT_EQ(r.status, util::kAbortStatus) << r.out << r.err;
  const std::string binDir = fs::canonical(fs::path(kBin).parent_path()).string();
  EXPECT_TRUE(contains(r.err, "db.Init returned error: open " + binDir + "/data/misubclasses.csv: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "\nCSV database file: none named, and no data/vireodb.csv in the working directory " +
                                  fs::canonical(dir_).string() + ", so it was looked for beside the program: " + binDir +
                                  "/data/vireodb.csv\n"))
      << r.err;
}

// The error comes right after the currency lines of the details banner, before Duration, and more
// text follows on the same line. Status 2 skips the clean-up.
TEST_F(Simulator, StartAfterStopEndsWithStatusTwoAfterTheSetUp) {
  writeConfig({{"DtStart", "\"2024-02-10\""}, {"DtStop", "\"2024-02-01\""}});
  Outcome r = runSim();
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "C2:                  JPY\n*** ERROR *** Start date is after Stop ")) << r.out;
  EXPECT_FALSE(contains(r.out, "Duration:")) << r.out;
  EXPECT_FALSE(contains(r.out, "Start date is after Stop \n")) << r.out;
  // An end through an exit status leaves the hash file behind.
  EXPECT_EQ(hashFiles().size(), 1u);
}

// The requested stop is 3 days past the data's last date, inside the 5-day grace period, so it is
// moved to 2024-03-31 and the banner shows the moved date.
TEST_F(Simulator, AStopDateAfterTheDataIsAdjustedWithinTheGracePeriod) {
  // The fixture holds 1 October 2023 to 31 March 2024.
  writeConfig({{"DtStop", "\"2024-04-03\""}, {"Generations", "1"}});
  Outcome r = runSim();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Simulation will continue but the DtStop will be adjusted to 2024-03-31.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Stop:                Mar 31, 2024\tvalid: \u221a\n")) << r.out;
  EXPECT_TRUE(hashFiles().empty());
}

// 30 days past the data's end is beyond the grace period: status 1 before the details banner.
TEST_F(Simulator, DataEndingBeyondTheGracePeriodIsFatal) {
  writeConfig({{"DtStop", "\"2024-04-30\""}});
  Outcome r = runSim();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "The grace period for this run is 5 days.\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "Please update the database or increase the grace period in the config file.")) << r.err;
  EXPECT_FALSE(contains(r.out, "S I M U L A T I O N   D E T A I L S")) << r.out;
  // A fatal end does not run the clean-up.
  EXPECT_EQ(hashFiles().size(), 1u);
}

// The erase starts at the newline before the 2/29/2024 row and stops before the next newline, so
// the rows on either side stay one per line. The error must name the missing date and gapfill, and
// no generation may run.
TEST_F(Simulator, AStopDateWithoutARateEndsBeforeAnyWork) {
  // A store without the stop date's row, as one of weekdays only would be on a weekend.
  std::string data = ReadFile(dir_ / "data" / "vireodb.csv");
  size_t at = data.find("\n2/29/2024,");
  ASSERT_NE(at, std::string::npos);
  data.erase(at, data.find('\n', at + 1) - at);
  WriteFile(dir_ / "data" / "vireodb.csv", data);
  writeConfig({{"DtStop", "\"2024-02-29\""}});
  Outcome r = runSim();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "2024-02-29")) << r.err;
  EXPECT_TRUE(contains(r.err, "gapfill")) << r.err;
  EXPECT_FALSE(contains(r.out, "S I M U L A T I O N   D E T A I L S")) << r.out;
  EXPECT_FALSE(contains(r.out, "Completed generation")) << r.out;
}

// A one-day range counts its day inclusively: start equal to stop gives a duration of 1 day, not
// 0.
TEST_F(Simulator, StartEqualToStopRunsOneDay) {
  writeConfig({{"DtStart", "\"2024-01-03\""}, {"DtStop", "\"2024-01-03\""}, {"Generations", "1"}});
  Outcome r = runSim();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Duration:            0 years 0 months 1 day\n")) << r.out;
}

// The file switches these settings on, but runSim passes none of the matching flags. Their off or
// empty values win: no SID or archive line, duplicates prevented, and no fromfile directory.
TEST_F(Simulator, FlagsOverrideTheConfiguration) {
  // The file's settings are replaced by the flags, which are off or empty here.
  writeConfig({{"ArchiveMode", "true"}, {"ArchiveBaseDir", "\"fromfile\""}, {"SID", "9"},
               {"AllowDuplicateInvestors", "true"}, {"Generations", "1"}});
  Outcome r = runSim();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Simulation ID:")) << r.out;
  EXPECT_FALSE(contains(r.out, "Archive directory:")) << r.out;
  EXPECT_TRUE(contains(r.out, "Duplicated Investors: ")) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "fromfile"));

  // And switched on by them.
  r = runSim({"-SID", "7", "-dup", "-adir", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Simulation ID:       7\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Duplicate Investors: allowed\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Archive directory: out/\n")) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "simstats.csv"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "finrep.csv"));

  // A slash already given with -adir is not doubled.
  r = runSim({"-adir=out/"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Archive directory: out/\n")) << r.out;
  EXPECT_TRUE(hashFiles().empty());
}

TEST_F(Simulator, ArchiveModeCopiesTheConfigurationIntoANewDirectory) {
  writeConfig({{"Generations", "1"}});
  // With -ar a new subdirectory below -adir holds a copy of the configuration identical to the one
  // read.
  Outcome r = runSim({"-ar", "-adir", "arch"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Archive directory: (arch/[^\n]+)\n"))) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / m[1].str() / "config.json5")) << m[1].str();
  EXPECT_EQ(ReadFile(dir_ / m[1].str() / "config.json5"), ReadFile(dir_ / "config.json5"));

  // Without -adir the archive goes below the working directory.
  r = runSim({"-ar"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Without -adir the subdirectory name begins with a digit, and the reports in it carry that name
  // as a suffix, as in simstats<name>.csv.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Archive directory: \\./([0-9][^\n/]+)\n"))) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / m[1].str() / "config.json5")) << m[1].str();
  EXPECT_TRUE(fs::is_regular_file(dir_ / m[1].str() / ("simstats" + m[1].str() + ".csv"))) << m[1].str();
}

TEST_F(Simulator, TheConfigurationNamedByTheFlagIsRead) {
  fs::rename(dir_ / "config.json5", dir_ / "other.json5");
  // With the default file renamed, only -c can lead the program to the configuration.
  Outcome r = runSim({"-c", "other.json5"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Configuration File:  other.json5\n")) << r.out;
}

TEST_F(Simulator, ProfileFilesInMissingDirectoriesAreFatal) {
  // The CPU profile file is created before any work, so a missing directory ends the run with
  // status 1 before any banner.
  Outcome r = runSim({"-cpuprofile", "nodir/cpu.prof"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "**** FATAL ERROR ****\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "could not create CPU profile: ")) << r.err;
  EXPECT_FALSE(contains(r.out, "S I M U L A T I O N")) << r.out;

  // The heap profile is written after the run's reports.
  r = runSim({"-memprofile", "nodir/mem.prof"});
  // The heap profile fails only after the results, so the status is 1 without the completion line,
  // and the hash file is already gone.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "S I M U L A T I O N   R E S U L T S")) << r.out;
  EXPECT_TRUE(contains(r.err, "could not create memory profile: ")) << r.err;
  EXPECT_FALSE(contains(r.err, "*** SIMULATION COMPLETED ***")) << r.err;
  EXPECT_TRUE(hashFiles().empty());
}

#if VIREO_PROFILER_BUILT
// The CPU profile only needs to be non-empty, but the heap profile must begin with "heap
// profile:".
TEST_F(Simulator, ProfilesAreWrittenOnRequest) {
  Outcome r = runSim({"-cpuprofile", "cpu.prof", "-memprofile", "mem.prof"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GT(fs::file_size(dir_ / "cpu.prof"), 0u);
  EXPECT_EQ(ReadFile(dir_ / "mem.prof").rfind("heap profile:", 0), 0u);
}

// The heap recorder keeps its dumps in the system's temporary directory; a
// run leaves none of it there, however it ends.
TEST_F(Simulator, HeapRecordingLeavesNoScratchOnAnyEnd) {
  // tmp lies inside the test directory and is given to the run as TMPDIR by the hook passed to
  // RunProgram. Each case starts with an empty tmp, and it must be empty again afterwards whatever
  // status the run ends with.
  const fs::path tmp = dir_ / "tmp";
  struct Case {
    std::string name;
    ConfigKeys keys;
    std::string memprofile;
    int status;
  } cases[] = {
      {"a profile written", {}, "mem.prof", 0},
      {"a rejected configuration", {{"MutationRate", "200"}}, "mem.prof", 1},
      {"a start after the stop", {{"DtStart", "\"2024-03-01\""}, {"DtStop", "\"2024-02-01\""}}, "mem.prof", 2},
      {"a profile file that cannot be made", {}, "nodir/mem.prof", 1},
      {"an abort", {{"SingleInvestorMode", "true"}, {"SingleInvestorDNA", "\"not a dna\""}}, "mem.prof",
       util::kAbortStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(tmp);
    writeConfig(c.keys);
    const std::string tmpdir = tmp.string();
    Outcome r = testsupport::RunProgram(
        kBin, dir_, {"-notalk", "-db", "data/vireodb.csv", "-r", "42", "-memprofile", c.memprofile}, 60,
        [&tmpdir] { ::setenv("TMPDIR", tmpdir.c_str(), 1); });
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // On failure the message names the first entry left in tmp.
    EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
    fs::remove_all(tmp);
  }
}
#endif

// Standard output and the log merged into one pipe keep the order they have on
// a terminal: each banner line before the log lines that follow it.
TEST_F(Simulator, OutputThroughAPipeKeepsItsOrderAgainstTheLog) {
  // RunProgramPiped merges both streams into r.out, so fragments from standard output and from the
  // log are checked against one another's order.
  struct Case {
    std::string name;
    ConfigKeys keys;
    int status;
    std::vector<std::string> inOrder;
  } cases[] = {
      {"a run",
       {},
       0,
       {"S I M U L A T I O N   D E T A I L S", "Completed generation 2, ", " loop 0 completed.",
        "S I M U L A T I O N   R E S U L T S", "Elapsed time: ", "*** SIMULATION COMPLETED ***\n"}},
      {"a stop date adjusted, then a fatal error",
       {{"DtStop", "\"2024-04-30\""}},
       1,
       {"Database info stops at 2024-03-31", "The grace period for this run is 5 days.\n", "**** FATAL ERROR ****\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(c.keys);
    Outcome r = testsupport::RunProgramPiped(kBin, dir_, {"-notalk", "-db", "data/vireodb.csv", "-r", "42"});
    EXPECT_EQ(r.status, c.status) << r.out;
    size_t at = 0;
    for (const auto& part : c.inOrder) {
      size_t p = r.out.find(part, at);
      ASSERT_NE(p, std::string::npos) << "missing in order: " << part << "\n" << r.out;
      at = p + part.size();
    }
  }
}

// A dispatcher is used only when both -SID and -DISPATCHER are given, and that run still ends with
// status 0, printing the dispatcher's URL and both completion lines.
TEST_F(Simulator, DispatcherSettingsAloneStartNoDispatcher) {
  Outcome r = runSim({"-SID", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "app.DispatcherURL")) << r.err;
  r = runSim({"-DISPATCHER", "http://127.0.0.1:1/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(contains(r.err, "app.DispatcherURL")) << r.err;
  r = runSim({"-SID", "5", "-DISPATCHER", "http://127.0.0.1:1/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "app.DispatcherURL = http://127.0.0.1:1/\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "*** SIMULATION COMPLETED, SENDING COMPLETION STATUS TO DISPATCHER ***\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "*** SIMULATION COMPLETED ***\n")) << r.err;
}

}  // namespace
