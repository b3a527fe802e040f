// One GKG day file into daily GCAM means against the private MariaDB server:
// the field count, the catalogue check, bad values, line ends and lengths, the
// economic variants per country, and a day that could not be read whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "apps/toneload/toneload.h"
#include "support/program_run.h"
#include "support/tool_store.h"
#include "util/format.h"

namespace toneload {
namespace {

namespace fs = std::filesystem;
using util::Time;

// Every article's date fields fall on this day, and the Stored reads of both tests ask for it.
const Time kDay = Time::Date(2025, 3, 4);
// Location entries are '#'-separated and start with their type; kUS and kJapan are type 1 and
// kTokyo type 4, a world city, and the last case shows that a city's line does not earn its
// country an _ECON value.
const char* const kUS = "1#United States#US#US##39.828175#-98.5795#US#1402";
const char* const kJapan = "1#Japan#JA#JA##36#138#JA#2210";
const char* const kTokyo = "4#Tokyo, Tokyo, Japan#JA#JA40#35.685#139.751#-246227#88";

// One article line: fields 8, 10 and 17 as given, 27 fields in all (or n).
std::string Article(const std::string& themes, const std::string& locations, const std::string& gcam, size_t n = 27) {
  // f always holds 27 fields, so n must not exceed 27. When n is below 27 the line stops early: at
  // 17 it loses f[17], the GCAM field, and at 18 that field is the line's last.
  std::vector<std::string> f(27);
  f[0] = "20250304000001-1";
  f[1] = "20250304120000";
  f[8] = themes;
  f[10] = locations;
  // Every article carries this same field 15, so only the themes, locations and GCAM fields vary
  // between cases.
  f[15] = "-1.5,2.1,3.6,5.7,22.3,0.5,431";
  f[17] = gcam;
  std::string out;
  // Fields are joined with tabs and no line end, so each case picks "\n", "\r\n" or none itself.
  for (size_t i = 0; i < n; ++i) out += (i ? "\t" : "") + f[i];
  return out;
}

// After this header the first article is row 2 of the file, which is why errors in a second
// article name "row 3".
const std::string kHeader = "GKGRECORDID\tDATE\tSourceCollectionIdentifier\n";

// One rig holds the scratch store and a ToneLoad over it; the opened database is moved into
// app.SQLDB, so store.db is empty afterwards and every read goes through the app.
struct Rig {
  testsupport::ToolStore store;
  ToneLoad app;
  fs::path dir;
  Rig() {
    if (auto e = store.Fill()) ADD_FAILURE() << e.Message();
    if (auto e = store.OpenAndInit()) ADD_FAILURE() << e.Message();
    app.SQLDB = std::move(store.db);
    app.MSID = 5;
    app.dt = kDay;
    // The directory is named after the scratch database, so rigs on different databases do not
    // share a day file.
    dir = fs::temp_directory_path() / ("gkg_" + store.scratch.Name());
    fs::create_directories(dir);
  }
  ~Rig() { fs::remove_all(dir); }
  // Empties the decade's shard tables and the counters for the next case.
  void Reset() {
    // Deletes every row of shard tables 0 through 6 for 2020, which Stored then finds empty before
    // the next case runs.
    for (int b = 0; b < 7; ++b) EXPECT_TRUE(store.pool().Exec("DELETE FROM " + newdata::ShardTableName(b, 2020)).err.ok());
    // Zeroing the insert and update counts lets each case compare InsertCount with the number of
    // values it expects stored.
    app.SQLDB->SQLDB->InsertCount = app.SQLDB->SQLDB->UpdateCount = 0;
    app.MetricsTotal = app.Verified = app.Miscompared = app.Corrected = 0;
    // Each case expects exactly two entries in locs afterwards, whether the call succeeded or
    // failed, so the list is cleared first.
    app.locs.clear();
  }
  // Every stored GCAM value of the day.
  std::map<std::string, double> Stored() {
    std::map<std::string, double> out;
    // A key with nothing stored is left out of the map, so an empty map means nothing of the day
    // reached the store.
    for (const char* key : {"GCAM_WC", "GCAM_C12_1", "GCAM_V19_1", "USDGCAM_C12_1_ECON", "JPYGCAM_C12_1_ECON"}) {
      newdata::FieldSelector s;
      s.Metric = key;
      auto [rec, err] = app.SQLDB->Select(kDay, {s});
      EXPECT_TRUE(err.ok()) << err.Message();
      if (rec && rec->Fields.count(key)) out[key] = rec->Fields.at(key).Value;
    }
    return out;
  }
};

TEST(GKGImport, CasesOfOneDayFile) {
  struct Case {
    const char* what;
    std::string body;
    std::string err;      // start of the error; empty: success
    std::string out;      // the standard output, exactly
    std::map<std::string, double> stored;
  };
  // A US article with an ECON_ theme; alone it stores GCAM_WC 10, GCAM_C12_1 5 and
  // USDGCAM_C12_1_ECON 5, as the first case shows.
  const std::string econUS = Article("ECON_INFLATION,3", kUS, "wc:10,c12.1:5");
  // Values stored are means over the day's articles: for 6 and 8 the mean is 7. In the city case
  // GCAM_C12_1 is (3+1+8)/3 = 4, while only the ECON_ article that names both countries adds 1 to
  // each _ECON key. 10+1e308+1e308 overflows, so the call fails before any write.
  const std::vector<Case> cases = {
      {"17 fields: a warning, the line skipped", kHeader + Article("ECON_X", kUS, "wc:1", 17) + "\n" + econUS + "\n",
       "", "*** WARNING *** skipping row 2: invalid number of fields: 17\n",
       {{"GCAM_WC", 10}, {"GCAM_C12_1", 5}, {"USDGCAM_C12_1_ECON", 5}}},
      {"a bad value of a catalogued measure ends the call before any write",
       kHeader + econUS + "\n" + Article("", kUS, "wc:4,c12.1:x5") + "\n",
       "error row 3, col 17, tuple = c12.1:x5, error parsing value: parsing \"x5\": invalid syntax", "", {}},
      {"a bad value of an unknown measure is ignored", kHeader + Article("", kUS, "wc:4,c77.1:zz,foo:") + "\n", "", "",
       {{"GCAM_WC", 4}}},
      {"a catalogued measure without \":\"", kHeader + econUS + "\n" + Article("", kUS, "wc:4,c12.1") + "\n",
       "error row 3, col 17, tuple = c12.1, error parsing value: no value after \":\"", "", {}},
      {"an unknown measure without \":\" is ignored", kHeader + Article("", kUS, "wc:4,c12") + "\n", "", "",
       {{"GCAM_WC", 4}}},
      {"NaN", kHeader + Article("", kUS, "wc:NaN") + "\n",
       "error row 2, col 17, tuple = wc:NaN, error parsing value: parsing \"NaN\": not a finite number", "", {}},
      {"a value too small for a double", kHeader + econUS + "\n" + Article("", kUS, "wc:1e-400") + "\n",
       "error row 3, col 17, tuple = wc:1e-400, error parsing value: parsing \"1e-400\": value out of range", "", {}},
      {"a value too large for a double", kHeader + Article("", kUS, "c12.1:-1e400") + "\n",
       "error row 2, col 17, tuple = c12.1:-1e400, error parsing value: parsing \"-1e400\": value out of range", "",
       {}},
      {"a true 0 is a value", kHeader + Article("", kUS, "wc:0.0,c12.1:0e-400") + "\n", "", "",
       {{"GCAM_WC", 0}, {"GCAM_C12_1", 0}}},
      {"+Inf", kHeader + Article("", kUS, "v19.1:+Inf") + "\n", "error row 2, col 17, tuple = v19.1:+Inf", "", {}},
      {"CRLF line ends, the GCAM field last",
       kHeader + Article("ECON_TRADE", kUS, "wc:3,v19.1:1.5", 18) + "\r\n" + Article("", kUS, "v19.1:2.5", 18) + "\r\n",
       "", "", {{"GCAM_WC", 3}, {"GCAM_V19_1", 2}}},
      {"a last line without a line end", kHeader + Article("", kUS, "wc:6") + "\n" + Article("", kUS, "wc:8"), "", "",
       {{"GCAM_WC", 7}}},
      {"a line over 10 MiB: nothing of the day is written",
       kHeader + econUS + "\n" + Article("", kUS, "wc:1," + std::string(10 * 1024 * 1024, '9')) + "\n" + econUS + "\n",
       "error reading from file: read ", "", {}},
      {"a header only", kHeader, "", "", {}},
      {"an empty file: a download cut short", "", "the file is empty: it has no header line", "", {}},
      {"a mean beyond a double: nothing of the day is written",
       kHeader + econUS + "\n" + Article("", kUS, "wc:1e308") + "\n" + Article("", kUS, "wc:1e308") + "\n",
       "the mean of GCAM_WC over 3 values is not a finite number; nothing of the day is written", "", {}},
      {"ECON_ anywhere in the theme list",
       kHeader + Article("TAX_FNCACT,12;WB_696_PUBLIC_SECTOR_MANAGEMENT,40;ECON_TAXATION,88", kUS, "c12.1:7") + "\n",
       "", "", {{"GCAM_C12_1", 7}, {"USDGCAM_C12_1_ECON", 7}}},
      {"bytes that are not UTF-8", kHeader + Article("\xff\xfe ECON_\xc3(", std::string(kUS) + "\x80", "wc:2") + "\n",
       "", "", {{"GCAM_WC", 2}}},
      {"a world city is not its country; both countries count",
       kHeader + Article("ECON_BANKRUPTCY", kTokyo, "c12.1:3") + "\n" +
           Article("ECON_TAXATION", std::string(kJapan) + ";" + kUS, "c12.1:1") + "\n" +
           Article("TAX_FNCACT", kJapan, "c12.1:8") + "\n",
       "", "",
       {{"GCAM_C12_1", 4}, {"USDGCAM_C12_1_ECON", 1}, {"JPYGCAM_C12_1_ECON", 1}}},
  };
  // One rig serves every case; Reset empties the tables and counters between them.
  Rig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.Reset();
    rig.app.MetricsTotal = 1;
    const std::string path = (rig.dir / "day.csv").string();
    testsupport::WriteFile(path, c.body);
    // Only output printed during this call is captured, and it must match the case's text exactly,
    // warnings included.
    testing::internal::CaptureStdout();
    util::Error err = rig.app.ProcessGDELTCSV(path);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.err.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      // Only the start of the message is compared, because some messages carry more text after it,
      // such as the read error's detail.
      EXPECT_EQ(err.Message().substr(0, c.err.size()), c.err) << err.Message();
    }
    EXPECT_EQ(out, c.out);
    const std::map<std::string, double>& want = c.stored;
    EXPECT_EQ(rig.Stored(), want);
    // One insert per stored value, so every failing case must show zero inserts: nothing of the
    // day was written.
    EXPECT_EQ(rig.app.SQLDB->SQLDB->InsertCount, static_cast<int64_t>(want.size()));
    EXPECT_EQ(rig.app.MetricsTotal, c.err.empty() ? std::max<int64_t>(1, want.size()) : 1);
    EXPECT_EQ(rig.app.locs.size(), 2u);
  }
}

