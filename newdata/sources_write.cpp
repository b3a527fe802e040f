// Metric sources written into a store: the facade's choice of back end and the
// SQL side's inserts.
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "util/format.h"
#include "util/log.h"

namespace newdata {

// Chooses the back end by Datatype. A known type whose back end pointer is null also falls through
// to the unknown-type error.
util::Error Database::WriteMetricsSources(const std::vector<MetricsSource>& sources) {
  if (Datatype == "CSV" && CSVDB) return CSVDB->WriteMetricsSourcesToCSV(sources);
  if (Datatype == "SQL" && SQLDB) return SQLDB->WriteMetricsSourcesToSQL(sources);
  return util::Errorf("unknown database type: %s", Datatype);
}

// Tries every source even after one fails, and logs each failure. If 2 of 5 fail, it returns "2 of
// 5 metric sources were not inserted, the first: …", which wraps the earliest error.
util::Error DatabaseSQL::WriteMetricsSourcesToSQL(const std::vector<MetricsSource>& sources) {
  int failed = 0;
  util::Error first;
  for (const MetricsSource& s : sources) {
    auto [id, err] = InsertMetricsSource(s);
    if (!err) continue;
    util::Logf("Error inserting MetricsSource: %v", err);
    // The test is true only on the first failure, so first keeps the earliest error.
    if (failed++ == 0) first = err;
  }
  if (failed == 0) return {};
  return util::Errorf("%d of %d metric sources were not inserted, the first: %w", failed,
                      static_cast<int>(sources.size()), first);
}

// LastUpdate is stamped with the time of the insert, not taken from source. Returns the new row's
// id, or 0 with the error.
util::Result<int64_t> DatabaseSQL::InsertMetricsSource(const MetricsSource& source) {
  if (!DB) return {0, util::Error::New("sql store is not open")};
  auto [res, err] = DB->Exec("INSERT INTO MetricsSources(URL, Name, LastUpdate) VALUES(?, ?, ?)",
                             {source.URL, source.Name, util::Time::Now()});
  if (err) return {0, err};
  return {res.LastInsertId, {}};
}

}  // namespace newdata
