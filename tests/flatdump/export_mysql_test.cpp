// The export writers against the shared test server: the files they write from
// an SQL store, read back through the CSV store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "flatdump/flatdump_fixture.h"
#include "newdata/catalogue.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "newdata/schema.h"
#include "support/program_run.h"
#include "support/store_fixture.h"
#include "tools/flatdump/flatdump.h"
#include "util/csv.h"

namespace newdata {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using util::Time;

Time Day(int y, int m, int d) { return Time::Date(y, m, d, 0, 0, 0, 0, util::Location::UTC()); }

// A catalogue entry of the metric with that locale type.
MInfluencerSubclass Entry(std::string metric, LocaleKind locale) {
  MInfluencerSubclass m;
  m.Metric = std::move(metric);
  m.LocaleType = locale;
  return m;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "flatdump-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The fixture in an SQL store, and a CSV store whose DBPath is out. A fixture,
// so that a store that cannot be filled fails the test in SetUp instead of
// leaving the test body an empty store.
class Export : public ::testing::Test {
 protected:
  TempDir tmp;
  testsupport::SQLStore store;
  std::unique_ptr<Database> csv;
  fs::path src, out;

  void SetUp() override {
    src = tmp.path / "src";
    out = tmp.path / "out";
    fs::create_directories(out);
    testsupport::WriteExportFixture(src);
    store.cfg.C1 = "USD";
    store.cfg.C2 = "JPY";
    util::Error err = store.Fill(src);
    ASSERT_TRUE(err.ok()) << err.Message();
    err = store.OpenAndInit();
    ASSERT_TRUE(err.ok()) << err.Message();
    auto [d, derr] = NewDatabase("CSV", store.cfg, util::ExternalResources());
    ASSERT_TRUE(derr.ok());
    csv = std::move(d);
    csv->CSVDB->DBPath = out.string();
    ASSERT_TRUE(csv->Open().ok());
  }
  DatabaseCSV& writer() { return *csv->CSVDB; }
  util::Error WriteAll(const Time& last) {
    const DatabaseSQL& sql = *store.db->SQLDB;
    if (auto e = csv->WriteMetricsSources(sql.MetricSrcCache)) return e;
    if (auto e = writer().WriteLocalesToCSV(sql.LocaleCache)) return e;
    if (auto e = writer().WriteMISubclassesToCSV(store.db->Mim->MInfluencerSubclasses)) return e;
    if (auto e = writer().WriteMetricSourcesMappingToCSV(*store.db)) return e;
    return writer().CopySQLRecsToCSVUntil(*store.db, last);
  }
};

FieldSelector Sel(std::string name) {
  FieldSelector f;
  f.Metric = std::move(name);
  return f;
}

TEST_F(Export, SideFilesAsWritten) {
  ASSERT_TRUE(WriteAll(Day(2019, 7, 2)).ok());
  EXPECT_EQ(ReadFile(out / "metricssources.csv"),
            "MSID,LastUpdate,URL,Name\n"
            "3,03/05/2024,https://example.org/indicators,Trading Economics\n"
            "5,03/02/2024,https://example.org/gkg,GDELT GKG\n");
  // By currency code; the country is not written; the no-locale row has none.
  EXPECT_EQ(ReadFile(out / "locales.csv"),
            "LID,Name,Currency,Description\n"
            "1,None,,no locale\n"
            "3,Japan,JPY,Yen\n"
            "2,United States,USD,\"US dollar, the reserve currency\"\n");
  EXPECT_EQ(ReadFile(out / "misubclasses.csv"),
            "MID,Name,Metric,BlocType,LocaleType,Predictor,Subclass,MinDelta1,MaxDelta1,MinDelta2,MaxDelta2,"
            "FitnessW1,FitnessW2\n"
            "21,Consumer prices,CPI,0,LocaleC1C2,C1C2RatioGT,LSMInfluencer,-30,-8,-7,-1,0.250000,0.750000\n"
            "22,News tone,Tone,0,LocaleNone,SingleValLT,LSMInfluencer,-10,-3,-2,-1,1.000000,0.000000\n"
            "23,Volatility,VIX,0,LocaleNone,CustomPredict,LSMInfluencer,-20,-5,-4,-1,0.125000,0.875000\n");
  EXPECT_EQ(ReadFile(out / "msm.csv"),
            "Metric,GDELT GKG,Trading Economics\n"
            "CPI,,cpi_yoy\n"
            "Tone,avg_tone,\n"
            "VIX,,vix_close\n");
  // rw-rw-rw- less the creation mask, as a plain create gives; no temporary
  // file is left.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((out / "msm.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  int files = 0;
  for (const auto& e : fs::directory_iterator(out)) files += e.path().filename().string()[0] != '.';
  EXPECT_EQ(files, 5);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 5);
}

TEST_F(Export, DailyFileHeaderRowsAndGaps) {
  ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, Day(2019, 7, 3).Add(5 * util::Hour)).ok());
  const std::string text = ReadFile(out / "vireodb.csv");
  // The pair's rate, then the catalogue by metric: C1 and C2 columns for a
  // C1/C2 metric. 2014 to June 2019 hold nothing but the commas.
  const std::string header = "\"Date\",\"USDJPYEXClose\",\"USDCPI\",\"JPYCPI\",\"Tone\",\"VIX\"\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::string first = "\"1/1/2014\",,,,,\n";
  EXPECT_EQ(text.substr(header.size(), first.size()), first);
  const std::string tail =
      "\"6/30/2019\",,,,,\n"
      "\"7/1/2019\",105.000000,,-0.500000,0.000000,12.000000\n"
      "\"7/2/2019\",105.015626,250.750000,,-0.125000,\n"
      "\"7/3/2019\",105.031252,251.000000,,-0.250000,12.666666\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // One row per calendar day.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + Day(2019, 7, 3).Sub(Day(2014, 1, 1)) / (24 * util::Hour) + 1);
}

