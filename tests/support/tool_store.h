// An "SQL" store on a scratch database of the private test server, with the
// metric tables and the data tools' catalogue rows
// (tests/fixtures/sql/tools_catalogue.sql), for the writer's and the tools'
// tests.
//
//   testsupport::ToolStore store;
//   ASSERT_TRUE(store.Fill().ok());
//   ASSERT_TRUE(store.OpenAndInit().ok());
//   store.db->Insert(rec);
#pragma once

#include <memory>
#include <string>

#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "support/mysql_test_env.h"
#include "util/config.h"
#include "util/extres.h"

namespace testsupport {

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

inline std::string ToolsCataloguePath() { return std::string(VIREO_FIXTURES_DIR) + "/sql/tools_catalogue.sql"; }

struct ToolStore {
  ScratchDatabase scratch{"tools"};
  util::AppConfig cfg;
  util::ExternalResources er;
  std::unique_ptr<newdata::Database> db;

  // The metric tables and the catalogue rows.
  util::Error Fill() {
    if (scratch.Err()) return scratch.Err();
    if (auto e = scratch.LoadMetricsSchema()) return e;
    return RunSQLFile(*scratch.Pool(), ToolsCataloguePath());
  }
  util::Error OpenAndInit() {
    er = TestServerResources(scratch.Name());
    auto [d, err] = newdata::NewDatabase("SQL", cfg, er);
    if (err) return err;
    db = std::move(d);
    db->SQLDB->Name = scratch.Name();
    if (auto e = db->Open()) return e;
    return db->Init();
  }
  newdata::DatabaseSQL& sql() { return *db->SQLDB; }
  newdata::SQLPool& pool() { return *scratch.Pool(); }

  // The number of rows of a table.
  int64_t Count(const std::string& table) {
    auto [row, err] = pool().QueryRow("SELECT COUNT(*) FROM " + newdata::QuoteIdentifier(table));
    int64_t n = -1;
    if (!err) row.Scan(&n);
    return n;
  }
};

}  // namespace testsupport
