// The standard logger and the program's fatal ends.
//
// Log lines go to standard error with the local date and time in front
// ("2006/01/02 15:04:05 "); a line end is added only when the message has none,
// and each line is written with one write so lines of threads do not mix.
//
// LogFatal/LogFatalf log "**** FATAL ERROR ****" and the message, flush the
// standard streams and end the process with status 1 at once (no static
// destructors, no exit handlers), from any thread.
// Abortf logs its message (which, as a rule, begins "*** PANIC ERROR ***") and
// ends the process the same way with status kAbortStatus.
//
// Every end goes through ExitNow. The fuzz targets link a build of this file
// with VIREO_FATAL_THROWS, whose ExitNow throws FatalExit instead, so that a
// rejection deep inside a parser is one more outcome of an input and not the
// end of the campaign.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/format.h"

namespace util {

inline constexpr int kAbortStatus = 3;

// What ExitNow throws in a build with VIREO_FATAL_THROWS: the exit status.
struct FatalExit {
  int status;
};

void LogLine(std::string_view msg);

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
  LogLine(Sprintf(fmt, args...));
}
// A log line that holds text from outside (a request's texts, or errors that
// quote them): its control characters are escaped (util::EscapeControls), so
// the text stays on its one line and cannot write lines of its own.
void LogTextLine(std::string_view msg);
template <class... Args>
void LogTextf(std::string_view fmt, const Args&... args) {
  LogTextLine(Sprintf(fmt, args...));
}
template <class... Args>
void Log(const Args&... args) {
  LogLine(Sprint(args...));
}

[[noreturn]] void FatalLine(std::string_view msg);
[[noreturn]] void AbortLine(std::string_view msg);
// Flushes stdout and stderr and ends the process with status at once.
[[noreturn]] void ExitNow(int status);

// Makes standard output hand on each line as it ends, also when it is a pipe or
// a file, where it would otherwise wait for a full buffer or the end: so that
// its lines keep their order against the log's on standard error (as they do
// on a terminal) and a progress line is in the file once it is printed. Every
// program calls it first thing in main, before it prints anything.
void LineBufferedOutput();

// A clean-up step for aborts: an abort raised on the thread that set the step
// runs it once, after logging its message and before the process ends. Aborts
// on other threads, fatal ends and ExitNow do not run it. A new step replaces
// the old one; an empty function clears it.
void SetAbortCleanup(std::function<void()> step);

// A clean-up step for every end through ExitNow (fatal ends and aborts
// included): it runs once, on the thread that ends the process, after the
// streams are flushed. For scratch that would outlive the process otherwise,
// since these ends run no destructors. A new step replaces the old one; an
// empty function clears it.
void SetExitCleanup(std::function<void()> step);

template <class... Args>
[[noreturn]] void LogFatalf(std::string_view fmt, const Args&... args) {
  FatalLine(Sprintf(fmt, args...));
}
template <class... Args>
[[noreturn]] void LogFatal(const Args&... args) {
  FatalLine(Sprint(args...));
}
template <class... Args>
[[noreturn]] void Abortf(std::string_view fmt, const Args&... args) {
  AbortLine(Sprintf(fmt, args...));
}

// The log prefix for an instant: "2006/01/02 15:04:05 " in local time.
std::string LogPrefix();

}  // namespace util