TEST_F(Export, RoundTripThroughTheCSVStore) {
  ASSERT_TRUE(WriteAll(Day(2020, 5, 3)).ok());
  testsupport::CSVStore back;
  back.cfg = store.cfg;
  util::Error err = back.Load(out.string());
  ASSERT_TRUE(err.ok()) << err.Message();

  std::vector<FieldSelector> sels = {Sel("USDJPYEXClose"), Sel("USDCPI"), Sel("JPYCPI"), Sel("Tone"), Sel("VIX")};
  int values = 0;
  for (Time d = testsupport::ExportFixtureFirstDay().AddDate(0, 0, -2); !d.After(Day(2020, 5, 3)); d = d.AddDate(0, 0, 1)) {
    auto [c, cerr] = back.db->Select(d, sels);
    auto [s, serr] = store.db->Select(d, sels);
    ASSERT_TRUE(cerr.ok() && serr.ok());
    ASSERT_TRUE(c.has_value()) << d.Format("2006-01-02");  // every day has a row
    ASSERT_EQ(c->Fields.size(), s->Fields.size()) << d.Format("2006-01-02");
    for (const auto& [name, v] : s->Fields) {
      ASSERT_TRUE(c->Fields.count(name)) << name;
      EXPECT_EQ(c->Fields.at(name).Value, v.Value) << name << " " << d.Format("2006-01-02");
      ++values;
    }
  }
  EXPECT_GT(values, 1000);
  // Values that six decimals do not hold are written in their shortest exact
  // form; the others keep six decimals.
  const std::string daily = ReadFile(out / "vireodb.csv");
  for (const char* cell : {"\n\"7/7/2019\",105.093756,", ",1e-07,", ",4.9e-07,", ",0.0048935029,", ",1e-300,",
                           ",-123.4567891234,", ",5e-324,"}) {
    EXPECT_NE(daily.find(cell), std::string::npos) << cell;
  }

  // The side files read back as the SQL store has them.
  const auto& cat = back.db->Mim->MInfluencerSubclasses;
  ASSERT_EQ(cat.size(), 3u);
  for (const auto& [metric, m] : store.db->Mim->MInfluencerSubclasses) {
    const MInfluencerSubclass& r = cat.at(metric);
    EXPECT_EQ(r.Name, m.Name);
    EXPECT_EQ(r.LocaleType, m.LocaleType);
    EXPECT_EQ(r.Predictor, m.Predictor);
    EXPECT_EQ(r.MaxDelta1, m.MaxDelta1);
    EXPECT_EQ(r.FitnessW2, m.FitnessW2);
  }
  EXPECT_EQ(back.db->MSMap, store.db->MSMap);
  ASSERT_EQ(back.db->CSVDB->MetricSrcCache.size(), 2u);
  EXPECT_EQ(back.db->CSVDB->MetricSrcCache[0].Name, "Trading Economics");
}

