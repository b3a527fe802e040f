// The SQL store's read side against the private test server, and the same days
// and metrics selected through the CSV store and the SQL store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "support/mysql_csv_loader.h"
#include "support/mysql_test_env.h"
#include "support/store_fixture.h"
#include "support/tool_store.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/format.h"

namespace newdata {
namespace {

using testsupport::CSVStore;
using testsupport::ScratchDatabase;
using testsupport::SQLStore;
using testsupport::TestResources;
using util::Time;

const std::string kMiniDir = std::string(VIREO_FIXTURES_DIR) + "/sql/minidb";
const std::string kSampleDir = std::string(VIREO_SOURCE_DIR) + "/data";

Time Day(int y, int m, int d, int h = 0, int mi = 0) { return Time::Date(y, m, d, h, mi, 0, 0, util::Location::UTC()); }

FieldSelector Sel(std::string metric, std::string loc = "", std::string loc2 = "") {
  FieldSelector f;
  f.Metric = std::move(metric);
  f.Locale = std::move(loc);
  f.Locale2 = std::move(loc2);
  return f;
}

// Every day of the CSV store in [from, to], and the day after each, compared
// through both stores for the given selectors.
void ExpectSameValues(const Database& csv, const Database& sql, const std::vector<FieldSelector>& sels,
                      const Time& from, const Time& to, int* daysCompared, int* valuesCompared) {
  for (Time day = from; !day.After(to); day = day.AddDate(0, 0, 1)) {
    Time at = day.Add(13 * util::Hour + 45 * util::Minute);  // any time of the day
    auto [c, cerr] = csv.Select(at, sels);
    auto [s, serr] = sql.Select(at, sels);
    ASSERT_TRUE(cerr.ok());
    ASSERT_TRUE(serr.ok()) << serr.Message();
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->Date.Equal(at));
    if (!c) {
      EXPECT_TRUE(s->Fields.empty()) << day.Format("2006-01-02");
      continue;
    }
    ++*daysCompared;
    ASSERT_EQ(s->Fields.size(), c->Fields.size()) << day.Format("2006-01-02");
    for (const auto& [name, cv] : c->Fields) {
      auto it = s->Fields.find(name);
      ASSERT_NE(it, s->Fields.end()) << name << " on " << day.Format("2006-01-02");
      EXPECT_EQ(it->second.Value, cv.Value) << name << " on " << day.Format("2006-01-02");
      EXPECT_EQ(it->second.Mean, 0);
      EXPECT_EQ(it->second.StdDevSquared, 0);
      EXPECT_FALSE(it->second.StatsValid);
      EXPECT_GT(it->second.ID, 0);
      ++*valuesCompared;
    }
  }
}

TEST(SQLStore, SameValuesAsTheCSVStoreOnEveryMetricKind) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  ASSERT_TRUE(store.OpenAndInit().ok());
  CSVStore csv;
  ASSERT_TRUE(csv.Load(kMiniDir).ok());

  // By the columns' fully qualified names, and as the engine builds selectors.
  std::vector<FieldSelector> sels;
  for (const char* n : {"USDJPYEXClose", "EURUSDEXClose", "USDGDP", "EURGDP", "JPYGDP", "USDPMI", "EURPMI", "Tone",
                        "Sentiment", "JPYPMI", "USDMissing"})
    sels.push_back(Sel(n));
  std::vector<FieldSelector> built = {Sel("EXClose", "USD", "JPY"), Sel("GDP", "EUR"), Sel("PMI", "USD"),
                                      Sel("Sentiment"), Sel("Tone")};
  int days = 0, values = 0;
  ExpectSameValues(*csv.db, *store.db, sels, Day(2019, 12, 28), Day(2020, 1, 6), &days, &values);
  ExpectSameValues(*csv.db, *store.db, built, Day(2019, 12, 28), Day(2020, 1, 6), &days, &values);
  ExpectSameValues(*csv.db, *store.db, sels, Day(2021, 3, 14), Day(2021, 3, 16), &days, &values);
  ExpectSameValues(*csv.db, *store.db, sels, Day(2024, 7, 4), Day(2024, 7, 4), &days, &values);
  EXPECT_EQ(days, 12);
  EXPECT_GT(values, 60);

