// The store reaches only the server its configuration names, creates its
// tables on a server that lacks them, tells apart every character its names
// hold, finds a DNA through an index, and gives up on a server that stalls.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "support/mysql_test_env.h"
#include "support/private_mysql_server.h"
#include "support/program_run.h"
#include "support/server_untouched.h"
#include "support/silent_listener.h"
#include "support/store_fixture.h"
#include "util/format.h"

namespace newdata {
namespace {

using testsupport::PrivateMySQLServer;
using testsupport::ScratchDatabase;
using testsupport::SilentListener;

// Resources that reach the server of p (Env PROD), with DbName dbname.
util::ExternalResources resourcesFor(const SQLParams& p, const std::string& dbname) {
  util::ExternalResources er = testsupport::TestServerResources(dbname);
  er.DbPort = p.port;
  return er;
}

bool hasDatabase(SQLPool& admin, const std::string& name) {
  auto [rows, e] = admin.Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
  return e.ok() && rows.size() == 1;
}

// Waits until every thread of pid is stopped by a signal (state T in
// /proc/PID/task/TID/stat); false when one still runs after ten seconds.
bool allThreadsStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int tries = 0; tries < 10000; ++tries) {
    bool all = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      const std::string stat = testsupport::ReadFile((task.path() / "stat").string());
      // The state follows the command name's closing parenthesis.
      const size_t paren = stat.rfind(')');
      if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'T') {
        all = false;
        break;
      }
    }
    if (all && !ec) return true;
    ::usleep(1000);
  }
  return false;
}

// One private server for the tests that need a server of their own: the
// store's fixed database name, a server without it, a server to stop.
class StoreServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PrivateMySQLServer();
    startErr_ = server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(startErr_.ok()) << startErr_.Message(); }
  static PrivateMySQLServer* server_;
  static util::Error startErr_;
};
PrivateMySQLServer* StoreServer::server_ = nullptr;
util::Error StoreServer::startErr_;