// A store that is not SQL is exported a day at a time: its file is the one
// the SQL store of the same values gives, through the last day, whose values
// are the fixture's last.
TEST_F(Export, AStoreThatIsNotSQLGivesTheSameDailyFile) {
  testsupport::CSVStore files;
  files.cfg = store.cfg;
  util::Error err = files.Load(src.string());
  ASSERT_TRUE(err.ok()) << err.Message();
  const Time lastDay = testsupport::ExportFixtureLastDay();
  for (const Time& last : {lastDay, lastDay.Add(23 * util::Hour)}) {
    ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, last).ok());
    const std::string fromSQL = ReadFile(out / "vireodb.csv");
    ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*files.db, last).ok());
    const std::string fromFiles = ReadFile(out / "vireodb.csv");
    EXPECT_TRUE(fromFiles == fromSQL) << fromFiles.substr(fromFiles.size() - std::min<size_t>(200, fromFiles.size()));
    EXPECT_TRUE(fromFiles.ends_with("\n\"4/29/2020\",109.734377,326.250000,-0.197000,-0.750000,13.333332\n"
                                    "\"4/30/2020\",109.750003,326.500000,,-0.875000,13.666665\n"))
        << fromFiles.substr(fromFiles.size() - std::min<size_t>(200, fromFiles.size()));
  }
}