  // The provider of a shard value is its row's; an exchange rate has none.
  auto [rec, err] = store.db->Select(Day(2020, 1, 1), {Sel("USDGDP"), Sel("USDJPYEXClose")});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(rec->Fields.at("USDGDP").MSID, 3);
  EXPECT_EQ(rec->Fields.at("USDJPYEXClose").MSID, 0);

  // The catalogue from the table equals the one from the file (the file has
  // no MIDs and no MetricType).
  const auto& fromSQL = store.db->Mim->MInfluencerSubclasses;
  const auto& fromCSV = csv.db->Mim->MInfluencerSubclasses;
  ASSERT_EQ(fromSQL.size(), fromCSV.size());
  for (const auto& [metric, c] : fromCSV) {
    const MInfluencerSubclass& s = fromSQL.at(metric);
    EXPECT_EQ(s.Name, c.Name);
    EXPECT_EQ(s.Subclass, c.Subclass);
    EXPECT_EQ(s.LocaleType, c.LocaleType);
    EXPECT_EQ(s.Predictor, c.Predictor);
    EXPECT_EQ(s.MinDelta1, c.MinDelta1);
    EXPECT_EQ(s.MaxDelta1, c.MaxDelta1);
    EXPECT_EQ(s.MinDelta2, c.MinDelta2);
    EXPECT_EQ(s.MaxDelta2, c.MaxDelta2);
    EXPECT_EQ(s.FitnessW1, c.FitnessW1);
    EXPECT_EQ(s.FitnessW2, c.FitnessW2);
    EXPECT_EQ(s.BlocType, 0);
    EXPECT_EQ(s.MetricType, 1);
  }
  EXPECT_EQ(fromSQL.at("PMI").MID, 11);
  EXPECT_EQ(store.db->Mim->MInfluencerSubclassMetricNames, csv.db->Mim->MInfluencerSubclassMetricNames);
  EXPECT_EQ(store.db->Mim->InfluencerSubclasses, std::vector<std::string>{"LSMInfluencer"});

  // Sources in server order, and each provider's names for the metrics: the
  // SQL store keys its maps by the source's name, the CSV store by the
  // header of msm.csv.
  const auto& srcs = store.sql().MetricSrcCache;
  ASSERT_EQ(srcs.size(), 2u);
  EXPECT_EQ(srcs[0].MSID, 3);
  EXPECT_EQ(srcs[0].Name, "Trading Economics");
  EXPECT_EQ(srcs[0].URL, "https://example.org/indicators");
  EXPECT_TRUE(srcs[0].LastUpdate.Equal(Day(2024, 3, 1)));
  EXPECT_TRUE(srcs[1].LastUpdate.Equal(Day(2024, 3, 2, 10, 30)));
  ASSERT_EQ(store.db->MSMap.size(), 2u);
  EXPECT_EQ(store.db->MSMap.at("Trading Economics"), csv.db->MSMap.at("Trading"));
  EXPECT_EQ(store.db->MSMap.at("GDELT GKG"), csv.db->MSMap.at("GDELT"));
  EXPECT_EQ(store.db->MSMap.at("Trading Economics"), (MetricSourceMap{{"GDP", "gdp_q"}, {"PMI", "pmi_m"}}));

  // The SQL store counts no misses.
  EXPECT_TRUE(csv.db->CSVDB->Nildata.load() > 0);
}