TEST_F(StoreServer, OpenDropAndTheirDatabasesGoToTheConfiguredServerOnly) {
  const std::string named = util::Sprintf("vireo_named_%d", static_cast<int>(getpid()));
  util::ExternalResources er = resourcesFor(server_->Params(), named);
  auto [admin, aerr] = SQLPool::Open(server_->Params(), {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());

  // Whatever answers on the default port must never be asked: a listener of
  // the test's own where the port is free, else the shared test server, which
  // must not get the database.
  SilentListener on3306(3306);
  std::shared_ptr<SQLPool> shared;
  if (!on3306.ok()) {
    auto [p, e] = SQLPool::Open(testsupport::MySQLTestParams(), {.MaxOpen = 1});
    ASSERT_TRUE(e.ok()) << "port 3306 is taken, and not by the test server: " << e.Message();
    shared = p;
  }

  util::AppConfig cfg;
  auto [db, nerr] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(nerr.ok());
  db->SQLDB->Name = "vireo_store_" + std::to_string(getpid());
  ASSERT_TRUE(db->Open().ok());
  EXPECT_TRUE(hasDatabase(*admin, named));
  EXPECT_TRUE(hasDatabase(*admin, db->SQLDB->Name));
  ASSERT_TRUE(db->DropDatabase().ok());
  EXPECT_FALSE(hasDatabase(*admin, named));
  EXPECT_TRUE(admin->Exec("DROP DATABASE IF EXISTS " + QuoteIdentifier(db->SQLDB->Name)).err.ok());

  if (on3306.ok()) {
    EXPECT_EQ(on3306.accepted(), 0);
  } else {
    EXPECT_FALSE(hasDatabase(*shared, named));
  }

  // A refused login names the configured server, never the password.
  er.DbPass = "wrong-Secret-8812";
  auto [bad, berr] = NewDatabase("SQL", cfg, er);
  util::Error oerr = bad->Open();
  EXPECT_EQ(oerr.ServerErrno(), kErrAccessDenied) << oerr.Message();
  EXPECT_NE(oerr.Message().find(server_->Params().Address()), std::string::npos) << oerr.Message();
  EXPECT_EQ(oerr.Message().find(er.DbPass), std::string::npos);
}

TEST_F(StoreServer, CreateDatabaseTablesOnAFreshlyOpenedStoreThenRefusedTheSecondTime) {
  auto [admin, aerr] = SQLPool::Open(server_->Params(), {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  EXPECT_TRUE(admin->Exec("DROP DATABASE IF EXISTS vireo").err.ok());
  util::AppConfig cfg;
  const util::ExternalResources er = resourcesFor(server_->Params(), "vireo_fresh_named");
  auto [db, nerr] = NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(nerr.ok());
  util::Error oerr = db->Open();
  ASSERT_TRUE(oerr.ok()) << oerr.Message();
  testing::internal::CaptureStdout();
  util::Error cerr = db->CreateDatabaseTables();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cerr.ok()) << cerr.Message();
  EXPECT_NE(out.find("Table Metrics_6_2020 created successfully.\n"), std::string::npos) << out;
  auto [rows, qerr] =
      admin->Query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'vireo'", {});
  ASSERT_TRUE(qerr.ok());
  int64_t n = 0;
  ASSERT_TRUE(rows[0].Scan(&n).ok());
  EXPECT_EQ(n, 11 + 21);
  EXPECT_TRUE(db->Init().ok());

  util::Error again = db->CreateDatabaseTables();
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE(admin->Exec("DROP DATABASE IF EXISTS vireo").err.ok());
  EXPECT_TRUE(admin->Exec("DROP DATABASE IF EXISTS vireo_fresh_named").err.ok());
}

// Every way into the store judges the names it would send the server by the
// rule of store_name.h first: a reader's open, a writer's open that creates
// the store's database and Dbname's, the pool's own open and the creation
// procedure. A refused name comes back as the reason, with no connection
// made and no database created.
TEST_F(StoreServer, ARefusedNameSendsTheServerNothing) {
  auto [admin, aerr] = SQLPool::Open(server_->Params(), {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  const std::string refused = " is refused before any statement reaches the server: ";
  const std::string own = "it is one of the server's own schemas";
  struct Name {
    std::string name, says;
  } names[] = {
      {"SYS", "`SYS`" + refused + own},
      {"Mysql", "`Mysql`" + refused + own},
      {"vireo\n", "`vireo\\n`" + refused + "it ends in a blank (U+000A), which the server's database names may not"},
      {"uni\U0001F600c", "`uni\U0001F600c`" + refused +
                             "it holds U+1F600, a character outside the Basic Multilingual Plane, which the server's "
                             "names (utf8mb3) cannot hold"},
      {std::string(65, 'a'), "`" + std::string(65, 'a') + "`" + refused +
                                 "it has 65 characters, and the server's database names have at most 64"},
  };
  util::AppConfig cfg;
  for (const Name& n : names) {
    SCOPED_TRACE(n.name);
    const std::string store = "the store's database " + n.says;
    const std::string side = "the database " + n.says.substr(0, n.says.find(refused)) +
                             " that Dbname of extres.json5 names" + n.says.substr(n.says.find(refused));
    const testsupport::ServerUntouched before(*admin);
    // name, as the store's or as Dbname; CreateMissing; what Open says
    struct Way {
      bool asStore, creates;
      std::string says;
    } ways[] = {{true, true, store}, {true, false, store}, {false, true, side}};
    for (const Way& w : ways) {
      SCOPED_TRACE(util::Sprintf("as the store's %t, creating %t", w.asStore, w.creates));
      const util::ExternalResources er = resourcesFor(server_->Params(), w.asStore ? "vireo_side" : n.name);
      auto [db, nerr] = NewDatabase("SQL", cfg, er);
      ASSERT_TRUE(nerr.ok());
      if (w.asStore) db->SQLDB->Name = n.name;
      db->SQLDB->CreateMissing = w.creates;
      const util::Error oerr = db->Open();
      EXPECT_EQ(oerr.Message(), w.says);
      EXPECT_EQ(oerr.Kind(), util::ErrorKind::kInvalidArgument);
      if (w.asStore) {
        EXPECT_EQ(db->SQLDB->OpenPoolWith(server_->Params()).Message(), store);
      } else {
        EXPECT_EQ(db->SQLDB->EnsureDatabase(er).Message(), side);
      }
    }
    EXPECT_EQ(testsupport::ServerUntouched(*admin), before);
    // The creation procedure, on a store opened under a name the rule takes.
    const util::ExternalResources kept = resourcesFor(server_->Params(), "vireo_kept");
    auto [db, nerr] = NewDatabase("SQL", cfg, kept);
    ASSERT_TRUE(nerr.ok());
    db->SQLDB->Name = "vireo_kept";
    ASSERT_TRUE(db->Open().ok());
    const testsupport::ServerUntouched opened(*admin);
    db->SQLDB->Name = n.name;
    EXPECT_EQ(db->CreateDatabaseTables().Message(), store);
    EXPECT_EQ(testsupport::ServerUntouched(*admin).databases, opened.databases);
    db->SQLDB->DB->Close();
    ASSERT_TRUE(admin->Exec("DROP DATABASE vireo_kept").err.ok());
    EXPECT_EQ(testsupport::ServerUntouched(*admin).databases, before.databases);
  }
}

TEST_F(StoreServer, AServerThatStallsEndsTheStatementAndNamesTheServer) {
  auto [pool, err] = SQLPool::Open(server_->Params(), {.MaxOpen = 1, .ConnectTimeoutSeconds = 1, .IOTimeoutSeconds = 1});
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(pool->Ping().ok());
  const std::string pid = testsupport::ReadFile(server_->DataDir() + "/../mysqld.pid");
  const pid_t serverPid = static_cast<pid_t>(std::atoi(pid.c_str()));
  ASSERT_GT(serverPid, 0);
  ASSERT_EQ(::kill(serverPid, SIGSTOP), 0);
  // The stop reaches the server's threads one after another: a statement sent
  // before the last of them has stopped could still be answered.
  const bool stopped = allThreadsStopped(serverPid);
  if (!stopped) ::kill(serverPid, SIGCONT);
  ASSERT_TRUE(stopped) << "the server never stopped";
  auto [rows, qerr] = pool->Query("SELECT 1", {});
  ::kill(serverPid, SIGCONT);
  ASSERT_FALSE(qerr.ok());
  EXPECT_NE(qerr.Message().find(server_->Params().Address()), std::string::npos) << qerr.Message();
  // Once the server runs again, so does the pool.
  EXPECT_TRUE(pool->Ping().ok());
}

// A server removes every #sql* file of its temporary directory when it
// starts: each keeps its own, in its directory, so that one starting removes
// no temporary table of another (nor anything else the tests keep).
TEST(StoreServerScratch, EachServerHasATemporaryDirectoryOfItsOwn) {
  const std::filesystem::path probe =
      std::filesystem::temp_directory_path() / util::Sprintf("#sql-probe-%d", static_cast<int>(getpid()));
  testsupport::WriteFile(probe, "another server's temporary table\n");
  PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(std::filesystem::exists(probe));
  std::filesystem::remove(probe);
  auto [pool, perr] = SQLPool::Open(server.Params(), {.MaxOpen = 1});
  ASSERT_TRUE(perr.ok());
  auto [row, qerr] = pool->QueryRow("SELECT @@tmpdir");
  std::string tmpdir;
  ASSERT_TRUE(qerr.ok() && row.Scan(&tmpdir).ok()) << qerr.Message();
  EXPECT_EQ(std::filesystem::weakly_canonical(tmpdir),
            std::filesystem::weakly_canonical(std::filesystem::path(server.DataDir()).parent_path() / "tmp"));
}

TEST(StoreServerTimeouts, AListenerThatNeverAnswersEndsTheLogInNamingTheServer) {
  SilentListener silent(0);
  ASSERT_TRUE(silent.ok());
  SQLParams p = testsupport::MySQLTestParams();
  p.port = silent.port();
  auto [pool, err] = SQLPool::Open(p, {.MaxOpen = 1, .ConnectTimeoutSeconds = 1, .IOTimeoutSeconds = 1});
  ASSERT_TRUE(err.ok());
  util::Error perr = pool->Ping();
  ASSERT_FALSE(perr.ok());
  EXPECT_NE(perr.Message().find(p.Address()), std::string::npos) << perr.Message();
  EXPECT_EQ(perr.Message().find(p.password), std::string::npos);
  EXPECT_EQ(silent.accepted(), 1);
}

// ---- Tables as the creation procedure makes them ------------------------------

class CreatedTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Err().ok()) << scratch.Err().Message();
    testing::internal::CaptureStdout();
    util::Error e = scratch.LoadMetricsSchema();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(e.ok()) << e.Message();
    sql.DB = scratch.Pool();
    sql.Name = scratch.Name();
  }
  ScratchDatabase scratch{"created"};
  DatabaseSQL sql;
};

TEST_F(CreatedTables, NamesDifferingOutsideTheBasicPlaneAreTwoRowsAndLetterCaseStillCollides) {
  struct Case {
    std::string first, second;
    bool collide;
  } cases[] = {
      {"crew\xF0\x9F\x98\x80", "crew\xF0\x9F\x98\x8E", false},  // two emoji
      {"x\xEF\xBF\xBD", "x\xF0\x9F\x98\x80", false},            // U+FFFD and an emoji
      {"alpha", "Alpha", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " / " + c.second);
    InvestorGroup a, b;
    a.GroupName = c.first;
    a.Description = "first";
    b.GroupName = c.second;
    b.Description = "second";
    auto [ga, ea] = sql.CreateInvestorGroup(a);
    ASSERT_TRUE(ea.ok()) << ea.Message();
    auto [gb, eb] = sql.CreateInvestorGroup(b);
    EXPECT_EQ(eb.ok(), !c.collide) << eb.Message();
    if (c.collide) {
      EXPECT_EQ(eb.ServerErrno(), kErrDupEntry);
    }
    auto [found, ferr] = sql.GetGroupByName(c.first);
    ASSERT_TRUE(ferr.ok());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Description, "first");
  }
  // A fund currency stored as U+FFFD is not found as an emoji.
  InvestorGroup owner;
  owner.GroupName = "fund owners";
  auto [gid, gerr] = sql.CreateInvestorGroup(owner);
  ASSERT_TRUE(gerr.ok()) << gerr.Message();
  Fund f;
  f.FundName = "replacement";
  f.StartDate = util::Time::Date(2024, 1, 1, 0, 0, 0, 0, util::Location::UTC());
  f.BaseCurrency = "USD";
  f.GID = gid;
  auto [fid, ferr] = sql.CreateFund(f);
  ASSERT_TRUE(ferr.ok()) << ferr.Message();
  FundCurrency c;
  c.FundID = fid;
  c.CurrencyCode = "\xEF\xBF\xBD";
  ASSERT_TRUE(sql.CreateFundCurrency(c).ok());
  auto [emoji, eerr] = sql.ReadFundCurrency(fid, "\xF0\x9F\x98\x80");
  ASSERT_TRUE(eerr.ok()) << eerr.Message();
  EXPECT_FALSE(emoji.has_value());
  auto [same, serr] = sql.ReadFundCurrency(fid, "\xEF\xBF\xBD");
  ASSERT_TRUE(serr.ok()) << serr.Message();
  EXPECT_TRUE(same.has_value());
  auto [cols, cerr] = scratch.Pool()->Query(
      "SELECT DISTINCT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
      "COLLATION_NAME IS NOT NULL",
      {scratch.Name()});
  ASSERT_TRUE(cerr.ok()) << cerr.Message();
  ASSERT_EQ(cols.size(), 1u);
  std::string coll;
  ASSERT_TRUE(cols[0].Scan(&coll).ok());
  EXPECT_EQ(coll, "utf8mb4_unicode_520_nopad_ci");
}