TEST_F(Export, FailuresLeaveThePreviousFilesWhole) {
  ASSERT_TRUE(WriteAll(Day(2014, 1, 3)).ok());
  const std::string oldDaily = ReadFile(out / "vireodb.csv");
  const std::string oldCatalogue = ReadFile(out / "misubclasses.csv");

  // A catalogue entry of a locale type with no columns fails the daily file
  // part-way through its header, and a code without a name fails the
  // catalogue file before it is written.
  auto& cat = store.db->Mim->MInfluencerSubclasses;
  cat["VIX"].LocaleType = LocaleKind::LocaleBloc;
  util::Error err = writer().CopySQLRecsToCSVUntil(*store.db, Day(2014, 1, 3));
  EXPECT_EQ(err.Message(), "unrecognized LocaleType on metric VIX: 2");
  // Codes just past either end of the name lists, and far past.
  for (int type : {3, -1, 7}) {
    cat["VIX"].LocaleType = static_cast<LocaleKind>(type);
    EXPECT_EQ(writer().WriteMISubclassesToCSV(cat).Message(),
              util::Sprintf("unrecognized LocaleType on metric VIX: %d", type));
  }
  cat["VIX"].LocaleType = LocaleKind::LocaleNone;
  for (int predictor : {5, -1, 40}) {
    cat["Tone"].Predictor = static_cast<PredictorKind>(predictor);
    EXPECT_EQ(writer().WriteMISubclassesToCSV(cat).Message(),
              util::Sprintf("unrecognized Predictor on metric Tone: %d", predictor));
  }
  EXPECT_EQ(ReadFile(out / "vireodb.csv"), oldDaily);
  EXPECT_EQ(ReadFile(out / "misubclasses.csv"), oldCatalogue);

  // A failed select (the table gone) ends the daily file the same way.
  ASSERT_TRUE(store.Exec("DROP TABLE ExchangeRate").ok());
  err = writer().CopySQLRecsToCSVUntil(*store.db, Day(2014, 1, 3));
  EXPECT_TRUE(err.HasServerErrno(kErrNoSuchTable)) << err.Message();
  EXPECT_EQ(ReadFile(out / "vireodb.csv"), oldDaily);

  // A directory that cannot be written to.
  writer().DBPath = (out / "missing").string();
  EXPECT_NE(writer().WriteMetricsSourcesToCSV({}).Message().find("no such file or directory"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 5);
}

// The range read that the export uses gives, day by day, what Select gives:
// across the decade of the shard tables, with a second row on a day (the
// first is read), rows stored at noon (never matched, even without a value),
// and a missing table failing the same way.
// Catalogue entries whose columns take a name that another column has: a
// metric of no locale named like a currency's column (USDCPI beside CPI) and a
// currency's metric named like the pair's rate (JPYEXClose gives USDJPYEXClose
// for USD). Each name is written once, with the cells it had, and the file
// reads back with every column.
TEST_F(Export, ColumnNamesAreWrittenOnce) {
  ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, Day(2019, 7, 3)).ok());
  const std::string plain = ReadFile(out / "vireodb.csv");
  auto& cat = store.db->Mim->MInfluencerSubclasses;
  cat["USDCPI"] = Entry("USDCPI", LocaleKind::LocaleNone);
  cat["JPYEXClose"] = Entry("JPYEXClose", LocaleKind::LocaleC1C2);
  ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, Day(2019, 7, 3)).ok());
  const std::string text = ReadFile(out / "vireodb.csv");
  const std::string header = "\"Date\",\"USDJPYEXClose\",\"USDCPI\",\"JPYCPI\",\"JPYJPYEXClose\",\"Tone\",\"VIX\"\n";
  ASSERT_EQ(text.substr(0, text.find('\n') + 1), header);
  // The same rows as without the two entries, with the one new column empty.
  std::string want = header;
  for (size_t at = plain.find('\n') + 1; at < plain.size();) {
    const size_t end = plain.find('\n', at);
    std::string line = plain.substr(at, end - at);
    size_t cut = 0;
    for (int commas = 0; commas < 4; ++commas) cut = line.find(',', cut) + 1;
    want += line.substr(0, cut) + "," + line.substr(cut) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(text, want);
  EXPECT_NE(text.find("\n\"7/2/2019\",105.015626,250.750000,,,-0.125000,\n"), std::string::npos);

  ASSERT_TRUE(writer().WriteMISubclassesToCSV(cat).ok());
  ASSERT_TRUE(csv->WriteMetricsSources(store.db->SQLDB->MetricSrcCache).ok());
  ASSERT_TRUE(writer().WriteMetricSourcesMappingToCSV(*store.db).ok());
  testsupport::CSVStore back;
  back.cfg = store.cfg;
  util::Error err = back.Load(out.string());
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(back.db->CSVDB->ColIdx, (std::vector<std::string>{"Date", "USDJPYEXClose", "USDCPI", "JPYCPI",
                                                              "JPYJPYEXClose", "Tone", "VIX"}));
  auto [rec, serr] = back.db->Select(Day(2019, 7, 2), {Sel("USDJPYEXClose"), Sel("USDCPI")});
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->Fields.at("USDJPYEXClose").Value, 105.015626);
  EXPECT_EQ(rec->Fields.at("USDCPI").Value, 250.75);
}

// A column name with a double quote or a backslash is written as a quoted
// string with its escapes, and the rows keep their cells in place.
TEST_F(Export, HeaderNamesAreQuotedWithEscapes) {
  store.db->Mim->MInfluencerSubclasses["Q\"uo\\te"] =
      Entry("Q\"uo\\te", LocaleKind::LocaleNone);
  ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, Day(2019, 7, 2)).ok());
  const std::string text = ReadFile(out / "vireodb.csv");
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "\"Date\",\"USDJPYEXClose\",\"USDCPI\",\"JPYCPI\",\"Q\\\"uo\\\\te\",\"Tone\",\"VIX\"\n");
  EXPECT_TRUE(text.ends_with("\n\"7/2/2019\",105.015626,250.750000,,,-0.125000,\n")) << text.substr(text.size() - 80);
}

