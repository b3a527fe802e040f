// Times the export of the daily file: 50 metrics (no locale) and the pair's
// rate over 4,000 days, from an SQL store filled for the run in a scratch
// database of the test server (VIREO_MYSQL_HOST/PORT/USER/PASSWORD, defaults
// of scripts/mysql-test-server), into a temporary directory. Prints the time,
// the statements the server ran for the export (its Com_stmt_execute, so the
// bench wants a server that nothing else uses meanwhile) and the process's
// peak memory during the export.
//
//   build/bench/flatdump_bench [metrics] [days]

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "newdata/catalogue.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "tests/support/mysql_csv_loader.h"
#include "tests/support/mysql_test_env.h"
#include "tests/support/store_fixture.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/format.h"

namespace {

using newdata::SQLArgs;

int fail(const util::Error& e) {
  std::fprintf(stderr, "flatdump_bench: %s\n", e.Message().c_str());
  return 1;
}

// The statements the server has executed since it started, every client's.
util::Result<int64_t> statementsExecuted(newdata::SQLPool& pool) {
  auto [rows, err] = pool.Query("SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'");
  if (err) return {0, err};
  if (rows.size() != 1) return {0, util::Error::New("the server has no Com_stmt_execute")};
  std::string name;
  int64_t n = 0;
  if (util::Error e = rows[0].Scan(&name, &n)) return {0, e};
  return {n, {}};
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0 && line[std::strlen(key)] == ':') return std::stol(line.substr(std::strlen(key) + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int metrics = argc > 1 ? std::atoi(argv[1]) : 50;
  const int days = argc > 2 ? std::atoi(argv[2]) : 4000;
  testsupport::ScratchDatabase scratch("bench");
  if (scratch.Err()) return fail(scratch.Err());
  if (util::Error e = scratch.LoadMetricsSchema()) return fail(e);
  auto pool = scratch.Pool();
  using testsupport::csvload_detail::insertRows;

  // The catalogue, two locales, one source.
  std::vector<SQLArgs> rows = {{1, "None", "None", "", ""}, {2, "United States", "United States", "USD", ""},
                               {3, "Japan", "Japan", "JPY", ""}};
  if (auto e = insertRows(*pool, "Locales", {"LID", "Name", "Country", "Currency", "Description"}, rows, 500)) return fail(e);
  if (auto e = pool->Exec("INSERT INTO MetricsSources (MSID, LastUpdate, URL, Name) VALUES (1, NOW(), 'u', 'n')").err)
    return fail(e);
  rows.clear();
  for (int m = 1; m <= metrics; ++m) {
    rows.push_back({m, util::Sprintf("M%03d", m), util::Sprintf("M%03d", m), "LSMInfluencer", 0, 1, 0, -9, -2, -1, 0,
                    0.5, 0.5});
  }
  if (auto e = insertRows(*pool, "MISubclasses",
                          {"MID", "Name", "Metric", "Subclass", "LocaleType", "MetricType", "Predictor", "MinDelta1",
                           "MaxDelta1", "MinDelta2", "MaxDelta2", "FitnessW1", "FitnessW2"},
                          rows, 500))
    return fail(e);

  // The values: every metric and the rate on every day, freed before the
  // export so that its peak is its own.
  const util::Time first = util::Time::Date(2014, 1, 1, 0, 0, 0, 0, util::Location::UTC());
  double fill = 0;
  {
    std::vector<SQLArgs> rates;
    std::map<std::string, std::vector<SQLArgs>> shards;
    for (int d = 0; d < days; ++d) {
      util::Time day = first.AddDate(0, 0, d);
      rates.push_back({day, 2, 3, 1, 100.0 + d * 0.001});
      for (int m = 1; m <= metrics; ++m) {
        int bucket = newdata::GetMetricBucketCore(util::Sprintf("M%03d", m));
        shards[newdata::ShardTableName(bucket, day.Year())].push_back({day, m, 1, 1, m + d * 0.25});
      }
    }
    auto t0 = std::chrono::steady_clock::now();
    if (auto e = insertRows(*pool, "ExchangeRate", {"Date", "LID", "LID2", "MSID", "EXClose"}, rates, 1000))
      return fail(e);
    for (const auto& [table, r] : shards) {
      if (auto e = insertRows(*pool, table, {"Date", "MID", "LID", "MSID", "MetricValue"}, r, 1000)) return fail(e);
    }
    fill = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  rows.clear();
  rows.shrink_to_fit();
  ::malloc_trim(0);  // the freed heap back to the system, out of the peak

  util::AppConfig cfg;
  cfg.C1 = "USD";
  cfg.C2 = "JPY";
  util::ExternalResources er = testsupport::TestResources(scratch.Name());
  auto [sql, serr] = newdata::NewDatabase("SQL", cfg, er);
  if (serr) return fail(serr);
  sql->SQLDB->Name = scratch.Name();
  if (auto e = sql->Open()) return fail(e);
  if (auto e = sql->Init()) return fail(e);
  auto [csv, cerr] = newdata::NewDatabase("CSV", cfg, er);
  if (cerr) return fail(cerr);
  std::string dir = (std::filesystem::temp_directory_path() / "flatdump-bench-XXXXXX").string();
  csv->CSVDB->DBPath = ::mkdtemp(dir.data());
  if (auto e = csv->Open()) return fail(e);

  // The peak from here on: writing 5 to clear_refs resets VmHWM to VmRSS.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long rssBefore = statusKB("VmRSS");
  auto [before, berr] = statementsExecuted(*pool);
  if (berr) return fail(berr);
  auto t2 = std::chrono::steady_clock::now();
  util::Error err = csv->CSVDB->CopySQLRecsToCSVUntil(*sql, first.AddDate(0, 0, days - 1));
  auto t3 = std::chrono::steady_clock::now();
  const long peak = statusKB("VmHWM");
  auto [after, aerr] = statementsExecuted(*pool);
  if (aerr) return fail(aerr);
  const auto bytes = std::filesystem::file_size(std::filesystem::path(dir) / "vireodb.csv");
  std::filesystem::remove_all(dir);
  if (err) return fail(err);
  const double secs = std::chrono::duration<double>(t3 - t2).count();
  // The second status query counts itself.
  const int64_t statements = after - before - 1;
  std::printf("filled %d values in %.1f s\n", days * (metrics + 1), fill);
  std::printf("exported %d days x %d columns (%.1f MB) in %.2f s: %lld statements, peak memory %.1f MB (%.1f MB above "
              "the start)\n",
              days, metrics + 1, bytes / 1e6, secs, static_cast<long long>(statements), peak / 1024.0,
              (peak - rssBefore) / 1024.0);
  return 0;
}
