// The creation procedure and the administration of the SQL store against the
// shared test server.
#include <gtest/gtest.h>

#include <algorithm>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "newdata/schema.h"
#include "newdata/test_access.h"
#include "support/mysql_test_env.h"
#include "support/store_fixture.h"
#include "util/format.h"

namespace newdata {
namespace {

using testsupport::ScratchDatabase;

// An empty scratch database and a DatabaseSQL on it.
struct Empty {
  // Each Empty makes a new scratch database. The constructor wires its pool and name into the
  // DatabaseSQL under test.
  ScratchDatabase scratch{"schema"};
  DatabaseSQL sql;
  Empty() {
    sql.DB = scratch.Pool();
    sql.Name = scratch.Name();
  }
  // Runs on the admin pool and scans the first column of each row as text, so it suits one-column
  // queries only.
  std::vector<std::string> Column(const std::string& query, const SQLArgs& args = {}) {
    std::vector<std::string> out;
    auto [rows, err] = scratch.Admin()->Query(query, args);
    EXPECT_TRUE(err.ok()) << err.Message();
    for (const auto& r : rows) {
      std::string s;
      EXPECT_TRUE(r.Scan(&s).ok());
      out.push_back(s);
    }
    std::sort(out.begin(), out.end());  // byte order, whatever the collation
    return out;
  }
};

TEST(Schema, CreatedFromNothingAndRefusedTheSecondTime) {
  Empty db;
  ASSERT_TRUE(db.scratch.Err().ok());
  // The procedure prints a line for each shard table it creates, so stdout is captured to compare.
  testing::internal::CaptureStdout();
  util::Error err = db.sql.CreateDatabaseTables();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.Message();

  std::string want;
  // Three decades times seven buckets gives 21 lines, ordered by decade and then by bucket.
  for (int decade : {2000, 2010, 2020})
    for (int b = 0; b < 7; ++b) want += util::Sprintf("Table Metrics_%d_%d created successfully.\n", b, decade);
  EXPECT_EQ(out, want);

  auto tables = db.Column("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME",
                          {db.scratch.Name()});
  // 11 fixed tables plus the 21 shards make 32.
  EXPECT_EQ(tables.size(), 11u + 21u);
  for (const char* t : {"Locales", "MISubclasses", "MetricsSources", "ExchangeRate", "MetricSourcesMapping", "DNA",
                        "InvestorGroups", "InvestorGroupMembers", "Funds", "FundCurrencies", "FundTransactions",
                        "Metrics_0_2000", "Metrics_6_2020"}) {
    EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end()) << t;
  }
  // Each shard carries three foreign keys, named fk_<shard>_<referenced table>.
  EXPECT_EQ(db.Column("SELECT CONSTRAINT_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                      "CONSTRAINT_SCHEMA = ? AND TABLE_NAME = 'Metrics_3_2010'",
                      {db.scratch.Name()}),
            (std::vector<std::string>{"fk_Metrics_3_2010_Locales", "fk_Metrics_3_2010_MISubclasses",
                                      "fk_Metrics_3_2010_MetricsSources"}));
  // The deletion rules of the API server's tables.
  EXPECT_EQ(db.Column("SELECT CONCAT(TABLE_NAME, ':', REFERENCED_TABLE_NAME, ':', DELETE_RULE) FROM "
                      "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME IN "
                      "('InvestorGroupMembers', 'Funds', 'FundCurrencies', 'FundTransactions')",
                      {db.scratch.Name()}),
            (std::vector<std::string>{"FundCurrencies:Funds:CASCADE", "FundTransactions:DNA:SET NULL",
                                      "FundTransactions:Funds:CASCADE", "Funds:InvestorGroups:CASCADE",
                                      "InvestorGroupMembers:DNA:CASCADE", "InvestorGroupMembers:InvestorGroups:CASCADE"}));

  // Again on the store it made: Locales cannot be dropped while others refer
  // to it, and nothing more runs.
  testing::internal::CaptureStdout();
  err = db.sql.CreateDatabaseTables();
  out = testing::internal::GetCapturedStdout();
  // A second run fails at the drop of Locales. An empty stdout and an unchanged count of 32 show
  // it stopped before touching any shard.
  EXPECT_TRUE(err.HasServerErrno(1451)) << err.Message();
  EXPECT_EQ(out, "");
  EXPECT_EQ(db.Column("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", {db.scratch.Name()})
                .size(),
            32u);

