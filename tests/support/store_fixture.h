// The two stores over test data: an "SQL" store on a scratch database of the
// shared test server, and a "CSV" store over a CSV database directory.
//
//   testsupport::SQLStore store;
//   ASSERT_TRUE(store.Fill(dir).ok());        // tables, then the CSV data
//   ASSERT_TRUE(store.OpenAndInit().ok());
//   store.db->Select(...);
#pragma once

#include <memory>
#include <string>

#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "support/mysql_csv_loader.h"
#include "support/mysql_test_env.h"
#include "util/config.h"
#include "util/extres.h"

namespace testsupport {

using newdata::Database;
using newdata::DatabaseSQL;
using newdata::NewDatabase;
using newdata::SQLArgs;

// Resources that reach the test server, with DbName the given database.
inline util::ExternalResources TestServerResources(const std::string& dbname) {
  newdata::SQLParams p = MySQLTestParams();
  util::ExternalResources er;
  er.Env = util::PROD;
  er.DbUser = p.user;
  er.DbPass = p.password;
  er.DbHost = p.host;
  er.DbPort = p.port;
  er.DbName = dbname;
  return er;
}

// Resources that reach the test server; DbName is the scratch database itself,
// so the store's Open finds it present.
inline util::ExternalResources TestResources(const std::string& dbname) { return TestServerResources(dbname); }

// A scratch database with the metric tables, and an "SQL" store on it.
struct SQLStore {
  explicit SQLStore(const char* tag = "sqlstore") : scratch(tag) {}

  ScratchDatabase scratch;
  util::AppConfig cfg;
  util::ExternalResources er;
  std::unique_ptr<Database> db;

  // Creates the tables; fills them from a CSV database directory when dir is
  // given.
  util::Error Fill(const std::string& dir = "", testsupport::CSVLoadOptions opt = {}) {
    if (scratch.Err()) return scratch.Err();
    if (auto e = scratch.LoadMetricsSchema()) return e;
    if (dir.empty()) return {};
    auto [counts, err] = testsupport::LoadCSVDatabaseIntoSQL(*scratch.Pool(), dir, opt);
    return err;
  }
  util::Error Exec(const std::string& sql, const SQLArgs& args = {}) { return scratch.Pool()->Exec(sql, args).err; }

  util::Error Open() {
    er = TestResources(scratch.Name());
    auto [d, err] = NewDatabase("SQL", cfg, er);
    if (err) return err;
    db = std::move(d);
    db->SQLDB->Name = scratch.Name();
    return db->Open();
  }
  util::Error OpenAndInit() {
    if (auto e = Open()) return e;
    return db->Init();
  }
  DatabaseSQL& sql() { return *db->SQLDB; }
};

struct CSVStore {
  util::AppConfig cfg;
  util::ExternalResources er;
  std::unique_ptr<Database> db;
  util::Error Load(const std::string& dir) {
    auto [d, err] = NewDatabase("CSV", cfg, er);
    if (err) return err;
    db = std::move(d);
    db->SetCSVFilename(dir + "/vireodb.csv");
    if (auto e = db->Open()) return e;
    return db->Init();
  }
};

}  // namespace testsupport
