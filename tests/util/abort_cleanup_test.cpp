// The abort clean-up step: run once by an abort on the thread that set it,
// never by aborts on other threads or by fatal ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "util/log.h"

namespace {

void sayCleaned() { std::fputs("cleaned up\n", stderr); }

TEST(AbortCleanupDeathTest, RunsOnTheThreadThatSetIt) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup(sayCleaned);
        util::Abortf("*** PANIC ERROR ***  %s", "boom");
      },
      testing::ExitedWithCode(util::kAbortStatus), "PANIC ERROR \\*\\*\\*  boom\n(.|\n)*cleaned up");
}

TEST(AbortCleanupDeathTest, NotRunByAnAbortOnAnotherThread) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        std::thread t([] { util::Abortf("worker abort"); });
        t.join();
      },
      testing::ExitedWithCode(util::kAbortStatus), "^[^S]*worker abort\n$");
}

TEST(AbortCleanupDeathTest, NotRunByAFatalEnd) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        util::LogFatalf("fatal %d", 1);
      },
      testing::ExitedWithCode(1), "fatal 1\n$");
}

TEST(AbortCleanupDeathTest, ClearedStepDoesNotRun) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        util::SetAbortCleanup(nullptr);
        util::Abortf("plain abort");
      },
      testing::ExitedWithCode(util::kAbortStatus), "plain abort\n$");
}

}  // namespace
