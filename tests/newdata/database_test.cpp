// The facade: store types, the fully qualified name, the shard rule, the record
// sort, and the bundled sample database loaded end to end.
#include <gmock/gmock.h>

#include <thread>

#include "newdata/csvdb_testutil.h"
#include "newdata/database_sql.h"
#include "newdata/test_access.h"

using namespace newdata;
using csvdbtest::Day;
using csvdbtest::Sel;

namespace {

TEST(Facade, NewDatabaseTypes) {
  util::AppConfig cfg;
  util::ExternalResources ext;
  auto [csv, err] = NewDatabase("CSV", cfg, ext);
  ASSERT_FALSE(err);
  EXPECT_EQ(csv->Datatype, "CSV");
  EXPECT_TRUE(csv->CSVDB);
  EXPECT_FALSE(csv->SQLDB);
  EXPECT_EQ(csv->cfg, &cfg);
  EXPECT_EQ(csv->extres, nullptr);  // the resources are not kept
  for (const char* bad : {"MySQL", "csv", "sql", ""}) {
    auto [db, e] = NewDatabase(bad, cfg, ext);
    EXPECT_FALSE(db);
    EXPECT_EQ(e.Message(), std::string("unrecognized database type: ") + bad);
  }
}

TEST(Facade, NewSQLDatabase) {
  util::AppConfig cfg;
  util::ExternalResources ext;
  auto [db, err] = NewDatabase("SQL", cfg, ext);
  ASSERT_FALSE(err);
  EXPECT_EQ(db->Datatype, "SQL");
  EXPECT_FALSE(db->CSVDB);
  ASSERT_TRUE(db->SQLDB);
  EXPECT_EQ(db->SQLDB->Name, "vireo");
  EXPECT_EQ(db->SQLDB->BucketCount, 7);
  EXPECT_EQ(db->SQLDB->MetricIDCache.Size(), 0u);
  EXPECT_EQ(db->extres, &ext);
  db->SetCSVFilename("x.csv");  // no CSV back end: nothing happens
  EXPECT_FALSE(db->CSVDB);
  EXPECT_EQ(db->SQLDB->GetMetricBucket("abc"), 6);
}

TEST(Facade, UnknownTypeOperations) {
  Database db;
  db.Datatype = "XML";
  EXPECT_EQ(db.Open().Message(), "unknown database type: XML");
  EXPECT_TRUE(db.Mim);  // Open made a new catalogue first
  EXPECT_EQ(db.Init().Message(), "unknown database type: XML");
  EXPECT_EQ(TestAccess::EnsureDatabase(db).Message(), "unknown database type: XML");
  auto [rec, err] = db.Select(Day(2021, 1, 1), {});
  EXPECT_FALSE(rec.has_value());
  EXPECT_EQ(err.Message(), "unrecognized data source: XML");
  Database csv;
  csv.Datatype = "CSV";
  EXPECT_EQ(TestAccess::EnsureDatabase(csv).Message(), "this function is not valid for database type: CSV");
}

TEST(Facade, OpenReplacesTheCatalogueAndLinksTheBackEnd) {
  util::AppConfig cfg;
  util::ExternalResources ext;
  auto [db, err] = NewDatabase("CSV", cfg, ext);
  ASSERT_FALSE(db->Open());
  MetricInfluencerManager* first = db->Mim.get();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Initialized());
  EXPECT_EQ(db->CSVDB->ParentDB, db.get());
  ASSERT_FALSE(db->Open());
  EXPECT_TRUE(db->Mim);
}

