// The day walk of the run loop over the bundled sample database
// (data/vireodb.csv) at a fixed seed, with a digest of everything the walk
// decides: every investor's balances, fitness, and its investments in list
// order with their sales. Two builds that give the same digest for the same
// arguments made the same run; the rate shows what the walk costs.
//
//   hotpath_bench [population] [generations] [first year] [last year] [threads]
//
// Defaults: 2000 investors, 2 generations, 2015 to 2024, 1 thread. With more
// than one thread the purchases draw their reference numbers in the order the
// threads reach them, so the digest leaves the reference numbers out then.
// Not a test: it asserts nothing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "newcore/simulator.h"
#include "bench/bench_setup.h"
#include "newdata/database.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/format.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  void num(double v) { bytes(&v, sizeof v); }
  void text(const std::string& s) { bytes(s.data(), s.size()); }
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t pop = argc > 1 ? std::atoll(argv[1]) : 2000;
  const int64_t gens = argc > 2 ? std::atoll(argv[2]) : 2;
  const int y0 = argc > 3 ? std::atoi(argv[3]) : 2015;
  const int y1 = argc > 4 ? std::atoi(argv[4]) : 2024;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 1;

  util::AppConfig c;
  bench::SampleRunConfig(c, "hotpath_bench", pop, gens, y0, y1);
  c.WorkerPoolSize = threads;

  util::ExternalResources ext;
  auto db = bench::OpenSampleStore(c, ext);
  const std::string hashPath = util::Sprintf("/tmp/hotpath_bench_%d.db", static_cast<int>(getpid()));
  sqlt::DB hash;
  bench::OpenHashStore(hash, hashPath);

  auto sim = bench::SeededSimulator(c, *db, hash);

  // Digest of each generation's population just before it is bred from: the
  // last trading day of a generation is followed by a new generation count.
  Digest d;
  double walk = 0;
  int64_t walkDays = 0;
  int lastGen = -1;
  Clock::time_point prev;
  sim->AfterTradingDay = [&](const util::Time&) {
    Clock::time_point now = Clock::now();
    const int gen = sim->GensCompleted;
    if (gen != lastGen) {
      lastGen = gen;
    } else {
      walk += std::chrono::duration<double>(now - prev).count();
      ++walkDays;
    }
    prev = now;
  };
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  sim->Run();
  for (const newcore::Investor& inv : sim->Investors) {
    d.num(inv.BalanceC1);
    d.num(inv.BalanceC2);
    d.num(inv.Fitness);
    d.num(inv.PortfolioValueC1);
    d.text(inv.ID);
    for (const newcore::Investment& m : inv.Investments) {
      if (threads == 1) d.text(m.id);
      for (double v : {m.T3C1, m.T3C2Buy, m.T4C2Sold, m.ERT3, m.ERT4, m.T4C1, m.Fee, m.T3BalanceC1, m.T3BalanceC2,
                       m.T4BalanceC1, m.T4BalanceC2}) {
        d.num(v);
      }
      d.text(m.T3().Format("2006-01-02"));
      d.text(m.T4().Format("2006-01-02"));
      d.num(m.Completed ? 1 : 0);
      for (const newcore::SellInfo& s : inv.Investments.Chunks(m)) {
        for (double v : {s.ERT4, s.T4C2Sold, s.T4C2Remaining, s.T4C1, s.ChunkProfit, s.Fee}) d.num(v);
      }
    }
  }
  hash.Close();
  std::remove(hashPath.c_str());
  const double rate = static_cast<double>(walkDays) * static_cast<double>(sim->Investors.size()) / walk;
  util::Fprintf(stderr, "threads %d  investor-days/s %.0f  digest %016x\n", threads, rate, d.h);
  return 0;
}
