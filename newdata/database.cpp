/*
 * Holds the store's name tables, the date sort of day records, fully qualified metric names, the
 * SHA-256 shard rule with its locked bucket cache, and the Database facade, which dispatches on
 * Datatype to the CSV or SQL back end. NewDatabase sets Datatype and makes one back end. Open
 * links that back end to the facade and, for "SQL", checks the store name, may create the database
 * and opens the pool. Init then clears MSMap and loads the back end. Select, FirstDate and
 * LastDate read from whichever back end is present.
 */
#include "newdata/database.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>

#include "newdata/catalogue.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "newdata/store_name.h"
#include "util/format.h"


namespace newdata {

const std::map<std::string, LocaleKind> LocaleTypeMap = {
    {"LocaleNone", LocaleKind::LocaleNone},
    {"LocaleC1C2", LocaleKind::LocaleC1C2},
    {"LocaleBloc", LocaleKind::LocaleBloc},
};

const std::map<std::string, PredictorKind> PredictorTypeMap = {
    {"SingleValGT", PredictorKind::SingleValGT}, {"SingleValLT", PredictorKind::SingleValLT},
    {"C1C2RatioGT", PredictorKind::C1C2RatioGT}, {"C1C2RatioLT", PredictorKind::C1C2RatioLT},
    {"CustomPredict", PredictorKind::CustomPredict},
};

const SQLSettings GlobalSQLSettings{};

// ---- Records ---------------------------------------------------------------

void EconometricsRecords::Sort() {
  // A stable sort keeps records of equal dates in the order they already had.
  std::stable_sort(recs.begin(), recs.end(),
                   [](const EconometricsRecord& a, const EconometricsRecord& b) { return a.Date.Before(b.Date); });
}

std::string FQMetricName(std::string_view locale, std::string_view locale2, std::string_view metric) {
  std::string s;
  s.reserve(locale.size() + locale2.size() + metric.size());
  s.append(locale);
  s.append(locale2);
  s.append(metric);
  return s;
}

const std::string& FieldSelector::FQMetric() {
  // The name is kept after the first call. If all three parts are empty, the result is empty and
  // is rebuilt on each call. Example: "USD", "EUR", "Rate" gives "USDEURRate".
  if (FQname.empty()) FQname = FQMetricName(Locale, Locale2, Metric);
  return FQname;
}

// ---- Shard rule ------------------------------------------------------------

int GetMetricBucketCore(std::string_view metric, int bucketCount) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(metric.data()), metric.size(), digest);
  int sum = 0;
  // The sum is at most 32 * 255 = 8160, so an int cannot overflow.
  for (unsigned char b : digest) sum += b;
  // A zero or negative count falls back to the global count, which also keeps the modulo from
  // dividing by zero.
  if (bucketCount <= 0) bucketCount = GlobalSQLSettings.BucketCount;
  return sum % bucketCount;
}

// Example: bucket 3 and year 2017 give "Metrics_3_2010".
std::string ShardTableName(int bucket, int year) { return util::Sprintf("Metrics_%d_%d", bucket, (year / 10) * 10); }

int MetricBucketCache::Get(const std::string& metric) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = cache_.find(metric);
    if (it != cache_.end()) return it->second;
  }
  // Computing a bucket twice for one name is harmless: the digest is not taken
  // under the lock.
  int b = GetMetricBucketCore(metric, bucketCount_);
  // emplace does not overwrite an entry that another thread stored between the two locks.
  std::lock_guard<std::mutex> lk(mu_);
  cache_.emplace(metric, b);
  return b;
}

void MetricBucketCache::Reset(size_t reserve) {
  std::lock_guard<std::mutex> lk(mu_);
  cache_.clear();
  cache_.reserve(reserve);
}

size_t MetricBucketCache::Size() const {
  std::lock_guard<std::mutex> lk(mu_);
  return cache_.size();
}

void MetricBucketCache::SetBucketCount(int n) {
  std::lock_guard<std::mutex> lk(mu_);
  // Cached buckets were taken modulo the old count, so they are dropped when the count changes.
  if (n != bucketCount_) cache_.clear();
  bucketCount_ = n;
}

// ---- The facade ------------------------------------------------------------

std::string StoreDatabaseName() {
  const char* v = std::getenv(kStoreDatabaseEnv);
  // An unset or empty variable gives "vireo".
  return v && *v ? std::string(v) : std::string("vireo");
}

