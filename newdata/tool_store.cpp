/*
 * Gives the data tools their SQL store and their closing summary. OpenToolStoreOrDie creates the
 * store, then opens it, then initialises it, in that order, and ends the process at the first step
 * that fails, so a caller only ever holds a ready store. PrintSummaryTail reads the insert and
 * update counters from the store's SQL back end. CloseToolStore gives back its connection.
 */
#include "newdata/tool_store.h"

#include "newdata/database_sql.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/log.h"

namespace newdata {

std::unique_ptr<Database> OpenToolStoreOrDie(const util::AppConfig& cfg, const util::ExternalResources& extres) {
  auto [db, err] = NewDatabase("SQL", cfg, extres);
  if (err) util::LogFatalf("Error creating database: %s\n", err);
  if (util::Error e = db->Open()) util::LogFatalf("db.Open returned error: %s\n", e);
  if (util::Error e = db->Init()) util::LogFatalf("db.Init returned error: %s\n", e);
  // The store is returned only after all three steps have succeeded.
  return std::move(db);
}

std::string SummaryStamp(const util::Time& t) { return t.Local().Format("2006-01-02 15:04:05 MST"); }

void PrintSummaryTail(const Database& db, int64_t verified, int64_t miscompared, int64_t corrected,
                      const util::Time& started, const util::Time& finished) {
  util::Printf("Total SQL inserts....: %d\n", db.SQLDB->InsertCount);
  util::Printf("Total SQL updates....: %d\n", db.SQLDB->UpdateCount);
  util::Printf("Verified Correct.....: %d\n", verified);
  util::Printf("Miscompared..........: %d\n", miscompared);
  util::Printf("Corrected............: %d\n", corrected);
  util::Printf("Program Finished.....: %s\n", SummaryStamp(finished));
  util::Printf("Elapsed time.........: %s\n", util::ElapsedTime(started, finished));
}

void CloseToolStore(Database& db) {
  // Closes only when both the SQL back end and its connection exist; otherwise the store is left
  // as it is.
  if (db.SQLDB && db.SQLDB->DB) db.SQLDB->DB->Close();
}

}  // namespace newdata
