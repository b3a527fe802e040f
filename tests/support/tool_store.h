// The SQL store of support/store_fixture.h with the data tools' catalogue rows
// (tests/fixtures/sql/tools_catalogue.sql), for the writer's and the tools'
// tests.
//
//   testsupport::ToolStore store;
//   ASSERT_TRUE(store.Fill().ok());
//   ASSERT_TRUE(store.OpenAndInit().ok());
//   store.db->Insert(rec);
//   EXPECT_EQ(store.Stored(day, "USDJPYEXClose"), 151.2);
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "support/mysql_test_env.h"
#include "support/program_run.h"
#include "support/store_fixture.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/format.h"

namespace testsupport {

// A working directory for a tool run: the sample config.json5 and an
// extres.json5 that reaches the test server's database dbname (with the
// service key when one is given). The caller removes it.
inline std::filesystem::path MakeToolWorkDir(const std::string& tag, const std::string& dbname,
                                             const std::string& key = "") {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (tag + "_" + dbname);
  fs::create_directories(dir);
  fs::copy_file(std::string(VIREO_SOURCE_DIR) + "/config.json5", dir / "config.json5",
                fs::copy_options::overwrite_existing);
  const newdata::SQLParams p = MySQLTestParams();
  WriteFile(dir / "extres.json5", util::Sprintf("{Env: 2, Dbuser: %q, Dbpass: %q, Dbhost: %q, Dbport: %d, Dbname: %q,"
                                                " TradingeconomicsAPIKey: %q}\n",
                                                p.user, p.password, p.host, p.port, dbname, key));
  return dir;
}

inline std::string ToolsCataloguePath() { return std::string(VIREO_FIXTURES_DIR) + "/sql/tools_catalogue.sql"; }

struct ToolStore : SQLStore {
  ToolStore() : SQLStore("tools") {}

  // The metric tables and the catalogue rows.
  util::Error Fill() {
    if (auto e = SQLStore::Fill()) return e;
    return RunSQLFile(*scratch.Pool(), ToolsCataloguePath());
  }
  newdata::SQLPool& pool() { return *scratch.Pool(); }

  // One stored value of a day, read through the store (opened on first use).
  std::optional<double> Stored(const util::Time& day, const std::string& key) {
    if (!db) {
      if (auto e = OpenAndInit()) ADD_FAILURE() << e.Message();
    }
    newdata::FieldSelector s;
    s.Metric = key;
    auto [rec, err] = db->Select(day, {s});
    EXPECT_TRUE(err.ok()) << err.Message();
    if (!rec || !rec->Fields.count(key)) return std::nullopt;
    return rec->Fields.at(key).Value;
  }

  // The number of rows of a table.
  int64_t Count(const std::string& table) {
    auto [row, err] = pool().QueryRow("SELECT COUNT(*) FROM " + newdata::QuoteIdentifier(table));
    int64_t n = -1;
    if (!err && row.Scan(&n)) n = -1;
    return n;
  }
};

}  // namespace testsupport