// With many columns the daily file is read in pieces of whole years instead of
// decades: the file is what fewer columns give, with the added columns empty,
// across the piece boundaries. (How many statements a piece saves is measured
// by bench/flatdump_bench, not here.)
TEST_F(Export, ManyColumnsGiveTheSameFileAcrossPieceBoundaries) {
  ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, Day(2020, 5, 3)).ok());
  const std::string plain = ReadFile(out / "vireodb.csv");
  // 600 more columns without values, after the others by name: a year of
  // all 605 holds more cells than one piece may.
  auto& cat = store.db->Mim->MInfluencerSubclasses;
  std::string extraHeader, extraCells;
  for (int i = 0; i < 600; ++i) {
    const std::string name = util::Sprintf("ZZ%03d", i);
    cat[name] = Entry(name, LocaleKind::LocaleNone);
    extraHeader += ",\"" + name + "\"";
    extraCells += ",";
  }
  ASSERT_TRUE(writer().CopySQLRecsToCSVUntil(*store.db, Day(2020, 5, 3)).ok());
  std::string want;
  for (size_t at = 0; at < plain.size();) {
    const size_t end = plain.find('\n', at);
    want += plain.substr(at, end - at) + (at == 0 ? extraHeader : extraCells) + "\n";
    at = end + 1;
  }
  EXPECT_TRUE(ReadFile(out / "vireodb.csv") == want);
}

// The bundled sample's catalogue names each cross rate twice: as a metric of
// its own (USDEUREXClose) and as a currency's column of a "close against"
// metric (USD + EUREXClose), and JPYEXClose's USD column is the pair's rate.
// Its export names every column once, and the simulator's reader takes it.
TEST(CSVExport, TheBundledSampleExportsEachColumnNameOnce) {
  const std::string sample = std::string(VIREO_SOURCE_DIR) + "/data";
  testsupport::SQLStore store;
  store.cfg.C1 = "USD";
  store.cfg.C2 = "JPY";
  testsupport::CSVLoadOptions opt;
  opt.First = Day(2014, 1, 1);
  opt.Last = Day(2014, 1, 10);
  util::Error err = store.Fill(sample, opt);
  ASSERT_TRUE(err.ok()) << err.Message();
  err = store.OpenAndInit();
  ASSERT_TRUE(err.ok()) << err.Message();
  TempDir tmp;
  auto [csv, cerr] = NewDatabase("CSV", store.cfg, util::ExternalResources());
  ASSERT_TRUE(cerr.ok());
  csv->CSVDB->DBPath = tmp.path.string();
  ASSERT_TRUE(csv->Open().ok());
  DatabaseCSV& w = *csv->CSVDB;
  ASSERT_TRUE(csv->WriteMetricsSources(store.sql().MetricSrcCache).ok());
  ASSERT_TRUE(w.WriteLocalesToCSV(store.sql().LocaleCache).ok());
  ASSERT_TRUE(w.WriteMISubclassesToCSV(store.db->Mim->MInfluencerSubclasses).ok());
  ASSERT_TRUE(w.WriteMetricSourcesMappingToCSV(*store.db).ok());
  ASSERT_TRUE(w.CopySQLRecsToCSVUntil(*store.db, Day(2014, 1, 10)).ok());

  const std::string text = ReadFile(tmp.path / "vireodb.csv");
  std::vector<std::string> header;
  ASSERT_TRUE(util::CsvReader(std::string_view(text)).Read(header).err.ok());
  std::set<std::string> unique(header.begin(), header.end());
  EXPECT_EQ(unique.size(), header.size()) << text.substr(0, text.find('\n'));
  // The date, the 21 cross rates (the pair among them), and the columns of
  // the "close against" metrics that no cross rate names: USDUSDEXClose,
  // JPYUSDEXClose, JPYEUREXClose, JPYGBPEXClose and JPYJPYEXClose.
  EXPECT_EQ(header.size(), 1u + 21 + 5);

  testsupport::CSVStore back;
  back.cfg = store.cfg;
  err = back.Load(tmp.path.string());
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_EQ(back.db->CSVDB->ColIdx, header);
  testsupport::CSVStore orig;
  orig.cfg = store.cfg;
  ASSERT_TRUE(orig.Load(sample).ok());
  // Every cell reads back as the very double of the sample.
  int cells = 0;
  for (Time d = Day(2014, 1, 1); !d.After(Day(2014, 1, 10)); d = d.AddDate(0, 0, 1)) {
    for (size_t c = 1; c < header.size(); ++c) {
      auto [a, aerr] = back.db->Select(d, {Sel(header[c])});
      auto [b, berr] = orig.db->Select(d, {Sel(header[c])});
      ASSERT_TRUE(a && b) << header[c];
      ASSERT_EQ(a->Fields.count(header[c]), b->Fields.count(header[c])) << header[c] << " " << d.Format("2006-01-02");
      if (!b->Fields.count(header[c])) continue;
      EXPECT_EQ(a->Fields.at(header[c]).Value, b->Fields.at(header[c]).Value)
          << header[c] << " " << d.Format("2006-01-02");
      ++cells;
    }
  }
  EXPECT_GT(cells, 100);
}