TEST(SQLStore, SameValuesAsTheBundledSampleDatabase) {
  SQLStore store;
  testsupport::CSVLoadOptions opt;
  opt.First = Day(2019, 12, 1);
  opt.Last = Day(2020, 2, 29);
  ASSERT_TRUE(store.Fill(kSampleDir, opt).ok());
  ASSERT_TRUE(store.OpenAndInit().ok());
  CSVStore csv;
  ASSERT_TRUE(csv.Load(kSampleDir).ok());

  std::vector<FieldSelector> sels;
  for (int c = 0; c < csv.db->CSVDB->NumColumns(); ++c) sels.push_back(Sel(csv.db->CSVDB->ColumnName(c)));
  ASSERT_EQ(sels.size(), 49u);
  int days = 0, values = 0;
  ExpectSameValues(*csv.db, *store.db, sels, opt.First, opt.Last, &days, &values);
  EXPECT_EQ(days, 91);
  EXPECT_EQ(values, 91 * 49);
  // As the engine builds them for a metric of both currencies: the metric
  // names no locale, the selector names one, and the cross rates' own names
  // begin with the other currency (EUREXClose of JPY is JPYEUREXClose).
  std::vector<FieldSelector> built;
  for (const auto& [metric, m] : csv.db->Mim->MInfluencerSubclasses) {
    if (m.LocaleType != LocaleKind::LocaleC1C2) continue;
    built.push_back(Sel(metric, "USD"));
    built.push_back(Sel(metric, "JPY"));
  }
  ASSERT_EQ(built.size(), 14u);
  ExpectSameValues(*csv.db, *store.db, built, opt.First, opt.Last, &days, &values);
  EXPECT_EQ(days, 2 * 91);
  EXPECT_EQ(values, 91 * (49 + 14));
  EXPECT_EQ(store.db->MSMap.begin()->second, csv.db->MSMap.begin()->second);
  EXPECT_EQ(store.db->Mim->MInfluencerSubclassMetricNames, csv.db->Mim->MInfluencerSubclassMetricNames);
  // Only exchange rates: the shard table of the date range is empty.
  EXPECT_TRUE(store.sql().DtStart.Equal(DefaultSQLStartDate()));
}

TEST(SQLStore, LocaleCache) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  // A second row of a currency: the later one counts.
  ASSERT_TRUE(store.Exec("INSERT INTO Locales (LID, Name, Country, Currency, Description) VALUES (?, ?, ?, ?, ?)",
                         {9, "Japan (new)", "Japan", "JPY", ""})
                  .ok());
  ASSERT_TRUE(store.OpenAndInit().ok());
  const auto& lc = store.sql().LocaleCache;
  ASSERT_EQ(lc.size(), 4u);  // "", USD, EUR, JPY
  EXPECT_EQ(lc.at("USD").LID, 2);
  EXPECT_EQ(lc.at("USD").Name, "United States");
  EXPECT_EQ(lc.at("USD").Country, "United States");
  EXPECT_EQ(lc.at("USD").Description, "US dollar");
  EXPECT_EQ(lc.at("JPY").LID, 9);
  EXPECT_EQ(lc.at("JPY").Description, "");
  EXPECT_EQ(lc.at("").LID, 1);

  // A NULL Description fails the load and keeps the cache as it was.
  ASSERT_TRUE(store.Exec("UPDATE Locales SET Description = NULL WHERE LID = 3").ok());
  util::Error err = store.sql().LoadLocaleCache();
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Message().find("name \"Description\": converting NULL"), std::string::npos) << err.Message();
  EXPECT_EQ(store.sql().LocaleCache.size(), 4u);

  // And so it fails the store's Init.
  SQLStore again;
  ASSERT_TRUE(again.Fill(kMiniDir).ok());
  ASSERT_TRUE(again.Exec("UPDATE Locales SET Description = NULL WHERE LID = 2").ok());
  ASSERT_TRUE(again.Open().ok());
  EXPECT_FALSE(again.db->Init().ok());
}

