// simulator: breeds and runs a population of simulated currency investors over
// the configured date range (see simapp.h for the program's structure).
#include <memory>
#include <mutex>
#include <thread>

#include "apps/simulator/profile.h"
#include "apps/simulator/simapp.h"
#include "util/files.h"
#include "util/format.h"
#include "util/log.h"
#include "util/version.h"

using simulator::app;

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  simulator::UseHugePageHeap();
  // -1 is the value initSimulation reads as "no fixed seed"; the -r flag's default repeats it, so
  // a run without -r draws a fresh seed.
  app.randNano = -1;
  app.ProgramStarted = util::Time::Now();
  auto [wd, wderr] = util::GetWorkingDirectory();
  if (wderr) util::LogFatalf("Error getting current working directory: %v", wderr);
  app.WorkingDirectory = wd;

  simulator::readCommandLineArgs(argc, argv);
  if (app.version) {
    util::Printf("VIREO Simulator version %s\n", util::Version());
    util::ExitNow(0);
  }

  simulator::Signal cancelListener;
  std::thread listener;
  if (!app.notalk) {
    // The lambda holds cancelListener by reference; that is sound only because main joins this
    // thread before returning, after firing the signal.
    listener = std::thread([&cancelListener] {
      if (util::Error e = simulator::startHTTPServer(cancelListener)) {
        util::Printf("HTTP server stopped with error: %v\n", e);
      }
    });
  }

  // The dispatcher client runs only with both a dispatcher address and a positive SID. An address
  // given with the default SID of 0 is ignored.
  const bool withDispatcher = !app.DispatcherURL.empty() && app.SID > 0;
  if (withDispatcher) {
    util::Logf("app.DispatcherURL = %s\n", app.DispatcherURL);
    // The channel is made before the thread starts, so the loop never dereferences an empty
    // pointer. The thread is detached and never joined.
    app.DispatcherStatusChannel = std::make_unique<simulator::Signal>();
    // Runs until the channel is closed after the run, or until the process ends.
    std::thread([] { simulator::dispatcherStatusLoop(*app.DispatcherStatusChannel, simulator::kDispatcherPeriod); })
        .detach();
  }

  if (!app.CPUProfile.empty()) {
    // The file is made or emptied first, so a path that cannot be opened ends the program before
    // the profiler starts.
    if (util::Error e = simulator::CreateProfileFile(app.CPUProfile)) {
      util::LogFatalf("could not create CPU profile: %v", e);
    }
    if (util::Error e = simulator::StartCPUProfile(app.CPUProfile)) {
      util::LogFatalf("could not start CPU profile: %v", e);
    }
  }
  if (!app.MemProfile.empty()) simulator::StartHeapRecording();

  const int status = simulator::doSimulation();

  // This does nothing when no CPU profile was started.
  simulator::StopCPUProfile();

  bool stopTimeSet = false;
  util::Time simStop;
  {
    // The listener and dispatcher threads read run state under this lock, so both values are
    // copied together at one moment.
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    stopTimeSet = app.sim.StopTimeSet;
    simStop = app.sim.SimStop;
  }
  // The final status goes out only when the run recorded a stop time.
  if (withDispatcher && stopTimeSet) {
    util::Logf("*** SIMULATION COMPLETED, SENDING COMPLETION STATUS TO DISPATCHER ***\n");
    if (util::Error e = simulator::SendStatusUpdate(&simStop)) {
      util::Logf(">>>> Error sending completion status: %s\n", e);
    }
    util::Logf("*** SUCCESSFULLY SEND COMPLETION STATUS, CLOSING DISPATCHER STATUS CHANNEL ***\n");
    // Firing ends the dispatcher's periodic loop after its final update.
    app.DispatcherStatusChannel->Fire();
  }

  if (!app.MemProfile.empty()) {
    if (util::Error e = simulator::CreateProfileFile(app.MemProfile)) {
      util::LogFatalf("could not create memory profile: %v", e);
    }
    // The heap profile holds what is in use now, after the run. Writing it also stops the
    // recording and removes its scratch directory.
    if (util::Error e = simulator::WriteHeapProfile(app.MemProfile)) {
      util::LogFatalf("could not write memory profile: %v", e);
    }
  }

  // The thread is joinable only when it was started, that is, without -notalk.
  if (listener.joinable()) {
    cancelListener.Fire();
    listener.join();
  }

  if (status == 0) util::Logf("*** SIMULATION COMPLETED ***\n");
  util::ExitNow(status);
}
