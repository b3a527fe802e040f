// The SQL store of a data tool (ratepull, toneload): created, opened and
// initialised at start-up, or the process ends through LogFatalf with the
// tools' messages ("Error creating database: %s", "db.Open returned error:
// %s", "db.Init returned error: %s").
//
// The store's database is the one every program works on (StoreDatabaseName:
// "vireo", or VIREO_SQL_DATABASE).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "newdata/database.h"

namespace newdata {

std::unique_ptr<Database> OpenToolStoreOrDie(const util::AppConfig& cfg, const util::ExternalResources& extres);

// The summary lines both tools end with: the store's inserts and updates,
// the three reconciliation counters, the finish time and the elapsed time.
void PrintSummaryTail(const Database& db, int64_t verified, int64_t miscompared, int64_t corrected,
                      const util::Time& started, const util::Time& finished);
// A summary's time stamp: local date and time with the zone's abbreviation.
std::string SummaryStamp(const util::Time& t);

// Gives the store's connections back to the server.
void CloseToolStore(Database& db);

}  // namespace newdata