TEST(SQLStore, DateRangeOfTheFirstShardTable) {
  SQLStore store;
  ASSERT_TRUE(store.Fill().ok());
  ASSERT_TRUE(store.Exec("INSERT INTO Locales (LID, Name, Country, Currency, Description) VALUES (1, 'None', '', '', '')").ok());
  ASSERT_TRUE(store.Exec("INSERT INTO MISubclasses VALUES (1, 'x', 'PMI', 'LSMInfluencer', 0, 1, 0, 1, 2, 3, 4, 0.5, 0.5)").ok());
  ASSERT_TRUE(store.Exec("INSERT INTO MISubclasses VALUES (2, 'y', 'GDP', 'LSMInfluencer', 0, 1, 0, 1, 2, 3, 4, 0.5, 0.5)").ok());
  ASSERT_EQ(GetMetricBucketCore("PMI"), 0);
  ASSERT_NE(GetMetricBucketCore("GDP"), 0);
  // Rows elsewhere leave the defaults.
  ASSERT_TRUE(store.Exec("INSERT INTO Metrics_5_2020 (Date, MID, LID, MetricValue) VALUES (?, 2, 1, 1)", {Day(2021, 5, 5)}).ok());
  ASSERT_TRUE(store.Exec("INSERT INTO Metrics_0_2010 (Date, MID, LID, MetricValue) VALUES (?, 1, 1, 1)", {Day(2015, 5, 5)}).ok());
  ASSERT_TRUE(store.OpenAndInit().ok());
  EXPECT_EQ(store.sql().DtStart.Format(util::LayoutDateTime), "2020-01-01 00:00:00");
  EXPECT_EQ(store.sql().DtStop.Format(util::LayoutDateTime), "2023-12-31 23:59:59");
  EXPECT_TRUE(store.db->FirstDate().Equal(DefaultSQLStartDate()));
  EXPECT_EQ(store.sql().DtStop.Offset(), 0);

  Time a = Time::Date(2020, 3, 4, 0, 0, 0, 250000000, util::Location::UTC());
  ASSERT_TRUE(store.Exec("INSERT INTO Metrics_0_2020 (Date, MID, LID, MetricValue) VALUES (?, 1, 1, 1), (?, 1, 1, 2), (?, 1, 1, 3)",
                         {Day(2022, 8, 9, 12), a, Day(2021, 1, 1)})
                  .ok());
  ASSERT_TRUE(store.sql().GetMinMaxDates().ok());
  EXPECT_TRUE(store.sql().DtStart.Equal(a)) << util::Sprintf("%v", store.sql().DtStart);
  EXPECT_TRUE(store.sql().DtStop.Equal(Day(2022, 8, 9, 12)));

  ASSERT_TRUE(store.Exec("DROP TABLE Metrics_0_2020").ok());
  util::Error err = store.sql().GetMinMaxDates();
  EXPECT_EQ(err.Message().rfind("error getting minimum date: ", 0), 0u) << err.Message();
  EXPECT_EQ(err.ServerErrno(), kErrNoSuchTable);
  // The dates are left as they were.
  EXPECT_TRUE(store.sql().DtStart.Equal(a));
}

