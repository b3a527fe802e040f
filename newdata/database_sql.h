// The "SQL" back end of Database: the econometric data read from the MySQL
// database "vireo", one query at a time.
//
// Tables it reads: Locales, MISubclasses (the catalogue), MetricsSources,
// MetricSourcesMapping, ExchangeRate (the closes of currency pairs, metric
// "EXClose") and the shard tables "Metrics_<bucket>_<decade>" of every other
// metric's daily values (bucket: GetMetricBucketCore of the metric's own name;
// decade: the year with its last digit set to 0).
//
// SQLInit loads the small caches once: the catalogue, the locales, the first and
// last dates, the metric sources and their mappings. Afterwards they are
// read-only, and Select may run on any number of threads: each query takes a
// connection of its own from the shared pool DB, and the bucket cache has a lock
// of its own. Unlike the CSV back end it keeps no values, computes no rolling
// statistics and counts no misses.
//
// Every value of a statement is bound as a parameter; the only name spliced
// into a statement text is a shard table name that the program computed
// (ShardTableName), and database names are written as quoted identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/mysql.h"
#include "util/datetime.h"
#include "util/error.h"

namespace util {
struct ExternalResources;
}

namespace newdata {

// One row of Locales.
struct Locale {
  int64_t LID = 0;
  std::string Name;
  std::string Currency;
  std::string Country;
  std::string Description;
};

// One row of MetricSourcesMapping: provider MSID calls metric MID MetricName.
struct MSMapping {
  int MSID = 0;
  int MID = 0;
  std::string MetricName;
};

// One stored metric row, as Select reads it and the write side writes it.
struct MetricRecord {
  int64_t MEID = 0;  // the row id (XID for an exchange rate)
  util::Time Date;
  int MID = 0;
  int LID = 0;
  int LID2 = 0;
  int MSID = 0;
  MetricInfo MetricValue;
};

// Connections the store's pool opens at most.
inline constexpr int kSQLStoreMaxConnections = 32;

// The store's first and last dates when Metrics_0_2020 holds no row.
util::Time DefaultSQLStartDate();  // 2020-01-01 00:00:00 UTC
util::Time DefaultSQLStopDate();   // 2023-12-31 23:59:59 UTC

class DatabaseSQL {
 public:
  DatabaseSQL() = default;
  DatabaseSQL(const DatabaseSQL&) = delete;
  DatabaseSQL& operator=(const DatabaseSQL&) = delete;

  std::shared_ptr<SQLPool> DB;                        // shared by every thread
  std::string Name = "vireo";                         // the database's name
  int BucketCount = GlobalSQLSettings.BucketCount;    // shard buckets, 7
  MetricBucketCache MetricIDCache;                    // metric name -> bucket
  std::map<std::string, Locale, std::less<>> LocaleCache;  // by Currency
  std::vector<MetricsSource> MetricSrcCache;          // rows of MetricsSources, server order
  Database* ParentDB = nullptr;                       // the owning facade
  util::Time DtStart;                                 // first date of the store
  util::Time DtStop;                                  // last date of the store
  int64_t InsertCount = 0;                            // rows inserted by the write side
  int64_t UpdateCount = 0;                            // rows updated by the write side

  // ---- Open (called by Database::Open) --------------------------------------

  // Creates the database named by DbName of the resources, when absent, on the
  // local server (127.0.0.1, port 3306) with DbUser and DbPass, whatever Env,
  // DbHost and DbPort say.
  util::Error EnsureDatabase(const util::ExternalResources& er);
  // Opens the pool on the database Name with the resources' connection settings
  // and pings the server; when the server does not know Name, creates that
  // empty database.
  util::Error OpenPool(const util::ExternalResources& er);
  // The same with the server given directly (its database is replaced by Name).
  util::Error OpenPoolWith(SQLParams server);

  // ---- Init (called by Database::Init once ParentDB is set) ----------------

  // The catalogue, the locales, an empty bucket cache, the first and last dates,
  // the metric sources and their mappings, in this order; stops at the first
  // error.
  util::Error SQLInit();
  util::Error LoadLocaleCache();
  util::Error GetMinMaxDates();
  util::Error LoadMetricsSourceCache();
  util::Error LoadMetricSourceMapFromSQL();
  // The rows of MISubclasses in server order, for the catalogue.
  util::Result<std::vector<MInfluencerSubclass>> QueryMISubclasses();

  // ---- Selectors ------------------------------------------------------------

  // Takes up to two known currency codes from the front of name into Locale
  // and Locale2; the rest is Metric. USDJPYEXClose gives USD, JPY, EXClose.
  void FieldSelectorFromCSVColName(std::string_view name, FieldSelector& f) const;
  // LID and LID2 (1 for no locale, 0 for an unknown one) and MID (-1 for
  // EXClose, 0 for a metric the catalogue lacks).
  void FieldSelectorToSQL(FieldSelector& f) const;
  // BucketNumber, LID, LID2, MID and the shard Table of the metric on date.
  void GetShardInfo(const util::Time& date, FieldSelector& f);
  // The bucket of a metric's own name, cached.
  int GetMetricBucket(const std::string& metric) { return MetricIDCache.Get(metric); }

  // The requested metrics of the day of dt: one query per selector. The record
  // has Date dt itself and only the metrics found; a failed query gives no
  // record and the error. The caller's selectors are not changed.
  SelectResult Select(const util::Time& dt, const std::vector<FieldSelector>& fields);

  // ---- Write side (newdata/metric_writer.cpp) -------------------------------
  //
  // One call at a time (the data tools run on one thread): the counters and
  // the set of unrecognised metrics are not guarded. Every row is stored at
  // midnight UTC of rec.Date's calendar day, the only instant Select matches.
  // A metric the catalogue lacks is reported once per process and skipped.
  // The first failing statement ends the call with the client's error.

  // One new row per recognised field; InsertCount counts each.
  util::Error Insert(const EconometricsRecord& rec);
  // Rewrites the stored row of every recognised field whose value differs
  // (the row key is the field's ID, or found by Select when that is 0).
  // A field without a stored row runs nothing and fails with "no stored row".
  // UpdateCount counts each statement that ran.
  util::Error Update(const EconometricsRecord& rec);

 private:
  util::Result<bool> selectOne(const std::string& day, const util::Time& dt, FieldSelector v,
                               EconometricsRecord& rec);
};

}  // namespace newdata
