/*
 * Checks that flatdump's DurationText prints the time between two instants twice: in a compact
 * form and in a zero-padded hours, minutes, seconds and milliseconds form.
 */
#include <gtest/gtest.h>

#include "tools/flatdump/flatdump.h"

namespace {

using util::Time;

TEST(FlatdumpDuration, CompactAndElapsedForms) {
  // The cases show the elapsed form truncating below a millisecond (1.5ms gives 001 msec, 42µs
  // gives 000) and never wrapping hours into days (30h gives 30 hr).
  struct Case {
    util::Duration d;
    const char* want;
  } cases[] = {
      {util::Hour + 2 * util::Minute + 3500 * util::Millisecond,
       "Duration: 1h2m3.5s\nElapsed: 01 hr 02 min 03 sec 500 msec\n"},
      {util::Hour, "Duration: 1h0m0s\nElapsed: 01 hr 00 min 00 sec 000 msec\n"},
      {4 * util::Minute + 250 * util::Millisecond, "Duration: 4m0.25s\nElapsed: 00 hr 04 min 00 sec 250 msec\n"},
      {1500 * util::Microsecond, "Duration: 1.5ms\nElapsed: 00 hr 00 min 00 sec 001 msec\n"},
      {42 * util::Microsecond, "Duration: 42\u00b5s\nElapsed: 00 hr 00 min 00 sec 000 msec\n"},
      {0, "Duration: 0s\nElapsed: 00 hr 00 min 00 sec 000 msec\n"},
      {30 * util::Hour, "Duration: 30h0m0s\nElapsed: 30 hr 00 min 00 sec 000 msec\n"},
  };
  // Only the difference matters, so any fixed start serves.
  const Time start = Time::Date(2024, 3, 5, 10, 0, 0, 0, util::Location::UTC());
  for (const Case& c : cases) EXPECT_EQ(flatdump::DurationText(start, start.Add(c.d)), c.want);
}

}  // namespace
