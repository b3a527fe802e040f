// The run loop over the bundled sample database (data/vireodb.csv): a fixed
// configuration run at 1, 2 and all cores. For each it reports
//   - investor-days per second of the day walk (DailyRun on the worker pool,
//     with the day book prepared before each trading day),
//   - generations per second (walk, scoring, statistics and breeding),
//   - the time per trading day of the pool itself (an empty job over the
//     whole population),
//   - the peak resident memory, and the resident memory after each
//     generation (it should stay flat from generation to generation).
//
//   run_bench [population] [generations] [first year] [last year] [threads|0] [decide|noelite]
//
// Defaults: 2000 investors, 3 generations, 2015 to 2024, and 1, 2 and all
// processors (or only the thread count given). "decide" runs investors that
// vote but never trade (less than 1 unit of start funds); "noelite" keeps no
// elite (the elite carries its investment lists into the next generation, so
// with it memory grows with the elite's lists). Not a test: it
// asserts nothing.
#include <fcntl.h>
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

struct Figures {
  double investorDaysPerSec = 0;
  double gensPerSec = 0;
  double poolDayMicros = 0;
  long peak = 0;
  std::vector<long> rss;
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

  Figures f;
  double walk = 0;
  int64_t walkDays = 0;
  int lastGen = -1;
  Clock::time_point prev;
  sim->AfterTradingDay = [&](const util::Time&) {
    Clock::time_point now = Clock::now();
    int gen = sim->GensCompleted;
    if (gen != lastGen) {
      if (lastGen >= 0 || gen > 0) f.rss.push_back(residentKB());
      lastGen = gen;
    } else {
      walk += seconds(now - prev);
      ++walkDays;
    }
    prev = now;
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
  f.rss.push_back(residentKB());

  f.investorDaysPerSec = static_cast<double>(walkDays) * static_cast<double>(sim->Investors.size()) / walk;
  f.gensPerSec = static_cast<double>(sim->GensCompleted) / total;
  f.poolDayMicros = poolDayMicros(threads, static_cast<int>(pop));
  f.peak = peakKB();
  hash.Close();
  std::remove(hashPath.c_str());
  return f;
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
  gDecideOnly = argc > 6 && std::string(argv[6]) == "decide";
  gNoElite = argc > 6 && std::string(argv[6]) == "noelite";

  util::Fprintf(stderr, "run_bench: %d investors, %d generations, %d-%d, weekdays, data/vireodb.csv%s%s\n", pop,
                gens, y0, y1, gDecideOnly ? ", decisions only" : "", gNoElite ? ", no elite" : ", 5% elite");
  util::Fprintf(stderr, "%7s %18s %10s %14s %12s  %s\n", "threads", "investor-days/s", "gens/s", "pool us/day",
                "peak MB", "resident MB after each generation");
  // Each configuration runs in a process of its own, so that its peak memory
  // is its own.
  for (int threads : counts) {
    pid_t child = fork();
    if (child == 0) {
      Figures f = runOnce(threads, pop, gens, y0, y1);
      std::string rss;
      for (long kb : f.rss) rss += util::Sprintf(" %.1f", static_cast<double>(kb) / 1024);
      util::Fprintf(stderr, "%7d %18.0f %10.3f %14.2f %12.1f %s\n", threads, f.investorDaysPerSec, f.gensPerSec,
                    f.poolDayMicros, static_cast<double>(f.peak) / 1024, rss);
      std::fflush(stderr);
      _exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  }
  return 0;
}
