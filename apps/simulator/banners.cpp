// The console banners of a normal run: the details before the run loop, the
// results and the end-of-run reports after it.
#include <mutex>
#include <string>
#include <thread>

#include "apps/simulator/simapp.h"
#include "newcore/finrep.h"
#include "newdata/database_csv.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/log.h"
#include "util/version.h"

namespace simulator {

namespace {

constexpr const char* kBannerDate = "Jan 2, 2006";

// "√" inside the store's data range (bounds included), else the text that
// says on which side the date lies.
std::string dateIsInDataRange(const util::Time& dt) {
  // Only a CSV or SQL store is checked against its range; with no store, or a store of any other
  // type, every date reads as valid.
  const newdata::Database* db = app.db;
  if (db != nullptr && (db->Datatype == "CSV" || db->Datatype == "SQL")) {
    // Before and After are strict, so the first and last dates of the store count as inside the
    // range.
    if (dt.Before(db->FirstDate())) return "prior to Discount Rate data range";
    if (dt.After(db->LastDate())) return "after to Discount Rate data range";
  }
  return "\u221a";
}

}  // namespace

void displaySimulationDetails(const util::AppConfig& cfg) {
  // The fields that a stop request or the set-up may write, copied at once.
  util::Time dtStart, dtStop;
  int64_t loopCount = 0, generations = 0, populationSize = 0;
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    dtStart = cfg.DtStart;
    dtStop = cfg.DtStop;
    loopCount = cfg.LoopCount;
    generations = cfg.Generations;
    populationSize = cfg.PopulationSize;
  }
  util::Printf("**************  S I M U L A T I O N   D E T A I L S  **************\n");
  util::Printf("Current Time:        %s\n", util::Time::Now().Format("Mon, 02 Jan 2006 15:04:05 MST"));
  util::Printf("Simulation Name:     %s\n", cfg.SimulationName);
  // A run with no dispatcher ID has SID 0 and leaves this line out.
  if (cfg.SID > 0) util::Printf("Simulation ID:       %d\n", cfg.SID);
  util::Printf("Version:             %s\n", util::Version());
  util::Printf("Available cores:     %d\n", static_cast<int>(std::thread::hardware_concurrency()));
  util::Printf("Worker Pool Size:    %d\n", app.sim.WorkerPoolSize());
  util::Printf("Configuration File:  %s\n", app.cfName);
  util::Printf("Start:               %s\tvalid: %s\n", dtStart.Format(kBannerDate), dateIsInDataRange(dtStart));
  util::Printf("Stop:                %s\tvalid: %s\n", dtStop.Format(kBannerDate), dateIsInDataRange(dtStop));
  if (!cfg.GenDurSpec.empty()) util::Printf("Generation Lifetime: %s\n", util::FormatGenDur(cfg.GenDur));
  util::Printf("Loop count:          %d\n", loopCount);
  util::Printf("Generations:         %d\n", generations);
  util::Printf("Minimum Influencers: %d\n", cfg.MinInfluencers);
  util::Printf("Maximum Influencers: %d\n", cfg.MaxInfluencers);
  util::Printf("Initial Fund C1:     %.2f %s\n", cfg.InitFundsC1, cfg.C1);
  util::Printf("Initial Fund C2:     %.2f %s\n", cfg.InitFundsC2, cfg.C2);
  if (cfg.BuyIsPct) {
    // The percentage is kept as a fraction: 0.05 prints as "5.00%".
    util::Printf("Std Buy Percent:     %.2f%%\n", cfg.StdBuyPercent * 100);
  } else {
    util::Printf("Std Buy Amount:      $%.2f\n", cfg.StdBuyAmount);
  }
  if (cfg.SellIsPct) {
    util::Printf("Std Sell Percent:    %.2f%%\n", cfg.StdSellPercent * 100);
  } else {
    util::Printf("Std Sell Amount:     $%.2f\n", cfg.StdSellAmount);
  }
  util::Printf("C1:                  %s\n", cfg.C1);
  util::Printf("C2:                  %s\n", cfg.C2);
  // The order of the dates is checked only after most of the banner has been printed; the run then
  // ends with exit code 2, and the message has no line end.
  if (dtStart.After(dtStop)) {
    util::Printf("*** ERROR *** Start date is after Stop ");
    util::ExitNow(2);
  }
  // The stop day counts as a whole day, so a run whose start and stop are the same date shows a
  // duration of one day.
  util::Printf("Duration:            %s\n", util::DateDiffString(dtStart, dtStop.AddDate(0, 0, 1)));
  util::Printf("Population Size:     %d\n", populationSize);
  util::Printf("*******************************************************************\n\n");
}

