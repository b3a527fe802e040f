// The write side of the SQL store: daily metric values into ExchangeRate or
// into the shard table that the shard rule names for the metric and the day.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "util/dates.h"
#include "util/format.h"

namespace newdata {

std::set<std::string>& unrecognized() {
  static std::set<std::string> names;
  return names;
}

namespace {

constexpr int kDefaultMSID = 3;

constexpr const char* kInsertExchangeRate =
    "INSERT INTO ExchangeRate (Date,LID,LID2,MSID,EXClose) VALUES (?,?,?,?,?)";
constexpr const char* kUpdateExchangeRate =
    "UPDATE ExchangeRate SET Date=?, LID=?, LID2=?, MSID=?, EXClose=? WHERE XID=?";

// table is always a name that ShardTableName made, never outside text.
std::string insertShard(const std::string& table) {
  return "INSERT INTO " + table + " (Date,MID,LID,MSID,MetricValue) VALUES (?,?,?,?,?)";
}
std::string updateShard(const std::string& table) {
  return "UPDATE " + table + " SET Date=?, MID=?, LID=?, MSID=?, MetricValue=? WHERE MEID=?";
}

// Where one field goes, or that it is skipped.
struct Route {
  bool skip = false;
  bool exchangeRate = false;
  MetricRecord row;
  std::string table;  // shard table; empty for ExchangeRate
};

int64_t noLocaleID(const DatabaseSQL& db) {
  auto it = db.LocaleCache.find("NON");
  return it == db.LocaleCache.end() ? 0 : it->second.LID;
}

util::Result<Route> route(DatabaseSQL& db, const util::Time& day, const std::string& key, const MetricInfo& v,
                          int64_t noLocale) {
  Route r;
  FieldSelector f;
  db.FieldSelectorFromCSVColName(key, f);
  db.GetShardInfo(day, f);
  if (f.MID == 0) {
    if (unrecognized().insert(f.Metric).second) {
      util::Printf("Skipping all attempts to insert unrecognized metric %s\n", f.Metric);
    }
    r.skip = true;
    return {std::move(r), {}};
  }
  if (f.MID == -1) {
    // Select reads every EXClose from ExchangeRate, and a shard row with MID -1
    // would break the catalogue reference: only a pair of two currencies is
    // writable.
    if (f.Locale.empty() || f.Locale2.empty() || f.LID2 == noLocale || f.LID == noLocale) {
      return {std::move(r), util::Errorf("cannot write %s: EXClose needs a pair of two currencies", key)};
    }
    r.exchangeRate = true;
  } else {
    r.table = f.Table;
  }
  // The server holds no NaN or infinity, and every reader divides by a rate:
  // a value that is neither is refused here, whoever the caller is.
  const std::string when = day.Format(util::LayoutDateOnly);
  if (!std::isfinite(v.Value)) {
    return {std::move(r), util::Errorf("cannot write %s on %s: %v is not a finite number", key, when, v.Value)};
  }
  if (r.exchangeRate && !(v.Value > 0)) {
    return {std::move(r), util::Errorf("cannot write %s on %s: the exchange rate %v is not above 0", key, when, v.Value)};
  }
  r.row.Date = day;
  r.row.MID = f.MID;
  r.row.LID = f.LID;
  r.row.LID2 = f.LID2;
  r.row.MSID = v.MSID > 0 ? v.MSID : kDefaultMSID;
  r.row.MetricValue = v;
  return {std::move(r), {}};
}

// Runs write(key, value, route) for every recognised field of rec, in the
// map's order, until one fails. Every field is routed and checked first, so
// that a record with a value the store must not hold writes nothing.
template <class Write>
util::Error eachRoute(DatabaseSQL& db, const EconometricsRecord& rec, Write write) {
  if (!db.DB) return util::Error::New("sql store is not open");
  const int64_t noLocale = noLocaleID(db);
  const util::Time day = util::UTCDate(rec.Date);
  std::vector<std::pair<const FieldMap::value_type*, Route>> routes;
  routes.reserve(rec.Fields.size());
  for (const auto& field : rec.Fields) {
    auto [r, rerr] = route(db, day, field.first, field.second, noLocale);
    if (rerr) return rerr;
    if (!r.skip) routes.emplace_back(&field, std::move(r));
  }
  for (auto& [field, r] : routes) {
    if (util::Error e = write(field->first, field->second, r)) return e;
  }
  return {};
}

}  // namespace

// The day's value of key was stored by another writer after the caller looked:
// the same value is no error, another one is the caller's to refuse or to
// correct (Update).
util::Error DatabaseSQL::storedMeanwhile(const std::string& key, const MetricRecord& m) {
  FieldSelector sel;
  sel.Metric = key;
  auto [stored, serr] = Select(m.Date, {sel});
  if (serr) return serr;
  auto it = stored->Fields.find(key);
  if (it != stored->Fields.end() && it->second.Value == m.MetricValue.Value) {
    ++PresentCount;
    return {};
  }
  const double held = it != stored->Fields.end() ? it->second.Value : 0;
  return util::Errorf("%s on %s: the store holds %v, not %v", key, m.Date.Format(util::LayoutDateOnly), held,
                      m.MetricValue.Value)
      .WithServerErrno(kErrDupEntry);
}

util::Error DatabaseSQL::Insert(const EconometricsRecord& rec) {
  return eachRoute(*this, rec, [this](const std::string& key, const MetricInfo&, const Route& r) -> util::Error {
    const MetricRecord& m = r.row;
    auto [res, err] = r.exchangeRate
                          ? DB->Exec(kInsertExchangeRate, {m.Date, m.LID, m.LID2, m.MSID, m.MetricValue.Value})
                          : DB->Exec(insertShard(r.table), {m.Date, m.MID, m.LID, m.MSID, m.MetricValue.Value});
    if (err.HasServerErrno(kErrDupEntry)) return storedMeanwhile(key, m);
    if (err) return err;
    ++InsertCount;
    return {};
  });
}

util::Error DatabaseSQL::Update(const EconometricsRecord& rec) {
  return eachRoute(*this, rec, [this](const std::string& key, const MetricInfo& v, Route& r) -> util::Error {
    MetricRecord& m = r.row;
    const util::Time& day = m.Date;
    m.MEID = v.ID;
    if (m.MEID == 0) {
      FieldSelector sel;
      sel.Metric = key;
      auto [stored, serr] = Select(day, {sel});
      if (serr) return serr;
      auto it = stored->Fields.find(key);
      if (it == stored->Fields.end()) {
        return util::Errorf("cannot update %s on %s: no stored row", key, day.Format(util::LayoutDateOnly));
      }
      if (it->second.Value == v.Value) return {};
      m.MEID = it->second.ID;
    }
    auto [res, err] =
        r.exchangeRate
            ? DB->Exec(kUpdateExchangeRate, {m.Date, m.LID, m.LID2, m.MSID, m.MetricValue.Value, m.MEID})
            : DB->Exec(updateShard(r.table), {m.Date, m.MID, m.LID, m.MSID, m.MetricValue.Value, m.MEID});
    if (err) return err;
    // The connection reports matched rows: none means the key names no row.
    if (res.RowsAffected == 0) {
      return util::Errorf("cannot update %s on %s: no stored row with key %d", key,
                          day.Format(util::LayoutDateOnly), m.MEID);
    }
    ++UpdateCount;
    return {};
  });
}

// ---- The facade ------------------------------------------------------------

util::Error Database::Insert(const EconometricsRecord& rec) {
  if (Datatype == "SQL" && SQLDB) return SQLDB->Insert(rec);
  if (Datatype == "CSV") return util::Errorf("this function is not valid for database type: %s", Datatype);
  return util::Errorf("unknown database type: %s", Datatype);
}

util::Error Database::Update(const EconometricsRecord& rec) {
  if (Datatype == "SQL" && SQLDB) return SQLDB->Update(rec);
  if (Datatype == "CSV") return util::Errorf("this function is not valid for database type: %s", Datatype);
  return util::Errorf("unknown database type: %s", Datatype);
}

}  // namespace newdata
