// The store's internal operations that tests check on their own: the one
// friend of the classes that keep them private.
#pragma once

#include <string>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "util/error.h"

namespace newdata {

struct TestAccess {
  static util::Result<std::string> CSVPath(const MetricInfluencerManager& m) { return m.csvPath(); }
  static util::Error EnsureDatabase(Database& db) { return db.ensureDatabase(); }
  static util::Error CreateShardedTables(DatabaseSQL& sql, int numShards, bool executeSQL) {
    return sql.createShardedTables(numShards, executeSQL);
  }
};

}  // namespace newdata
