// Loading the bundled sample CSV database, and the day lookups of the engine's
// hot path over it.
//
//   build/bench/csv_load_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "util/config.h"
#include "util/extres.h"

namespace {

const std::string kSample = std::string(VIREO_SOURCE_DIR) + "/data/vireodb.csv";

struct Loaded {
  util::AppConfig cfg;
  util::ExternalResources extres;
  std::unique_ptr<newdata::Database> db;

  explicit Loaded(int64_t window = 365) {
    cfg.C1 = "USD";
    cfg.C2 = "JPY";
    cfg.HoldWindowStatsLookBack = window;
    db = std::move(newdata::NewDatabase("CSV", cfg, extres).value);
    db->SetCSVFilename(kSample);
    if (auto err = db->Open()) std::abort();
    if (auto err = db->Init()) std::abort();
  }
};

// NewDatabase, Open and Init of the 26-year sample (9,497 days, 49 columns):
// the catalogue, the file, the rolling statistics and the side files.
void BM_CSVInit(benchmark::State& state) {
  for (auto _ : state) {
    Loaded l(state.range(0));
    benchmark::DoNotOptimize(l.db->CSVDB->NumDays());
  }
}
BENCHMARK(BM_CSVInit)->Arg(365)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

Loaded& store() {
  static Loaded l;
  return l;
}

// Select of the exchange rate on a stored day (a hit: no lock).
void BM_SelectHit(benchmark::State& state) {
  auto& db = *store().db;
  newdata::FieldSelector f;
  f.Metric = "EXClose";
  f.Locale = "USD";
  f.Locale2 = "JPY";
  std::vector<newdata::FieldSelector> fields = {f};
  util::Time day = util::Time::Date(2012, 6, 15);
  for (auto _ : state) {
    auto r = db.Select(day, fields);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SelectHit)->ThreadRange(1, 8);

// The index API: day by civil day number, cell by column id.
void BM_IndexCell(benchmark::State& state) {
  const auto& csv = *store().db->CSVDB;
  int col = csv.ColumnIndex("USDJPYEXClose");
  int64_t first = csv.DtStart.CivilDay();
  int64_t k = 0;
  for (auto _ : state) {
    int d = csv.DayIndexOfCivil(first + (k++ % csv.NumDays()));
    benchmark::DoNotOptimize(csv.Cell(d, col));
  }
}
BENCHMARK(BM_IndexCell)->ThreadRange(1, 8);

// The day search of Select for a date-time.
void BM_DayIndex(benchmark::State& state) {
  const auto& csv = *store().db->CSVDB;
  util::Time t = util::Time::Date(2012, 6, 15, 14, 30);
  for (auto _ : state) benchmark::DoNotOptimize(csv.DayIndex(t));
}
BENCHMARK(BM_DayIndex);

}  // namespace

BENCHMARK_MAIN();
