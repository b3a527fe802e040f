// The run loop over the bundled sample database (data/vireodb.csv): a fixed
// configuration run at 1, 2 and all cores. For each it reports
//   - investor-days per second of the day walk (the walk the program makes:
//     the days before the end day in chunks, investor by investor, the rest
//     day by day; with "perday" every day over the whole population),
//   - generations per second (walk, scoring, statistics and breeding),
//   - the time per trading day of the pool itself (an empty job over the
//     whole population),
//   - the peak resident memory, and after each generation (its next
//     population bred) the resident memory, the heap in use and the memory
//     held for the investment lists (util/pooled_memory.h); all should stay
//     flat from generation to generation. Resident memory above the heap in
//     use and the pooled memory is what the heap keeps free.
//
//   run_bench [population] [generations] [first year] [last year] [threads|0] [decide|noelite|perday ...]
//
// Defaults: 2000 investors, 3 generations, 2015 to 2024, and 1, 2 and all
// processors (or only the thread count given). "decide" runs investors that
// vote but never trade (less than 1 unit of start funds); "noelite" keeps no
// elite (the elite carries its investment lists into the next generation, so
// with it memory grows with the elite's lists); "perday" walks every day
// over the whole population. Not a test: it asserts nothing.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "newcore/simulator.h"
#include "newcore/worker_pool.h"
#include "bench/bench_setup.h"
#include "newdata/database.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/format.h"
#include "util/pooled_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long residentKB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The bytes the heap has handed out and not been given back.
long heapInUseKB() {
  struct mallinfo2 mi = mallinfo2();
  return static_cast<long>((mi.uordblks + mi.hblkhd) / 1024);
}

struct Figures {
  double investorDaysPerSec = 0;
  double gensPerSec = 0;
  double poolDayMicros = 0;
  long peak = 0;
  std::vector<long> rss;
  std::vector<long> heap;
  std::vector<long> pooled;
};

// The pool alone: an empty job over n indexes, many days.
double poolDayMicros(int threads, int n) {
  newcore::WorkerPool pool(threads);
  std::vector<int> sink(static_cast<size_t>(n));
  auto fn = [&sink](int i) { sink[static_cast<size_t>(i)] += 1; };
  for (int i = 0; i < 200; ++i) pool.ForEach(n, threads, fn);
  const int days = 3000;
  auto t0 = Clock::now();
  for (int i = 0; i < days; ++i) pool.ForEach(n, threads, fn);
  return seconds(Clock::now() - t0) / days * 1e6;
}

// Decision-only runs start with less than 1 unit of C1: investors vote every
// day but never trade, which isolates the daily decision from the trading.
bool gDecideOnly = false;
// Without elites no investor carries its investment list into the next
// generation, which shows whether memory stays flat apart from them.
bool gNoElite = false;
// Every day walked over the whole population, none in chunks.
bool gPerDay = false;

// The trading days of one generation's walk: the mask's days from the start
// to the stop day (the run stops on its stop day, without a wind-down).
int64_t tradingDays(const util::AppConfig& c) {
  int64_t n = 0;
  for (util::Time t = c.DtStart; !t.After(c.DtStop); t = t.AddDate(0, 0, 1)) {
    if ((c.TradingDaysMask >> static_cast<int>(t.Weekday())) & 1) ++n;
  }
  return n;
}

