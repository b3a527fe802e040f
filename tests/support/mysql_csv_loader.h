// Fills the metric tables of a test database (tests/fixtures/sql/
// metrics_schema.sql) from a CSV database directory: vireodb.csv with its side
// files locales.csv, misubclasses.csv, metricssources.csv and msm.csv.
//
// Where each value goes:
//   - a column whose name is two known currency codes and "EXClose" (the close
//     of that pair) is a row of ExchangeRate;
//   - any other column, split into at most two leading currency codes and the
//     metric's own name, is a row of the shard table of that metric's bucket
//     and the day's decade, with the catalogue's MID, the first code's LID (1
//     without one) and the first metric source as its provider.
// Every value is stored at midnight UTC of its day; empty cells store nothing.
// This is the test's own reading of the layout, independent of the store's
// reader, so that both back ends can be compared value for value.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "newdata/mysql.h"
#include "util/csv.h"
#include "util/dates.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/format.h"

namespace testsupport {

struct CSVLoadOptions {
  // Only the days from First to Last (both included; unset: no limit).
  util::Time First;
  util::Time Last;
  int BatchRows = 500;
};

struct CSVLoadCounts {
  int64_t ExchangeRates = 0;
  int64_t ShardValues = 0;
  std::map<std::string, int64_t> PerTable;  // shard table -> rows
};

namespace csvload_detail {

inline util::Result<std::vector<std::vector<std::string>>> readCSV(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {{}, util::Errorf("cannot read %s", path)};
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  util::CsvReader r(text);
  auto [recs, err] = r.ReadAll();
  if (err) return {{}, util::Errorf("%s: %w", path, err)};
  if (recs.empty()) return {{}, util::Errorf("%s: no header", path)};
  return {std::move(recs), {}};
}

inline std::map<std::string, size_t> columns(const std::vector<std::string>& header) {
  std::map<std::string, size_t> m;
  for (size_t i = 0; i < header.size(); ++i) {
    std::string n;
    for (char c : header[i])
      if (c != ' ') n.push_back(c);
    m[n] = i;
  }
  return m;
}

inline std::string cell(const std::vector<std::string>& rec, const std::map<std::string, size_t>& cols,
                        const std::string& name) {
  auto it = cols.find(name);
  return it == cols.end() || it->second >= rec.size() ? std::string() : rec[it->second];
}

// Multi-row inserts of bound values, BatchRows rows a statement.
inline util::Error insertRows(newdata::SQLPool& pool, const std::string& table, const std::vector<std::string>& cols,
                              const std::vector<newdata::SQLArgs>& rows, int batch) {
  std::string head = "INSERT INTO " + table + " (";
  std::string one = "(";
  for (size_t i = 0; i < cols.size(); ++i) {
    head += (i ? "," : "") + cols[i];
    one += i ? ",?" : "?";
  }
  head += ") VALUES ";
  one += ")";
  for (size_t at = 0; at < rows.size(); at += static_cast<size_t>(batch)) {
    size_t end = std::min(rows.size(), at + static_cast<size_t>(batch));
    std::string sql = head;
    newdata::SQLArgs args;
    args.reserve((end - at) * cols.size());
    for (size_t r = at; r < end; ++r) {
      sql += (r == at ? "" : ",") + one;
      args.insert(args.end(), rows[r].begin(), rows[r].end());
    }
    auto [res, err] = pool.Exec(sql, args);
    if (err) return util::Errorf("insert into %s: %w", table, err);
  }
  return {};
}

}  // namespace csvload_detail

// Loads the CSV database in dir into the metric tables that pool's database
// holds (they must be empty).
inline util::Result<CSVLoadCounts> LoadCSVDatabaseIntoSQL(newdata::SQLPool& pool, const std::string& dir,
                                                          const CSVLoadOptions& opt = {}) {
  using namespace csvload_detail;
  using newdata::SQLArgs;
  CSVLoadCounts counts;

  // Locales: the currency codes and their ids.
  auto [locs, e1] = readCSV(dir + "/locales.csv");
  if (e1) return {counts, e1};
  std::map<std::string, int64_t> lidOf;
  {
    auto cols = columns(locs[0]);
    std::vector<SQLArgs> rows;
    for (size_t i = 1; i < locs.size(); ++i) {
      const auto& r = locs[i];
      int64_t lid = std::stoll(cell(r, cols, "LID"));
      std::string cur = cell(r, cols, "Currency");
      if (!cur.empty()) lidOf[cur] = lid;
      rows.push_back({lid, cell(r, cols, "Name"), cell(r, cols, "Name"), cur, cell(r, cols, "Description")});
    }
    if (auto e = insertRows(pool, "Locales", {"LID", "Name", "Country", "Currency", "Description"}, rows, opt.BatchRows))
      return {counts, e};
  }

  // The catalogue, with the file's MIDs.
  auto [subs, e2] = readCSV(dir + "/misubclasses.csv");
  if (e2) return {counts, e2};
  std::map<std::string, int64_t> midOf;
  {
    auto cols = columns(subs[0]);
    std::vector<SQLArgs> rows;
    int64_t next = 1;
    for (size_t i = 1; i < subs.size(); ++i) {
      const auto& r = subs[i];
      std::string m = cell(r, cols, "MID");
      int64_t mid = m.empty() || m == "0" ? next : std::stoll(m);
      next = std::max(next, mid) + 1;
      std::string metric = cell(r, cols, "Metric");
      midOf[metric] = mid;
      auto code = [&](const auto& table, const std::string& name) {
        auto it = table.find(cell(r, cols, name));
        return it == table.end() ? 0 : static_cast<int>(it->second);
      };
      std::string mt = cell(r, cols, "MetricType");
      rows.push_back({mid, cell(r, cols, "Name"), metric, cell(r, cols, "Subclass"),
                      code(newdata::LocaleTypeMap, "LocaleType"), mt.empty() ? 1 : std::stoi(mt),
                      code(newdata::PredictorTypeMap, "Predictor"), std::stoi(cell(r, cols, "MinDelta1")),
                      std::stoi(cell(r, cols, "MaxDelta1")), std::stoi(cell(r, cols, "MinDelta2")),
                      std::stoi(cell(r, cols, "MaxDelta2")), std::stod(cell(r, cols, "FitnessW1")),
                      std::stod(cell(r, cols, "FitnessW2"))});
    }
    if (auto e = insertRows(pool, "MISubclasses",
                            {"MID", "Name", "Metric", "Subclass", "LocaleType", "MetricType", "Predictor", "MinDelta1",
                             "MaxDelta1", "MinDelta2", "MaxDelta2", "FitnessW1", "FitnessW2"},
                            rows, opt.BatchRows))
      return {counts, e};
  }

  // Metric sources, in file order.
  auto [srcs, e3] = readCSV(dir + "/metricssources.csv");
  if (e3) return {counts, e3};
  std::vector<std::pair<int64_t, std::string>> sources;
  {
    auto cols = columns(srcs[0]);
    std::vector<SQLArgs> rows;
    for (size_t i = 1; i < srcs.size(); ++i) {
      const auto& r = srcs[i];
      auto [when, derr] = util::StringToDate(cell(r, cols, "LastUpdate"));
      if (derr) return {counts, derr};
      int64_t msid = std::stoll(cell(r, cols, "MSID"));
      sources.emplace_back(msid, cell(r, cols, "Name"));
      rows.push_back({msid, when, cell(r, cols, "URL"), cell(r, cols, "Name")});
    }
    if (auto e = insertRows(pool, "MetricsSources", {"MSID", "LastUpdate", "URL", "Name"}, rows, opt.BatchRows))
      return {counts, e};
  }
  if (sources.empty()) return {counts, util::Errorf("%s/metricssources.csv holds no source", dir)};

  // Mappings: each provider column of msm.csv is the first source whose name
  // contains the column's header.
  auto [msm, e4] = readCSV(dir + "/msm.csv");
  if (e4) return {counts, e4};
  {
    std::vector<SQLArgs> rows;
    std::vector<int64_t> msidOfCol(msm[0].size(), 0);
    for (size_t c = 1; c < msm[0].size(); ++c) {
      for (const auto& [msid, name] : sources)
        if (name.find(msm[0][c]) != std::string::npos) {
          msidOfCol[c] = msid;
          break;
        }
      if (!msidOfCol[c]) return {counts, util::Errorf("msm.csv: no source for %q", msm[0][c])};
    }
    for (size_t i = 1; i < msm.size(); ++i) {
      auto it = midOf.find(msm[i][0]);
      if (it == midOf.end()) return {counts, util::Errorf("msm.csv: metric %q is not in the catalogue", msm[i][0])};
      for (size_t c = 1; c < msm[i].size(); ++c)
        if (!msm[i][c].empty()) rows.push_back({msidOfCol[c], it->second, msm[i][c]});
    }
    if (auto e = insertRows(pool, "MetricSourcesMapping", {"MSID", "MID", "MetricName"}, rows, opt.BatchRows))
      return {counts, e};
  }

  // The values.
  auto [db, e5] = readCSV(dir + "/vireodb.csv");
  if (e5) return {counts, e5};
  struct Col {
    bool exchange = false;
    int64_t lid = 1, lid2 = 1, mid = 0;
    int bucket = 0;
  };
  std::vector<Col> cols(db[0].size());
  for (size_t c = 1; c < db[0].size(); ++c) {
    std::string rest = db[0][c];
    std::vector<int64_t> lids;
    while (lids.size() < 2 && rest.size() >= 3 && lidOf.count(rest.substr(0, 3))) {
      lids.push_back(lidOf[rest.substr(0, 3)]);
      rest = rest.substr(3);
    }
    Col& col = cols[c];
    if (lids.size() > 0) col.lid = lids[0];
    if (lids.size() > 1) col.lid2 = lids[1];
    col.exchange = rest == "EXClose";
    if (!col.exchange) {
      auto it = midOf.find(rest);
      if (it == midOf.end()) return {counts, util::Errorf("vireodb.csv: metric %q is not in the catalogue", rest)};
      col.mid = it->second;
      col.bucket = newdata::GetMetricBucketCore(rest);
    }
  }
  const int64_t msid = sources.front().first;
  std::vector<SQLArgs> rates;
  std::map<std::string, std::vector<SQLArgs>> shards;
  for (size_t i = 1; i < db.size(); ++i) {
    auto [day, derr] = util::StringToDate(db[i][0]);
    if (derr) return {counts, util::Errorf("vireodb.csv line %d: %w", static_cast<int>(i + 1), derr)};
    if (!opt.First.IsZero() && day.Before(opt.First)) continue;
    if (!opt.Last.IsZero() && day.After(opt.Last)) continue;
    for (size_t c = 1; c < db[i].size(); ++c) {
      if (db[i][c].empty()) continue;
      auto [v, verr] = newdata::ParseCellFloat(db[i][c]);
      if (verr) return {counts, verr};
      const Col& col = cols[c];
      if (col.exchange) {
        rates.push_back({day, col.lid, col.lid2, msid, v});
      } else {
        shards[newdata::ShardTableName(col.bucket, day.Year())].push_back({day, col.mid, col.lid, msid, v});
      }
    }
  }
  if (auto e = insertRows(pool, "ExchangeRate", {"Date", "LID", "LID2", "MSID", "EXClose"}, rates, opt.BatchRows))
    return {counts, e};
  counts.ExchangeRates = static_cast<int64_t>(rates.size());
  for (const auto& [table, rows] : shards) {
    if (auto e = insertRows(pool, table, {"Date", "MID", "LID", "MSID", "MetricValue"}, rows, opt.BatchRows))
      return {counts, e};
    counts.PerTable[table] = static_cast<int64_t>(rows.size());
    counts.ShardValues += static_cast<int64_t>(rows.size());
  }
  return {counts, {}};
}

}  // namespace testsupport
