#include "tools/storeadmin/storeadmin.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "newdata/catalogue.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "newdata/schema.h"
#include "newdata/store_name.h"
#include "newdata/tool_store.h"
#include "util/config.h"
#include "util/csv.h"
#include "util/dates.h"
#include "util/extres.h"
#include "util/files.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/numbers.h"
#include "util/random.h"

namespace storeadmin {

namespace {

constexpr const char* kUsage =
    "Usage: storeadmin [-c config] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  create                  create the store's database and tables on the configured server\n"
    "  grant [-read] ACCOUNT HOST\n"
    "                          grant ACCOUNT@HOST all rights on the store (-read: SELECT only)\n"
    "  drop -yes               drop the store's database (and the empty one named by Dbname)\n"
    "  upgrade                 give a store made by an older storeadmin its unique keys and collation\n"
    "  load [-d1 D] [-d2 D] DIR\n"
    "                          load the CSV database in DIR (vireodb.csv and its side files);\n"
    "                          -d1 and -d2 (YYYY-MM-DD) keep only the days between them\n"
    "\n"
    "Flags:\n";

void usageError(const std::string& msg) {
  util::Fprintf(stderr, "storeadmin: %s\n%s", msg, kUsage);
  util::Fprintf(stderr, "  -c string\n    \tconfiguration file to use (instead of config.json5)\n");
}

// The store as every program opens it: the configured server, the store's
// database (newdata::StoreDatabaseName).
util::Result<std::unique_ptr<newdata::Database>> openStore(const util::AppConfig& cfg,
                                                           const util::ExternalResources& er, bool init) {
  auto [db, err] = newdata::NewDatabase("SQL", cfg, er);
  if (err) return {nullptr, err};
  if (util::Error e = db->Open()) return {nullptr, e};
  if (init) {
    if (util::Error e = db->Init()) return {nullptr, e};
  }
  return {std::move(db), {}};
}

util::Result<std::vector<std::vector<std::string>>> readCSVFile(const std::string& path) {
  auto [text, err] = newdata::readFileText(path);
  if (err) return {{}, err};
  util::CsvReader r(text);
  r.FieldsPerRecord = -1;
  auto [recs, rerr] = r.ReadAll();
  if (rerr) return {{}, util::Errorf("%s: %w", path, rerr)};
  if (recs.empty()) return {{}, util::Errorf("%s: no header line", path)};
  return {std::move(recs), {}};
}

// locales.csv: LID, Name, Currency, Description, and Country where the file
// has it (the name stands for the country otherwise).
util::Result<std::vector<newdata::Locale>> readLocales(const std::string& dir) {
  auto [recs, err] = readCSVFile(util::PathJoin(dir, "locales.csv"));
  if (err) return {{}, err};
  std::map<std::string, size_t> col;
  for (size_t i = 0; i < recs[0].size(); ++i) col[newdata::HandleUTF8FileChars(recs[0][i])] = i;
  auto cell = [&col](const std::vector<std::string>& r, const char* name) {
    auto it = col.find(name);
    return it == col.end() || it->second >= r.size() ? std::string() : r[it->second];
  };
  if (!col.count("Name") || !col.count("Currency")) {
    return {{}, util::Errorf("%s: the header needs the columns Name and Currency", util::PathJoin(dir, "locales.csv"))};
  }
  std::vector<newdata::Locale> out;
  for (size_t i = 1; i < recs.size(); ++i) {
    newdata::Locale l;
    l.Name = cell(recs[i], "Name");
    l.Currency = cell(recs[i], "Currency");
    l.Country = col.count("Country") ? cell(recs[i], "Country") : l.Name;
    l.Description = cell(recs[i], "Description");
    out.push_back(std::move(l));
  }
  return {std::move(out), {}};
}

// What the checks of the files found that the load needs later: the line of
// each day of the daily file, for the refusals of its values.
struct FileLines {
  std::string path;                   // the daily file
  std::map<std::string, int> lineOf;  // day (YYYY-MM-DD) -> its first line
};

// The daily file read as the CSV store reads it, but every cell that store
// would end the program on (a number it cannot read, one beyond a double
// either way) is an error here that names the file, the line and the column.
util::Error checkDailyFile(const std::string& path, FileLines& lines) {
  lines.path = path;
  auto [text, err] = newdata::readFileText(path);
  if (err) return {};  // the store's own open says why
  util::CsvReader r(text);
  r.FieldsPerRecord = -1;
  std::vector<std::string> header, rec;
  auto [more, herr] = r.Read(header);
  if (herr || !more) return {};  // the store's own reading reports it
  if (const std::string first = newdata::HandleUTF8FileChars(header[0]); first != "Date") {
    return util::Errorf("%s line 1: column 1 is labelled %q, it should be %q", path, util::Excerpt(first), "Date");
  }
  for (;;) {
    auto [ok, rerr] = r.Read(rec);
    if (rerr || !ok) return {};
    const int line = r.RecordLine();
    for (size_t p = 1; p < rec.size(); ++p) {
      if (rec[p].empty()) continue;
      if (util::Error verr = newdata::ParseCellFloat(rec[p]).err) {
        const std::string column = p < header.size() ? header[p] : util::Sprintf("%d", static_cast<int>(p + 1));
        return util::Errorf("%s line %d, column %s: %v", path, line, column, verr);
      }
    }
    if (auto [t, derr] = util::StringToDate(rec[0]); !derr) {
      lines.lineOf.emplace(util::UTCDate(t).Format("2006-01-02"), line);
    }
  }
}

// The catalogue file: the CSV store takes an unknown LocaleType as code 0
// and a NaN or infinite fitness weight as it stands; neither may reach the
// store.
util::Error checkCatalogueFile(const std::string& path) {
  auto [text, err] = newdata::readFileText(path);
  if (err) return {};  // the store's own open says why
  util::CsvReader r(text);
  r.FieldsPerRecord = -1;
  std::vector<std::string> rec;
  auto [more, herr] = r.Read(rec);
  if (herr || !more) return {};
  // Of two columns of one name the later counts, as in the store's reading.
  std::map<std::string, size_t> col;
  for (size_t i = 0; i < rec.size(); ++i) {
    std::string name;
    for (char c : newdata::HandleUTF8FileChars(rec[i]))
      if (c != ' ') name += c;
    col[name] = i;
  }
  for (;;) {
    auto [ok, rerr] = r.Read(rec);
    if (rerr || !ok) return {};
    const int line = r.RecordLine();
    auto cell = [&](const char* name) -> const std::string* {
      auto it = col.find(name);
      return it == col.end() || it->second >= rec.size() ? nullptr : &rec[it->second];
    };
    if (const std::string* lt = cell("LocaleType"); lt && !newdata::LocaleTypeMap.count(*lt)) {
      return util::Errorf("%s line %d: LocaleType %q is none of LocaleNone, LocaleC1C2, LocaleBloc", path, line,
                          util::Excerpt(*lt));
    }
    for (const char* w : {"FitnessW1", "FitnessW2"}) {
      const std::string* c = cell(w);
      if (!c) continue;
      auto [v, verr] = util::ParseDecimalFloat(*c);
      if (verr) return util::Errorf("%s line %d, %s: %v", path, line, w, verr);
      if (!std::isfinite(v)) return util::Errorf("%s line %d: %s %q is not a finite number", path, line, w, *c);
    }
  }
}

// A line a second at most, and the last one always.
class Progress {
 public:
  explicit Progress(int64_t total) : total_(total) {}
  void Done(int64_t done) {
    util::Time now = util::Time::Now();
    if (done < total_ && printed_ && now.Sub(last_) < util::Second) return;
    util::Printf("vireodb.csv: %d of %d days\n", done, total_);
    last_ = now;
    printed_ = true;
  }

