// The window of days ratepull asks for without -d1.
#include <gtest/gtest.h>

#include "apps/ratepull/ratepull.h"

namespace ratepull {
namespace {

// The window runs from eight days to one day before the run, at the run's local clock time. The
// second case crosses a leap day: 2024-03-01 00:30 gives 2024-02-22 and 2024-02-29.
TEST(Window, TheEightDaysBeforeTheRunAtItsClockTime) {
  const util::Location local = util::Location::Local();
  struct Case {
    util::Time now, start, stop;
  };
  const Case cases[] = {
      {util::Time::Date(2025, 3, 10, 14, 0, 0, 0, local), util::Time::Date(2025, 3, 2, 14, 0, 0, 0, local),
       util::Time::Date(2025, 3, 9, 14, 0, 0, 0, local)},
      {util::Time::Date(2024, 3, 1, 0, 30, 0, 0, local), util::Time::Date(2024, 2, 22, 0, 30, 0, 0, local),
       util::Time::Date(2024, 2, 29, 0, 30, 0, 0, local)},
  };
  for (const Case& c : cases) {
    util::Time start, stop;
    DefaultWindow(c.now, start, stop);
    // Equal compares instants. The date check below also pins the local calendar day.
    EXPECT_TRUE(start.Equal(c.start)) << util::FormatValue(start);
    EXPECT_TRUE(stop.Equal(c.stop)) << util::FormatValue(stop);
    EXPECT_EQ(start.Format(util::LayoutDateOnly), c.start.Format(util::LayoutDateOnly));
  }
}

}  // namespace
}  // namespace ratepull
