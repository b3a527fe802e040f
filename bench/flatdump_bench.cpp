// Times the export of the daily file: 50 metrics (no locale) and the pair's
// rate over 4,000 days, from an SQL store filled for the run in a scratch
// database of the test server (VIREO_MYSQL_HOST/PORT/USER/PASSWORD, defaults
// of scripts/mysql-test-server), into a temporary directory.
//
//   build/bench/flatdump_bench [metrics] [days]
#define VIREO_FIXTURES_DIR VIREO_SOURCE_DIR "/tests/fixtures"

#include <chrono>
#include <cstdio>
#include <filesystem>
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

  // The values: every metric and the rate on every day.
  const util::Time first = util::Time::Date(2014, 1, 1, 0, 0, 0, 0, util::Location::UTC());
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
  if (auto e = insertRows(*pool, "ExchangeRate", {"Date", "LID", "LID2", "MSID", "EXClose"}, rates, 1000)) return fail(e);
  for (const auto& [table, r] : shards) {
    if (auto e = insertRows(*pool, table, {"Date", "MID", "LID", "MSID", "MetricValue"}, r, 1000)) return fail(e);
  }
  auto t1 = std::chrono::steady_clock::now();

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

  auto t2 = std::chrono::steady_clock::now();
  util::Error err = csv->CSVDB->CopySQLRecsToCSVUntil(*sql, first.AddDate(0, 0, days - 1));
  auto t3 = std::chrono::steady_clock::now();
  std::filesystem::remove_all(dir);
  if (err) return fail(err);
  const double fill = std::chrono::duration<double>(t1 - t0).count();
  const double secs = std::chrono::duration<double>(t3 - t2).count();
  const double queries = static_cast<double>(days) * (metrics + 1);
  std::printf("filled %d values in %.1f s\n", static_cast<int>(queries), fill);
  std::printf("exported %d days x %d columns in %.2f s: %.0f queries/s, %.1f us per query\n", days, metrics + 1, secs,
              queries / secs, secs * 1e6 / queries);
  return 0;
}
