// flatdump run as a program against a MariaDB server of the test's own: the
// store "vireo" filled from a CSV database, the extres.json5 that reaches it,
// and a directory's files read back for comparison.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/private_mysql_server.h"
#include "support/program_run.h"
#include "support/store_fixture.h"

namespace testsupport {

inline const std::string& FlatdumpBin() {
  static const std::string bin = std::string(VIREO_BIN_DIR) + "/flatdump";
  return bin;
}

// Every entry of dir by name, with its contents (a link's target's).
inline std::map<std::string, std::string> ReadDir(const std::filesystem::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::directory_iterator(dir)) m[e.path().filename().string()] = ReadFile(e.path());
  return m;
}

// The store "vireo" made on server and filled from the CSV database in dir.
inline util::Error FillStore(const PrivateMySQLServer& server, const std::string& dir, const CSVLoadOptions& opt = {}) {
  auto [admin, aerr] = newdata::SQLPool::Open(server.Params(), {.MaxOpen = 1});
  if (aerr) return aerr;
  if (util::Error e = admin->Exec("CREATE DATABASE vireo").err) return e;
  auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo"), {.MaxOpen = 2});
  if (perr) return perr;
  if (util::Error e = CreateStoreTables(pool, "vireo")) return e;
  return LoadCSVDatabaseIntoSQL(*pool, dir, opt).err;
}

// The extres.json5 that reaches server, with dbname the database of its
// connections.
inline void WriteExtres(const std::filesystem::path& dir, const PrivateMySQLServer& server, const std::string& dbname) {
  const newdata::SQLParams p = server.Params();
  WriteFile(dir / "extres.json5",
            util::Sprintf("{Env: 2, Dbuser: %q, Dbpass: %q, Dbhost: \"127.0.0.1\", Dbport: %d, Dbname: %q}\n", p.user,
                          p.password, p.port, dbname));
}

}  // namespace testsupport
