// The private MariaDB test server (scripts/mysql-test-server) as the tests see
// it, and a scratch database per test.
//
// Connection settings come from the environment, with the defaults of the
// server script: VIREO_MYSQL_HOST (127.0.0.1), VIREO_MYSQL_PORT (3306),
// VIREO_MYSQL_USER (vireo_test), VIREO_MYSQL_PASSWORD (vireo_test_pw).
//
//   testsupport::ScratchDatabase db("pool");
//   ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
//   auto pool = db.Pool();            // a pool on the new database
//   ... the database is dropped when db goes out of scope.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/format.h"

namespace testsupport {

inline std::string MySQLEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// The test server's settings, on the given database (none when empty).
inline newdata::SQLParams MySQLTestParams(std::string database = "") {
  newdata::SQLParams p;
  p.host = MySQLEnv("VIREO_MYSQL_HOST", "127.0.0.1");
  p.port = std::atoi(MySQLEnv("VIREO_MYSQL_PORT", "3306").c_str());
  p.user = MySQLEnv("VIREO_MYSQL_USER", "vireo_test");
  p.password = MySQLEnv("VIREO_MYSQL_PASSWORD", "vireo_test_pw");
  p.database = std::move(database);
  return p;
}

// The statements of an SQL script: split at each ";" that ends a line, with
// "--" comment lines and blank lines left out. Enough for our own fixtures.
inline std::vector<std::string> SplitSQLScript(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos || line.compare(b, 2, "--") == 0) continue;
    size_t e = line.find_last_not_of(" \t\r");
    std::string_view l(line.data() + b, e - b + 1);
    cur.append(l);
    if (l.back() == ';') {
      cur.pop_back();
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back('\n');
    }
  }
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
  return out;
}

// Runs every statement of an SQL script file through the pool.
inline util::Error RunSQLFile(newdata::SQLPool& pool, const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return util::Errorf("cannot read %s", path);
  std::stringstream ss;
  ss << f.rdbuf();
  for (const std::string& stmt : SplitSQLScript(ss.str())) {
    auto [res, err] = pool.Exec(stmt);
    if (err) return util::Errorf("%s: %w", path, err);
  }
  return {};
}

// Waits (up to five seconds) until the server shows a connection whose column
// byColumn ("ID" or "USER") equals key in the given state; its id, or 0.
inline int64_t WaitForConnectionState(newdata::SQLPool& admin, const std::string& byColumn, const newdata::SQLArg& key,
                                      const std::string& state) {
  const std::string q = "SELECT ID FROM information_schema.PROCESSLIST WHERE " + byColumn + " = ? AND STATE = ?";
  for (int i = 0; i < 500; ++i) {
    auto [rows, err] = admin.Query(q, {key, state});
    if (err) return 0;
    int64_t id = 0;
    if (!rows.empty() && rows[0].Scan(&id).ok()) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Creates the SQL store's tables in the database name that pool is on.
inline util::Error CreateStoreTables(std::shared_ptr<newdata::SQLPool> pool, const std::string& name) {
  newdata::DatabaseSQL sql;
  sql.DB = std::move(pool);
  sql.Name = name;
  return sql.CreateDatabaseTables();
}

// The hand-written schema of the metric tables (the creation procedure makes
// the same tables).
inline std::string MetricsSchemaPath() { return std::string(VIREO_FIXTURES_DIR) + "/sql/metrics_schema.sql"; }

// A uniquely named database, created on construction and dropped on
// destruction.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(std::string_view tag = "t") {
    static std::atomic<int> counter{0};
    std::string t;
    for (char c : tag) t.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    name_ = util::Sprintf("vireo_%s_%d_%d_%d", t, static_cast<int>(getpid()), counter.fetch_add(1),
                          static_cast<int>(util::Time::Now().UnixNano() % 1000000000));
    auto [admin, err] = newdata::SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
    if (err) {
      err_ = err;
      return;
    }
    admin_ = admin;
    auto [res, e2] = admin_->Exec("CREATE DATABASE " + newdata::QuoteIdentifier(name_));
    if (e2) err_ = e2;
  }
  ~ScratchDatabase() {
    if (pool_) pool_->Close();
    // A scratch database that outlives a failed drop goes with the test server.
    if (admin_) (void)admin_->Exec("DROP DATABASE IF EXISTS " + newdata::QuoteIdentifier(name_));
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  // The error of creating the database, if any.
  const util::Error& Err() const { return err_; }
  const std::string& Name() const { return name_; }
  newdata::SQLParams Params() const { return MySQLTestParams(name_); }

  // A pool on this database (made on first use).
  std::shared_ptr<newdata::SQLPool> Pool(int max_open = 8) {
    if (!pool_) {
      auto [p, err] = newdata::SQLPool::Open(Params(), {.MaxOpen = max_open});
      if (err) err_ = err;
      pool_ = p;
    }
    return pool_;
  }
  // A pool on the server, no database chosen, for administrative statements.
  std::shared_ptr<newdata::SQLPool> Admin() { return admin_; }

  // Creates every table of the SQL store in this database, by the store's own
  // creation procedure (it prints a line per shard table).
  util::Error LoadMetricsSchema() {
    auto p = Pool();
    if (!p) return err_;
    return CreateStoreTables(p, name_);
  }

 private:
  std::string name_;
  util::Error err_;
  std::shared_ptr<newdata::SQLPool> admin_;
  std::shared_ptr<newdata::SQLPool> pool_;
};

}  // namespace testsupport