  // Without running anything, nothing is printed.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(TestAccess::CreateShardedTables(db.sql, 7, false).ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Schema, DeletionCascades) {
  Empty db;
  // Builds the store's tables with the test helper, without the printing of the creation
  // procedure.
  ASSERT_TRUE(testsupport::CreateStoreTables(db.scratch.Pool(), db.scratch.Name()).ok());
  // Returns LastInsertId so each insert yields its new key for the rows that refer to it.
  auto exec = [&](const std::string& q, const SQLArgs& a = {}) {
    auto [r, e] = db.scratch.Pool()->Exec(q, a);
    EXPECT_TRUE(e.ok()) << q << ": " << e.Message();
    return r.LastInsertId;
  };
  auto count = [&](const std::string& q) {
    auto [row, e] = db.scratch.Pool()->QueryRow(q);
    int64_t n = -1;
    EXPECT_TRUE(e.ok() && row.Scan(&n).ok());
    return n;
  };
  // ID is given as text, but the returned auto-increment key is the DID used by the later
  // references and deletes.
  int64_t d1 = exec("INSERT INTO DNA (ID, DNAString) VALUES ('a', 'core-a')");
  int64_t d2 = exec("INSERT INTO DNA (ID, DNAString) VALUES ('b', 'core-b')");
  int64_t g = exec("INSERT INTO InvestorGroups (GroupName) VALUES ('g')");
  exec("INSERT INTO InvestorGroupMembers (GID, DID) VALUES (?, ?), (?, ?)", {g, d1, g, d2});
  int64_t f = exec("INSERT INTO Funds (FundName, StartDate, BaseCurrency, GID) VALUES ('f', '2024-01-01', 'USD', ?)", {g});
  exec("INSERT INTO FundCurrencies (FundID, CurrencyCode) VALUES (?, 'USD')", {f});
  // The transaction is executed by d1, so deleting d1 below must clear ExecutedByDID.
  exec("INSERT INTO FundTransactions (FundID, DtTransaction, TransactionType, FromCurrency, ToCurrency, AmountFrom, "
       "AmountTo, ExchangeRate, ExecutedByDID) VALUES (?, '2024-01-02', 'Buy', 'USD', 'JPY', 1, 150, 150, ?)",
       {f, d1});

