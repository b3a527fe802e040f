#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "util/datetime.h"

namespace util {

std::string LogPrefix() { return Time::Now().Format("2006/01/02 15:04:05 "); }

void LogLine(std::string_view msg) {
  std::string line = LogPrefix();
  line.append(msg);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fflush(stderr);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void ExitNow(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void FatalLine(std::string_view msg) {
  std::cout.flush();
  std::fflush(stdout);
  LogLine("**** FATAL ERROR ****");
  LogLine(msg);
  ExitNow(1);
}

void AbortLine(std::string_view msg) {
  std::cout.flush();
  std::fflush(stdout);
  LogLine(msg);
  ExitNow(kAbortStatus);
}

}  // namespace util