TEST(Facade, FQMetric) {
  struct {
    const char *loc, *loc2, *metric, *want;
  } cases[] = {
      {"USD", "JPY", "EXClose", "USDJPYEXClose"},
      {"EUR", "", "GDP", "EURGDP"},
      {"", "", "VIX", "VIX"},
      {"", "GBP", "CPI", "GBPCPI"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    FieldSelector f = Sel(c.metric, c.loc, c.loc2);
    EXPECT_EQ(f.FQMetric(), c.want);
    EXPECT_EQ(FQMetricName(c.loc, c.loc2, c.metric), c.want);
  }
  // The first name is kept.
  FieldSelector f = Sel("EXClose", "USD", "JPY");
  EXPECT_EQ(f.FQMetric(), "USDJPYEXClose");
  f.Locale2 = "EUR";
  EXPECT_EQ(f.FQMetric(), "USDJPYEXClose");
  EXPECT_EQ(f.FQname, "USDJPYEXClose");
}

TEST(Facade, ShardRule) {
  EXPECT_EQ(GetMetricBucketCore("abc"), 6);  // byte sum 3730
  for (const char* name : {"", "EXClose", "GDP", "CPI", "VIX", "Unemployment Rate", "ToneAvg"}) {
    int b = GetMetricBucketCore(name);
    EXPECT_GE(b, 0);
    EXPECT_LT(b, 7);
    EXPECT_EQ(b, GetMetricBucketCore(name));
  }
  EXPECT_EQ(GlobalSQLSettings.BucketCount, 7);
  EXPECT_EQ(ShardTableName(3, 2024), "Metrics_3_2020");
  EXPECT_EQ(ShardTableName(0, 2030), "Metrics_0_2030");
  EXPECT_EQ(ShardTableName(6, 1999), "Metrics_6_1990");
}

TEST(Facade, BucketCacheFromManyThreads) {
  MetricBucketCache cache;
  std::vector<std::string> names;
  for (int i = 0; i < 50; i++) names.push_back("metric" + std::to_string(i));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      for (int r = 0; r < 20; r++)
        for (const auto& n : names)
          if (cache.Get(n) != GetMetricBucketCore(n)) wrong++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.Size(), names.size());
  cache.Reset();
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(Facade, CodeTables) {
  EXPECT_EQ(static_cast<int>(LocaleTypeMap.at("LocaleNone")), 0);
  EXPECT_EQ(static_cast<int>(LocaleTypeMap.at("LocaleC1C2")), 1);
  EXPECT_EQ(static_cast<int>(LocaleTypeMap.at("LocaleBloc")), 2);
  EXPECT_EQ(static_cast<int>(PredictorTypeMap.at("SingleValGT")), 0);
  EXPECT_EQ(static_cast<int>(PredictorTypeMap.at("SingleValLT")), 1);
  EXPECT_EQ(static_cast<int>(PredictorTypeMap.at("C1C2RatioGT")), 2);
  EXPECT_EQ(static_cast<int>(PredictorTypeMap.at("C1C2RatioLT")), 3);
  EXPECT_EQ(static_cast<int>(PredictorTypeMap.at("CustomPredict")), 4);
  EXPECT_TRUE(unrecognized().empty());
}

TEST(Facade, RecordsSortByDate) {
  EconometricsRecords rs;
  for (int d : {3, 1, 2}) rs.recs.push_back(EconometricsRecord{Day(2021, 1, d), {}});
  EXPECT_TRUE(rs.Less(1, 0));
  EXPECT_FALSE(rs.Less(0, 1));
  rs.Sort();
  ASSERT_EQ(rs.Len(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(rs.recs[i].Date.Equal(Day(2021, 1, i + 1)));
  rs.Swap(0, 2);
  EXPECT_TRUE(rs.recs[0].Date.Equal(Day(2021, 1, 3)));
}

// The bundled sample database, loaded as the simulator loads it.
TEST(SampleDatabase, LoadsThroughCSVInit) {
  csvdbtest::Store s("USD", "JPY", 365);
  util::Error err;
  std::string out = csvdbtest::CaptureOut([&] { err = s.Load(csvdbtest::SampleDB()); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(out, "");  // no invalid ratio or statistics
  auto& c = s.csv();
  EXPECT_TRUE(c.DtStart.Equal(Day(1999, 1, 4)));
  EXPECT_TRUE(c.DtStop.Equal(Day(2025, 1, 3)));
  EXPECT_EQ(c.NumDays(), 9497);  // every calendar day
  EXPECT_EQ(c.NumColumns(), 49);
  for (int d = 0; d < c.NumDays(); d++) ASSERT_EQ(c.DayIndexOfCivil(c.DtStart.CivilDay() + d), d);
  // Every day has every rate.
  for (int d = 0; d < c.NumDays(); d++)
    for (int col = 0; col < c.NumColumns(); col++) ASSERT_TRUE(c.Cell(d, col)) << d << " " << col;

  auto [rec, serr] = s.db->Select(Day(1999, 1, 4), {Sel("EXClose", "USD", "JPY")});
  ASSERT_TRUE(rec.has_value());
  EXPECT_DOUBLE_EQ(rec->Fields.at("USDJPYEXClose").Value, 112.15);
  // A Saturday repeats the Friday before it.
  auto [fri, e1] = s.db->Select(Day(2024, 12, 20), {});
  auto [sat, e2] = s.db->Select(Day(2024, 12, 21), {});
  ASSERT_TRUE(fri && sat);
  EXPECT_EQ(fri->Fields.size(), 49u);
  for (const auto& [name, mi] : fri->Fields) EXPECT_EQ(sat->Fields.at(name).Value, mi.Value) << name;
  // Cross rates agree with the dollar rates of the same day.
  const auto& f = fri->Fields;
  EXPECT_NEAR(f.at("EURGBPEXClose").Value, f.at("USDGBPEXClose").Value / f.at("USDEUREXClose").Value, 1e-6);
  // With C1 USD and C2 JPY: a ratio metric carries statistics on its C1 column,
  // an unrelated pair its own, the pair's close none.
  EXPECT_TRUE(f.at("USDEUREXClose").StatsValid);
  EXPECT_TRUE(f.at("EURGBPEXClose").StatsValid);
  EXPECT_FALSE(f.at("USDJPYEXClose").StatsValid);
  EXPECT_FALSE(f.at("JPYEUREXClose").StatsValid);
  EXPECT_GT(f.at("EURGBPEXClose").StdDevSquared, 0);

  // A currency against itself is 1.
  EXPECT_EQ(f.at("USDUSDEXClose").Value, 1);
  EXPECT_EQ(f.at("JPYJPYEXClose").Value, 1);

  // The catalogue names only columns the file holds, for any pair of the
  // seven currencies: a run never meets a day without a metric it watches.
  const auto& cat = s.db->Mim->MInfluencerSubclasses;
  EXPECT_EQ(cat.size(), 28u);
  const std::vector<std::string> currencies = {"USD", "EUR", "GBP", "JPY", "CHF", "AUD", "CAD"};
  for (const auto& [metric, e] : cat) {
    if (e.LocaleType == LocaleKind::LocaleNone) {
      EXPECT_GE(c.ColumnIndex(metric), 0) << metric;
    } else {
      EXPECT_EQ(e.LocaleType, LocaleKind::LocaleC1C2) << metric;
      for (const std::string& cur : currencies) EXPECT_GE(c.ColumnIndex(cur + metric), 0) << cur << metric;
    }
    EXPECT_EQ(e.Subclass, "LSMInfluencer");
    EXPECT_LT(e.MinDelta1, e.MaxDelta1);
  }
  // So the days of the sample miss nothing the catalogue asks for.
  std::vector<FieldSelector> watched;
  for (const auto& [metric, e] : cat) {
    if (e.LocaleType == LocaleKind::LocaleNone) {
      watched.push_back(Sel(metric));
    } else {
      watched.push_back(Sel(metric, "USD"));
      watched.push_back(Sel(metric, "JPY"));
    }
  }
  for (int d = 0; d < c.NumDays(); d += 97) (void)s.db->Select(c.DtStart.AddDate(0, 0, d), watched);
  EXPECT_EQ(c.Nildata.load(), 0);
  EXPECT_TRUE(c.MissingData.empty());
  EXPECT_EQ(c.MetricSrcCache.size(), 1u);
  EXPECT_EQ(s.db->MSMap.at("freechange").size(), 28u);
}

}  // namespace