// The export's duration counts from the program's start, not from the start of
// the export after the store was opened.
TEST_F(Export, DurationCountsFromTheProgramsStart) {
  flatdump::Application app;
  app.cfg = std::make_unique<util::AppConfig>(store.cfg);
  app.sqldb = std::move(store.db);
  app.Start = Time::Now().Add(-(3600 + 120) * util::Second);
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path);
  testing::internal::CaptureStdout();
  flatdump::Export(app);
  const std::string printed = testing::internal::GetCapturedStdout();
  fs::current_path(cwd);
  EXPECT_EQ(printed.rfind("Completed. CSV files were created in directory: data/\nDuration: 1h2m", 0), 0u) << printed;
  EXPECT_NE(printed.find("\nElapsed: 01 hr 02 min "), std::string::npos) << printed;
  EXPECT_TRUE(fs::exists(tmp.path / "data" / "vireodb.csv"));
}

TEST_F(Export, RangeReadGivesWhatSelectGivesOnEachDay) {
  DatabaseSQL& sql = *store.db->SQLDB;
  // Second rows of one day exist only in a store made before the tables'
  // unique keys: the tables planted into lose theirs (an index on the
  // key's first column keeps serving its reference).
  std::set<std::string> keyless;
  auto dropKey = [&](const std::string& table, const std::string& key, const char* first) {
    if (!keyless.insert(table).second) return;
    ASSERT_TRUE(store.Exec("ALTER TABLE " + table + " ADD INDEX (" + first + "), DROP KEY " + key).ok()) << table;
  };
  dropKey("ExchangeRate", VIREO_RATE_KEY, "LID");
  auto plant = [&](const std::string& metric, const Time& day, const std::string& time, const std::string& value) {
    FieldSelector f = Sel(metric);
    sql.GetShardInfo(day, f);
    dropKey(f.Table, ShardKeyName(f.Table), "MID");
    ASSERT_TRUE(store.Exec("INSERT INTO " + f.Table + " (Date, MID, LID, MSID, MetricValue) VALUES ('" +
                             day.Format("2006-01-02") + " " + time + "', " + std::to_string(f.MID) + ", 1, NULL, " +
                             value + ")")
                    .ok());
  };
  plant("Tone", Day(2019, 7, 3), "00:00:00", "99.5");
  plant("Tone", Day(2019, 7, 4), "00:00:00", "NULL");
  plant("VIX", Day(2019, 7, 2), "12:00:00", "77");
  plant("VIX", Day(2019, 7, 6), "12:00:00", "NULL");
  plant("Tone", Day(2020, 1, 2), "00:00:00", "-7");
  ASSERT_TRUE(store.Exec("INSERT INTO ExchangeRate (Date, LID, LID2, MSID, EXClose) "
                           "SELECT Date, LID, LID2, MSID, 1.5 FROM ExchangeRate WHERE Date = '2020-01-02'")
                  .ok());

  const std::vector<FieldSelector> sels = {Sel("USDJPYEXClose"), Sel("USDCPI"), Sel("JPYCPI"), Sel("Tone"), Sel("VIX")};
  auto [recs, err] = sql.SelectDays(Day(2019, 6, 29), Day(2020, 5, 2), sels);
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(recs.size(), static_cast<size_t>(Day(2020, 5, 2).Sub(Day(2019, 6, 29)) / (24 * util::Hour) + 1));
  size_t values = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    const Time d = Day(2019, 6, 29).AddDate(0, 0, static_cast<int>(i));
    const std::string day = d.Format("2006-01-02");
    auto [one, oerr] = sql.Select(d, sels);
    ASSERT_TRUE(oerr.ok() && one.has_value()) << day << " " << oerr.Message();
    EXPECT_TRUE(recs[i].Date.Equal(d)) << day;
    ASSERT_EQ(recs[i].Fields.size(), one->Fields.size()) << day;
    for (const auto& [name, v] : one->Fields) {
      ASSERT_TRUE(recs[i].Fields.count(name)) << name << " " << day;
      const MetricInfo& r = recs[i].Fields.at(name);
      EXPECT_EQ(r.Value, v.Value) << name << " " << day;
      EXPECT_EQ(r.ID, v.ID) << name << " " << day;
      EXPECT_EQ(r.MSID, v.MSID) << name << " " << day;
      EXPECT_EQ(r.Mean, v.Mean);
      EXPECT_EQ(r.StdDevSquared, v.StdDevSquared);
      EXPECT_EQ(r.StatsValid, v.StatsValid);
      ++values;
    }
  }
  EXPECT_GT(values, 1000u);
  // The planted rows: the first row of a day stays, noon rows are not seen.
  EXPECT_EQ(recs[4].Fields.at("Tone").Value, -0.25);
  EXPECT_EQ(recs[3].Fields.count("VIX"), 0u);
  EXPECT_EQ(recs[5].Fields.at("Tone").Value, -0.375);

  // A day whose shard table does not exist fails the whole read.
  auto [none, nerr] = sql.SelectDays(Day(2029, 12, 30), Day(2030, 1, 2), sels);
  EXPECT_TRUE(nerr.HasServerErrno(kErrNoSuchTable)) << nerr.Message();
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(sql.Select(Day(2030, 1, 1), sels).err.HasServerErrno(kErrNoSuchTable));
}

