#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "util/datetime.h"

namespace util {

std::string LogPrefix() { return Time::Now().Format("2006/01/02 15:04:05 "); }

void LogLine(std::string_view msg) {
  std::string line = LogPrefix();
  line.append(msg);
  if (line.empty() || line.back() != '\n') line += '\n';
  // What standard output holds of a line not yet ended comes first, as on a
  // terminal.
  std::fflush(stdout);
  std::fflush(stderr);
  WriteFd(STDERR_FILENO, line);
}

void LogTextLine(std::string_view msg) { LogLine(EscapeControls(msg)); }

void LineBufferedOutput() { std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ); }

namespace {

std::mutex exitCleanupMu;
std::function<void()> exitCleanupStep;

}  // namespace

void SetExitCleanup(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(exitCleanupMu);
  exitCleanupStep = std::move(step);
}

void ExitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef VIREO_FATAL_THROWS
  throw FatalExit{status};
#else
  // Taken out, so that of two threads ending at once only one runs it.
  std::function<void()> step;
  {
    std::lock_guard<std::mutex> lock(exitCleanupMu);
    step = std::exchange(exitCleanupStep, nullptr);
  }
  if (step) step();
  std::_Exit(status);
#endif
}

void FatalLine(std::string_view msg) {
  std::cout.flush();
  std::fflush(stdout);
  LogLine("**** FATAL ERROR ****");
  LogLine(msg);
  ExitNow(1);
}

namespace {

std::mutex cleanupMu;
std::function<void()> cleanupStep;
std::thread::id cleanupThread;

// The step set for the calling thread, taken out so that it runs only once.
std::function<void()> takeAbortCleanup() {
  std::lock_guard<std::mutex> lock(cleanupMu);
  if (!cleanupStep || cleanupThread != std::this_thread::get_id()) return {};
  return std::exchange(cleanupStep, nullptr);
}

}  // namespace

void SetAbortCleanup(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(cleanupMu);
  cleanupStep = std::move(step);
  cleanupThread = std::this_thread::get_id();
}

void AbortLine(std::string_view msg) {
  std::cout.flush();
  std::fflush(stdout);
  LogLine(msg);
  if (auto step = takeAbortCleanup()) step();
  ExitNow(kAbortStatus);
}

}  // namespace util
