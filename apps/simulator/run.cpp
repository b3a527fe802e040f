// One run of the simulator: start-up, the machine identifier, the per-run hash
// file with its clean-up, and the crucible or normal run.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "apps/simulator/simapp.h"
#include "newcore/crucible.h"
#include "sqlt/hashstore.h"
#include "util/files.h"
#include "util/format.h"
#include "util/log.h"
#include "util/machine.h"

namespace simulator {

namespace {

std::atomic<bool> hashFileCleaned{false};

// Closes and deletes the per-run hash file, once.
void cleanupHashFile() {
  if (hashFileCleaned.exchange(true)) return;
  if (util::Error e = app.SQLiteDB.Close()) util::Printf("Error closing database: %s\n", e);
  if (::unlink(app.SQLiteFileName.c_str()) != 0 && errno != ENOENT) {
    util::Printf("Error deleting database file: %s\n", util::PathError("remove", app.SQLiteFileName, errno));
  }
}

// Ties the clean-up to every way out of the run on the main thread: the end of
// its scope, and an abort raised on this thread while it lives.
class HashFileGuard {
 public:
  HashFileGuard() { util::SetAbortCleanup(cleanupHashFile); }
  ~HashFileGuard() {
    util::SetAbortCleanup(nullptr);
    cleanupHashFile();
  }
  HashFileGuard(const HashFileGuard&) = delete;
  HashFileGuard& operator=(const HashFileGuard&) = delete;
};

// Crucible mode replays the configured investors over the crucible spans in
// place of the normal run: no banners and no end-of-run reports.
int runCrucible() {
  std::unique_ptr<newcore::Crucible> cru = newcore::NewCrucible();
  cru->ReportTopInvestorInvestments = app.ReportTopInvestorInvestments;
  cru->DayByDay = app.DayByDay;
  cru->CreateDLog = app.DNALog;
  cru->Init(*app.cfg, *app.db, app.sim);
  cru->Run();
  return 0;
}

int runNormal() {
  newcore::Simulator& sim = app.sim;
  (void)sim.Init(*app.cfg, *app.db, nullptr, app.DayByDay, app.ReportTopInvestorInvestments, false);  // ends the process itself on a failure
  sim.GenInfluencerDistribution = app.GenInfluencerDistribution;
  sim.FitnessScores = app.FitnessScores;
  sim.TraceTiming = app.traceTiming;
  displaySimulationDetails(*app.cfg);
  sim.Run();
  displaySimulationResults(*app.cfg, *app.db);
  return 0;
}

}  // namespace

int doSimulation() {
  initSimulation();

  auto [uuid, uerr] = util::GetMachineUUID();
  if (uerr) util::Abortf("*** PANIC ERROR ***  GetMachineUUID returned error: %s\n", uerr);
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.MachineID = uuid;
  }

  auto [path, perr] = sqlt::GenerateDBFileName();
  if (perr) util::Abortf("*** PANIC ERROR ***  GenerateDBFileName returned error: %s\n", perr);
  app.SQLiteFileName = path;
  if (util::Error e = app.SQLiteDB.Open(app.SQLiteFileName)) util::LogFatal(e);
  app.sim.SqltDB = &app.SQLiteDB;
  // When the table is not made, the first duplicate check fails and the
  // simulator's set-up aborts.
  (void)sqlt::CreateSchema(app.SQLiteDB);

  HashFileGuard guard;
  if (app.cfg->CrucibleMode) return runCrucible();
  return runNormal();
}

}  // namespace simulator
