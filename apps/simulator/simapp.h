// The simulator program: its one state record, the start-up sequence, the run
// with its console banners, the status listener and the dispatcher client.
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

#include "net/client.h"
#include "newcore/simulator.h"
#include "newdata/database.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/extres.h"
#include "util/jsondecode.h"

namespace net {
class HttpServer;
}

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

// ---- Status listener (listener.cpp) -------------------------------------------

// What a status reply or a status update needs of the shared state, copied
// under the run-state lock at one moment. Without a configuration yet
// (HaveConfig false) its fields stay empty and 0.
struct RunSnapshot {
  bool HaveConfig = false;
  std::string ConfigFile;
  util::Time DtStart, DtStop;
  int64_t PopulationSize = 0, LoopCount = 0, Generations = 0;
  int LoopsCompleted = 0, GensCompleted = 0;
  util::Time TrackingGenStart, TrackingGenStop;
  std::string URL, MachineID;
};
RunSnapshot TakeRunSnapshot();

// The end of the run from the last generation's wall time. After a stop
// request the total can fall below the generations completed: the remaining
// time is then negative and the completion lies in the past.
struct EndTimeEstimate {
  int64_t TotalGenerations = 0;
  util::Duration PerGeneration = 0, Remaining = 0;  // saturating
  util::Time Completion;
};
EndTimeEstimate endTimeEstimator(const RunSnapshot& s, const util::Time& now);
// "59 seconds", "1 minutes, 1 seconds", "1 hours, 0 minutes, 5 seconds",
// "2 days, 3 hours, 0 minutes, 0 seconds"; a negative duration always takes
// the first form.
std::string formatDuration(util::Duration d);
// The /status record, its keys in order.
util::Json SimulatorStatus(const RunSnapshot& s, const util::Time& now);
// "/status" and "/stopsim" for every method.
void RegisterStatusRoutes(net::HttpServer& svr);
// The listener thread's body: serves /status and /stopsim until cancel fires,
// then shuts down, waiting at most 5 seconds for requests in progress.
util::Error startHTTPServer(const Signal& cancel);

// ---- Dispatcher client (dispatcher.cpp) ---------------------------------------

// The reply of /stopsim and of the dispatcher.
struct ShortResponse {
  std::string Status;
  std::string Message;
  int64_t ID = 0;
};
void DecodeFields(util::ObjectDecoder& d, ShortResponse& r);

// The bounds of every request to the dispatcher.
inline const net::Timeouts kDispatcherTimeouts{5 * util::Second, 30 * util::Second};

// Sends one status update to the dispatcher; with a completion time, the final
// one. Without one, nothing is sent before the first generation has completed.
util::Error SendStatusUpdate(const util::Time* completed, const net::Timeouts& timeouts = kDispatcherTimeouts);
// The dispatcher thread's body: a status update every period until the status
// channel is closed.
void dispatcherStatusLoop(const Signal& closed, util::Duration period,
                          const net::Timeouts& timeouts = kDispatcherTimeouts);

// The period of the dispatcher's status updates.
inline constexpr util::Duration kDispatcherPeriod = 300 * util::Second;

}  // namespace simulator