void displaySimulationResults(const util::AppConfig& cfg, const newdata::Database& db) {
  newcore::Simulator& sim = app.sim;
  newcore::Factory& factory = sim.GetFactory();
  double mutationRate = 0;
  // With no mutate calls the rate stays 0 rather than dividing by zero; 30 mutations in 1200 calls
  // gives 2.500%.
  if (factory.MutateCalls > 0) {
    mutationRate = 100.0 * static_cast<double>(factory.Mutations) / static_cast<double>(factory.MutateCalls);
  }
  int gensCompleted = 0;
  {
    std::lock_guard<std::mutex> lock(sim.RunStateMu());
    gensCompleted = sim.GensCompleted;
  }
  util::Printf("**************  S I M U L A T I O N   R E S U L T S  **************\n");
  util::Printf("Number of generations: %d\n", gensCompleted);
  util::Printf("Observed Mutation Rate: %6.3f%%\n", mutationRate);
  if (app.AllowDuplicateInvestors) {
    util::Printf("Duplicate Investors: allowed\n");
  } else {
    // Duplicates rejected by the simulator and by the factory are added into one count.
    util::Printf("Duplicated Investors: %d (prevented)\n", sim.HashDuplicates + factory.HashDuplicates);
  }

  // Missing-data counts exist only for a CSV store whose CSVDB is loaded.
  if (db.Datatype == "CSV" && db.CSVDB) {
    const newdata::DatabaseCSV& csv = *db.CSVDB;
    // The counter is read atomically without a lock; only the map of missing metrics is read under
    // dbgmutex.
    int64_t nildata = csv.Nildata.load();
    util::Printf("Nil Data Requests: %d\n", nildata);
    if (nildata > 0) {
      std::lock_guard<std::mutex> lock(csv.dbgmutex);
      util::Printf("Missing Data Types: %d\n", csv.MissingData.size());
      for (const auto& [metric, first] : csv.MissingData) {
        util::Printf("     %s: first date reqested: %s\n", metric, first.Format("2006-Jan-2"));
      }
    }
  }

  util::Printf("Elapsed time: %s\n", sim.GetSimulationRunTime());

  if (app.archiveMode) {
    // An archiving error is printed, but the directory that was returned is still shown.
    auto [dir, err] = sim.ArchiveResults(cfg.ConfigFilename);
    if (err) util::Printf("archiveResults returned error: %s\n", err);
    util::Printf("Archive directory: %s\n", dir);
  } else if (!app.archiveBaseDir.empty()) {
    // The empty setting is excluded by the condition above, so back() always has a character to
    // read; the printed directory always ends in "/".
    std::string dir = app.archiveBaseDir;
    if (dir.back() != '/') dir += '/';
    util::Printf("Archive directory: %s\n", dir);
  }

  // Both reports are attempted even when the first fails. Without a FinRpt, an error is printed in
  // place of the financial report.
  if (util::Error e = sim.SimStats()) util::Printf("Simulator DumpSimStats returned error: %s\n", e);
  util::Error ferr = sim.FinRpt ? sim.FinRpt->GenerateFinRep(sim) : util::Error::New("no financial results were recorded");
  if (ferr) util::Printf("Simulator FinRep returned error: %s\n", ferr);
}

}  // namespace simulator