Database::Database() = default;
Database::~Database() = default;

util::Result<std::unique_ptr<Database>> NewDatabase(const std::string& type, const util::AppConfig& cfg,
                                                     const util::ExternalResources& extres) {
  if (type == "CSV") {
    auto db = std::make_unique<Database>();
    // cfg and extres are borrowed, so the caller must keep them alive as long as the Database. A
    // "CSV" store does not keep extres.
    db->cfg = &cfg;
    db->Datatype = "CSV";
    db->CSVDB = std::make_unique<DatabaseCSV>();
    return {std::move(db), {}};
  }
  if (type == "SQL") {
    auto db = std::make_unique<Database>();
    db->cfg = &cfg;
    db->extres = &extres;
    db->Datatype = "SQL";
    db->SQLDB = std::make_unique<DatabaseSQL>();
    db->SQLDB->Name = StoreDatabaseName();
    db->SQLDB->BucketCount = GlobalSQLSettings.BucketCount;
    // The cache uses the same count as the back end, and it starts empty.
    db->SQLDB->MetricIDCache.SetBucketCount(GlobalSQLSettings.BucketCount);
    db->SQLDB->MetricIDCache.Reset();
    return {std::move(db), {}};
  }
  // Matching is case-sensitive, so "csv" ends up here.
  return {nullptr, util::Errorf("unrecognized database type: %s", type)};
}

util::Error Database::ensureDatabase() {
  if (Datatype == "CSV") return util::Errorf("this function is not valid for database type: %s", Datatype);
  // "SQL" needs both a back end and extres; otherwise the call falls through to the error below.
  if (Datatype == "SQL" && SQLDB && extres) return SQLDB->EnsureDatabase(*extres);
  return util::Errorf("unknown database type: %s", Datatype);
}

util::Error Database::Open() {
  // Each call replaces any existing manager with a new one.
  Mim = NewInfluencerManager();
  if (Datatype == "CSV") {
    if (!CSVDB) CSVDB = std::make_unique<DatabaseCSV>();
    // The link lets the back end reach cfg, Mim and MSMap through the facade.
    CSVDB->ParentDB = this;
    return {};
  }
  if (Datatype == "SQL" && SQLDB && extres) {
    SQLDB->ParentDB = this;
    // The store's name is judged before the server hears of it, and
    // EnsureDatabase judges Dbname's before its statement.
    if (util::Error e = CheckDatabaseToOpen(SQLDB->Name, DatabaseRole::kStore)) return e;
    // A reader makes no database: the one it needs is there or it fails.
    if (SQLDB->CreateMissing) {
      if (auto err = ensureDatabase()) return err;
    }
    return SQLDB->OpenPool(*extres);
  }
  return util::Errorf("unknown database type: %s", Datatype);
}

util::Error Database::Init() {
  if (Datatype == "CSV") {
    // Clearing first means a repeated Init does not keep source maps from an earlier load.
    MSMap.clear();
    if (!CSVDB) return util::Errorf("unknown database type: %s", Datatype);
    if (!Mim) Mim = NewInfluencerManager();
    CSVDB->ParentDB = this;
    return CSVDB->CSVInit();
  }
  if (Datatype == "SQL" && SQLDB) {
    MSMap.clear();
    if (!Mim) Mim = NewInfluencerManager();
    SQLDB->ParentDB = this;
    return SQLDB->SQLInit();
  }
  return util::Errorf("unknown database type: %s", Datatype);
}

SelectResult Database::Select(const util::Time& dt, const std::vector<FieldSelector>& fields) const {
  if (Datatype == "CSV" && CSVDB) return CSVDB->Select(dt, fields);
  if (Datatype == "SQL" && SQLDB) return SQLDB->Select(dt, fields);
  // The error comes with an empty optional.
  return {std::nullopt, util::Errorf("unrecognized data source: %s", Datatype)};
}

void Database::SetCSVFilename(const std::string& path) {
  if (CSVDB) CSVDB->DBFname = path;
}

util::Time Database::FirstDate() const {
  // If both back ends exist, the CSV dates win. With neither, the result is a zero Time.
  if (CSVDB) return CSVDB->DtStart;
  if (SQLDB) return SQLDB->DtStart;
  return {};
}

util::Time Database::LastDate() const {
  if (CSVDB) return CSVDB->DtStop;
  if (SQLDB) return SQLDB->DtStop;
  return {};
}

}  // namespace newdata
