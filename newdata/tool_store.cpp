#include "newdata/tool_store.h"

#include <cstdlib>

#include "newdata/database_sql.h"
#include "util/log.h"

namespace newdata {

std::string ToolStoreDatabase() {
  const char* v = std::getenv(kStoreDatabaseEnv);
  return v && *v ? std::string(v) : std::string("vireo");
}

std::unique_ptr<Database> OpenToolStoreOrDie(const util::AppConfig& cfg, const util::ExternalResources& extres) {
  auto [db, err] = NewDatabase("SQL", cfg, extres);
  if (err) util::LogFatalf("Error creating database: %s\n", err);
  db->SQLDB->Name = ToolStoreDatabase();
  if (util::Error e = db->Open()) util::LogFatalf("db.Open returned error: %s\n", e);
  if (util::Error e = db->Init()) util::LogFatalf("db.Init returned error: %s\n", e);
  return std::move(db);
}

void CloseToolStore(Database& db) {
  if (db.SQLDB && db.SQLDB->DB) db.SQLDB->DB->Close();
}

}  // namespace newdata