// Runs the same file twice, then a changed file without and then with FixMiscompares.
TEST(GKGImport, RerunVerifiesAndFixesWithF) {
  Rig rig;
  const std::string path = (rig.dir / "day.csv").string();
  testsupport::WriteFile(path, kHeader + Article("", kUS, "wc:1") + "\n" + Article("", kUS, "wc:2") + "\n" +
                                   Article("", kUS, "wc:6") + "\n");
  testing::internal::CaptureStdout();
  // The first run inserts the mean; the second finds it already stored and only verifies it, so
  // Verified is 1 and InsertCount stays 1.
  ASSERT_TRUE(rig.app.ProcessGDELTCSV(path).ok());
  ASSERT_TRUE(rig.app.ProcessGDELTCSV(path).ok());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rig.Stored(), (std::map<std::string, double>{{"GCAM_WC", 3}}));  // the mean of 1, 2 and 6
  EXPECT_EQ(rig.app.Verified, 1);
  EXPECT_EQ(rig.app.SQLDB->SQLDB->InsertCount, 1);
  // The row carries the run's source (5), not the store's default (3).
  const std::string table = newdata::ShardTableName(newdata::GetMetricBucketCore("GCAM_WC"), 2025);
  auto source = [&rig, &table] {
    auto [row, err] = rig.store.pool().QueryRow("SELECT MSID FROM " + table);
    int msid = 0;
    EXPECT_TRUE(err.ok() && row.Scan(&msid).ok()) << err.Message();
    return msid;
  };
  EXPECT_EQ(source(), 5);
  ASSERT_TRUE(rig.store.pool().Exec("UPDATE " + table + " SET MSID = 3").err.ok());

  // Any difference is a miscompare; -F overwrites it.
  testsupport::WriteFile(path, kHeader + Article("", kUS, "wc:3.0000000001") + "\n");
  rig.app.Verbose = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(rig.app.ProcessGDELTCSV(path).ok());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("2025-03-04 - GCAM_WC: 3.0000 || SQL Record miscompare\n*** MISCOMPARE - GCAM VALUE ***\n"
                     "      Rec:  Date = 2025-03-04 00:00:00 +0000 UTC, metric = GCAM_WC, rec.Fields[metric] = 3\n"
                     "    GDELT:  Date = 2025-03-04 00:00:00 +0000 UTC, mean(gvals[\"GCAM_WC\"]) = 3.00\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(rig.app.Miscompared, 1);
  // Without FixMiscompares the miscompare is only reported; the stored value stays 3.
  EXPECT_EQ(rig.Stored().at("GCAM_WC"), 3);
  rig.app.FixMiscompares = true;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(rig.app.ProcessGDELTCSV(path).ok());
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("corrected\n"), std::string::npos);
  EXPECT_EQ(rig.app.Corrected, 1);
  EXPECT_EQ(rig.Stored().at("GCAM_WC"), 3.0000000001);
  // The correction updates the existing row rather than inserting a new one.
  EXPECT_EQ(rig.app.SQLDB->SQLDB->UpdateCount, 1);
  EXPECT_EQ(source(), 5);  // the correction's own source
}

}  // namespace
}  // namespace toneload
