// toneload run as a program: a fixture day imported into the private MariaDB
// server and read back through the SQL store, a rerun that only verifies, the
// address-list mode and the command lines that end it early.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "newdata/database.h"
#include "support/program_cases.h"
#include "support/program_run.h"
#include "support/summary.h"
#include "support/tool_store.h"
#include "util/format.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::Summary;
using util::Time;

// The program under test runs as a separate process; its path is built from the VIREO_BIN_DIR
// macro.
const std::string kBin = std::string(VIREO_BIN_DIR) + "/toneload";
const std::string kFixtures = std::string(VIREO_FIXTURES_DIR) + "/toneload";

// Each test builds one Rig: a filled scratch store, plus a working directory that every run of the
// program uses and that the destructor removes.
struct Rig {
  testsupport::ToolStore store;
  fs::path dir;
  Rig() {
    // A failed fill is recorded with ADD_FAILURE, not a fatal assertion, so the Rig is still built
    // and the test goes on to report what else fails.
    if (auto e = store.Fill()) ADD_FAILURE() << e.Message();
    // The working directory is named from the tool and the scratch store's name.
    dir = testsupport::MakeToolWorkDir("toneload", store.scratch.Name());
  }
  // remove_all also deletes whatever the runs wrote into the directory.
  ~Rig() { fs::remove_all(dir); }
  // Runs the program with these arguments inside the Rig's directory. The hook sets
  // VIREO_SQL_DATABASE to the scratch database's name for that run.
  Outcome Run(std::vector<std::string> args) {
    // The name is copied into the hook's capture, so the hook holds its own string.
    const std::string db = store.scratch.Name();
    Outcome o = testsupport::RunProgram(kBin, dir, std::move(args), 60,
                                        [db] { ::setenv("VIREO_SQL_DATABASE", db.c_str(), 1); });
    // Every run checks that the test server's password appears in neither output stream, so no
    // message, error or usage text can reveal it.
    const std::string pw = testsupport::MySQLTestParams().password;
    EXPECT_EQ(o.out.find(pw), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(pw), std::string::npos) << o.err;
    return o;
  }
  // Reads the value stored under this key for 2025-03-04, the fixture's day; an empty optional
  // never compares equal to a number in the checks below.
  std::optional<double> Stored(const std::string& key) { return store.Stored(Time::Date(2025, 3, 4), key); }
};

// Two runs on one store: the first imports the day, and the second, over the same rows, must only
// verify them.
TEST(ToneloadProgram, ImportsADayThenVerifiesIt) {
  Rig rig;
  const std::string gd = kFixtures + "/gdelt";
  Outcome o = rig.Run({"-gf", "2025-03-04", "-gd", gd});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // Everything before "Program Started" must be exactly one warning, so the fixture has one bad
  // line (row 6, 17 fields) and no other. If the marker were absent, find gives npos and substr
  // keeps the whole output, failing the check.
  EXPECT_EQ(o.out.substr(0, o.out.find("Program Started")),
            "*** WARNING *** skipping row 6: invalid number of fields: 17\n");
  // The day's file is looked up as <dir>/<YYYYMMDD>/<YYYYMMDD>.csv.
  EXPECT_EQ(Summary(o.out, "Processing"), gd + "/20250304/20250304.csv");
  EXPECT_EQ(Summary(o.out, "Total countries"), "2");
  EXPECT_EQ(Summary(o.out, "Total metrics seen"), "5");
  // Into an empty store, all five metrics are inserts and none is verified.
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "5");
  EXPECT_EQ(Summary(o.out, "Total SQL updates"), "0");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "0");
  EXPECT_NE(Summary(o.out, "Elapsed time"), "<none>");
  // The day's means, each summed in file order.
  EXPECT_EQ(rig.Stored("GCAM_WC"), (400.0 + 100 + 52 + 10 + 38 + 40 + 0) / 7);
  // A metric seen once stores that value as its mean.
  EXPECT_EQ(rig.Stored("GCAM_C12_1"), 4.0);
  EXPECT_EQ(rig.Stored("GCAM_V19_1"), (6.0 + 2 + 4.5) / 3);
  EXPECT_EQ(rig.Stored("USDGCAM_C12_1_ECON"), (5.0 + 1 + 5) / 3);
  EXPECT_EQ(rig.Stored("JPYGCAM_C12_1_ECON"), 1.0);

  // The same day again, its name written without dashes: verified only.
  o = rig.Run({"-gf", "20250304", "-gd", gd, "-d1", "2025-03-05", "-d2", "2025-03-04"});
  // This succeeds even though -d1 is after -d2, so those flags do not limit an import.
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // No inserts and five correct means the values computed again equal those stored by the first
  // run.
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "0");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "5");
  EXPECT_EQ(Summary(o.out, "Miscompared"), "0");
}

