// The run header: the block of one-cell lines that describes the run at the
// head of the simulation statistics, financial results and crucible reports.
#include <sched.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "util/config.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/numfmt.h"
#include "util/version.h"

namespace newcore {

namespace {

// The logical processors this process may run on.
int usableProcessors() {
  // Counts the CPUs in this process's affinity mask, which can be fewer than the machine has. If
  // the call fails or the count is 0, it falls back to hardware_concurrency, and to 1 when that
  // reports 0.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 0 ? n : 1;
}

}  // namespace

// Writes the run header to f as quoted one-cell lines, ended by an empty quoted line. bSim adds
// the single-investor or generations block.
void Simulator::ReportHeader(std::FILE* f, bool bSim) {
  // Taken once at entry and printed last, only for runs outside crucible mode.
  const std::string runTime = GetSimulationRunTime();
  const util::AppConfig& c = *Cfg;

  // The fields a running simulation guards, copied as one snapshot.
  int gens;
  int64_t loopCount, popSize;
  util::Time dtStart, dtStop;
  {
    // The lock covers only these copies, so all formatting and output below works from the
    // snapshot and never runs under the lock.
    std::lock_guard<std::mutex> lock(RunStateMu());
    gens = GensCompleted;
    loopCount = c.LoopCount;
    popSize = c.PopulationSize;
    dtStart = c.DtStart;
    dtStop = c.DtStop;
  }

  util::Fprintf(f, "\"Simulation Name:  %s\"\n", c.SimulationName);
  if (c.CrucibleMode) util::Fprintf(f, "\"Crucible Name:  %s\"\n", c.CrucibleName);
  if (c.SID > 0) util::Fprintf(f, "\"Simulation ID:  %d\"\n", c.SID);
  util::Fprintf(f, "\"Program Version:  %s\"\n", util::Version());
  util::Fprintf(f, "\"Run Date: %s\"\n", LongDate(util::Time::Now()));
  util::Fprintf(f, "\"Available processor cores: %d\"\n", usableProcessors());
  util::Fprintf(f, "\"Worker Threads: %d\"\n", WorkerThreads);
  util::Fprintf(f, "\"Configuration File:  %s\"\n", c.ConfigFilename);

  // A CSV store reports its file and the nil-data count. Any other datatype, or no store at all,
  // is reported as SQL, with an empty name when there is no SQL store.
  if (db != nullptr && db->Datatype == "CSV") {
    const newdata::DatabaseCSV* csv = db->CSVDB.get();
    // Loaded once, so both count lines print the same number even while workers keep adding to it.
    const int64_t nildata = csv != nullptr ? csv->Nildata.load() : 0;
    util::Fprintf(f, "\"Database: %s\"\n", csv != nullptr ? csv->DBFname : std::string());
    util::Fprintf(f, "\"Nil data requests: %d\"\n", nildata);
    util::Fprintf(f, "Nil Data Requests: %d\n", nildata);
    if (nildata >= 1 && csv != nullptr) {
      std::map<std::string, util::Time> missing;
      {
        // The map is copied under the store's mutex and printed from the copy, so the lock is not
        // held across output.
        std::lock_guard<std::mutex> lock(csv->dbgmutex);
        missing = csv->MissingData;
      }
      util::Fprintf(f, "Missing Data Types: %d\n", static_cast<int64_t>(missing.size()));
      for (const auto& [metric, first] : missing) {
        util::Fprintf(f, "     %s: first date reqested: %s\n", metric, MissingDataDate(first));
      }
    }
  } else {
    const std::string name = (db != nullptr && db->SQLDB != nullptr) ? db->SQLDB->Name : std::string();
    util::Fprintf(f, "\"Database: %s  (SQL)\"\n", name);
  }

  util::Fprintf(f, "\"Simulation Start Date: %s\"\n", LongDate(dtStart));
  util::Fprintf(f, "\"Simulation Stop Date: %s\"\n", LongDate(dtStop));
  if (bSim) {
    if (c.SingleInvestorMode) {
      util::Fprintf(f, "\"Single Investor Mode\"\n");
      util::Fprintf(f, "\"DNA: %s\"\n", c.SingleInvestorDNA);
    } else {
      util::Fprintf(f, "\"Generations: %d\"\n", gens);
      if (!c.GenDurSpec.empty()) util::Fprintf(f, "\"Generation Lifetime: %s\"\n", util::FormatGenDur(c.GenDur));
      util::Fprintf(f, "\"Simulation Loop Count: %d\"\n", loopCount);
      // One day is added to the stop date so that the duration counts both the start and the stop
      // day.
      util::Fprintf(f, "\"Simulation Time Duration: %s\"\n", util::DateDiffString(dtStart, dtStop.AddDate(0, 0, 1)));
    }
  }
  util::Fprintf(f, "\"C1: %s\"\n", c.C1);
  util::Fprintf(f, "\"C2: %s\"\n", c.C2);
  util::Fprintf(f, "\"Population: %d\"\n", popSize);
  util::Fprintf(f, "\"Influencers: min %d,  max %d\"\n", c.MinInfluencers, c.MaxInfluencers);
  util::Fprintf(f, "\"Initial Funds C1: %s %s\"\n", util::FormatThousands(c.InitFundsC1, 2), c.C1);
  util::Fprintf(f, "\"Initial Funds C2: %s %s\"\n", util::FormatThousands(c.InitFundsC2, 2), c.C2);
  if (c.SellIsPct) {
    // Percent settings are held as fractions and scaled by 100, so 0.05 prints as 5.00%.
    util::Fprintf(f, "\"Standard Sell Percent: %.2f%%\"\n", c.StdSellPercent * 100);
  } else {
    util::Fprintf(f, "\"Standard Sell Amount: %s %s\"\n", util::FormatThousands(c.StdSellAmount, 2), c.C1);
  }
  if (c.BuyIsPct) {
    util::Fprintf(f, "\"Standard Buy Percent: %.2f %%\"\n", c.StdBuyPercent * 100);
  } else {
    util::Fprintf(f, "\"Standard Buy Amount: %s %s\"\n", util::FormatThousands(c.StdBuyAmount, 2), c.C1);
  }
  util::Fprintf(f, "\"Stop Loss: %.2f%%\"\n", c.StopLoss * 100);
  util::Fprintf(f, "\"Preserve Elite: %v  (%5.2f%%)\"\n", c.PreserveElite, c.PreserveElitePct);
  // TxnFeeFactor is a fraction, and times 10000 gives basis points, so 0.0025 prints as 25.0 bps.
  util::Fprintf(f, "\"Transaction Fee: %.2f (flat rate)  %5.1f bps\"\n", c.TxnFee, c.TxnFeeFactor * 10000);
  util::Fprintf(f, "\"Investor Bonus Plan: %v\"\n", c.InvestorBonusPlan);
  util::Fprintf(f, "\"Gen 0 Elites: %v\"\n", c.Gen0Elites);
  util::Fprintf(f, "\"HoldWindowStatsLookback: %d\"\n", c.HoldWindowStatsLookBack);
  util::Fprintf(f, "\"StdDevVariationFactor: %.6f\"\n", c.StdDevVariationFactor);
  util::Fprintf(f, "\"Fitness Scoring Weights:  Profitability: %.2f  Correctness: %.2f  Consistency: %.2f\"\n",
                c.Profitability.Weight, c.Correctness.Weight, c.Consistency.Weight);
  // Mutations per mutate call as a percent, or 0 when no calls were made. For example, 30
  // mutations over 1200 calls prints 2.500%.
  const double mutationRate =
      factory.MutateCalls > 0
          ? 100 * static_cast<double>(factory.Mutations) / static_cast<double>(factory.MutateCalls)
          : 0;
  util::Fprintf(f, "\"Observed Mutation Rate: %6.3f%%\"\n", mutationRate);
  if (!c.CrucibleMode) util::Fprintf(f, "\"Elapsed Run Time: %s\"\n", runTime);
  util::Fprintf(f, "\"\"\n");
}

}  // namespace newcore
