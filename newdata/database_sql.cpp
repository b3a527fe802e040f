#include "newdata/database_sql.h"

#include "newdata/store_name.h"
#include "util/extres.h"
#include "util/format.h"

namespace newdata {

namespace {

constexpr const char* kMinDateQuery = "SELECT MIN(Date) FROM Metrics_0_2020";
constexpr const char* kMaxDateQuery = "SELECT MAX(Date) FROM Metrics_0_2020";
constexpr const char* kLocalesQuery = "SELECT LID, Name, Currency, Country,Description FROM Locales";
constexpr const char* kSourcesQuery = "SELECT MSID, LastUpdate, URL, Name FROM MetricsSources";
constexpr const char* kMappingQuery = "SELECT MSID, MID, MetricName FROM MetricSourcesMapping WHERE MSID = ?";
constexpr const char* kCatalogueQuery =
    "SELECT MID, Name, Metric, Subclass, LocaleType, Predictor, MinDelta1, MaxDelta1, MinDelta2, MaxDelta2, "
    "FitnessW1, FitnessW2, MetricType FROM MISubclasses";
constexpr const char* kExchangeRateQuery =
    "SELECT XID,Date,LID,LID2, EXClose FROM ExchangeRate WHERE Date=? AND LID=? AND LID2=? LIMIT 1";

// The shard query of a table name that ShardTableName made.
std::string shardQuery(const std::string& table) {
  return "SELECT MEID,Date,MID,LID,MSID, MetricValue FROM " + table + " WHERE Date=? AND MID=? AND LID=? LIMIT 1";
}

// The same rows over the days from one date up to (not including) another,
// each day's rows in the order that the one-day queries take their first from.
constexpr const char* kExchangeRateRangeQuery =
    "SELECT XID,Date,LID,LID2, EXClose FROM ExchangeRate WHERE Date>=? AND Date<? AND LID=? AND LID2=? "
    "ORDER BY Date, XID";
std::string shardRangeQuery(const std::string& table) {
  return "SELECT MEID,Date,MID,LID,MSID, MetricValue FROM " + table +
         " WHERE Date>=? AND Date<? AND MID=? AND LID=? ORDER BY Date, MEID";
}

// A row of either query into r, as Select keeps it.
util::Error scanMetricRow(const SQLRow& row, bool exchange, MetricRecord& r) {
  if (exchange) {
    if (util::Error e = row.Scan(&r.MEID, &r.Date, &r.LID, &r.LID2, &r.MetricValue.Value)) return e;
    r.MetricValue.MSID = 0;
  } else {
    std::optional<int> msid;
    if (util::Error e = row.Scan(&r.MEID, &r.Date, &r.MID, &r.LID, &msid, &r.MetricValue.Value)) return e;
    r.MSID = msid.value_or(0);
    r.MetricValue.MSID = r.MSID;
  }
  r.MetricValue.ID = r.MEID;
  r.MetricValue.Mean = 0;
  r.MetricValue.StdDevSquared = 0;
  r.MetricValue.StatsValid = false;
  return {};
}

SQLParams paramsOf(const util::SQLConnParams& p) {
  SQLParams s;
  s.user = p.User;
  s.password = p.Password;
  s.host = p.Host;
  s.port = static_cast<int>(p.Port);
  s.database = p.Database;
  return s;
}

// Runs one statement on a connection of its own to server (no database chosen)
// and closes it.
util::Error execOnServer(SQLParams server, const std::string& stmt) {
  server.database.clear();
  auto [pool, err] = SQLPool::Open(server, {.MaxOpen = 1});
  if (err) return err;
  auto [res, xerr] = pool->Exec(stmt);
  pool->Close();
  return xerr;
}

}  // namespace

util::Time DefaultSQLStartDate() { return util::Time::Date(2020, 1, 1, 0, 0, 0, 0, util::Location::UTC()); }
util::Time DefaultSQLStopDate() { return util::Time::Date(2023, 12, 31, 23, 59, 59, 0, util::Location::UTC()); }

// ---- Open ------------------------------------------------------------------

util::Error ExecOnStoreServer(const util::ExternalResources& er, const std::string& stmt) {
  // The server of the pool, never a fixed local port: the store's password
  // goes only where the configuration sends it.
  auto [p, err] = util::GetSQLConnParams(er, "");
  if (err) return err;
  return execOnServer(paramsOf(p), stmt);
}

util::Result<std::shared_ptr<SQLPool>> OpenStoreServer(const util::ExternalResources& er) {
  auto [p, err] = util::GetSQLConnParams(er, "");
  if (err) return {nullptr, err};
  return SQLPool::Open(paramsOf(p), {.MaxOpen = 1});
}

util::Result<int64_t> TablesOnStoreServer(const util::ExternalResources& er, const std::string& database) {
  auto [pool, perr] = OpenStoreServer(er);
  if (perr) return {0, perr};
  auto [row, qerr] = pool->QueryRow("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", {database});
  int64_t n = 0;
  if (!qerr) qerr = row.Scan(&n);
  pool->Close();
  return {n, qerr};
}

util::Error DatabaseSQL::EnsureDatabase(const util::ExternalResources& er) {
  if (util::Error e = CheckDatabaseToOpen(er.DbName, er.DbName == Name ? DatabaseRole::kStore : DatabaseRole::kDbname)) {
    return e;
  }
  return ExecOnStoreServer(er, "CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(er.DbName));
}

util::Error DatabaseSQL::OpenPool(const util::ExternalResources& er) {
  auto [p, err] = util::GetSQLConnParams(er, Name);
  if (err) return err;
  return OpenPoolWith(paramsOf(p));
}

util::Error DatabaseSQL::OpenPoolWith(SQLParams server) {
  // Even a reader's connection names the database; and no store was ever
  // made under a name that the rule refuses.
  if (util::Error e = CheckDatabaseToOpen(Name, DatabaseRole::kStore)) return e;
  server.database = Name;
  auto [pool, err] = SQLPool::Open(server, {.MaxOpen = kSQLStoreMaxConnections});
  if (err) return err;
  DB = pool;
  util::Error perr = DB->Ping();
  if (!perr) return {};
  if (!perr.HasServerErrno(kErrBadDB)) return perr;
  if (!CreateMissing) {
    DB->Close();
    DB.reset();
    return util::Errorf("no store %s on the server: %w", QuoteIdentifier(Name), perr)
        .WithKind(util::ErrorKind::kNotFound);
  }
  // The server lacks the store's database: make it, empty. Init then fails on
  // its missing tables.
  return execOnServer(server, "CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(Name) + ";");
}

// ---- Init ------------------------------------------------------------------

util::Error DatabaseSQL::SQLInit() {
  if (!ParentDB) return util::Error::New("sql store has no parent database");
  if (!DB) return util::Error::New("sql store is not open");
  if (!ParentDB->Mim) ParentDB->Mim = NewInfluencerManager();
  if (util::Error err = ParentDB->Mim->Init(*ParentDB)) return err;
  if (util::Error err = LoadLocaleCache()) return err;
  MetricIDCache.SetBucketCount(BucketCount);
  MetricIDCache.Reset(10);
  if (util::Error err = GetMinMaxDates()) return err;
  if (util::Error err = LoadMetricsSourceCache()) return err;
  return LoadMetricSourceMapFromSQL();
}

util::Result<std::vector<MInfluencerSubclass>> DatabaseSQL::QueryMISubclasses() {
  if (!DB) return {{}, util::Error::New("sql store is not open")};
  std::vector<MInfluencerSubclass> out;
  util::Error err = DB->QueryEach(kCatalogueQuery, {}, [&out](const SQLRow& row) {
    MInfluencerSubclass m;
    std::optional<std::string> name;
    uint8_t localeType = 0, predictor = 0;
    util::Error e = row.Scan(&m.MID, &name, &m.Metric, &m.Subclass, &localeType, &predictor, &m.MinDelta1,
                             &m.MaxDelta1, &m.MinDelta2, &m.MaxDelta2, &m.FitnessW1, &m.FitnessW2, &m.MetricType);
    if (e) return e;
    m.Name = name.value_or("");
    m.LocaleType = static_cast<LocaleKind>(localeType);
    m.Predictor = static_cast<PredictorKind>(predictor);
    m.BlocType = 0;
    out.push_back(std::move(m));
    return util::Error();
  });
  if (err) return {{}, err};
  return {std::move(out), {}};
}

util::Error DatabaseSQL::LoadLocaleCache() {
  if (!DB) return util::Error::New("sql store is not open");
  std::map<std::string, Locale, std::less<>> cache;
  util::Error err = DB->QueryEach(kLocalesQuery, {}, [&cache](const SQLRow& row) {
    Locale l;
    if (util::Error e = row.Scan(&l.LID, &l.Name, &l.Currency, &l.Country, &l.Description)) return e;
    std::string key = l.Currency;
    cache[key] = std::move(l);  // a later row of the same currency replaces the earlier
    return util::Error();
  });
  if (err) return err;
  LocaleCache = std::move(cache);
  return {};
}

util::Error DatabaseSQL::GetMinMaxDates() {
  if (!DB) return util::Error::New("sql store is not open");
  auto read = [this](const char* query, const char* what, const util::Time& fallback,
                     util::Time& out) -> util::Error {
    auto [row, err] = DB->QueryRow(query);
    std::optional<util::Time> t;
    if (!err) err = row.Scan(&t);
    if (err) return util::Errorf("error getting %s date: %w", what, err);
    out = t ? *t : fallback;
    return {};
  };
  util::Time start, stop;
  if (util::Error e = read(kMinDateQuery, "minimum", DefaultSQLStartDate(), start)) return e;
  if (util::Error e = read(kMaxDateQuery, "maximum", DefaultSQLStopDate(), stop)) return e;
  DtStart = start;
  DtStop = stop;
  return {};
}

util::Error DatabaseSQL::LoadMetricsSourceCache() {
  if (!DB) return util::Error::New("sql store is not open");
  std::vector<MetricsSource> list;
  util::Error err = DB->QueryEach(kSourcesQuery, {}, [&list](const SQLRow& row) {
    MetricsSource s;
    if (util::Error e = row.Scan(&s.MSID, &s.LastUpdate, &s.URL, &s.Name)) return e;
    list.push_back(std::move(s));
    return util::Error();
  });
  if (err) return err;
  MetricSrcCache = std::move(list);
  return {};
}

util::Error DatabaseSQL::LoadMetricSourceMapFromSQL() {
  if (!DB) return util::Error::New("sql store is not open");
  if (!ParentDB) return util::Error::New("sql store has no parent database");
  // The catalogue by MID; an entry whose MID is 0 (none) is left out.
  std::map<int, const MInfluencerSubclass*> byMID;
  if (ParentDB->Mim) {
    for (const auto& [metric, entry] : ParentDB->Mim->MInfluencerSubclasses) {
      if (entry.MID != 0 && !byMID.count(entry.MID)) byMID[entry.MID] = &entry;
    }
  }
  for (const MetricsSource& src : MetricSrcCache) {
    MetricSourceMap m;
    util::Error err = DB->QueryEach(kMappingQuery, {src.MSID}, [&](const SQLRow& row) {
      MSMapping mm;
      if (util::Error e = row.Scan(&mm.MSID, &mm.MID, &mm.MetricName)) return e;
      auto it = byMID.find(mm.MID);
      if (it == byMID.end()) {
        return util::Errorf("could not find MID %d in parentDB.Mim.MInfluencerSubclasses", mm.MID);
      }
      m[it->second->Metric] = mm.MetricName;
      return util::Error();
    });
    if (err) return err;
    ParentDB->MSMap[src.Name] = std::move(m);
  }
  return {};
}

// ---- Selectors -------------------------------------------------------------

void DatabaseSQL::FieldSelectorFromCSVColName(std::string_view name, FieldSelector& f) const {
  // A selector that already names its locale holds a metric of one currency
  // whose own name may begin with another, as the cross rate EUREXClose of JPY
  // does: that code is the second locale, never a replacement of the first.
  for (int code = f.Locale.empty() ? 0 : 1; code < 2 && name.size() >= 3; ++code) {
    auto it = LocaleCache.find(name.substr(0, 3));
    if (it == LocaleCache.end()) break;
    (code == 0 ? f.Locale : f.Locale2) = std::string(name.substr(0, 3));
    name.remove_prefix(3);
  }
  f.Metric = std::string(name);
}

void DatabaseSQL::FieldSelectorToSQL(FieldSelector& f) const {
  f.LID = 1;
  f.LID2 = 1;
  auto lid = [this](const std::string& code) {
    auto it = LocaleCache.find(code);
    return it == LocaleCache.end() ? 0 : static_cast<int>(it->second.LID);
  };
  if (!f.Locale.empty()) f.LID = lid(f.Locale);
  if (!f.Locale2.empty()) f.LID2 = lid(f.Locale2);
  if (f.Metric == "EXClose") {
    f.MID = -1;
    return;
  }
  f.MID = 0;
  if (ParentDB && ParentDB->Mim) {
    auto it = ParentDB->Mim->MInfluencerSubclasses.find(f.Metric);
    if (it != ParentDB->Mim->MInfluencerSubclasses.end()) f.MID = it->second.MID;
  }
}

void DatabaseSQL::GetShardInfo(const util::Time& date, FieldSelector& f) {
  f.BucketNumber = GetMetricBucket(f.Metric);
  FieldSelectorToSQL(f);
  f.Table = ShardTableName(f.BucketNumber, date.Year());
}

// ---- Select ----------------------------------------------------------------

// One selector's row into rec: true when a row was found.
util::Result<bool> DatabaseSQL::selectOne(const std::string& day, const util::Time& dt, FieldSelector v,
                                          EconometricsRecord& rec) {
  FieldSelectorFromCSVColName(v.Metric, v);
  GetShardInfo(dt, v);
  const bool exchange = v.Metric == "EXClose";
  auto [row, err] = exchange ? DB->QueryRow(kExchangeRateQuery, {day, v.LID, v.LID2})
                             : DB->QueryRow(shardQuery(v.Table), {day, v.MID, v.LID});
  if (err.NotFound()) return {false, {}};
  MetricRecord r;
  if (!err) err = scanMetricRow(row, exchange, r);
  if (err) return {false, err};
  rec.Fields[v.FQMetric()] = r.MetricValue;
  return {true, {}};
}

SelectResult DatabaseSQL::Select(const util::Time& dt, const std::vector<FieldSelector>& fields) {
  if (!DB) return {std::nullopt, util::Error::New("sql store is not open")};
  EconometricsRecord rec;
  rec.Date = dt;
  // Compared by the server with midnight of the day: only rows stored at
  // exactly 00:00:00 match.
  const std::string day = dt.Format("2006-01-02");
  for (const FieldSelector& f : fields) {
    auto [found, err] = selectOne(day, dt, f, rec);
    if (err) return {std::nullopt, err};
  }
  return {std::move(rec), {}};
}

util::Result<std::vector<EconometricsRecord>> DatabaseSQL::SelectDays(const util::Time& first, const util::Time& last,
                                                                    const std::vector<FieldSelector>& fields) {
  if (!DB) return {{}, util::Error::New("sql store is not open")};
  std::vector<EconometricsRecord> recs;
  for (util::Time day = first; !day.After(last); day = day.AddDate(0, 0, 1)) recs.push_back({day, {}});
  const util::Duration dayLength = 24 * util::Hour;
  for (const FieldSelector& f : fields) {
    FieldSelector v = f;
    FieldSelectorFromCSVColName(v.Metric, v);
    const bool exchange = v.Metric == "EXClose";
    // The days in runs that share a shard table, one query a run.
    for (size_t from = 0; from < recs.size();) {
      GetShardInfo(recs[from].Date, v);
      size_t to = from + 1;
      while (to < recs.size() && (exchange || ShardTableName(v.BucketNumber, recs[to].Date.Year()) == v.Table)) ++to;
      const std::string begin = recs[from].Date.Format("2006-01-02");
      const std::string end = recs[to - 1].Date.AddDate(0, 0, 1).Format("2006-01-02");
      const util::Time& runStart = recs[from].Date;
      size_t taken = from;  // days before this one have their row
      auto take = [&](const SQLRow& row) {
        // Only a row stored at a day's midnight matches the day, and only the
        // first of them is read, as the one-day query reads it.
        MetricRecord r;
        util::Time date;
        // A date that does not read gives the whole row's error.
        if (ScanValue(row[1], &date)) return scanMetricRow(row, exchange, r);
        const util::Duration at = date.Sub(runStart);
        if (at < 0 || at % dayLength != 0) return util::Error();
        const size_t i = from + static_cast<size_t>(at / dayLength);
        if (i < taken || i >= to) return util::Error();
        if (util::Error e = scanMetricRow(row, exchange, r)) return e;
        recs[i].Fields[v.FQMetric()] = r.MetricValue;
        taken = i + 1;
        return util::Error();
      };
      util::Error err = exchange ? DB->QueryEach(kExchangeRateRangeQuery, {begin, end, v.LID, v.LID2}, take)
                                 : DB->QueryEach(shardRangeQuery(v.Table), {begin, end, v.MID, v.LID}, take);
      if (err) return {{}, err};
      from = to;
    }
  }
  return {std::move(recs), {}};
}

}  // namespace newdata