Figures runOnce(int threads, int64_t pop, int64_t gens, int y0, int y1) {
  util::AppConfig cfg;
  bench::SampleRunConfig(cfg, "run_bench", pop, gens, y0, y1);
  if (gDecideOnly) cfg.InitFundsC1 = 0.5;
  if (gNoElite) cfg.PreserveElite = false;
  cfg.WorkerPoolSize = threads;
  util::ExternalResources ext;
  auto db = bench::OpenSampleStore(cfg, ext);
  std::string hashPath = util::Sprintf("/tmp/run_bench_%d_%d.db", static_cast<int>(getpid()), threads);
  sqlt::DB hash;
  bench::OpenHashStore(hash, hashPath);

  auto sim = bench::SeededSimulator(cfg, *db, hash);
  sim->WalkInChunks = !gPerDay;
  const int64_t days = tradingDays(*sim->Cfg);

  Figures f;
  double walk = 0;
  int64_t investorDays = 0;
  Clock::time_point walkStart;
  using Step = newcore::Simulator::GenerationStep;
  sim->AtGenerationStep = [&](Step step) {
    switch (step) {
      case Step::WalkBegins:
        investorDays += days * static_cast<int64_t>(sim->Investors.size());
        walkStart = Clock::now();
        break;
      case Step::WalkEnds:
        walk += seconds(Clock::now() - walkStart);
        break;
      case Step::Done:
        f.rss.push_back(residentKB());
        f.heap.push_back(heapInUseKB());
        f.pooled.push_back(static_cast<long>(util::PooledHeld() / 1024));
        break;
    }
  };

  // The generation lines go to standard output; keep the figures readable.
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  auto t0 = Clock::now();
  sim->Run();
  double total = seconds(Clock::now() - t0);
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, 1);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);

  f.investorDaysPerSec = walk > 0 ? static_cast<double>(investorDays) / walk : 0;
  f.gensPerSec = static_cast<double>(sim->GensCompleted) / total;
  f.poolDayMicros = poolDayMicros(threads, static_cast<int>(pop));
  f.peak = peakKB();
  (void)hash.Close();  // the file is thrown away next
  std::remove(hashPath.c_str());
  return f;
}

std::string megabytes(const std::vector<long>& kb) {
  std::string out;
  for (long k : kb) out += util::Sprintf(" %.1f", static_cast<double>(k) / 1024);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t pop = argc > 1 ? std::atoll(argv[1]) : 2000;
  int64_t gens = argc > 2 ? std::atoll(argv[2]) : 3;
  int y0 = argc > 3 ? std::atoi(argv[3]) : 2015;
  int y1 = argc > 4 ? std::atoi(argv[4]) : 2024;
  int all = static_cast<int>(std::thread::hardware_concurrency());
  if (all < 1) all = 1;
  std::vector<int> counts = {1};
  if (all >= 2) counts.push_back(2);
  if (all > 2) counts.push_back(all);
  if (argc > 5 && std::atoi(argv[5]) > 0) counts = {std::atoi(argv[5])};
  for (int i = 6; i < argc; ++i) {
    const std::string opt = argv[i];
    gDecideOnly = gDecideOnly || opt == "decide";
    gNoElite = gNoElite || opt == "noelite";
    gPerDay = gPerDay || opt == "perday";
  }

  util::Fprintf(stderr, "run_bench: %d investors, %d generations, %d-%d, weekdays, data/vireodb.csv%s%s, %s\n", pop,
                gens, y0, y1, gDecideOnly ? ", decisions only" : "", gNoElite ? ", no elite" : ", 5% elite",
                gPerDay ? "day by day" : "in chunks");
  util::Fprintf(stderr, "%7s %18s %10s %14s %12s  %s\n", "threads", "investor-days/s", "gens/s", "pool us/day",
                "peak MB", "MB after each generation: resident / heap in use / pooled");
  auto run = [&](int threads) {
    Figures f = runOnce(threads, pop, gens, y0, y1);
    util::Fprintf(stderr, "%7d %18.0f %10.3f %14.2f %12.1f %s /%s /%s\n", threads, f.investorDaysPerSec,
                  f.gensPerSec, f.poolDayMicros, static_cast<double>(f.peak) / 1024, megabytes(f.rss), megabytes(f.heap),
                  megabytes(f.pooled));
    std::fflush(stderr);
  };
  // One configuration runs in this process (a heap profiler then sees it);
  // several each in a process of their own, so that its peak memory is its
  // own.
  if (counts.size() == 1) {
    run(counts[0]);
    return 0;
  }
  for (int threads : counts) {
    pid_t child = fork();
    if (child == 0) {
      run(threads);
      _exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  }
  return 0;
}
