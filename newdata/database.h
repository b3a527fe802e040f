// The data-store facade and the records that cross every part of the system.
//
// A program builds its store with NewDatabase, then calls Open and Init once, and
// then Select as often as it likes, from any number of threads:
//
//   auto [db, err] = newdata::NewDatabase("CSV", cfg, extres);
//   if (err) ...;
//   db->SetCSVFilename(path);               // optional, "CSV" only
//   if (auto e = db->Open()) ...;
//   if (auto e = db->Init()) ...;
//   auto [rec, serr] = db->Select(day, selectors);   // rec: std::optional
//
// The "CSV" back end (newdata/database_csv.h) holds the whole daily history in
// memory and also offers an index API for the simulator's hot path (a day number
// and a column id instead of texts). The "SQL" back end (newdata/database_sql.h)
// reads a MySQL database one query at a time.
//
// The records here are plain values. After Init every part of a Database is
// read-only, apart from the CSV back end's miss records and the SQL back end's
// bucket cache, both safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/datetime.h"
#include "util/error.h"

namespace util {
struct AppConfig;
struct ExternalResources;
}  // namespace util

namespace newdata {

class Database;
class DatabaseCSV;
class DatabaseSQL;
class MetricInfluencerManager;
struct Locale;
struct MInfluencerSubclass;

// ---- Catalogue codes -------------------------------------------------------

// The two codes of a catalogue metric. Files, tables and replies hold them as
// their numbers, and a stored number need not name a code (a locale type 7
// read from the store stays 7 until a check reports it), so the numbers are
// part of the type and every conversion is at the edge where a number is read
// or written.

// Locale types of a catalogue metric.
enum class LocaleKind : int { LocaleNone = 0, LocaleC1C2 = 1, LocaleBloc = 2 };

// Predictor types of a catalogue metric.
enum class PredictorKind : int {
  SingleValGT = 0,
  SingleValLT = 1,
  C1C2RatioGT = 2,
  C1C2RatioLT = 3,
  CustomPredict = 4,
};

// "LocaleNone" 0, "LocaleC1C2" 1, "LocaleBloc" 2.
extern const std::map<std::string, LocaleKind> LocaleTypeMap;
// "SingleValGT" 0, "SingleValLT" 1, "C1C2RatioGT" 2, "C1C2RatioLT" 3, "CustomPredict" 4.
extern const std::map<std::string, PredictorKind> PredictorTypeMap;

// Settings of the SQL store.
struct SQLSettings {
  int BucketCount = 7;
};
extern const SQLSettings GlobalSQLSettings;

// Metric names the SQL write side did not recognise: one set for the process,
// empty at start, so that each name is reported once. Not guarded: the writes
// run on one thread at a time.
std::set<std::string>& unrecognized();

// ---- Records ---------------------------------------------------------------

// One value of one metric on one day.
struct MetricInfo {
  double Value = 0;
  double Mean = 0;           // rolling mean at that day
  double StdDevSquared = 0;  // rolling (population) variance at that day
  bool StatsValid = false;   // true once the rolling window is full
  int MSID = 0;              // metric source that supplied the value
  int64_t ID = 0;            // id of the stored row
};

// Fully qualified metric name -> value.
using FieldMap = std::unordered_map<std::string, MetricInfo>;

// One day of data.
struct EconometricsRecord {
  util::Time Date;
  FieldMap Fields;
};

// A list of day records that sorts by date, earlier first (records of equal
// dates end in no defined order).
struct EconometricsRecords {
  std::vector<EconometricsRecord> recs;
  size_t Len() const { return recs.size(); }
  bool Less(size_t i, size_t j) const { return recs[i].Date.Before(recs[j].Date); }
  void Swap(size_t i, size_t j) { std::swap(recs[i], recs[j]); }
  void Sort();  // stable sort by Less
};

// The request for one metric.
struct FieldSelector {
  std::string Metric;   // the metric's own name
  int MID = 0;          // catalogue id
  std::string Locale;   // first locale (three-letter code) or empty
  int LID = 0;
  std::string Locale2;  // second locale or empty
  int LID2 = 0;
  int MSID = 0;
  std::string Table;    // shard table (set by the SQL back end)
  int BucketNumber = 0; // shard bucket (set by the SQL back end)
  std::string FQname;   // the fully qualified name once worked out