TEST(CSVExport, EnsureDataDirectory) {
  TempDir tmp;
  DatabaseCSV csv;
  csv.DBPath = tmp.path.string();
  for (int round = 0; round < 2; ++round) {
    auto [path, err] = csv.EnsureDataDirectory();
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(path, (tmp.path / "data").string());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  csv.DBPath = (tmp.path / "no" / "such").string();
  EXPECT_NE(csv.EnsureDataDirectory().err.Message().find("mkdir "), std::string::npos);
}

TEST_F(Export, MetricsSourcesToSQLWithTheCurrentTimeAndFailuresReported) {
  DatabaseSQL& sql = *store.db->SQLDB;
  MetricsSource a{.MSID = 99, .LastUpdate = Day(2001, 1, 1), .URL = "https://example.org/a", .Name = "A"};
  MetricsSource tooLong{.MSID = 0, .LastUpdate = {}, .URL = "https://example.org/b", .Name = std::string(81, 'n')};
  MetricsSource c{.MSID = 0, .LastUpdate = {}, .URL = "https://example.org/c", .Name = "C"};

  const Time before = Time::Now().Add(-2 * util::Second);
  auto [id, err] = sql.InsertMetricsSource(a);
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_GT(id, 5);  // the server's id, not the record's
  EXPECT_NE(id, 99);

  // The overlong name is refused by the server; the source after it is still
  // inserted, and the whole call reports the failure.
  util::Error werr = store.db->WriteMetricsSources({tooLong, c});
  EXPECT_NE(werr.Message().find("1 of 2 metric sources were not inserted"), std::string::npos) << werr.Message();

  auto [rows, qerr] = store.scratch.Pool()->Query("SELECT MSID, LastUpdate, Name FROM MetricsSources WHERE MSID > 5 ORDER BY MSID");
  ASSERT_TRUE(qerr.ok());
  ASSERT_EQ(rows.size(), 2u);
  int64_t msid = 0;
  Time when;
  std::string name;
  ASSERT_TRUE(rows[0].Scan(&msid, &when, &name).ok());
  EXPECT_EQ(msid, id);
  EXPECT_EQ(name, "A");
  EXPECT_FALSE(when.Before(before));
  EXPECT_FALSE(when.After(Time::Now().Add(2 * util::Second)));
  ASSERT_TRUE(rows[1].Scan(&msid, &when, &name).ok());
  EXPECT_EQ(name, "C");

  // On a store of neither kind.
  Database none;
  none.Datatype = "XML";
  EXPECT_EQ(none.WriteMetricsSources({}).Message(), "unknown database type: XML");
}

}  // namespace
}  // namespace newdata
