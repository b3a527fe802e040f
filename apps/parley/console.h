// parley: the operator's console for the simulators running on this computer.
//
// It probes the ports 8090 to 8100 for simulators, selects the first one, and
// reads commands with line editing and a history: it lists and selects
// simulators, asks the selected one for its status, and tells it to stop after
// its current generation. A listener of its own on the first free port of 8101
// to 8110 ends the console on "/shutdown".
//
// Threads: the command loop alone touches the Console; the shutdown listener's
// requests run on threads of their own and share nothing with it but the
// terminal settings that every way out restores (RestoreTerminal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/client.h"
#include "util/error.h"
#include "util/jsondecode.h"

namespace parley {

// One row of the help table.
struct Command {
  std::string Name;
  std::string Description;
};
extern const std::vector<Command> kCommands;

// The console's reading of a simulator's /status reply.
struct SimulatorStatus {
  std::string ProgramStarted;
  std::string RunDuration;
  std::string ConfigFile;
  std::string SimulationDateRange;
  int64_t PopulationSize = 0;
  int64_t LoopCount = 0;
  int64_t GenerationsRequested = 0;
  int64_t CompletedLoops = 0;
  int64_t CompletedGenerations = 0;
  std::string ElapsedTimeLastGen;
  std::string EstimatedTimeRemaining;
  std::string EstimatedCompletion;
  int64_t SID = 0;
  std::string WorkingDirectory;
};
void DecodeFields(util::ObjectDecoder& d, SimulatorStatus& s);

// The console's reading of a /stopsim reply.
struct StopResponse {
  std::string Status;
  std::string Message;
};
void DecodeFields(util::ObjectDecoder& d, StopResponse& s);

// The bounds of every request to a simulator: one that accepts a connection
// and never answers cannot freeze the console.
inline const net::Timeouts kSimulatorTimeouts{5 * util::Second, 30 * util::Second};
// The bound of the probe of one port.
inline constexpr util::Duration kProbeTimeout = util::Second;

// The status report; when a date does not parse, "Error parsing date: %v\n"
// instead.
std::string formatSimulatorStatus(const SimulatorStatus& s);

// The program record and its commands.
class Console {
 public:
  static constexpr int MinPort = 8090, MaxPort = 8100;

  // The scan at start with its lines.
  void Start();
  // "parley> ", or "parley simulator@PORT> " with a simulator selected.
  std::string Prompt() const;
  // Runs one line; false when the console is to end ("quit", "exit").
  bool Execute(const std::string& line);

  const std::vector<int>& Ports() const { return ports_; }
  int Selected() const { return pidx_ < 0 ? 0 : ports_[static_cast<size_t>(pidx_)]; }

 private:
  void rescan();
  void noSimulatorsMessage() const;
  void printFound() const;

  std::vector<int> ports_;
  int pidx_ = -1;
};

// Saves the terminal's settings (at start, before the line editor changes
// them); RestoreTerminal puts them back, from any thread.
void SaveTerminal();
void RestoreTerminal();
// Restores the terminal and ends the process with status.
[[noreturn]] void Exit(int status);

// The shutdown listener: serves on the first free port of 8101 to 8110 on
// 127.0.0.1 on a thread of its own; none free ends the program through
// LogFatal. "/shutdown" ends the console with status 0 without answering.
void startHTTPServer();

// True when an interrupt came since the last call or the last prompt; the
// call clears it. An interrupt at the prompt ends the console; one during a
// request to a simulator ends only the wait for its reply.
bool TakeInterrupt();

// The command loop with line editing and the history file in home; ends the
// program with status 0 at the end of input, on an interrupt, on "quit" and
// "exit".
[[noreturn]] void RunCommandLoop(Console& console, const std::string& home);

}  // namespace parley
