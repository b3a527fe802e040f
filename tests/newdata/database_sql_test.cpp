// The SQL store's selector functions and shard names (no server needed).
#include <gtest/gtest.h>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "util/config.h"
#include "util/extres.h"

namespace newdata {
namespace {

struct Store {
  Database db;
  DatabaseSQL* sql = nullptr;
  Store() {
    db.Datatype = "SQL";
    db.SQLDB = std::make_unique<DatabaseSQL>();
    db.Mim = NewInfluencerManager();
    sql = db.SQLDB.get();
    sql->ParentDB = &db;
    for (auto [lid, cur] : std::vector<std::pair<int, std::string>>{{1, ""}, {2, "USD"}, {3, "EUR"}, {4, "JPY"}}) {
      Locale l;
      l.LID = lid;
      l.Currency = cur;
      sql->LocaleCache[cur] = l;
    }
    for (auto [mid, metric] : std::vector<std::pair<int, std::string>>{{10, "GDP"}, {11, "PMI"}, {12, "EURO"}}) {
      MInfluencerSubclass m;
      m.MID = mid;
      m.Metric = metric;
      db.Mim->MInfluencerSubclasses[metric] = m;
    }
  }
};

TEST(SQLSelectors, FieldSelectorFromCSVColName) {
  Store s;
  struct {
    const char* name;
    const char* locale;
    const char* locale2;
    const char* metric;
    const char* held = "";  // the Locale the selector holds before the split
  } cases[] = {
      {"USDJPYEXClose", "USD", "JPY", "EXClose"},
      {"USDGDP", "USD", "", "GDP"},
      {"GDP", "", "", "GDP"},
      {"USD", "USD", "", ""},
      {"USDEURJPYX", "USD", "EUR", "JPYX"},  // two codes at most
      {"XYZUSD", "", "", "XYZUSD"},          // stops at the first unknown code
      {"US", "", "", "US"},                  // fewer than three bytes
      {"EURO", "EUR", "", "O"},              // a metric that begins with a code is split
      {"", "", "", ""},
      // A held locale stays first: a code after it is the second, once.
      {"EUREXClose", "JPY", "EUR", "EXClose", "JPY"},
      {"JPYEXClose", "JPY", "JPY", "EXClose", "JPY"},
      {"EURJPYX", "USD", "EUR", "JPYX", "USD"},
      {"GDP", "USD", "", "GDP", "USD"},
  };
  for (const auto& c : cases) {
    FieldSelector f;
    f.Locale = c.held;
    s.sql->FieldSelectorFromCSVColName(c.name, f);
    EXPECT_EQ(f.Locale, c.locale) << c.name;
    EXPECT_EQ(f.Locale2, c.locale2) << c.name;
    EXPECT_EQ(f.Metric, c.metric) << c.name;
  }
  // Locales that no code replaces keep what they held.
  FieldSelector f;
  f.Locale = "CHF";
  f.Locale2 = "CAD";
  s.sql->FieldSelectorFromCSVColName("EXClose", f);
  EXPECT_EQ(f.Locale, "CHF");
  EXPECT_EQ(f.Locale2, "CAD");
  EXPECT_EQ(f.Metric, "EXClose");
  s.sql->FieldSelectorFromCSVColName("JPYGDP", f);
  EXPECT_EQ(f.Locale, "CHF");
  EXPECT_EQ(f.Locale2, "JPY");
  EXPECT_EQ(f.Metric, "GDP");
}

TEST(SQLSelectors, FieldSelectorToSQL) {
  Store s;
  struct {
    const char* metric;
    const char* locale;
    const char* locale2;
    int lid, lid2, mid;
  } cases[] = {
      {"GDP", "", "", 1, 1, 10},           // no locale: LID 1
      {"GDP", "EUR", "", 3, 1, 10},
      {"EXClose", "USD", "JPY", 2, 4, -1},
      {"PMI", "XXX", "JPY", 0, 4, 11},     // unknown locale: 0
      {"NoSuch", "USD", "", 2, 1, 0},      // unknown metric: 0
      {"exclose", "", "", 1, 1, 0},        // EXClose is matched exactly
  };
  for (const auto& c : cases) {
    FieldSelector f;
    f.Metric = c.metric;
    f.Locale = c.locale;
    f.Locale2 = c.locale2;
    f.LID = f.LID2 = f.MID = 99;
    s.sql->FieldSelectorToSQL(f);
    EXPECT_EQ(f.LID, c.lid) << c.metric << c.locale;
    EXPECT_EQ(f.LID2, c.lid2) << c.metric << c.locale2;
    EXPECT_EQ(f.MID, c.mid) << c.metric;
  }
}

TEST(SQLSelectors, ShardTableOfTheBucketAndDecade) {
  Store s;
  struct {
    const char* metric;
    int year;
    const char* table;
  } cases[] = {
      {"abc", 2024, "Metrics_6_2020"}, {"abc", 2020, "Metrics_6_2020"}, {"abc", 2019, "Metrics_6_2010"},
      {"abc", 2009, "Metrics_6_2000"}, {"abc", 2031, "Metrics_6_2030"}, {"PMI", 2024, "Metrics_0_2020"},
  };
  for (const auto& c : cases) {
    FieldSelector f;
    f.Metric = c.metric;
    f.Locale = "USD";
    s.sql->GetShardInfo(util::Time::Date(c.year, 6, 30), f);
    EXPECT_EQ(f.Table, c.table) << c.metric << " " << c.year;
    EXPECT_EQ(f.BucketNumber, GetMetricBucketCore(c.metric));
    EXPECT_EQ(f.LID, 2);
  }
  // The year is the date's own, in its zone: 1 January 2020 at 01:00 in Tokyo
  // is still 2019 in UTC, and lies in the decade of 2020 there.
  FieldSelector f;
  f.Metric = "abc";
  s.sql->GetShardInfo(util::Time::Date(2020, 1, 1, 1, 0, 0, 0, util::Location::Fixed(9 * 3600, "JST")), f);
  EXPECT_EQ(f.Table, "Metrics_6_2020");
  // Every locale of a metric shares its bucket; the bucket is cached once.
  FieldSelector g;
  g.Metric = "abc";
  g.Locale = "EUR";
  s.sql->GetShardInfo(util::Time::Date(2024, 1, 1), g);
  EXPECT_EQ(g.BucketNumber, f.BucketNumber);
  EXPECT_EQ(s.sql->MetricIDCache.Size(), 2u);  // abc, PMI
}

TEST(SQLSelectors, StoreWithoutPoolRefusesWork) {
  Store s;
  auto [rec, err] = s.sql->Select(util::Time::Date(2024, 1, 1), {});
  EXPECT_FALSE(rec.has_value());
  EXPECT_EQ(err.Message(), "sql store is not open");
  EXPECT_EQ(s.sql->SQLInit().Message(), "sql store is not open");
}

TEST(SQLSelectors, NewDatabaseMakesAnSQLStoreNamedVireo) {
  util::AppConfig cfg;
  util::ExternalResources er;
  auto [db, err] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(db->SQLDB);
  EXPECT_FALSE(db->CSVDB);
  EXPECT_EQ(db->SQLDB->Name, "vireo");
  EXPECT_EQ(db->SQLDB->BucketCount, 7);
  EXPECT_EQ(db->SQLDB->MetricIDCache.Size(), 0u);
}

}  // namespace
}  // namespace newdata