TEST_F(CreatedTables, TheDNALookUpUsesAnIndexAndFindsTheWholeCore) {
  // Two cores that share their first 300 characters, and the widest core the
  // column takes.
  const std::string common(300, 'A');
  const std::string cores[] = {common + "-one", common + "-two", std::string(8191, 'B') + "C"};
  ASSERT_EQ(cores[2].size(), 8192u);
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    DNA d;
    d.ID = std::string(63, '0') + std::to_string(i);
    d.DNAString = cores[i];
    auto [did, err] = sql.CreateDNA(d);
    ASSERT_TRUE(err.ok()) << err.Message();
    ids.push_back(did);
  }
  for (int i = 0; i < 3; ++i) {
    auto [got, err] = sql.GetDNAByString(cores[i]);
    ASSERT_TRUE(err.ok()) << err.Message();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->DID, ids[i]);
    EXPECT_EQ(got->DNAString, cores[i]);
    auto [exists, xerr] = sql.DNAStringExists(cores[i]);
    EXPECT_TRUE(xerr.ok() && exists);
  }
  auto [none, nerr] = sql.GetDNAByString(common);
  ASSERT_TRUE(nerr.ok());
  EXPECT_FALSE(none.has_value());
  DNA tooLong;
  tooLong.ID = std::string(64, 'f');
  tooLong.DNAString = std::string(8193, 'B');
  EXPECT_FALSE(sql.CreateDNA(tooLong).err.ok());

  auto [plan, perr] = scratch.Pool()->Query("EXPLAIN SELECT DID FROM DNA WHERE DNAString = ?", {cores[0]});
  ASSERT_TRUE(perr.ok()) << perr.Message();
  ASSERT_FALSE(plan.empty());
  std::string key;
  for (size_t i = 0; i < plan[0].Size(); ++i) {
    if (plan[0].Name(i) == "key" && !plan[0][i].IsNull()) key = *plan[0][i].Text().value;
  }
  EXPECT_EQ(key, "DNAString");
}

}  // namespace
}  // namespace newdata
