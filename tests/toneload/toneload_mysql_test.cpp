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

const std::string kBin = std::string(VIREO_BIN_DIR) + "/toneload";
const std::string kFixtures = std::string(VIREO_FIXTURES_DIR) + "/toneload";

struct Rig {
  testsupport::ToolStore store;
  fs::path dir;
  Rig() {
    if (auto e = store.Fill()) ADD_FAILURE() << e.Message();
    dir = testsupport::MakeToolWorkDir("toneload", store.scratch.Name());
  }
  ~Rig() { fs::remove_all(dir); }
  Outcome Run(std::vector<std::string> args) {
    const std::string db = store.scratch.Name();
    Outcome o = testsupport::RunProgram(kBin, dir, std::move(args), 60,
                                        [db] { ::setenv("VIREO_SQL_DATABASE", db.c_str(), 1); });
    const std::string pw = testsupport::MySQLTestParams().password;
    EXPECT_EQ(o.out.find(pw), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(pw), std::string::npos) << o.err;
    return o;
  }
  std::optional<double> Stored(const std::string& key) { return store.Stored(Time::Date(2025, 3, 4), key); }
};

TEST(ToneloadProgram, ImportsADayThenVerifiesIt) {
  Rig rig;
  const std::string gd = kFixtures + "/gdelt";
  Outcome o = rig.Run({"-gf", "2025-03-04", "-gd", gd});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("Program Started")),
            "*** WARNING *** skipping row 6: invalid number of fields: 17\n");
  EXPECT_EQ(Summary(o.out, "Processing"), gd + "/20250304/20250304.csv");
  EXPECT_EQ(Summary(o.out, "Total countries"), "2");
  EXPECT_EQ(Summary(o.out, "Total metrics seen"), "5");
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "5");
  EXPECT_EQ(Summary(o.out, "Total SQL updates"), "0");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "0");
  EXPECT_NE(Summary(o.out, "Elapsed time"), "<none>");
  // The day's means, each summed in file order.
  EXPECT_EQ(rig.Stored("GCAM_WC"), (400.0 + 100 + 52 + 10 + 38 + 40 + 0) / 7);
  EXPECT_EQ(rig.Stored("GCAM_C12_1"), 4.0);
  EXPECT_EQ(rig.Stored("GCAM_V19_1"), (6.0 + 2 + 4.5) / 3);
  EXPECT_EQ(rig.Stored("USDGCAM_C12_1_ECON"), (5.0 + 1 + 5) / 3);
  EXPECT_EQ(rig.Stored("JPYGCAM_C12_1_ECON"), 1.0);

  // The same day again, its name written without dashes: verified only.
  o = rig.Run({"-gf", "20250304", "-gd", gd, "-d1", "2025-03-05", "-d2", "2025-03-04"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "0");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "5");
  EXPECT_EQ(Summary(o.out, "Miscompared"), "0");
}

TEST(ToneloadProgram, AddressListMode) {
  Rig rig;
  const std::string base = "http://data.gdeltproject.org/gdeltv2/";
  Outcome o = rig.Run({"-d1", "2025-03-04", "-d2", "2025-03-04", "-gml", kFixtures + "/masterlist.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, base + "20250304000000.gkg.csv.zip\n" + base + "20250304001500.gkg.csv.zip\n" + base +
                       "20250304234500.gkg.csv.zip\n");
  o = rig.Run({"-d1", "20250303", "-d2", "20250303", "-gml", kFixtures + "/masterlist.txt"});
  EXPECT_EQ(o.out, base + "20250303234500.gkg.csv.zip\n");
  o = rig.Run({"-d1", "2025-03-04", "-d2", "2025-03-04", "-gml", "absent.txt"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out.rfind("Error opening master list file: open absent.txt: ", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\nError extracting URLs: open absent.txt: "), std::string::npos) << o.out;
}

TEST(ToneloadProgram, CommandLines) {
  Rig rig;
  const std::string yesterday = Time::Now().AddDate(0, 0, -1).Format("2006-01-02");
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
  Outcome o = rig.Run({"-gf", ""});
  EXPECT_EQ(Summary(o.out, "Processing"), "");
  EXPECT_EQ(Summary(o.out, "Total countries"), "0");
}

}  // namespace
