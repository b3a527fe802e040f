// The day walk of the run loop over the bundled sample database
// (data/vireodb.csv) at a fixed seed, with a digest of everything the walk
// decides: every investor's balances, fitness, and its investments in list
// order with their reference numbers and sales. Two builds that give the
// same digest for the same arguments made the same run; the rate shows what
// the walk costs.
//
//   hotpath_bench [population] [generations] [first year] [last year] [threads] [perday]
//
// Defaults: 2000 investors, 2 generations, 2015 to 2024, 1 thread, the walk
// the program makes (the days before the end day in chunks, investor by
// investor); "perday" walks every day over the whole population. The digest
// is the same at any thread count and for either walk. Not a test: it
// asserts nothing.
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
  const bool perDay = argc > 6 && std::string(argv[6]) == "perday";

  util::AppConfig c;
  bench::SampleRunConfig(c, "hotpath_bench", pop, gens, y0, y1);
  c.WorkerPoolSize = threads;

  util::ExternalResources ext;
  auto db = bench::OpenSampleStore(c, ext);
  const std::string hashPath = util::Sprintf("/tmp/hotpath_bench_%d.db", static_cast<int>(getpid()));
  sqlt::DB hash;
  bench::OpenHashStore(hash, hashPath);

  auto sim = bench::SeededSimulator(c, *db, hash);
  sim->WalkInChunks = !perDay;

  // The walk's time: from each generation's first day to its last purchase
  // numbered. Its investor-days: the trading days from the start to the stop
  // day (the run ends on its stop day), times the population.
  int64_t days = 0;
  for (util::Time t = sim->Cfg->DtStart; !t.After(sim->Cfg->DtStop); t = t.AddDate(0, 0, 1)) {
    if ((sim->Cfg->TradingDaysMask >> static_cast<int>(t.Weekday())) & 1) ++days;
  }
  Digest d;
  double walk = 0;
  int64_t investorDays = 0;
  Clock::time_point walkStart;
  using Step = newcore::Simulator::GenerationStep;
  sim->AtGenerationStep = [&](Step step) {
    if (step == Step::WalkBegins) {
      investorDays += days * static_cast<int64_t>(sim->Investors.size());
      walkStart = Clock::now();
    } else if (step == Step::WalkEnds) {
      walk += std::chrono::duration<double>(Clock::now() - walkStart).count();
    }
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
      d.text(m.id);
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
  (void)hash.Close();  // the file is thrown away next
  std::remove(hashPath.c_str());
  const double rate = walk > 0 ? static_cast<double>(investorDays) / walk : 0;
  util::Fprintf(stderr, "threads %d  %s  investor-days/s %.0f  digest %016x\n", threads,
                perDay ? "day by day" : "in chunks", rate, d.h);
  return 0;
}
