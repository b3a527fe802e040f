// The log against standard output: what standard output holds comes out
// before a log line, so that both streams in one file read as on a terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "util/log.h"

namespace {

TEST(LogDeathTest, StandardOutputComesBeforeALogLine) {
  // Standard output into the stream the death test reads, where it is not a
  // terminal and so fully buffered; a line not yet ended is held even when
  // line buffered.
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        std::fputs("a whole line\nhalf a line, ", stdout);
        util::LogLine("then the log");
        util::ExitNow(0);
      },
      testing::ExitedWithCode(0), "^a whole line\nhalf a line, [0-9/]+ [0-9:]+ then the log\n$");
}

TEST(LogDeathTest, LineBufferedOutputHandsOnEachLine) {
  // A line of standard output reaches the file before a write to standard
  // error that follows it, with no log line in between.
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        util::LineBufferedOutput();
        std::fputs("progress 1 of 2\n", stdout);
        std::fputs("an error\n", stderr);
        util::ExitNow(1);
      },
      testing::ExitedWithCode(1), "^progress 1 of 2\nan error\n$");
}

}  // namespace