 private:
  int64_t total_;
  util::Time last_;
  bool printed_ = false;
};

// Named locks of the server, held on a connection of their own while the
// value lives; the server lets them go when the connection ends, however
// the program ends. The transaction goes before its pool.
struct ServerLocks {
  std::shared_ptr<newdata::SQLPool> server;
  std::unique_ptr<newdata::SQLTx> tx;
};

util::Result<ServerLocks> lockConnection(const util::ExternalResources& er) {
  ServerLocks locks;
  auto [server, err] = newdata::OpenStoreServer(er);
  if (err) return {{}, err};
  locks.server = server;
  auto [tx, terr] = server->Begin();
  if (terr) return {{}, terr};
  locks.tx = std::move(tx);
  return {std::move(locks), {}};
}

// Takes the lock name, waiting at most waitSeconds: whether it was had.
util::Result<bool> takeLock(ServerLocks& locks, const std::string& name, int waitSeconds) {
  auto [row, qerr] = locks.tx->QueryRow("SELECT GET_LOCK(?, ?)", {name, waitSeconds});
  std::optional<int64_t> got;
  if (!qerr) qerr = row.Scan(&got);
  if (qerr) return {false, qerr};
  return {got.value_or(0) == 1, {}};
}

// The server's lock names are at most 64 characters; a store's name may be
// as long.
std::string lockName(const char* what) {
  return util::Sprintf("vireo %s %d", what,
                       static_cast<uint64_t>(std::hash<std::string>{}(newdata::StoreDatabaseName())));
}

// Locks are asked for in short waits, each well inside the connection's
// read time-out.
constexpr int kLockWaitSeconds = 5, kLockWaits = 120;

// The catalogue's lock: one load at a time reads and completes the
// catalogue, and upgrade holds it throughout.
util::Result<ServerLocks> lockCatalogue(const util::ExternalResources& er) {
  auto [locks, err] = lockConnection(er);
  if (err) return {{}, err};
  for (int i = 0; i < kLockWaits; ++i) {
    auto [got, lerr] = takeLock(locks, lockName("catalogue"), kLockWaitSeconds);
    if (lerr) return {{}, util::Errorf("locking the catalogue: %w", lerr)};
    if (got) return {std::move(locks), {}};
  }
  return {{}, util::Errorf("another load or upgrade has held the catalogue for %d s; try again when it is done",
                           kLockWaitSeconds * kLockWaits)};
}

// Loads store their values at once, each holding one of these slots (a
// lock of its own) while it does; upgrade takes every slot, so that it
// waits for the loads that store values and they for it. A load takes its
// slot while it holds the catalogue's lock, so none can start between
// upgrade's two steps.
constexpr int kLoadSlots = 16;

std::string slotName(int slot) { return lockName("load") + " " + std::to_string(slot); }

util::Result<ServerLocks> takeLoadSlot(const util::ExternalResources& er) {
  auto [locks, err] = lockConnection(er);
  if (err) return {{}, err};
  for (int i = 0; i < kLockWaits; ++i) {
    for (int slot = 0; slot < kLoadSlots; ++slot) {
      auto [got, lerr] = takeLock(locks, slotName(slot), slot + 1 < kLoadSlots ? 0 : kLockWaitSeconds);
      if (lerr) return {{}, util::Errorf("locking a load's slot: %w", lerr)};
      if (got) return {std::move(locks), {}};
    }
  }
  return {{}, util::Errorf("%d other loads have been storing values for %d s; try again when one is done", kLoadSlots,
                           kLockWaitSeconds * kLockWaits)};
}

// Every slot, on the connection of the catalogue's lock: no load stores
// values until upgrade ends.
util::Error takeEverySlot(ServerLocks& locks) {
  for (int slot = 0; slot < kLoadSlots; ++slot) {
    for (int i = 0;; ++i) {
      if (i == kLockWaits) {
        return util::Errorf("a load has been storing values for %d s; try again when it is done",
                            kLockWaitSeconds * kLockWaits);
      }
      auto [got, lerr] = takeLock(locks, slotName(slot), kLockWaitSeconds);
      if (lerr) return util::Errorf("locking a load's slot: %w", lerr);
      if (got) break;
    }
  }
  return {};
}

util::Error loadCatalogue(newdata::Database& sqldb, const newdata::Database& csvdb, const std::string& dir,
                          LoadSummary& sum) {
  newdata::DatabaseSQL& sql = *sqldb.SQLDB;

  auto [locales, lerr] = readLocales(dir);
  if (lerr) return lerr;
  for (const newdata::Locale& l : locales) {
    if (sql.LocaleCache.count(l.Currency)) {
      ++sum.Locales.Present;
      continue;
    }
    auto [lid, err] = sqldb.InsertLocale(l);
    if (err) return util::Errorf("inserting the locale %q: %w", l.Name, err);
    newdata::Locale stored = l;
    stored.LID = lid;
    sql.LocaleCache[l.Currency] = stored;
    ++sum.Locales.Inserted;
  }

  std::map<std::string, int> msidOf;
  for (const newdata::MetricsSource& s : sql.MetricSrcCache) msidOf.emplace(s.Name, s.MSID);
  for (const newdata::MetricsSource& s : csvdb.CSVDB->MetricSrcCache) {
    if (msidOf.count(s.Name)) {
      ++sum.Sources.Present;
      continue;
    }
    auto [msid, err] = sqldb.InsertMetricsSource(s);
    if (err) return util::Errorf("inserting the metrics source %q: %w", s.Name, err);
    msidOf[s.Name] = static_cast<int>(msid);
    ++sum.Sources.Inserted;
  }

  std::map<std::string, int64_t> midOf;
  for (const auto& [metric, m] : sqldb.Mim->MInfluencerSubclasses) midOf[metric] = m.MID;
  for (const auto& [metric, m] : csvdb.Mim->MInfluencerSubclasses) {
    if (midOf.count(metric)) {
      ++sum.Metrics.Present;
      continue;
    }
    auto [mid, err] = sqldb.InsertMInfluencer(m);
    if (err) return util::Errorf("inserting the metric %q: %w", metric, err);
    midOf[metric] = mid;
    ++sum.Metrics.Inserted;
  }

  // msm.csv names each source by a part of its name: the first source of
  // metricssources.csv whose name holds it.
  auto sourceNamed = [&csvdb](const std::string& part) -> std::string {
    for (const newdata::MetricsSource& s : csvdb.CSVDB->MetricSrcCache) {
      if (s.Name.find(part) != std::string::npos) return s.Name;
    }
    return part;
  };
  for (const auto& [part, map] : csvdb.MSMap) {
    const std::string source = sourceNamed(part);
    auto src = msidOf.find(source);
    if (src == msidOf.end()) {
      sum.Mappings.Refused += static_cast<int64_t>(map.size());
      util::Printf("refused: the names of the source %q (not in metricssources.csv)\n", source);
      continue;
    }
    const auto stored = sqldb.MSMap.find(source);
    for (const auto& [metric, name] : map) {
      if (stored != sqldb.MSMap.end()) {
        auto it = stored->second.find(metric);
        if (it != stored->second.end() && it->second == name) {
          ++sum.Mappings.Present;
          continue;
        }
      }
      auto mid = midOf.find(metric);
      if (mid == midOf.end()) {
        ++sum.Mappings.Refused;
        util::Printf("refused: the name %q of %s for %q, which the catalogue lacks\n", name, source, metric);
        continue;
      }
      if (util::Error err = sql.WriteMetricSourceMapToSQL(src->second, static_cast<int>(mid->second), name)) return err;
      ++sum.Mappings.Inserted;
    }
  }
  return {};
}

// The store's MSID for the values of the daily file: the file's first source.
int valueSource(const newdata::Database& sqldb, const newdata::Database& csvdb) {
  if (csvdb.CSVDB->MetricSrcCache.empty()) return 0;
  const std::string& name = csvdb.CSVDB->MetricSrcCache.front().Name;
  for (const newdata::MetricsSource& s : sqldb.SQLDB->MetricSrcCache) {
    if (s.Name == name) return s.MSID;
  }
  return 0;
}

// The tables (and views) of a database on the server of pool.
util::Result<std::set<std::string>> tablesOf(newdata::SQLPool& pool, const std::string& database) {
  auto [rows, err] = pool.Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", {database});
  if (err) return {{}, err};
  std::set<std::string> out;
  for (const newdata::SQLRow& row : rows) {
    std::string name;
    if (util::Error e = row.Scan(&name)) return {{}, e};
    out.insert(std::move(name));
  }
  return {std::move(out), {}};
}

// The tables of the store's database: the shard tables a day needs, and
// whether there is a store at all.
util::Result<std::set<std::string>> storeTables(newdata::DatabaseSQL& sql) { return tablesOf(*sql.DB, sql.Name); }

// A table that create makes: one of the creation procedure's, or a shard
// table Metrics_<bucket>_<decade>.
bool isStoreTable(const std::string& table) {
  static const std::set<std::string> named = [] {
    std::set<std::string> out;
    for (const std::string& stmt : newdata::SchemaTableStatements()) {
      for (const std::string lead : {"CREATE TABLE IF NOT EXISTS ", "CREATE TABLE "}) {
        if (stmt.rfind(lead, 0) != 0) continue;
        out.insert(stmt.substr(lead.size(), stmt.find_first_of(" (", lead.size()) - lead.size()));
        break;
      }
    }
    return out;
  }();
  if (named.count(table)) return true;
  const std::string shard = "Metrics_";
  if (table.rfind(shard, 0) != 0) return false;
  const size_t mid = table.find('_', shard.size());
  auto digits = [](const std::string& t, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  return mid != std::string::npos && digits(table, shard.size(), mid) && digits(table, mid + 1, table.size());
}

// Why the database, holding tables, is no store that storeadmin may drop,
// alter or advise dropping: it holds a table that is none of the store's.
// Empty for a store, and for an empty database. (A name that is no store's,
// the server's own schemas among them, CheckStoreName has refused before.)
std::string notAStore(const std::set<std::string>& tables) {
  for (const std::string& t : tables) {
    if (!isStoreTable(t)) {
      return util::Sprintf("it holds the table %s, which is none of the store's", newdata::QuoteIdentifier(t));
    }
  }
  return "";
}

util::Error loadValues(newdata::Database& sqldb, const newdata::Database& csvdb, const LoadOptions& opt,
                       const FileLines& lines, LoadSummary& sum) {
  newdata::DatabaseSQL& sql = *sqldb.SQLDB;
  const newdata::DatabaseCSV& csv = *csvdb.CSVDB;
  const int msid = valueSource(sqldb, csvdb);
  auto [tables, terr] = storeTables(sql);
  if (terr) return terr;

  // The columns the store can hold; the others are refused once per value.
  std::vector<newdata::FieldSelector> known;
  std::vector<bool> isKnown(static_cast<size_t>(csv.NumColumns()), false);
  std::vector<bool> isRate(static_cast<size_t>(csv.NumColumns()), false);
  std::vector<int> knownAt(static_cast<size_t>(csv.NumColumns()), -1);
  for (int c = 0; c < csv.NumColumns(); ++c) {
    newdata::FieldSelector f;
    sql.FieldSelectorFromCSVColName(csv.ColumnName(c), f);
    sql.GetShardInfo(util::Time::Date(2020, 1, 1, 0, 0, 0, 0, util::Location::UTC()), f);
    if (f.MID == 0) {
      util::Printf("refused: the values of %s, a metric the catalogue lacks\n", csv.ColumnName(c));
      continue;
    }
    isKnown[static_cast<size_t>(c)] = true;
    isRate[static_cast<size_t>(c)] = f.MID == -1;
    knownAt[static_cast<size_t>(c)] = static_cast<int>(known.size());
    newdata::FieldSelector sel;
    sel.Metric = csv.ColumnName(c);
    known.push_back(sel);
  }
  // A refused value: the file, its line, the metric, the day and why, so
  // that every refusal can be found in the file whatever refused it.
  auto where = [&lines](const std::string& day) {
    auto it = lines.lineOf.find(day);
    return util::Sprintf("%s line %d", lines.path, it == lines.lineOf.end() ? 0 : it->second);
  };
  auto refuse = [&where, &sum](const std::string& name, const std::string& day, const std::string& why) {
    ++sum.Values.Refused;
    util::Printf("refused: %s: %s on %s: %s\n", where(day), name, day, why);
  };

  std::vector<int> days;
  for (int d = 0; d < csv.NumDays(); ++d) {
    const util::Time& t = csv.DayDate(d);
    if (!opt.First.IsZero() && t.Before(opt.First)) continue;
    if (!opt.Last.IsZero() && t.After(opt.Last)) continue;
    days.push_back(d);
  }
  Progress progress(static_cast<int64_t>(days.size()));
  int64_t done = 0;
  // A year at a time: what the store holds already is read in one query per
  // metric and shard table, not one per day.
  for (size_t from = 0; from < days.size();) {
    const int year = csv.DayDate(days[from]).UTC().Year();
    size_t to = from;
    while (to < days.size() && csv.DayDate(days[to]).UTC().Year() == year) ++to;
    const util::Time first = util::UTCDate(csv.DayDate(days[from]));
    const util::Time last = util::UTCDate(csv.DayDate(days[to - 1]));
    // A metric's values of a year whose shard table the store lacks (it
    // keeps the decades it was created with) are refused, not looked up.
    std::vector<bool> noTable(static_cast<size_t>(csv.NumColumns()), false);
    std::vector<newdata::FieldSelector> lookup;
    for (int c = 0; c < csv.NumColumns(); ++c) {
      if (!isKnown[static_cast<size_t>(c)]) continue;
      newdata::FieldSelector f = known[static_cast<size_t>(knownAt[static_cast<size_t>(c)])];
      if (!isRate[static_cast<size_t>(c)]) {
        newdata::FieldSelector g;
        sql.FieldSelectorFromCSVColName(f.Metric, g);
        sql.GetShardInfo(first, g);
        if (!tables.count(g.Table)) {
          noTable[static_cast<size_t>(c)] = true;
          continue;
        }
      }
      lookup.push_back(f);
    }
    auto [stored, serr] = sql.SelectDays(first, last, lookup);
    if (serr) return serr;
    for (size_t i = from; i < to; ++i) {
      const int d = days[i];
      const util::Time day = util::UTCDate(csv.DayDate(d));
      const size_t at = static_cast<size_t>(day.Sub(first) / (24 * util::Hour));
      const newdata::EconometricsRecord* have = at < stored.size() ? &stored[at] : nullptr;
      newdata::EconometricsRecord rec;
      rec.Date = day;
      for (int c = 0; c < csv.NumColumns(); ++c) {
        const newdata::MetricInfo* v = csv.Cell(d, c);
        if (!v) continue;
        if (!isKnown[static_cast<size_t>(c)]) {
          ++sum.Values.Refused;
          continue;
        }
        const std::string& name = csv.ColumnName(c);
        const std::string when = day.Format("2006-01-02");
        if (noTable[static_cast<size_t>(c)]) {
          refuse(name, when, util::Sprintf("the store has no table for the year %d", year));
          continue;
        }
        if (!std::isfinite(v->Value)) {
          refuse(name, when, util::Sprintf("%v is not a finite number", v->Value));
          continue;
        }
        if (isRate[static_cast<size_t>(c)] && !(v->Value > 0)) {
          refuse(name, when, util::Sprintf("the exchange rate %v is not above 0", v->Value));
          continue;
        }
        if (have) {
          auto it = have->Fields.find(name);
          if (it != have->Fields.end()) {
            if (it->second.Value == v->Value) {
              ++sum.Values.Present;
            } else {
              refuse(name, when, util::Sprintf("the store holds %v, the file %v", it->second.Value, v->Value));
            }
            continue;
          }
        }
        // One field at a time: another load running at once may store any of
        // them first, and each outcome is counted on its own.
        newdata::MetricInfo m;
        m.Value = v->Value;
        m.MSID = msid;
        rec.Fields = {{name, m}};
        const int64_t inserted = sql.InsertCount;
        if (util::Error err = sqldb.Insert(rec)) {
          if (!err.HasServerErrno(newdata::kErrDupEntry)) {
            return util::Errorf("storing %s: %w", day.Format("2006-01-02"), err);
          }
          ++sum.Values.Refused;
          util::Printf("refused: %s: %v\n", where(when), err);
        } else if (sql.InsertCount > inserted) {
          ++sum.Values.Inserted;
        } else {
          ++sum.Values.Present;
        }
      }
      progress.Done(++done);
    }
    from = to;
  }
  if (days.empty()) progress.Done(0);
  return {};
}

// The lines of the daily file that give day, in file order.
std::vector<int> linesOfDay(const std::string& path, const util::Time& day) {
  std::vector<int> lines;
  auto [text, err] = newdata::readFileText(path);
  if (err) return lines;
  util::CsvReader r(text);
  r.FieldsPerRecord = -1;
  std::vector<std::string> rec;
  for (bool header = true;; header = false) {
    auto [more, rerr] = r.Read(rec);
    if (!more || rerr) break;
    if (header || rec.empty()) continue;
    auto [d, derr] = util::StringToDate(rec[0]);
    if (!derr && util::UTCDate(d).Equal(day)) lines.push_back(r.RecordLine());
  }
  return lines;
}

// The store keeps one value a day for each metric: a day that the file gives
// twice with two values of one metric is refused, since neither can be told
// to be the right one. The same value twice is stored once.
util::Error checkDaysOnce(const newdata::DatabaseCSV& csv, const std::string& path, const LoadOptions& opt) {
  int first = 0;
  for (int d = 1; d < csv.NumDays(); ++d) {
    const util::Time day = util::UTCDate(csv.DayDate(d));
    if (!day.Equal(util::UTCDate(csv.DayDate(first)))) {
      first = d;
      continue;
    }
    if ((!opt.First.IsZero() && day.Before(opt.First)) || (!opt.Last.IsZero() && day.After(opt.Last))) continue;
    for (int c = 0; c < csv.NumColumns(); ++c) {
      const newdata::MetricInfo* a = csv.Cell(first, c);
      const newdata::MetricInfo* b = csv.Cell(d, c);
      if (!a || !b || a->Value == b->Value) continue;
      // The days of one date keep their file order.
      const std::vector<int> lines = linesOfDay(path, day);
      const size_t at = static_cast<size_t>(d - first);
      if (at >= lines.size()) {
        return util::Errorf("%s: the day %s is given twice, with %s %v and %v", path, day.Format("2006-01-02"),
                            csv.ColumnName(c), a->Value, b->Value);
      }
      return util::Errorf("%s: line %d gives %s on %s as %v, line %d as %v", path, lines[0], csv.ColumnName(c),
                          day.Format("2006-01-02"), a->Value, lines[at], b->Value);
    }
  }
  return {};
}

void printCount(const char* label, const LoadCount& c) {
  std::string l = label;
  while (l.size() < 21) l.push_back('.');
  util::Printf("%s: %d inserted, %d already present, %d refused\n", l, c.Inserted, c.Present, c.Refused);
}

struct Setup {
  util::AppConfig cfg;
  util::ExternalResources er;
};

util::Result<Setup> readSettings(const std::string& cfName) {
  util::Init(-1);
  Setup s;
  auto [er, xerr] = util::ReadExternalResources();
  if (xerr) return {{}, util::Errorf("ReadExternalResources returned error: %v", xerr)};
  s.er = std::move(er);
  auto [cfg, cerr] = util::LoadConfig(cfName);
  if (cerr) return {{}, util::Errorf("failed to read config file: %v", cerr)};
  s.cfg = std::move(cfg);
  return {std::move(s), {}};
}

int fail(const char* command, const util::Error& err) {
  util::Fprintf(stderr, "storeadmin %s: %v\n", command, err);
  return kFailed;
}

// The server and database a command works on, for its messages.
std::string serverOf(const util::ExternalResources& er) {
  auto [p, err] = util::GetSQLConnParams(er, "");
  return err ? std::string("an unusable server") : p.Host + ":" + std::to_string(p.Port);
}

// A command's refusal of a store's name that CheckStoreName refuses, in the
// words of its other refusals of a database that is no store.
int refuseStoreName(const std::string& command, const Setup& s, const util::Error& why) {
  const std::string name = newdata::QuoteIdentifier(util::EscapeControls(newdata::StoreDatabaseName()));
  const char* lead = command == "drop" || command == "grant" ? "refused: " : "";
  const char* outcome = command == "create"  ? "created"
                        : command == "drop"  ? "dropped"
                        : command == "grant" ? "granted"
                        : command == "load"  ? "loaded"
                                             : "changed";
  return fail(command.c_str(), util::Errorf("%sthe database %s on %s is no store: %w; nothing is %s", lead, name,
                                            serverOf(s.er), why, outcome));
}

int runCreate(const Setup& s) {
  auto [db, err] = openStore(s.cfg, s.er, false);
  if (err) return fail("create", err);
  const std::string& name = db->SQLDB->Name;
  // The creation procedure is meant for a server without the store: on one
  // it would stop at the server's refusal to drop Locales, or, on a store
  // whose other tables are gone, drop Locales with its rows.
  // Opening makes the database, empty, so only its tables tell whether a
  // store is there.
  auto [tables, terr] = storeTables(*db->SQLDB);
  if (terr) return fail("create", terr);
  if (!tables.empty()) {
    // drop is advised only where drop would take it: on a store.
    if (const std::string why = notAStore(tables); !why.empty()) {
      util::Fprintf(stderr,
                    "storeadmin create: the database %s on %s is no store (%s; %d tables) and is left as it is; "
                    "name another store's database\n",
                    newdata::QuoteIdentifier(name), serverOf(s.er), why, static_cast<int64_t>(tables.size()));
    } else {
      util::Fprintf(stderr,
                    "storeadmin create: the store %s on %s exists already (%d tables) and is left as it is; "
                    "\"storeadmin drop -yes\" drops it\n",
                    newdata::QuoteIdentifier(name), serverOf(s.er), static_cast<int64_t>(tables.size()));
    }
    newdata::CloseToolStore(*db);
    return kFailed;
  }
  if (util::Error e = db->CreateDatabaseTables()) return fail("create", e);
  util::Printf("Created the store %s on %s.\n", name, serverOf(s.er));
  newdata::CloseToolStore(*db);
  return kDone;
}

int runGrant(const Setup& s, const std::string& account, const std::string& host, bool readOnly) {
  auto [db, err] = openStore(s.cfg, s.er, false);
  if (err) return fail("grant", err);
  newdata::DatabaseSQL& sql = *db->SQLDB;
  util::Error e = readOnly ? sql.GrantReadAccess({account}, host) : sql.GrantFullAccess({account}, host);
  if (e) return fail("grant", e);
  util::Printf("Granted %s on %s to %s@%s.\n", readOnly ? "SELECT" : "ALL PRIVILEGES", sql.Name, account, host);
  newdata::CloseToolStore(*db);
  return kDone;
}

// drop removes the store every program works on and, when Dbname names
// another database, that one too: opening the store creates it empty, so it
// is left behind by every program and holds nothing of the store's. One that
// holds tables was made by someone else for something else, and stays.
// The store's database is dropped only when it is a store (or empty): never
// one of the server's own schemas, nor one that holds other tables.
int runDrop(const Setup& s, bool yes) {
  auto [db, err] = newdata::NewDatabase("SQL", s.cfg, s.er);
  if (err) return fail("drop", err);
  const std::string& name = db->SQLDB->Name;
  const std::string store = newdata::QuoteIdentifier(name);
  const bool side = s.er.DbName != name;
  const std::string sideName = newdata::QuoteIdentifier(s.er.DbName);
  auto [server, serr] = newdata::OpenStoreServer(s.er);
  if (serr) return fail("drop", serr);
  auto [present, perr] = server->Query("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
  if (perr) return fail("drop", perr);
  auto [tables, terr] = tablesOf(*server, name);
  if (terr) return fail("drop", terr);
  server->Close();
  if (const std::string why = notAStore(tables); !why.empty()) {
    util::Fprintf(stderr, "storeadmin drop: refused: the database %s on %s is no store: %s; nothing is dropped\n",
                  store, serverOf(s.er), why);
    return kFailed;
  }
  if (!yes) {
    util::Fprintf(stderr,
                  "storeadmin drop: refused without -yes; it would drop the database %s on %s with all its "
                  "tables and rows%s\n",
                  store, serverOf(s.er),
                  side ? util::Sprintf(", and the empty database %s that opening the store creates", sideName)
                       : std::string());
    return kFailed;
  }
  if (present.empty()) {
    util::Printf("There is no database %s on %s.\n", store, serverOf(s.er));
  } else {
    if (util::Error e = newdata::ExecOnStoreServer(s.er, "DROP DATABASE IF EXISTS " + store)) return fail("drop", e);
    util::Printf("Dropped the database %s on %s.\n", store, serverOf(s.er));
  }
  if (side) {
    auto [held, terr] = newdata::TablesOnStoreServer(s.er, s.er.DbName);
    if (terr) return fail("drop", terr);
    if (held > 0) {
      util::Printf("Left the database %s on %s as it is: it holds %d tables, and only an empty one is dropped.\n",
                   sideName, serverOf(s.er), held);
      return kDone;
    }
    if (util::Error e = db->DropDatabase()) return fail("drop", e);
    util::Printf("Dropped the database %s on %s.\n", sideName, serverOf(s.er));
  }
  return kDone;
}

// A metric table and the key that holds it to one value per day.
struct DayKey {
  std::string table, key;
  std::vector<std::string> columns;
  std::string id, value;
  std::string List() const {
    std::string out;
    for (const std::string& c : columns) out += (out.empty() ? "" : ", ") + c;
    return out;
  }
};

// The connection on which upgrade changes the store: one of its own, so
// that its temporary tables last from statement to statement and a
// statement that it gives up on (past the read time-out, say) can be
// stopped on the server from another connection of the pool, instead of
// running on, holding its locks, after upgrade has ended.
class Worker {
 public:
  static util::Result<std::unique_ptr<Worker>> Open(newdata::SQLPool& pool) {
    auto [tx, err] = pool.Begin();
    if (err) return {nullptr, err};
    // Out of the transaction at once: every statement commits on its own.
    if (util::Error e = tx->Exec("COMMIT").err) return {nullptr, e};
    auto [row, qerr] = tx->QueryRow("SELECT CONNECTION_ID()");
    int64_t id = 0;
    if (!qerr) qerr = row.Scan(&id);
    if (qerr) return {nullptr, qerr};
    return {std::unique_ptr<Worker>(new Worker(pool, std::move(tx), id)), {}};
  }

  util::Result<newdata::SQLExecResult> Exec(const std::string& stmt) {
    auto r = tx_->Exec(stmt);
    if (r.err) stop();
    return r;
  }
  util::Result<std::vector<newdata::SQLRow>> Query(const std::string& stmt) {
    auto r = tx_->Query(stmt);
    if (r.err) stop();
    return r;
  }

 private:
  Worker(newdata::SQLPool& pool, std::unique_ptr<newdata::SQLTx> tx, int64_t id)
      : pool_(pool), tx_(std::move(tx)), id_(id) {}
  // After a failure the statement may still run on the server; KILL QUERY
  // of a statement that has ended does nothing.
  void stop() { (void)pool_.Exec(util::Sprintf("KILL QUERY %d", id_)); }

  newdata::SQLPool& pool_;
  std::unique_ptr<newdata::SQLTx> tx_;
  int64_t id_;
};

// Gives the key k to its table. Repeated rows of a day are removed: of
// those with a value the first (the lowest key) stays, so a NULL beside a
// value is what goes, and of rows that are all NULL the first. A day with
// two different values leaves the table as it is, its first ten days
// listed for the administrator to settle. The days with more than one row
// are found in one grouped pass into a temporary keep-list, which the
// delete then joins by its primary key.
util::Result<bool> addDayKey(Worker& w, const DayKey& k) {
  const std::string t = newdata::QuoteIdentifier(k.table);
  const std::string keep = "vireo_upgrade_keep";
  std::string key, same, ordered;
  for (const std::string& c : k.columns) {
    same += std::string(same.empty() ? "" : " AND ") + "t." + c + " <=> k." + c;
    ordered += std::string(ordered.empty() ? "" : ", ") + "k." + c;
  }
  if (util::Error e = w.Exec("DROP TEMPORARY TABLE IF EXISTS " + keep).err) return {false, e};
  if (util::Error e = w.Exec("CREATE TEMPORARY TABLE " + keep + " (PRIMARY KEY (" + k.List() + ")) SELECT " +
                             k.List() + ", COALESCE(MIN(CASE WHEN " + k.value + " IS NOT NULL THEN " + k.id +
                             " END), MIN(" + k.id + ")) AS keepID, COUNT(DISTINCT " + k.value + ") AS kinds FROM " +
                             t + " GROUP BY " + k.List() + " HAVING COUNT(*) > 1")
                          .err) {
    return {false, e};
  }
  auto [rows, cerr] = w.Query("SELECT CONCAT_WS(' ', " + ordered + ") FROM " + keep + " k WHERE kinds > 1 ORDER BY " +
                              ordered + " LIMIT 10");
  if (cerr) return {false, cerr};
  if (!rows.empty()) {
    for (const auto& r : rows) {
      std::string day;
      if (util::Error e = r.Scan(&day)) return {false, e};
      util::Printf("%s: two values for %s (%s); keep one, then upgrade again\n", k.table, day, k.List());
    }
    return {false, {}};
  }
  auto [res, derr] = w.Exec("DELETE t FROM " + t + " t JOIN " + keep + " k ON " + same + " WHERE NOT t." + k.id +
                            " <=> k.keepID");
  if (derr) return {false, derr};
  if (util::Error e = w.Exec("DROP TEMPORARY TABLE " + keep).err) return {false, e};
  if (util::Error e = w.Exec("ALTER TABLE " + t + " ADD UNIQUE KEY " + k.key + " (" + k.List() + ")").err) {
    return {false, e};
  }
  util::Printf("%s: added the key %s (%s), removed %d repeated rows\n", k.table, k.key, k.List(), res.RowsAffected);
  return {true, {}};
}

// Brings a store made before the metric tables had their unique keys and
// before the NO PAD collation up to what create makes now. Run again, it
// finds nothing to do.
int runUpgrade(const Setup& s) {
  auto [db, err] = openStore(s.cfg, s.er, false);
  if (err) return fail("upgrade", err);
  newdata::SQLPool& pool = *db->SQLDB->DB;
  const std::string& name = db->SQLDB->Name;
  auto [tables, terr] = pool.Query(
      "SELECT TABLE_NAME, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME",
      {name});
  if (terr) return fail("upgrade", terr);
  if (tables.empty()) {
    return fail("upgrade", util::Errorf("the database %s on %s holds no store; \"storeadmin create\" makes one",
                                        newdata::QuoteIdentifier(name), serverOf(s.er)));
  }
  std::set<std::string> names;
  for (const auto& r : tables) {
    std::string table;
    std::optional<std::string> collation;
    if (util::Error e = r.Scan(&table, &collation)) return fail("upgrade", e);
    names.insert(std::move(table));
  }
  if (const std::string why = notAStore(names); !why.empty()) {
    return fail("upgrade", util::Errorf("the database %s on %s is no store: %s; nothing is changed",
                                        newdata::QuoteIdentifier(name), serverOf(s.er), why));
  }
  // A load and upgrade take turns: a load meanwhile would store what the
  // keys are being made for, and wait for the locks of upgrade's statements.
  auto [lock, lerr] = lockCatalogue(s.er);
  if (lerr) return fail("upgrade", lerr);
  if (util::Error e = takeEverySlot(lock)) return fail("upgrade", e);
  auto [worker, werr] = Worker::Open(pool);
  if (werr) return fail("upgrade", werr);
  auto [keys, kerr] = pool.Query(
      "SELECT DISTINCT TABLE_NAME, INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ?", {name});
  if (kerr) return fail("upgrade", kerr);
  std::set<std::pair<std::string, std::string>> hasKey;
  for (const auto& r : keys) {
    std::string t, k;
    if (r.Scan(&t, &k).ok()) hasKey.emplace(t, k);
  }
  bool settled = true;
  int changed = 0;
  for (const auto& r : tables) {
    std::string table;
    std::optional<std::string> collation;
    if (util::Error e = r.Scan(&table, &collation)) return fail("upgrade", e);
    DayKey k;
    if (table == "ExchangeRate") {
      k = {table, VIREO_RATE_KEY, {"LID", "LID2", "Date"}, "XID", "EXClose"};
    } else if (table.rfind("Metrics_", 0) == 0) {
      k = {table, newdata::ShardKeyName(table), {"MID", "LID", "Date"}, "MEID", "MetricValue"};
    }
    if (!k.key.empty() && !hasKey.count({table, k.key})) {
      auto [added, aerr] = addDayKey(*worker, k);
      if (aerr) return fail("upgrade", util::Errorf("%s: %w", table, aerr));
      settled = settled && added;
      changed += added ? 1 : 0;
    }
    if (collation.value_or("") != VIREO_COLLATION) {
      if (util::Error e = worker->Exec("ALTER TABLE " + newdata::QuoteIdentifier(table) +
                                       " CONVERT TO CHARACTER SET utf8mb4 COLLATE " VIREO_COLLATION)
                              .err) {
        return fail("upgrade", util::Errorf("%s: %w", table, e));
      }
      util::Printf("%s: collation %s, was %s\n", table, VIREO_COLLATION, collation.value_or("none"));
      ++changed;
    }
  }
  worker.reset();
  newdata::CloseToolStore(*db);
  if (!settled) {
    return fail("upgrade", util::Errorf("the store %s on %s keeps tables without their keys (listed above)",
                                        newdata::QuoteIdentifier(name), serverOf(s.er)));
  }
  if (changed == 0) util::Printf("The store %s on %s is up to date.\n", newdata::QuoteIdentifier(name), serverOf(s.er));
  else util::Printf("Upgraded the store %s on %s.\n", newdata::QuoteIdentifier(name), serverOf(s.er));
  return kDone;
}

int runLoad(const Setup& s, const std::string& dir, const LoadOptions& opt) {
  auto [sum, err] = Load(s.cfg, s.er, dir, opt);
  if (err) return fail("load", err);
  PrintLoadSummary(sum);
  return kDone;
}

bool readDate(const std::string& text, const char* flag, util::Time& out) {
  if (text.empty()) return true;
  auto [t, err] = util::ParseDateLayout("2006-01-02", text);
  if (err) {
    usageError(util::Sprintf("-%s %q is not a date of the form YYYY-MM-DD", flag, text));
    return false;
  }
  out = t;
  return true;
}

}  // namespace

util::Result<LoadSummary> Load(const util::AppConfig& cfg, const util::ExternalResources& er, const std::string& dir,
                               const LoadOptions& opt) {
  LoadSummary sum;
  FileLines lines;
  if (util::Error e = checkDailyFile(util::PathJoin(dir, "vireodb.csv"), lines)) return {sum, e};
  if (util::Error e = checkCatalogueFile(util::PathJoin(dir, "misubclasses.csv"))) return {sum, e};
  auto [csvdb, cerr] = newdata::NewDatabase("CSV", cfg, util::ExternalResources());
  if (cerr) return {sum, cerr};
  csvdb->SetCSVFilename(util::PathJoin(dir, "vireodb.csv"));
  if (util::Error e = csvdb->Open()) return {sum, e};
  if (util::Error e = csvdb->Init()) return {sum, util::Errorf("reading %s: %w", dir, e)};
  if (util::Error e = checkDaysOnce(*csvdb->CSVDB, util::PathJoin(dir, "vireodb.csv"), opt)) return {sum, e};

  ServerLocks slot;
  {
    // Loads running at once would each find a catalogue row missing and
    // insert it, and a metric stored twice stops every program's start: the
    // catalogue is read and completed by one load at a time.
    auto [lock, lerr] = lockCatalogue(er);
    if (lerr) return {sum, lerr};
    auto [sqldb, err] = openStore(cfg, er, true);
    if (err) return {sum, err};
    if (util::Error e = loadCatalogue(*sqldb, *csvdb, dir, sum)) return {sum, e};
    newdata::CloseToolStore(*sqldb);
    auto [got, serr] = takeLoadSlot(er);
    if (serr) return {sum, serr};
    slot = std::move(got);
  }
  // Opened again, so that the writer sees the catalogue rows just inserted.
  auto [sqldb, err] = openStore(cfg, er, true);
  if (err) return {sum, err};
  util::Error verr = loadValues(*sqldb, *csvdb, opt, lines, sum);
  newdata::CloseToolStore(*sqldb);
  return {sum, verr};
}

void PrintLoadSummary(const LoadSummary& s) {
  printCount("Locales", s.Locales);
  printCount("Metrics sources", s.Sources);
  printCount("Metrics", s.Metrics);
  printCount("Source names", s.Mappings);
  printCount("Values", s.Values);
  if (s.Inserted() == 0) util::Printf("Nothing inserted: the store holds everything the directory has.\n");
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string cfName;
  util::FlagSet top("storeadmin");
  top.String(&cfName, "c", "", "configuration file to use (instead of config.json5)");
  top.SetUsageHeader(std::string(kUsage).substr(0, std::string(kUsage).size() - 1));
  switch (top.Parse(args)) {
    case util::FlagSet::ParseResult::Help: return kDone;
    case util::FlagSet::ParseResult::Error: return kBadCommandLine;
    case util::FlagSet::ParseResult::Ok: break;
  }
  std::vector<std::string> rest = top.Args();
  if (rest.empty()) {
    usageError("no command given");
    return kBadCommandLine;
  }
  const std::string command = rest.front();
  rest.erase(rest.begin());

  util::FlagSet fs("storeadmin " + command);
  bool yes = false, readOnly = false;
  std::string d1, d2;
  size_t want = 0;
  if (command == "create") {
  } else if (command == "grant") {
    fs.Bool(&readOnly, "read", false, "grant SELECT only, instead of all privileges");
    want = 2;
  } else if (command == "drop") {
    fs.Bool(&yes, "yes", false, "really drop the database");
  } else if (command == "upgrade") {
  } else if (command == "load") {
    fs.String(&d1, "d1", "", "first day to load, YYYY-MM-DD (default: the file's first)");
    fs.String(&d2, "d2", "", "last day to load, YYYY-MM-DD (default: the file's last)");
    want = 1;
  } else {
    usageError(util::Sprintf("unknown command %q", command));
    return kBadCommandLine;
  }
  switch (fs.Parse(rest)) {
    case util::FlagSet::ParseResult::Help: return kDone;
    case util::FlagSet::ParseResult::Error: return kBadCommandLine;
    case util::FlagSet::ParseResult::Ok: break;
  }
  const std::vector<std::string>& operands = fs.Args();
  if (operands.size() != want) {
    usageError(util::Sprintf("%s takes %d argument%s, not %d", command, static_cast<int>(want), want == 1 ? "" : "s",
                             static_cast<int>(operands.size())));
    return kBadCommandLine;
  }
  LoadOptions opt;
  if (!readDate(d1, "d1", opt.First) || !readDate(d2, "d2", opt.Last)) return kBadCommandLine;
  if (!opt.First.IsZero() && !opt.Last.IsZero() && opt.First.After(opt.Last)) {
    usageError(util::Sprintf("-d1 %s is after -d2 %s", d1, d2));
    return kBadCommandLine;
  }

  auto [setup, serr] = readSettings(cfName);
  if (serr) return fail(command.c_str(), serr);
  // Opening the store, which every command but drop does first, makes its
  // database, and grant on a name that is no store's gives away what that
  // database holds: a name is judged before the server hears of it.
  if (util::Error why = newdata::CheckStoreName(newdata::StoreDatabaseName())) {
    return refuseStoreName(command, setup, why);
  }
  // The same for the database that opening the store creates beside it
  // (load takes its turn on the server before it opens the store). drop
  // creates nothing, and drops that database only when it is empty.
  if (command != "drop") {
    if (util::Error e = newdata::CheckDatabaseToOpen(setup.er.DbName, newdata::DatabaseRole::kDbname)) {
      return fail(command.c_str(), e);
    }
  }
  if (command == "create") return runCreate(setup);
  if (command == "grant") return runGrant(setup, operands[0], operands[1], readOnly);
  if (command == "drop") return runDrop(setup, yes);
  if (command == "upgrade") return runUpgrade(setup);
  return runLoad(setup, operands[0], opt);
}

}  // namespace storeadmin