// With -gml, the addresses of the list dated from -d1 to -d2 are printed one per line, in list
// order.
TEST(ToneloadProgram, AddressListMode) {
  Rig rig;
  const std::string base = "http://data.gdeltproject.org/gdeltv2/";
  Outcome o = rig.Run({"-d1", "2025-03-04", "-d2", "2025-03-04", "-gml", kFixtures + "/masterlist.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, base + "20250304000000.gkg.csv.zip\n" + base + "20250304001500.gkg.csv.zip\n" + base +
                       "20250304234500.gkg.csv.zip\n");
  // Dates without dashes are accepted too; of this list, only the 23:45 file carries 2025-03-03.
  o = rig.Run({"-d1", "20250303", "-d2", "20250303", "-gml", kFixtures + "/masterlist.txt"});
  EXPECT_EQ(o.out, base + "20250303234500.gkg.csv.zip\n");
  // Complaints go to standard error, so that "> urls.txt" holds addresses only.
  o = rig.Run({"-d1", "2025-03-04", "-d2", "2025-03-04", "-gml", "absent.txt"});
  // A missing list ends with status 1 and nothing on standard output. Standard error gets two
  // messages: the open failure first, and later the extraction failure.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(o.err.rfind("Error opening master list file: open absent.txt: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("\nError extracting URLs: open absent.txt: "), std::string::npos) << o.err;
  // Each line of the written list has three fields with the address last; 2025-02-29 is not a
  // date, since 2025 is no leap year.
  const fs::path list = rig.dir / "list.txt";
  testsupport::WriteFile(list, "1 a " + base + "20250229000000.gkg.csv.zip\n1 b " + base +
                                   "20250301000000.gkg.csv.zip\n");
  // The range covers both addresses. The bad date is reported on standard error and skipped, the
  // good address is printed, and the run still ends with status 0.
  o = rig.Run({"-d1", "2025-02-28", "-d2", "2025-03-01", "-gml", list.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, base + "20250301000000.gkg.csv.zip\n");
  EXPECT_NE(o.err.find("Error parsing date from URL: "), std::string::npos) << o.err;
}

TEST(ToneloadProgram, CommandLines) {
  Rig rig;
  // The layout string "2006-01-02" gives yesterday with dashes, the form the -h text shows as the
  // default date.
  const std::string yesterday = Time::Now().AddDate(0, 0, -1).Format("2006-01-02");
  // Each case gives the arguments, the exit status, and texts for standard output and standard
  // error. Cases run through this Rig, so they share one store.
  testsupport::ExpectProgramCases(
      {
          {{"-gf", ""}, 0, "Program Started", ""},
          {{"-gf", "2025-03-05", "-gd", kFixtures + "/gdelt"}, 1,
           "Error processing GDELT CSV file: error opening file: open " + kFixtures + "/gdelt/20250305/20250305.csv: ",
           ""},
          {{"-gf", "2025-3-4"}, 1, "Error parsing GDELT CSV filename: invalid date length: 202534\n", ""},
          {{"-d1", "2025-02-30"}, 1, "Error parsing start date: cannot parse \"20250230\" as \"20060102\"\n", ""},
          {{"-d1", "2025-03-01", "-d2", "tomorrow"}, 1, "Error parsing end date: ", ""},
          {{"-nope"}, 2, "", "flag provided but not defined: -nope"},
          {{"-h"}, 0, "", "(default \"" + yesterday + "\")"},
      },
      [&rig](const std::vector<std::string>& args) { return rig.Run(args); });
  // An empty -gf succeeds but processes nothing: the Processing line is blank and no country is
  // counted.
  Outcome o = rig.Run({"-gf", ""});
  EXPECT_EQ(Summary(o.out, "Processing"), "");
  EXPECT_EQ(Summary(o.out, "Total countries"), "0");
}

// Files and dates that must not store anything: the exit status, the message,
// and the store left as it was.
TEST(ToneloadProgram, HostileFilesAndDates) {
  Rig rig;
  // Every day file of these cases lives under this root, passed as -gd.
  const fs::path gd = rig.dir / "gd";
  // Writes gd/<d>/<d>.csv, the path the program builds from a -gf date.
  auto day = [&](const std::string& d, const std::string& body) {
    fs::create_directories(gd / d);
    testsupport::WriteFile(gd / d / (d + ".csv"), body);
  };
  const std::string header = "GKGRECORDID\tDATE\n";
  // Builds one tab-separated line of 27 fields. Field 8 holds "ECON_X", field 17 the GCAM text,
  // and every other field "x". For example, article("wc:4") has "wc:4" as its eighteenth field.
  auto article = [](const std::string& gcam) {
    std::string line;
    // The ternary puts a tab only between fields, so there are 26 tabs and no leading one.
    for (int i = 0; i < 27; ++i) line += (i ? "\t" : "") + std::string(i == 17 ? gcam : i == 8 ? "ECON_X" : "x");
    return line + "\n";
  };
  // Zero bytes: there is not even a header line.
  day("20250101", "");
  // Each value is finite, but 1e308 + 1e308 overflows to infinity, so the mean over 2 values is
  // not finite. The error says nothing of the day is written, not even the valid c12.1 value.
  day("20250102", header + article("wc:1e308,c12.1:5") + article("wc:1e308"));
  // A header with no rows is the only file here that ends with status 0, and it still stores
  // nothing.
  day("20250103", header);
  // The first row is valid but the second underflows; the error names row 3, counting the header
  // as row 1.
  day("20250104", header + article("wc:4,c12.1:5") + article("c12.1:1e-400"));
  // No case imports this day. If 2025-02-30 were normalized into March 2, this file would be read
  // and the empty-table check below would fail.
  day("20250302", header + article("wc:4"));
  // Text of the file that would move the cursor, clear the screen or forge a line.
  day("20250106", header + article("c12.1:\x1b[2J\rProgram Started"));
  // A two-field line whose fields hold an escape sequence and a carriage return. The expected
  // verbose output prints them as \x1b and \r.
  day("20250107", header + "a\x1b[31m\tb\rc\n");
  // A day file left packed as GDELT publishes it (zip), or gzipped: bytes
  // that break into lines of noise, or into none at all.
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00", 17);
  day("20250108", gzip + "\n\t\x01\n" + gzip);
  // A zip-like start, then lines that are not GKG records; the explicit length keeps the NUL
  // bytes.
  day("20250109", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + "20250109.csv\n\xff\t\n");
  // Only four bytes with no newline, so the file has no lines at all; it must still be reported as
  // compressed.
  day("20250110", std::string("PK\x03\x04", 4));
  // Rows 2 and 3 are each warned about, then the file is refused because no row had the needed
  // fields.
  day("20250111", header + "short\tline\n" + "another one\n");
  const std::string gds = gd.string();
  // A case passes when the exit status matches and standard output starts with out.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output starts with it
  };
  const std::vector<Case> cases = {
      {{"-gf", "20250101", "-gd", gds}, 1,
       "Error processing GDELT CSV file: the file is empty: it has no header line\n"},
      {{"-gf", "20250102", "-gd", gds}, 1,
       "Error processing GDELT CSV file: the mean of GCAM_WC over 2 values is not a finite number; nothing of the day "
       "is written\n"},
      // A value too small for a double is no 0.
      {{"-gf", "20250104", "-gd", gds}, 1,
       "Error processing GDELT CSV file: error row 3, col 17, tuple = c12.1:1e-400, error parsing value: parsing "
       "\"1e-400\": value out of range\n"},
      // A day that does not exist is refused, not carried into the next month.
      {{"-gf", "2025-02-30", "-gd", gds}, 1, "Error parsing GDELT CSV filename: no such day: 20250230\n"},
      {{"-gf", "2025-13-01", "-gd", gds}, 1, "Error parsing GDELT CSV filename: no such day: 20251301\n"},
      {{"-gf", "20250000", "-gd", gds}, 1, "Error parsing GDELT CSV filename: no such day: 20250000\n"},
      {{"-gf", "20250103", "-gd", gds}, 0, "Program Started"},
      {{"-gf", "20250106", "-gd", gds}, 1,
       "Error processing GDELT CSV file: error row 2, col 17, tuple = c12.1:\\x1b[2J\\rProgram Started, error parsing "
       "value: parsing \"\\x1b[2J\\rProgram Started\": invalid syntax\n"},
      {{"-gf", "20250107", "-gd", gds, "-verbose"}, 1,
       "Beginning processing of: " + gds + "/20250107/20250107.csv\n"
       "*** WARNING *** skipping row 2: invalid number of fields: 2\nField 0: a\\x1b[31m\nField 1: b\\rc\n"
       "Error processing GDELT CSV file: no record of " + gds + "/20250107/20250107.csv could be read: no line after "
       "its header has the 18 fields of a GKG record\n"},
      // No record read: status 1, the file named, and a packed file told.
      {{"-gf", "20250108", "-gd", gds}, 1,
       "Error processing GDELT CSV file: no record of " + gds +
           "/20250108/20250108.csv could be read: it looks compressed (gzip); unpack it first\n"},
      {{"-gf", "20250109", "-gd", gds}, 1,
       "Error processing GDELT CSV file: no record of " + gds +
           "/20250109/20250109.csv could be read: it looks compressed (zip); unpack it first\n"},
      {{"-gf", "20250110", "-gd", gds}, 1,
       "Error processing GDELT CSV file: no record of " + gds +
           "/20250110/20250110.csv could be read: it looks compressed (zip); unpack it first\n"},
      {{"-gf", "20250111", "-gd", gds}, 1,
       "*** WARNING *** skipping row 2: invalid number of fields: 2\n"
       "*** WARNING *** skipping row 3: invalid number of fields: 1\n"
       "Error processing GDELT CSV file: no record of " + gds + "/20250111/20250111.csv could be read: no line after "
       "its header has the 18 fields of a GKG record\n"},
  };
  // Every case's second argument is its date, which labels any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Outcome o = rig.Run(c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    // substr clamps to the output's length, so a shorter output fails the comparison.
    EXPECT_EQ(o.out.substr(0, c.out.size()), c.out) << o.out;
    // After each case, all seven shard tables named for 2020 must be empty, whatever the exit
    // status.
    for (int b = 0; b < 7; ++b) EXPECT_EQ(rig.store.Count(newdata::ShardTableName(b, 2020)), 0) << b;
  }
}

