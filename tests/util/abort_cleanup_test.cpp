// The abort clean-up step: run once by an abort on the thread that set it,
// never by aborts on other threads or by fatal ends. The exit clean-up step:
// run by every end through ExitNow, on any thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "util/log.h"

namespace {

// Writes to standard error, the stream the death tests match against.
void sayCleaned() { std::fputs("cleaned up\n", stderr); }

// EXPECT_EXIT runs the block in a child process. The pattern needs the abort message first, then
// "cleaned up" after any text, so the step runs after the message is written.
TEST(AbortCleanupDeathTest, RunsOnTheThreadThatSetIt) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup(sayCleaned);
        util::Abortf("*** PANIC ERROR ***  %s", "boom");
      },
      testing::ExitedWithCode(util::kAbortStatus), "PANIC ERROR \\*\\*\\*  boom\n(.|\n)*cleaned up");
}

// "[^S]*" bars any capital S before the message and "$" anything after it, so "SHOULD NOT RUN"
// cannot appear anywhere.
TEST(AbortCleanupDeathTest, NotRunByAnAbortOnAnotherThread) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        std::thread t([] { util::Abortf("worker abort"); });
        t.join();
      },
      testing::ExitedWithCode(util::kAbortStatus), "^[^S]*worker abort\n$");
}

// A fatal end exits with status 1, and its message must be the last output.
TEST(AbortCleanupDeathTest, NotRunByAFatalEnd) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        util::LogFatalf("fatal %d", 1);
      },
      testing::ExitedWithCode(1), "fatal 1\n$");
}

// Passing nullptr removes the step that was set.
TEST(AbortCleanupDeathTest, ClearedStepDoesNotRun) {
  EXPECT_EXIT(
      {
        util::SetAbortCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        util::SetAbortCleanup(nullptr);
        util::Abortf("plain abort");
      },
      testing::ExitedWithCode(util::kAbortStatus), "plain abort\n$");
}

// The function pointers are capture-less lambdas. The pattern requires "cleaned up" to be the very
// last output, after each end's message.
TEST(ExitCleanupDeathTest, RunsOnEveryEnd) {
  struct Case {
    const char* name;
    void (*end)();
    int status;
  } cases[] = {
      {"a fatal end", [] { util::LogFatalf("fatal %d", 1); }, 1},
      {"an abort", [] { util::Abortf("*** PANIC ERROR ***  boom"); }, util::kAbortStatus},
      {"a plain end", [] { util::ExitNow(2); }, 2},
      {"a fatal end on another thread", [] { std::thread([] { util::LogFatalf("worker"); }).join(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          util::SetExitCleanup(sayCleaned);
          c.end();
        },
        testing::ExitedWithCode(c.status), "cleaned up\n$");
  }
}

// Clearing the exit step stops it running even on an end that would otherwise run it.
TEST(ExitCleanupDeathTest, ClearedStepDoesNotRun) {
  EXPECT_EXIT(
      {
        util::SetExitCleanup([] { std::fputs("SHOULD NOT RUN\n", stderr); });
        util::SetExitCleanup(nullptr);
        util::LogFatalf("fatal %d", 1);
      },
      testing::ExitedWithCode(1), "fatal 1\n$");
}

}  // namespace