  // A DNA row takes its memberships along and leaves its transactions
  // without an executor.
  exec("DELETE FROM DNA WHERE DID = ?", {d1});
  // d1's membership is gone and d2's remains, leaving one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM InvestorGroupMembers"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM FundTransactions WHERE ExecutedByDID IS NULL"), 1);
  // A group takes its memberships, funds, currencies and transactions.
  exec("DELETE FROM InvestorGroups WHERE GID = ?", {g});
  for (const char* t : {"InvestorGroupMembers", "Funds", "FundCurrencies", "FundTransactions"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
  // DNA is not below the group, so d2 survives.
  EXPECT_EQ(count("SELECT COUNT(*) FROM DNA"), 1);
}

// Accounts made for a test and dropped afterwards (they live server-wide).
struct Accounts {
  std::shared_ptr<SQLPool> admin;
  // Quoted names are recorded before CREATE USER, so the destructor drops them even if the
  // creation failed.
  std::vector<std::string> made;
  util::Error Make(const std::string& user) {
    // The name is spliced into the statement text, so it is first escaped as a SQL string literal.
    auto [q, err] = admin->QuoteText(user);
    if (err) return err;
    made.push_back(q);
    return admin->Exec("CREATE USER " + q + "@'localhost'").err;
  }
  // Errors are ignored. For an account that does not exist the query fails and the result is
  // empty, which the missing-account check relies on.
  std::string Grants(const std::string& user) {
    auto [q, qerr] = admin->QuoteText(user);
    auto [rows, err] = admin->Query("SHOW GRANTS FOR " + q + "@'localhost'");
    std::string all;
    for (const auto& r : rows) {
      std::string s;
      if (r.Scan(&s).ok()) all += s + "\n";
    }
    return all;
  }
  ~Accounts() {
    // Drop results are discarded. IF EXISTS tolerates names whose creation failed.
    for (const auto& q : made) (void)admin->Exec("DROP USER IF EXISTS " + q + "@'localhost'");
  }
};

TEST(Schema, GrantsStopAtTheFirstFailureAndQuoteNames) {
  Empty db;
  Accounts acc;
  acc.admin = db.scratch.Admin();
  const std::string tag = util::Sprintf("%d", static_cast<int>(::getpid()));
  // Accounts are server-wide, so the process id tags them. The third name holds a single quote and
  // a backslash.
  const std::string u1 = "vireo_r1_" + tag, u3 = "vireo_r3_" + tag, quoted = "vireo_o'q\\_" + tag;
  ASSERT_TRUE(acc.Make(u1).ok());
  ASSERT_TRUE(acc.Make(u3).ok());
  ASSERT_TRUE(acc.Make(quoted).ok());

  // The second account does not exist: the first keeps its grant, the third
  // gets none.
  const std::string missing = "vireo_none_" + tag;
  // The missing account is second in the list, so the expected outcome is that u1 gets its grant
  // and u3 gets none.
  util::Error err = db.sql.GrantReadAccess({u1, missing, u3});
  // rfind with position 0 is a starts-with check on the message.
  EXPECT_EQ(err.Message().rfind("failed to grant read access to " + missing + ": ", 0), 0u) << err.Message();
  // Grants are shown on the back-quoted database name followed by .*.
  const std::string onDB = "ON `" + db.scratch.Name() + "`.*";
  EXPECT_NE(acc.Grants(u1).find("GRANT SELECT " + onDB), std::string::npos) << acc.Grants(u1);
  EXPECT_EQ(acc.Grants(u3).find(onDB), std::string::npos);
  EXPECT_EQ(acc.Grants(missing), "");  // and no account was made for it

  // A name with a quote and a backslash is granted under exactly that name.
  ASSERT_TRUE(db.sql.GrantFullAccess({quoted}).ok());
  EXPECT_NE(acc.Grants(quoted).find("GRANT ALL PRIVILEGES " + onDB), std::string::npos) << acc.Grants(quoted);
  err = db.sql.GrantFullAccess({missing});
  EXPECT_EQ(err.Message().rfind("failed to grant privileges to " + missing + ": ", 0), 0u) << err.Message();
  EXPECT_TRUE(db.sql.GrantReadAccess({}).ok());  // flushes only
}

TEST(Schema, CatalogueInsertsAndUtilities) {
  Empty db;
  ASSERT_TRUE(testsupport::CreateStoreTables(db.scratch.Pool(), db.scratch.Name()).ok());
  // The struct's LID of 77 is not what comes back: the first row of the new table gets key 1.
  Locale l{.LID = 77, .Name = "Japan", .Currency = "JPY", .Country = "Japan", .Description = "Yen"};
  auto [lid, lerr] = db.sql.InsertLocale(l);
  ASSERT_TRUE(lerr.ok()) << lerr.Message();
  EXPECT_EQ(lid, 1);
  // Name is empty and Metric is "GDP". GetName falls back to Metric, while the stored Name stays
  // empty.
  MInfluencerSubclass m{.MID = 50, .Name = "", .Metric = "GDP", .BlocType = 3, .LocaleType = LocaleKind::LocaleC1C2,
                        .MetricType = 2, .Predictor = PredictorKind::CustomPredict, .Subclass = "LSMInfluencer",
                        .MinDelta1 = -9, .MaxDelta1 = -2, .MinDelta2 = -1, .MaxDelta2 = 0, .FitnessW1 = 0.125,
                        .FitnessW2 = 0.875};
  EXPECT_EQ(m.GetName(), "GDP");
  auto [mid, merr] = db.sql.InsertMInfluencerSubclass(m);
  ASSERT_TRUE(merr.ok()) << merr.Message();
  EXPECT_EQ(mid, 1);
  auto [row, qerr] = db.scratch.Pool()->QueryRow(
      "SELECT Name, Metric, LocaleType, Predictor, MetricType, MinDelta1, FitnessW2 FROM MISubclasses WHERE MID = 1");
  ASSERT_TRUE(qerr.ok());
  std::string name, metric;
  int lt = 0, pr = 0, mt = 0, d1 = 0;
  double w2 = 0;
  ASSERT_TRUE(row.Scan(&name, &metric, &lt, &pr, &mt, &d1, &w2).ok());
  EXPECT_EQ(name, "");
  EXPECT_EQ(metric, "GDP");
  // The enum values are stored as integers: LocaleC1C2 as 1 and CustomPredict as 4.
  EXPECT_EQ((std::vector<int>{lt, pr, mt, d1}), (std::vector<int>{1, 4, 2, -9}));
  EXPECT_EQ(w2, 0.875);

  auto [msid, serr] = db.sql.InsertMetricsSource({.MSID = 0, .LastUpdate = {}, .URL = "u", .Name = "n"});
  ASSERT_TRUE(serr.ok());
  EXPECT_TRUE(db.sql.WriteMetricSourceMapToSQL(static_cast<int>(msid), 1, "gdp_q").ok());
  // No MISubclasses row has MID 99, so the foreign key refuses it. The wrapped error keeps the
  // server's number.
  util::Error ferr = db.sql.WriteMetricSourceMapToSQL(static_cast<int>(msid), 99, "x");
  EXPECT_EQ(ferr.Message().rfind("SaveMSMapping failed: ", 0), 0u);
  EXPECT_TRUE(ferr.HasServerErrno(kErrNoReferencedRow));

  // Buckets through the shared cache.
  int b = db.sql.GetBucketForString("GDP");
  EXPECT_EQ(b, GetMetricBucketCore("GDP"));
  EXPECT_EQ(db.sql.GetBucketForString("GDP"), b);
  EXPECT_EQ(db.sql.MetricIDCache.Size(), 1u);

  // Selectors from a record's keys, with USD and JPY known or not.
  db.sql.LocaleCache["JPY"] = Locale{};
  struct Case {
    const char* key;
    bool usdKnown;
    const char *loc, *loc2, *metric;
  } cases[] = {
      {"USDJPYEXClose", true, "USD", "JPY", "EXClose"}, {"USDJPYEXClose", false, "", "", "USDJPYEXClose"},
      {"USD", true, "USD", "", ""},                     {"JPYUSDJPYx", true, "JPY", "USD", "JPYx"},
      {"VIX", true, "", "", "VIX"},
  };
  // A key is split into leading known currency codes plus the rest. Without USD known,
  // "USDJPYEXClose" stays whole as the metric. "JPYUSDJPYx" splits only its first two codes,
  // leaving "JPYx".
  for (const Case& c : cases) {
    if (c.usdKnown) db.sql.LocaleCache["USD"] = Locale{};
    else db.sql.LocaleCache.erase("USD");
    EconometricsRecord rec;
    rec.Fields[c.key] = MetricInfo{};
    // One field gives one selector, whose MID is left at 0.
    auto sels = db.sql.FieldSelectorsFromRecord(rec);
    ASSERT_EQ(sels.size(), 1u);
    EXPECT_EQ(sels[0].Locale, c.loc) << c.key;
    EXPECT_EQ(sels[0].Locale2, c.loc2) << c.key;
    EXPECT_EQ(sels[0].Metric, c.metric) << c.key;
    EXPECT_EQ(sels[0].MID, 0);
  }
}

TEST(Schema, FacadeByStoreType) {
  util::AppConfig cfg;
  ScratchDatabase victim("dropme");
  ASSERT_TRUE(victim.Err().ok());
  util::ExternalResources er = testsupport::TestResources(victim.Name());

  // The exact type names only.
  Database odd;
  // The lower-case "csv" is refused, while "CSV" passed to NewDatabase is accepted, so type names
  // must match exactly.
  odd.Datatype = "csv";
  EXPECT_EQ(odd.CreateDatabaseTables().Message(), "unknown database type: csv");
  EXPECT_EQ(odd.DropDatabase().Message(), "unknown database type: csv");
  EXPECT_EQ(odd.LoadMetricSourcesMap().Message(), "unknown database type: csv");
  EXPECT_EQ(odd.InsertLocale({}).err.Message(), "unknown database type: csv");
  EXPECT_EQ(odd.InsertMInfluencer({}).err.Message(), "unknown database type: csv");
  EXPECT_EQ(odd.InsertMetricsSource({}).err.Message(), "unknown database type: csv");

  auto [csv, cerr] = NewDatabase("CSV", cfg, er);
  ASSERT_TRUE(cerr.ok());
  // For CSV, create and drop succeed without work, while every insert reports an error and a value
  // of 0.
  EXPECT_TRUE(csv->CreateDatabaseTables().ok());
  EXPECT_TRUE(csv->DropDatabase().ok());
  for (auto r : {csv->InsertLocale({}), csv->InsertMInfluencer({}), csv->InsertMetricsSource({})}) {
    EXPECT_EQ(r.err.Message(), "this operation is net yet supported for CSV databases");
    EXPECT_EQ(r.value, 0);
  }

  // The drop goes to the local server by DbName, and drops that database
  // only: a name that holds a back quote, and would end early quoted as it
  // stands, beside the one its quoted start names.
  const std::string quoted = victim.Name() + "` -- x";
  ASSERT_TRUE(victim.Admin()->Exec("CREATE DATABASE " + QuoteIdentifier(quoted)).err.ok());
  auto exists = [&](const std::string& name) {
    auto [rows, qerr] =
        victim.Admin()->Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
    EXPECT_TRUE(qerr.ok()) << qerr.Message();
    return !rows.empty();
  };
  // DbName chooses which database DropDatabase targets.
  er.DbName = quoted;
  auto [sql, serr] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(serr.ok());
  util::Error derr = sql->DropDatabase();
  EXPECT_TRUE(derr.ok()) << derr.Message();
  EXPECT_FALSE(exists(quoted));
  EXPECT_TRUE(exists(victim.Name()));
  (void)victim.Admin()->Exec("DROP DATABASE IF EXISTS " + QuoteIdentifier(quoted));

  // A plain name then drops victim itself.
  er.DbName = victim.Name();
  auto [plain, perr] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(perr.ok());
  ASSERT_TRUE(plain->DropDatabase().ok());
  EXPECT_FALSE(exists(victim.Name()));
}

}  // namespace
}  // namespace newdata
