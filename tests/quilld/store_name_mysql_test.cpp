// quilld judges the store's name, and the name of the database it creates
// beside the store, by the one rule of newdata/store_name.h before its start
// sends the server anything: a name the rule refuses ends the start with
// status 1 and the reason, and the server sees no connection, let alone a
// database made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "newdata/mysql.h"
#include "quilld/quilld_server.h"
#include "support/program_run.h"
#include "support/server_untouched.h"

namespace {

namespace fs = std::filesystem;

TEST(QuilldStoreName, ARefusedNameEndsTheStartBeforeAnyStatement) {
  testsupport::PrivateMySQLServer mysql;
  util::Error err = mysql.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  auto [admin, aerr] = newdata::SQLPool::Open(mysql.Params(), {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok()) << aerr.Message();

  const std::string own = "it is one of the server's own schemas";
  const std::string outside =
      "it holds U+1F600, a character outside the Basic Multilingual Plane, which the server's names (utf8mb3) cannot "
      "hold";
  struct Case {
    std::string store;   // VIREO_SQL_DATABASE, "" for none (the store "vireo")
    std::string dbname;  // Dbname of extres.json5
    std::string says;    // the end of the start's last line
  } cases[] = {
      {"mysql", "vireo_side", "the store's database `mysql` is refused before any statement reaches the server: " + own},
      {"SYS", "vireo_side", "the store's database `SYS` is refused before any statement reaches the server: " + own},
      {"Sys", "vireo_side", "the store's database `Sys` is refused before any statement reaches the server: " + own},
      {"uni\U0001F600c", "vireo_side",
       "the store's database `uni\U0001F600c` is refused before any statement reaches the server: " + outside},
      {"vireo\r", "vireo_side",
       "the store's database `vireo\\r` is refused before any statement reaches the server: it ends in a blank "
       "(U+000D), which the server's database names may not"},
      // The database that opening the store creates beside it, named in the
      // store's own name too.
      {"", "Sys", "the database `Sys` that Dbname of extres.json5 names is refused before any statement reaches the "
                  "server: " + own},
      {"Sys", "Sys", "the store's database `Sys` is refused before any statement reaches the server: " + own},
      {"", "uni\U0001F600c", "the database `uni\U0001F600c` that Dbname of extres.json5 names is refused before any "
                             "statement reaches the server: " + outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store + " / " + c.dbname);
    const fs::path work = quilldtest::MakeWorkDir(mysql, c.dbname);
    const testsupport::ServerUntouched before(*admin);
    ASSERT_GT(before.connections, 0);
    auto r = testsupport::RunProgram(quilldtest::kBin, work, {"-port", std::to_string(testsupport::FreeLoopbackPort())},
                                     60, [&c] {
                                       if (c.store.empty()) {
                                         ::unsetenv("VIREO_SQL_DATABASE");
                                       } else {
                                         ::setenv("VIREO_SQL_DATABASE", c.store.c_str(), 1);
                                       }
                                     });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("app.sdb.Open returned error: " + c.says + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Application initialized successfully."), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ServerUntouched(*admin), before);
    fs::remove_all(work);
  }
}

}  // namespace