TEST(ToneloadProgram, DefaultsAndSources) {
  Rig rig;
  // Without arguments: yesterday's file under ./gdelt.
  const std::string yesterday = Time::Now().AddDate(0, 0, -1).Format("20060102");
  // The copy goes under the Rig's directory, which is the program's working directory, so the
  // default ./gdelt root finds it.
  fs::create_directories(rig.dir / "gdelt" / yesterday);
  fs::copy_file(kFixtures + "/gdelt/20250304/20250304.csv", rig.dir / "gdelt" / yesterday / (yesterday + ".csv"));
  Outcome o = rig.Run({});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The default root shows up as the relative path ./gdelt.
  EXPECT_EQ(Summary(o.out, "Processing"), "./gdelt/" + yesterday + "/" + yesterday + ".csv");
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "5");

  // -d1 alone is read and otherwise ignored: the import runs.
  o = rig.Run({"-d1", "2025-03-05", "-gf", "2025-03-04", "-gd", kFixtures + "/gdelt"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Summary(o.out, "Processing"), kFixtures + "/gdelt/20250304/20250304.csv");
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "5");

  // A store without a GDELT source.
  ASSERT_TRUE(rig.store.pool().Exec("UPDATE MetricsSources SET Name = 'GKG feed' WHERE MSID = 5").err.ok());
  o = rig.Run({"-gf", "2025-03-04", "-gd", kFixtures + "/gdelt"});
  // The lookup failure ends with status 1, and its message is all of standard output.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Could not find MSID for GDELT\n");
}

}  // namespace