TEST(SQLStore, SelectEdgeCases) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  ASSERT_TRUE(store.OpenAndInit().ok());
  Database& db = *store.db;
  int bucket = GetMetricBucketCore("GDP");
  std::string table2024 = util::Sprintf("Metrics_%d_2020", bucket);

  // A value stored at noon is not the day's value.
  ASSERT_TRUE(store.Exec("INSERT INTO " + table2024 + " (Date, MID, LID, MSID, MetricValue) VALUES (?, 10, 2, 3, 7.5)",
                         {Day(2022, 6, 1, 12)})
                  .ok());
  auto [noon, e1] = db.Select(Day(2022, 6, 1, 12), {Sel("USDGDP")});
  ASSERT_TRUE(e1.ok());
  EXPECT_TRUE(noon->Fields.empty());
  EXPECT_TRUE(noon->Date.Equal(Day(2022, 6, 1, 12)));

  // A shard row without a provider gives MSID 0.
  ASSERT_TRUE(store.Exec("INSERT INTO " + table2024 + " (Date, MID, LID, MSID, MetricValue) VALUES (?, 10, 3, NULL, 8.25)",
                         {Day(2022, 6, 2)})
                  .ok());
  // The caller's selectors are left as they were.
  std::vector<FieldSelector> sels = {Sel("GDP", "EUR"), Sel("NoSuchMetric", "EUR"), Sel("GDP", "XXX"), Sel("EURGDP")};
  std::vector<FieldSelector> before = sels;
  auto [rec, e2] = db.Select(Day(2022, 6, 2, 23, 59), sels);
  ASSERT_TRUE(e2.ok()) << e2.Message();
  ASSERT_EQ(rec->Fields.size(), 1u);  // unknown metric or locale: absent, no error
  EXPECT_EQ(rec->Fields.at("EURGDP").Value, 8.25);
  EXPECT_EQ(rec->Fields.at("EURGDP").MSID, 0);
  for (size_t i = 0; i < sels.size(); ++i) {
    EXPECT_EQ(sels[i].FQname, before[i].FQname);
    EXPECT_EQ(sels[i].Table, "");
    EXPECT_EQ(sels[i].MID, 0);
  }

  // A day in another zone is that zone's calendar day.
  Time tokyo = Time::Date(2020, 1, 2, 8, 0, 0, 0, util::Location::Fixed(9 * 3600, "JST"));
  auto [jst, e3] = db.Select(tokyo, {Sel("USDJPYEXClose")});
  ASSERT_TRUE(e3.ok());
  EXPECT_EQ(jst->Fields.at("USDJPYEXClose").Value, 108.5487);

  // No selectors: an empty record.
  auto [none, e4] = db.Select(Day(2020, 1, 2), {});
  ASSERT_TRUE(e4.ok());
  EXPECT_TRUE(none->Fields.empty());

  // A date whose decade has no shard table: the server's error, for the first
  // metric that is not an exchange rate; no record.
  auto [late, e5] = db.Select(Day(2031, 1, 2), {Sel("USDJPYEXClose"), Sel("USDGDP")});
  EXPECT_FALSE(late.has_value());
  EXPECT_EQ(e5.ServerErrno(), kErrNoSuchTable);
  EXPECT_NE(e5.Message().find(util::Sprintf("Metrics_%d_2030", bucket)), std::string::npos) << e5.Message();
  auto [lateRate, e6] = db.Select(Day(2031, 1, 2), {Sel("USDJPYEXClose")});
  EXPECT_TRUE(e6.ok());

  // A NULL where a value is read: an error and nothing of what was found.
  ASSERT_TRUE(store.Exec("INSERT INTO " + table2024 + " (Date, MID, LID, MSID, MetricValue) VALUES (?, 10, 4, 3, NULL)",
                         {Day(2020, 1, 2)})
                  .ok());
  auto [nul, e7] = db.Select(Day(2020, 1, 2), {Sel("USDJPYEXClose"), Sel("JPYGDP")});
  EXPECT_FALSE(nul.has_value());
  EXPECT_NE(e7.Message().find("name \"MetricValue\": converting NULL to float64"), std::string::npos) << e7.Message();

  // A missing table: the error, and no partial record.
  ASSERT_TRUE(store.Exec("DROP TABLE ExchangeRate").ok());
  auto [gone, e8] = db.Select(Day(2020, 1, 1), {Sel("USDGDP"), Sel("USDJPYEXClose")});
  EXPECT_FALSE(gone.has_value());
  EXPECT_EQ(e8.ServerErrno(), kErrNoSuchTable);
}

TEST(SQLStore, MappingOfAMetricTheCatalogueLacksFailsInit) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  // A second catalogue row of GDP replaces the first in the catalogue, so the
  // mapping of MID 10 finds no entry.
  ASSERT_TRUE(store.Exec("INSERT INTO MISubclasses VALUES (20, 'GDP again', 'GDP', 'LSMInfluencer', 1, 1, 2, -30, -8, -7, -1, 0.5, 0.5)").ok());
  ASSERT_TRUE(store.Open().ok());
  util::Error err = store.db->Init();
  EXPECT_EQ(err.Message(), "could not find MID 10 in parentDB.Mim.MInfluencerSubclasses");
  EXPECT_EQ(store.db->Mim->MInfluencerSubclasses.at("GDP").MID, 20);
}

TEST(SQLStore, MissingCatalogueTableFailsInit) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  ASSERT_TRUE(store.Exec("DROP TABLE MetricSourcesMapping").ok());
  ASSERT_TRUE(store.Open().ok());
  util::Error err = store.db->Init();
  EXPECT_EQ(err.ServerErrno(), kErrNoSuchTable) << err.Message();
}