  // Locale + Locale2 + Metric, each left out when empty; worked out on the first
  // call and kept in FQname, so later changes of the locales do not change it.
  const std::string& FQMetric();
};

// Locale + Locale2 + Metric joined, without touching any selector.
std::string FQMetricName(std::string_view locale, std::string_view locale2, std::string_view metric);

// One provider of metric values (a row of MetricsSources, a record of
// metricssources.csv).
struct MetricsSource {
  int MSID = 0;
  util::Time LastUpdate;
  std::string URL;
  std::string Name;
};

// The system's metric name -> one provider's name for it.
using MetricSourceMap = std::map<std::string, std::string>;

// ---- Shard rule ------------------------------------------------------------

// Sum of the 32 bytes of the SHA-256 digest of the metric's own name (no
// locales), modulo bucketCount: a number from 0 to bucketCount - 1.
int GetMetricBucketCore(std::string_view metric, int bucketCount = 7);

// "Metrics_<bucket>_<decade>" for a bucket and a year (decade: the year with its
// last digit set to 0).
std::string ShardTableName(int bucket, int year);

// Metric name -> bucket, filled on first use; safe from any number of threads
// (its own lock). The SQL back end keeps one as its MetricIDCache.
class MetricBucketCache {
 public:
  explicit MetricBucketCache(int bucketCount = GlobalSQLSettings.BucketCount) : bucketCount_(bucketCount) {}
  int Get(const std::string& metric);
  void Reset(size_t reserve = 10);  // an empty cache
  size_t Size() const;
  int BucketCount() const { return bucketCount_; }
  void SetBucketCount(int n);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, int> cache_;
  int bucketCount_;
};

// ---- The facade ------------------------------------------------------------

using SelectResult = util::Result<std::optional<EconometricsRecord>>;

class Database {
 public:
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const util::AppConfig* cfg = nullptr;            // borrowed
  const util::ExternalResources* extres = nullptr; // borrowed; "SQL" only
  std::string Datatype;                            // "CSV" or "SQL"
  std::unique_ptr<DatabaseCSV> CSVDB;              // absent for "SQL"
  std::unique_ptr<DatabaseSQL> SQLDB;              // absent for "CSV"
  std::unique_ptr<MetricInfluencerManager> Mim;    // made by Open
  std::map<std::string, MetricSourceMap> MSMap;    // source name -> its map; filled by Init

  // A new, empty catalogue; "CSV": links the back end. "SQL": creates the
  // databases when absent and opens the connection pool.
  util::Error Open();
  // Loads the catalogue and the back end.
  util::Error Init();
  // The requested metrics of the day of dt; none when the CSV store has no such
  // day. Safe from any number of threads after Init.
  SelectResult Select(const util::Time& dt, const std::vector<FieldSelector>& fields) const;

  // The write side (newdata/metric_writer.cpp): one stored row per field of
  // rec, inserted or rewritten. Only the "SQL" store writes; a "CSV" store
  // answers "this function is not valid for database type: CSV".
  util::Error Insert(const EconometricsRecord& rec);
  util::Error Update(const EconometricsRecord& rec);

  // The sources into the back end: metricssources.csv of a "CSV" store, rows
  // of MetricsSources of an "SQL" store.
  util::Error WriteMetricsSources(const std::vector<MetricsSource>& sources);

  // ---- Administration (newdata/schema.cpp) ---------------------------------
  // None of the programs calls these; they are the administrator's and the
  // tests'. A "CSV" store does nothing for the first two; the inserts fail on
  // it with "this operation is net yet supported for CSV databases".

  // The creation procedure of the SQL store (DatabaseSQL::CreateDatabaseTables).
  util::Error CreateDatabaseTables();
  // Drops the database named by the resources' DbName on the store's server.
  util::Error DropDatabase();
  // The source maps into MSMap again, from msm.csv or from the SQL store.
  util::Error LoadMetricSourcesMap();
  util::Result<int64_t> InsertMInfluencer(const MInfluencerSubclass& m);
  util::Result<int64_t> InsertLocale(const Locale& l);
  util::Result<int64_t> InsertMetricsSource(const MetricsSource& s);

  // Names the CSV database file before Init; no effect without a CSV back end.
  void SetCSVFilename(const std::string& path);

  // The back end's first and last days (zero dates before Init).
  util::Time FirstDate() const;
  util::Time LastDate() const;

 private:
  friend struct TestAccess;

  // Creates the database named by the resources' DbName on the store's server
  // (internal to Open; fails on a "CSV" store).
  util::Error ensureDatabase();
};

// The environment variable that names the SQL store's database instead of
// "vireo" (a staging copy, or a test's scratch database with the same
// tables). Every program and storeadmin read it, so that all of them work on
// one store.
inline constexpr const char* kStoreDatabaseEnv = "VIREO_SQL_DATABASE";

// The SQL store's database: the variable's value, else "vireo".
std::string StoreDatabaseName();

// "CSV" or "SQL" (letter case as written); anything else fails with
// "unrecognized database type: %s". An "SQL" store is named by
// StoreDatabaseName.
util::Result<std::unique_ptr<Database>> NewDatabase(const std::string& type, const util::AppConfig& cfg,
                                                     const util::ExternalResources& extres);

// The SQL back end, class DatabaseSQL, is defined in newdata/database_sql.h;
// the facade uses its EnsureDatabase, OpenPool, SQLInit and Select, and the
// catalogue its QueryMISubclasses.

}  // namespace newdata
