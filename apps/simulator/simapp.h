// The simulator program: its one state record, the start-up sequence, the run
// with its console banners, and the seams of the status listener and the
// dispatcher client.
//
// The entry (main.cpp) reads the command line, starts the listener thread, the
// dispatcher thread and the CPU profile as asked, calls doSimulation once and
// shuts everything down in a fixed order. doSimulation (run.cpp) calls
// initSimulation (startup.cpp) first, then makes the per-run hash file and runs
// the simulation; the hash file is closed and deleted on every way out of it
// that returns or aborts on the main thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "newcore/simulator.h"
#include "newdata/database.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/extres.h"

namespace simulator {

// A one-shot signal: fired once (for a channel: closed), then seen by every
// waiter. The listener's cancellation and the dispatcher's status channel.
class Signal {
 public:
  void Fire();
  bool Fired() const;
  // Waits until the signal fires.
  void Wait() const;
  // Waits at most d; true when the signal has fired.
  bool WaitFor(util::Duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// The program's state. Exactly one exists, app; it starts zeroed.
struct SimApp {
  bool ReportTopInvestorInvestments = false;  // -inv
  bool DayByDay = false;                      // -d
  newcore::Simulator sim;                     // the engine's run state
  int64_t randNano = 0;                       // -r; after start-up the seed used
  bool InfPredDebug = false;                  // -D
  bool trace = false;                         // -trace
  bool traceTiming = false;                   // -tracetime
  bool version = false;                       // -v
  std::string cfName;                         // -c; after loading the file read
  util::AppConfig* cfg = nullptr;             // guarded by sim.RunStateMu()
  util::ExternalResources* extres = nullptr;
  newdata::Database* db = nullptr;
  std::string archiveBaseDir;                 // -adir
  bool archiveMode = false;                   // -ar
  bool CrucibleMode = false;                  // -C
  bool DNALog = false;                        // -dnalog
  bool GenInfluencerDistribution = false;     // -idist
  bool FitnessScores = false;                 // -fit
  std::string dbfilename;                     // -db
  std::string CPUProfile;                     // -cpuprofile
  std::string MemProfile;                     // -memprofile
  int basePort = 0, maxPort = 0;              // the listener's port range
  int Parleyport = 0;                         // guarded by sim.RunStateMu()
  bool notalk = false;                        // -notalk
  std::string SQLiteFileName;                 // the per-run hash file
  sqlt::DB SQLiteDB;                          // the per-run hash file, open
  bool AllowDuplicateInvestors = false;       // -dup
  util::Time ProgramStarted;
  int64_t SID = 0;                            // -SID
  std::string URL;                            // guarded by sim.RunStateMu()
  std::unique_ptr<Signal> DispatcherStatusChannel;  // fired (closed) to stop the dispatcher
  std::string DispatcherURL;                  // -DISPATCHER
  std::string MachineID;                      // guarded by sim.RunStateMu()
  std::string WorkingDirectory;

  // What cfg, extres and db point at, kept until the process ends.
  std::unique_ptr<util::AppConfig> cfgOwned;
  std::unique_ptr<util::ExternalResources> extresOwned;
  std::unique_ptr<newdata::Database> dbOwned;
};

extern SimApp app;

// ---- Start-up (startup.cpp) --------------------------------------------------

// Defines the 21 flags on the fields of app and parses the command line; a
// rejected command line ends the program with status 2, -h with status 0.
void readCommandLineArgs(int argc, const char* const* argv);
// The start-up sequence: seed, external resources, configuration, flag
// overrides, configuration checks and the data store. Every failure ends the
// program.
void initSimulation();

// ---- The run (run.cpp, banners.cpp) -------------------------------------------

// One run: start-up, machine identifier, hash file, then crucible or normal run.
// Returns the program's exit status for the entry sequence to end with.
int doSimulation();
// The details banner; a start date after the stop date ends the program with
// status 2.
void displaySimulationDetails(const util::AppConfig& cfg);
// The results banner and the end-of-run reports.
void displaySimulationResults(const util::AppConfig& cfg, const newdata::Database& db);
// "√" inside the store's data range (bounds included), else the text that says
// on which side the date lies.
std::string dateIsInDataRange(const util::Time& dt);

// ---- Status listener and dispatcher client (listener.cpp, dispatcher.cpp) -----

// The listener thread's body: serves /status and /stopsim until cancel fires.
util::Error startHTTPServer(const Signal& cancel);
// The dispatcher thread's body: a status update every period until the status
// channel is closed.
void dispatcherStatusLoop(const Signal& closed, util::Duration period);
// Sends one status update to the dispatcher; with a completion time, the final
// one.
util::Error SendStatusUpdate(const util::Time* completed);

// The period of the dispatcher's status updates.
inline constexpr util::Duration kDispatcherPeriod = 300 * util::Second;

}  // namespace simulator