TEST(SQLStore, SelectFromManyThreads) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  ASSERT_TRUE(store.OpenAndInit().ok());
  std::vector<FieldSelector> sels = {Sel("USDJPYEXClose"), Sel("GDP", "USD"), Sel("Tone"), Sel("EURPMI")};
  auto [want, err] = store.db->Select(Day(2019, 12, 30), sels);
  ASSERT_TRUE(err.ok());
  ASSERT_EQ(want->Fields.size(), 4u);
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 12; ++t) {
    ts.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        auto [got, e] = store.db->Select(Day(2019, 12, 30), sels);
        if (e || got->Fields.size() != 4) {
          ++bad;
          continue;
        }
        for (const auto& [n, v] : want->Fields)
          if (got->Fields.at(n).Value != v.Value) ++bad;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(store.sql().DB->OpenCount(), kSQLStoreMaxConnections);
  EXPECT_EQ(store.sql().MetricIDCache.Size(), 4u);  // EXClose, GDP, Tone, PMI
}

TEST(SQLStore, LostConnectionGivesAnErrorAndNoPartialRecord) {
  SQLStore store;
  ASSERT_TRUE(store.Fill(kMiniDir).ok());
  auto admin = store.scratch.Admin();
  // A user of its own, whose login can be refused while the test holds it.
  std::string user = util::Sprintf("vireo_lost_%d", static_cast<int>(getpid()));
  std::string account = "'" + user + "'@'%'";
  ASSERT_TRUE(admin->Exec("CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY 'lost-pw'").err.ok());
  ASSERT_TRUE(admin->Exec("GRANT ALL ON " + QuoteIdentifier(store.scratch.Name()) + ".* TO " + account).err.ok());
  struct Cleanup {
    std::shared_ptr<SQLPool> admin;
    std::string account;
    ~Cleanup() { (void)admin->Exec("DROP USER IF EXISTS " + account); }
  } cleanup{admin, account};

  SQLParams server = testsupport::MySQLTestParams();
  server.user = user;
  server.password = "lost-pw";
  util::ExternalResources er = TestResources(store.scratch.Name());
  auto [d, nerr] = NewDatabase("SQL", store.cfg, er);
  ASSERT_TRUE(nerr.ok());
  d->SQLDB->Name = store.scratch.Name();
  d->SQLDB->ParentDB = d.get();
  d->Mim = NewInfluencerManager();
  ASSERT_TRUE(d->SQLDB->OpenPoolWith(server).ok());
  ASSERT_TRUE(d->Init().ok());

  // The second selector's shard table is locked, so its query waits; then the
  // connection is killed and the account locked, so the retry cannot log in.
  auto holder = store.scratch.Pool();
  std::string table = util::Sprintf("Metrics_%d_2020", GetMetricBucketCore("GDP"));
  auto [lockPool, lerr] = SQLPool::Open(store.scratch.Params(), {.MaxOpen = 1});
  ASSERT_TRUE(lerr.ok());
  // LOCK TABLES holds only on its own connection: a pool of one keeps it.
  ASSERT_TRUE(lockPool->Exec("LOCK TABLES " + table + " WRITE").err.ok());
  SelectResult got;
  std::thread t([&] { got = d->Select(Day(2020, 1, 1), {Sel("USDJPYEXClose"), Sel("USDGDP")}); });
  int64_t id = testsupport::WaitForConnectionState(*admin, "USER", user, "Waiting for table metadata lock");
  ASSERT_NE(id, 0);
  ASSERT_TRUE(admin->Exec("ALTER USER " + account + " ACCOUNT LOCK").err.ok());
  ASSERT_TRUE(admin->Exec(util::Sprintf("KILL %d", id)).err.ok());
  t.join();
  ASSERT_TRUE(lockPool->Exec("UNLOCK TABLES").err.ok());
  EXPECT_FALSE(got.value.has_value());
  ASSERT_FALSE(got.err.ok());
  EXPECT_NE(got.err.Message().find(server.Address()), std::string::npos) << got.err.Message();
  EXPECT_EQ(got.err.Message().find("lost-pw"), std::string::npos);
  EXPECT_NE(got.err.Message().find("retry failed: "), std::string::npos) << got.err.Message();
  EXPECT_NE(got.err.Message().find("account is locked"), std::string::npos) << got.err.Message();

  // Once the account may log in again, the store serves the next Select.
  ASSERT_TRUE(admin->Exec("ALTER USER " + account + " ACCOUNT UNLOCK").err.ok());
  auto [again, aerr] = d->Select(Day(2020, 1, 1), {Sel("USDJPYEXClose"), Sel("USDGDP")});
  ASSERT_TRUE(aerr.ok()) << aerr.Message();
  EXPECT_EQ(again->Fields.size(), 2u);
}

