// The console's commands, the port scan and the requests to simulators.
#include "apps/parley/console.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "net/jsonbody.h"
#include "util/config.h"
#include "util/format.h"
#include "util/numbers.h"
#include "util/text.h"

namespace parley {

const std::vector<Command> kCommands = {
    {"help", "List the available commands."},
    {"next", "Select the next simulator in the list."},
    {"port <portnumber>", "Switch to port <portnumber>."},
    {"ports", "List the available ports."},
    {"prev", "Select the previous simulator in the list."},
    {"rescan", "Rescan the list of available ports."},
    {"status", "Get the current status of the simulator."},
    {"stopsim", "Tell the simulator to stop after completing the current generation."},
};

void DecodeFields(util::ObjectDecoder& d, SimulatorStatus& s) {
  d.Field("ProgramStarted", &s.ProgramStarted)
      .Field("RunDuration", &s.RunDuration)
      .Field("ConfigFile", &s.ConfigFile)
      .Field("SimulationDateRange", &s.SimulationDateRange)
      .Field("PopulationSize", &s.PopulationSize)
      .Field("LoopCount", &s.LoopCount)
      .Field("GenerationsRequested", &s.GenerationsRequested)
      .Field("CompletedLoops", &s.CompletedLoops)
      .Field("CompletedGenerations", &s.CompletedGenerations)
      .Field("ElapsedTimeLastGen", &s.ElapsedTimeLastGen)
      .Field("EstimatedTimeRemaining", &s.EstimatedTimeRemaining)
      .Field("EstimatedCompletion", &s.EstimatedCompletion)
      .Field("SID", &s.SID)
      .Field("WorkingDirectory", &s.WorkingDirectory);
}

void DecodeFields(util::ObjectDecoder& d, StopResponse& s) {
  d.Field("Status", &s.Status).Field("Message", &s.Message);
}

namespace {

// True when something listens on localhost at port (every address of
// localhost is tried).
bool checkPort(int port) { return !net::Dial("localhost", port, kProbeTimeout); }

// The open ports of first to last, ascending.
std::vector<int> scanPorts(int first, int last) {
  std::vector<int> open;
  for (int port = first; port <= last; ++port) {
    if (checkPort(port)) open.push_back(port);
  }
  return open;
}

// A command's request: GETs base, "/" and the command text (percent-encoded).
// Nothing here but the network.
util::Result<net::Reply> getCommand(const std::string& base, const std::string& command) {
  auto [url, uerr] = net::ParseURL(base + "/" + net::EscapePathSegment(command));
  if (uerr) return {{}, uerr};
  return net::Do("GET", url, "", "", kSimulatorTimeouts);
}

// The text that a command's reply gives to print: the status report, the stop
// reply's two lines, or the body as it came.
util::Result<std::string> readReply(const std::string& command, const util::Result<net::Reply>& got) {
  const auto& [reply, err] = got;
  if (err) return {"", err};
  if (reply.status != 200) return {"", util::Errorf("server returned error status: %s", reply.StatusText())};
  if (command == "status") {
    SimulatorStatus s;
    if (util::Error e = net::DecodeJSONBody(reply.body, s)) {
      return {"", util::Errorf("error unmarshaling response body: %v", e)};
    }
    return {formatSimulatorStatus(s), {}};
  }
  if (command == "stopsim") {
    StopResponse s;
    if (util::Error e = net::DecodeJSONBody(reply.body, s)) {
      return {"", util::Errorf("error unmarshaling response body: %v", e)};
    }
    return {util::Sprintf("Status: %s\nMessage: %s\n", s.Status, s.Message), {}};
  }
  return {reply.body, {}};
}

}  // namespace

std::string formatSimulatorStatus(const SimulatorStatus& s) {
  constexpr const char* kLayout = "Mon, Jan 2, 2006 03:04:05 PM";
  std::string dates[2];
  const std::string* texts[2] = {&s.ProgramStarted, &s.EstimatedCompletion};
  for (int i = 0; i < 2; ++i) {
    auto [t, err] = util::ParseRFC3339(*texts[i]);
    if (err) return util::Sprintf("Error parsing date: %v\n", util::Errorf("parsing time %q: %v", *texts[i], err));
    dates[i] = t.Local().Format(kLayout);
  }
  std::string out = "SIMULATOR STATUS\n";
  auto line = [&out](const char* label, const std::string& value) {
    out += util::Sprintf("%35s: %s\n", label, value);
  };
  line("Program started", dates[0]);
  line("Run duration so far", s.RunDuration);
  line("Config file", s.ConfigFile);
  line("Current working directory", s.WorkingDirectory);
  line("Simulation Date Range", s.SimulationDateRange);
  line("Population size", util::Sprintf("%d", s.PopulationSize));
  line("LoopCount and Generations requested",
       util::Sprintf("%d loops, %d generations", s.LoopCount, s.GenerationsRequested));
  line("completed", util::Sprintf("%d loops, %d generations", s.CompletedLoops, s.CompletedGenerations));
  line("Elapsed time last generation", s.ElapsedTimeLastGen);
  line("Estimated time remaining", s.EstimatedTimeRemaining);
  line("Estimated completion", dates[1]);
  line("SID", util::Sprintf("%d", s.SID));
  return out;
}

// ---- The program record -------------------------------------------------------

namespace {

// A command's request and reply, the request on a thread of its own, so that
// an interrupt typed while the simulator is slow to answer ends the wait
// rather than the console: nothing when the interrupt came first. The request is left to end
// within its own bounds and its reply dropped; only the network is left to it
// (the reply is read on this thread), so it shares nothing with the console.
// The thread blocks the interrupt, so the signal always lands on the command
// loop's thread and never breaks off the request's own system calls.
std::optional<util::Result<std::string>> sendUnlessInterrupted(const std::string& base, const std::string& command) {
  auto reply = std::make_shared<std::promise<util::Result<net::Reply>>>();
  std::future<util::Result<net::Reply>> got = reply->get_future();
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  try {
    std::thread([reply, base, command] { reply->set_value(getCommand(base, command)); }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return readReply(command, getCommand(base, command));
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  while (got.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (TakeInterrupt()) return std::nullopt;
  }
  return readReply(command, got.get());
}

}  // namespace

void Console::printFound() const {
  util::Printf("Found %d simulators running on ports these ports:\n", ports_.size());
  for (int p : ports_) util::Printf("  %d\n", p);
}

void Console::noSimulatorsMessage() const {
  util::Printf("No simulators appear to be running on this computer\n");
  util::Printf("Use 'rescan' to rescan the list of available ports\n");
}

void Console::Start() {
  ports_ = scanPorts(MinPort, MaxPort);
  pidx_ = ports_.empty() ? -1 : 0;
  if (ports_.size() > 1) printFound();
  if (!ports_.empty()) {
    util::Printf("Connected to the simulator on port %d\n", Selected());
    util::Printf("Use 'port', or 'next', or 'prev' to select a different simulator.\n");
  } else {
    noSimulatorsMessage();
  }
  util::Printf("Enter 'help' for a list of commands.\n");
}

void Console::rescan() {
  pidx_ = -1;
  ports_ = scanPorts(MinPort, MaxPort);
  if (ports_.empty()) {
    noSimulatorsMessage();
    return;
  }
  pidx_ = 0;
  printFound();
  util::Printf("Now talking to simulator on port %d\n", Selected());
}

std::string Console::Prompt() const {
  if (pidx_ < 0) return "parley> ";
  return util::Sprintf("parley simulator@%d> ", Selected());
}

bool Console::Execute(const std::string& line) {
  const std::vector<std::string_view> words = util::SplitAll(line, ' ');
  const std::string command(util::TrimSpace(line));
  const std::string_view first = words[0];
  const int n = static_cast<int>(ports_.size());

  if (first == "help") {
    util::Printf("Available commands:\n");
    for (const Command& c : kCommands) util::Printf("- %s : %s\n", c.Name, c.Description);
  } else if (first == "next") {
    if (pidx_ < 0) {
      noSimulatorsMessage();
    } else {
      pidx_ = (pidx_ + 1) % n;
    }
  } else if (first == "prev") {
    if (pidx_ < 0) {
      noSimulatorsMessage();
    } else {
      pidx_ = (pidx_ + n - 1) % n;
    }
  } else if (first == "port") {
    int port = 0;
    if (pidx_ < 0) {
      noSimulatorsMessage();
    } else if (words.size() != 2) {
      util::Printf("Usage: port <portnumber>\n");
    } else if (auto [v, err] = util::ParseDecimalInt(words[1], 32); err) {
      util::Printf("Invalid port number\n");
    } else {
      port = static_cast<int>(v);
      util::Printf("Switching to simulator on port %d\n", port);
      bool found = false;
      for (int i = 0; i < n; ++i) {
        if (ports_[static_cast<size_t>(i)] == port) {
          pidx_ = i;
          found = true;
        }
      }
      if (!found) {
        util::Printf("No simulator processes running on port %d.\n", port);
        util::Printf("Currently selected simulator process is listening on port %d.\n", Selected());
      }
    }
  } else if (first == "ports") {
    if (ports_.empty()) {
      noSimulatorsMessage();
    } else {
      util::Printf("Available ports:\n");
      for (int p : ports_) util::Printf("  %d\n", p);
    }
  } else if (first == "rescan") {
    rescan();
  } else if (first == "status" || first == "stopsim") {
    if (pidx_ < 0) {
      noSimulatorsMessage();
    } else {
      const int port = Selected();
      std::optional<util::Result<std::string>> reply =
          sendUnlessInterrupted(util::Sprintf("http://localhost:%d", port), command);
      if (!reply) {
        // On a line of its own after the terminal's echo of the interrupt.
        util::Printf("\nRequest cancelled\n");
        std::fflush(stdout);
        return true;
      }
      auto& [text, err] = *reply;
      if (!err) {
        util::Printf("%s\n", text);
      } else if (err.Is(util::ErrorKind::kUnavailable)) {
        util::Printf("A simulator is no longer running on port %d. Rescanning...\n", port);
        rescan();
      } else {
        util::Printf("Error sending command: %v\n", err);
      }
    }
  } else if (first == "quit" || first == "exit") {
    return false;
  } else {
    util::Printf("Unknown command: %s\n", first);
  }
  std::fflush(stdout);
  return true;
}

}  // namespace parley