TEST(SQLStore, OpenCreatesTheAbsentDatabasesAndInitFailsOnTheirMissingTables) {
  auto [admin, err] = SQLPool::Open(testsupport::MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(err.ok());
  // Both names need quoting in the statements that create them.
  std::string store = util::Sprintf("vireo_open-%d", static_cast<int>(getpid()));
  std::string named = util::Sprintf("vireo_named`%d", static_cast<int>(getpid()));
  struct Drop {
    std::shared_ptr<SQLPool> admin;
    std::vector<std::string> names;
    ~Drop() {
      for (auto& n : names) (void)admin->Exec("DROP DATABASE IF EXISTS " + QuoteIdentifier(n));
    }
  } drop{admin, {store, named}};
  auto exists = [&](const std::string& n) {
    auto [rows, e] = admin->Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {n});
    return e.ok() && rows.size() == 1;
  };
  ASSERT_FALSE(exists(store));

  util::AppConfig cfg;
  // Both databases go to the server the resources name.
  util::ExternalResources er = TestResources(named);
  auto [db, nerr] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(nerr.ok());
  db->SQLDB->Name = store;
  ASSERT_TRUE(db->Open().ok());
  EXPECT_TRUE(exists(store));
  EXPECT_TRUE(exists(named));
  util::Error ierr = db->Init();
  EXPECT_EQ(ierr.ServerErrno(), kErrNoSuchTable) << ierr.Message();

  // Opening again finds both present.
  auto [db2, nerr2] = NewDatabase("SQL", cfg, er);
  db2->SQLDB->Name = store;
  EXPECT_TRUE(db2->Open().ok());
}

TEST(SQLStore, OpenWithARefusedLoginOrAnUnknownEnvironment) {
  util::AppConfig cfg;
  util::ExternalResources er = TestResources("vireo_never_created");
  er.DbPass = "wrong-Secret-4471";
  auto [db, err] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(err.ok());
  util::Error oerr = db->Open();
  ASSERT_FALSE(oerr.ok());
  EXPECT_EQ(oerr.ServerErrno(), kErrAccessDenied);
  EXPECT_NE(oerr.Message().find(testsupport::MySQLTestParams().Address()), std::string::npos) << oerr.Message();
  EXPECT_EQ(oerr.Message().find(er.DbPass), std::string::npos) << oerr.Message();

  // The pool's own login is refused too (the database step before it passes).
  ScratchDatabase scratch("refused");
  ASSERT_TRUE(scratch.Err().ok());
  util::ExternalResources er2 = TestResources(scratch.Name());
  auto [db2, err2] = NewDatabase("SQL", cfg, er2);
  db2->SQLDB->Name = scratch.Name();
  SQLParams wrong = testsupport::MySQLTestParams();
  wrong.password = "another-Secret-5512";
  util::Error perr = db2->SQLDB->OpenPoolWith(wrong);
  EXPECT_EQ(perr.ServerErrno(), kErrAccessDenied);
  EXPECT_EQ(perr.Message().find(wrong.password), std::string::npos);

  util::ExternalResources er3 = TestResources(scratch.Name());
  er3.Env = 5;
  auto [db3, err3] = NewDatabase("SQL", cfg, er3);
  db3->SQLDB->Name = scratch.Name();
  EXPECT_EQ(db3->Open().Message(), "unhandled configuration environment: 5");
}

}  // namespace
}  // namespace newdata
