/*
 * Tests the date-expression helpers. calculateEndDate turns a base word or date, plus an optional
 * signed offset, into an end date. calculateStartDate counts a duration back from an end.
 * ProcessCustomSimulationPeriod and ProcessCrucibleSettings settle period dates from these
 * expressions, using a clock passed in or the one installed by SetPeriodClock. Errors are printed
 * to standard output, so cases run through check, which captures that output and requires a zero
 * Time whenever something was printed. A fixed zone one hour east of UTC and a fixed now make the
 * expected dates exact.
 */
#include "util/periods.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/scoped_zone.h"
#include "util/dates.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using util::Location;
using util::Time;

// The program's local zone in these tests: one hour east of UTC. (Functions, not
// globals: date values must not be built before the calendar's own tables.)
Location kLocal() { return Location::Fixed(3600, "CET"); }
// Now: 15 March 2024, 10:30 local time.
Time kNow() { return Time::Date(2024, 3, 15, 10, 30, 0, 0, kLocal()); }

// Midnight UTC of the given day, which is what the date parser returns for plain dates.
Time utc(int y, int m, int d) { return Time::Date(y, m, d); }
// A wall-clock time in kLocal, which is the zone of results built from now, such as today,
// yesterday and lastmonthend.
Time local(int y, int m, int d, int hh = 0, int mm = 0) { return Time::Date(y, m, d, hh, mm, 0, 0, kLocal()); }

// Used only in failure messages; the layout includes the offset, so a result in the wrong zone can
// be told apart.
std::string show(const Time& t) { return t.Format("2006-01-02 15:04:05 -07:00"); }

// A non-empty out marks an error case: that text must be printed and the result must be the zero
// Time.
struct Case {
  std::string expr;
  Time want;
  std::string out;  // what is printed on standard output
};

// f is the function under test; arg is now for calculateEndDate and the end date for
// calculateStartDate.
void check(const std::vector<Case>& cases, Time (*f)(std::string_view, const Time&), const Time& arg) {
  for (const auto& c : cases) {
    CaptureStdout();
    Time got = f(c.expr, arg);
    std::string out = GetCapturedStdout();
    // The offset is compared as well as Equal, so the expected zone (kLocal or UTC) is part of
    // each case.
    EXPECT_TRUE(got.Equal(c.want) && got.Offset() == c.want.Offset())
        << c.expr << ": got " << show(got) << ", want " << show(c.want);
    EXPECT_EQ(out, c.out) << c.expr;
    if (!c.out.empty()) {
      EXPECT_TRUE(got.IsZero()) << c.expr;
    }
  }
}

// The three built-in words are trimmed and matched in any case, and are computed from now:
// lastmonthend from 15 March 2024 gives 29 February 00:00 local. Any other text goes to the date
// parser unchanged, which is case-sensitive ("tomorrow" parses, "Tomorrow" does not), returns UTC
// and rejects 30 February.
TEST(EndDate, Bases) {
  // The date parser takes today from the local zone: the zone of kLocal.
  testsupport::ScopedZone zone("CET-1");
  // The POSIX zone string "CET-1" is one hour east, matching kLocal, so the parser's today agrees
  // with kNow and tomorrow is 16 March.
  check(
      {
          {"today", kNow(), ""},
          {"  today  ", kNow(), ""},
          {"TODAY", kNow(), ""},
          {"yesterday", local(2024, 3, 14, 10, 30), ""},
          {"lastmonthend", local(2024, 2, 29), ""},
          {"LastMonthEnd", local(2024, 2, 29), ""},
          // Other words go to the date parser as written.
          {"tomorrow", utc(2024, 3, 16), ""},
          {"day-before-yesterday", utc(2024, 3, 13), ""},
          {"2024-01-31", utc(2024, 1, 31), ""},
          {"3/5/24", utc(2024, 3, 5), ""},
          {"2024-03-05T07:30:00", Time::Date(2024, 3, 5, 7, 30), ""},
          {"Tomorrow", Time(), "Error parsing base date: date could not be decoded\n"},
          {"2024-02-30", Time(), "Error parsing base date: date could not be decoded\n"},
          {"", Time(), "Error parsing base date: date could not be decoded\n"},
          {"   ", Time(), "Error parsing base date: date could not be decoded\n"},
      },
      util::calculateEndDate, kNow());
}

// In January, lastmonthend goes back into December of the previous year; from 1 March 2023 it
// gives 28 February, because 2023 is not a leap year.
TEST(EndDate, LastMonthEndAcrossTheYear) {
  EXPECT_TRUE(util::calculateEndDate("lastmonthend", local(2024, 1, 10, 9)).Equal(local(2023, 12, 31)));
  EXPECT_TRUE(util::calculateEndDate("lastmonthend", local(2023, 3, 1)).Equal(local(2023, 2, 28)));
}

// Units are d, w, m and y; any sign other than "-" adds (here "x"), and "- -3d" adds three days.
// Words after the offset are ignored, and today keeps its 10:30. A base on day 28 or later counts
// as its month's end: 2024-01-28 + 1m gives 29 February, while 2024-01-27 gives 27 February, and
// 2024-02-29T12:00 + 1m gives 31 March at 00:00.
TEST(EndDate, Offsets) {
  check(
      {
          {"today - 1m", local(2024, 2, 15, 10, 30), ""},
          {"today + 2w", local(2024, 3, 29, 10, 30), ""},
          {"today x 3d", local(2024, 3, 18, 10, 30), ""},
          {"today - 3d", local(2024, 3, 12, 10, 30), ""},
          {"today - -3d", local(2024, 3, 18, 10, 30), ""},
          {"today + 0d", kNow(), ""},
          {"today - 1y", local(2023, 3, 15, 10, 30), ""},
          {"today - 1d extra words", local(2024, 3, 14, 10, 30), ""},
          {"yesterday - 1w", local(2024, 3, 7, 10, 30), ""},
          {"today -", kNow(), ""},  // a sign without an offset moves nothing
          {"today + 20d", local(2024, 4, 4, 10, 30), ""},
          {"today - 15m", local(2022, 12, 15, 10, 30), ""},
          {"today + 10m", local(2025, 1, 15, 10, 30), ""},
          // Month ends: from day 28 on the base counts as the end of its month.
          {"2024-01-31 - 1m", utc(2023, 12, 31), ""},
          {"2024-01-30 + 1m", utc(2024, 2, 29), ""},
          {"2024-01-27 + 1m", utc(2024, 2, 27), ""},
          {"2024-01-28 + 1m", utc(2024, 2, 29), ""},
          {"2023-01-31 + 1m", utc(2023, 2, 28), ""},
          {"2024-03-31 - 1m", utc(2024, 2, 29), ""},
          {"2024-12-31 + 1m", utc(2025, 1, 31), ""},
          {"2024-04-30 + 1m", utc(2024, 5, 31), ""},
          {"2024-02-29T12:00:00 + 1m", utc(2024, 3, 31), ""},  // 00:00 of the month end
          {"2024-02-27T12:00:00 + 1m", Time::Date(2024, 3, 27, 12), ""},
          // Leap years.
          {"2024-02-29 + 1y", utc(2025, 2, 28), ""},
          {"2024-02-29 - 4y", utc(2020, 2, 29), ""},
          {"2023-02-28 + 1y", utc(2024, 2, 29), ""},
          {"2024-02-28 + 1d", utc(2024, 2, 29), ""},
          {"2023-02-28 + 1d", utc(2023, 3, 1), ""},
          {"2024-03-01 - 1d", utc(2024, 2, 29), ""},
          {"2024-01-15 + 1y", utc(2025, 1, 15), ""},
      },
      util::calculateEndDate, kNow());
}

// Units are case-sensitive and hours are not accepted. An amount that fails to convert is quoted
// as read: "m" has the empty amount "", and "x3d" has "x3". Twenty digits overflow and are
// reported as out of range.
TEST(EndDate, OffsetErrors) {
  check(
      {
          {"today - 3D", Time(), "Unknown offset unit: D\n"},
          {"today - 3h", Time(), "Unknown offset unit: h\n"},
          {"today - m", Time(), "Error converting offset amount to integer: parsing \"\": invalid syntax\n"},
          {"today - 1.5m", Time(), "Error converting offset amount to integer: parsing \"1.5\": invalid syntax\n"},
          {"today - x3d", Time(), "Error converting offset amount to integer: parsing \"x3\": invalid syntax\n"},
          {"today - 99999999999999999999d", Time(),
           "Error converting offset amount to integer: parsing \"99999999999999999999\": value out of range\n"},
          {"nodate - 1d", Time(), "Error parsing base date: date could not be decoded\n"},
      },
      util::calculateEndDate, kNow());
}

// Blank input leaves the end unchanged. 15d back from 15 March 2024 lands on 29 February, a leap
// day. The amount is checked before the unit, so "xD" reports the amount, while "3M" reports the
// unit. "3 m" fails because amount and unit must form one word.
TEST(StartDate, Durations) {
  const Time mid = local(2024, 3, 15, 10, 30);
  check(
      {
          {"", mid, ""},
          {"   ", mid, ""},
          {"10d", local(2024, 3, 5, 10, 30), ""},
          {"0d", mid, ""},
          {"2w", local(2024, 3, 2, 10, 30), ""},
          {"1w", local(2024, 3, 9, 10, 30), ""},
          {"3m", local(2023, 12, 15, 10, 30), ""},
          {"1m", local(2024, 2, 15, 10, 30), ""},
          {"1y", local(2023, 3, 15, 10, 30), ""},
          {"15d", local(2024, 2, 29, 10, 30), ""},
          {"10d and more", local(2024, 3, 5, 10, 30), ""},
          {"3 m", Time(), "Error converting duration amount to integer: parsing \"\": invalid syntax\n"},
          {"3M", Time(), "Unknown duration unit: M\n"},
          {"xD", Time(), "Error converting duration amount to integer: parsing \"x\": invalid syntax\n"},
          {"5h", Time(), "Unknown duration unit: h\n"},
      },
      util::calculateStartDate, mid);
}

// From day 28 on, the start is the 1st of the month N-1 months before the end's: 3m from 31 March
// gives 1 January, and 1m from 28 February 18:00 local gives 1 February, in UTC. Ends before day
// 28 keep the day. 1y back from 29 February 2024 has no 29 February 2023, so it gives 1 March.
TEST(StartDate, MonthEndsAndLeapDays) {
  struct C {
    std::string expr;
    Time end, want;
  } cases[] = {
      // From day 28 on: N whole calendar months, the end's month included.
      {"3m", utc(2024, 3, 31), utc(2024, 1, 1)},
      {"1m", utc(2024, 2, 29), utc(2024, 2, 1)},
      {"1m", local(2024, 2, 28, 18), utc(2024, 2, 1)},
      {"12m", utc(2024, 12, 31), utc(2024, 1, 1)},
      {"3m", utc(2024, 1, 31), utc(2023, 11, 1)},
      {"1m", utc(2024, 3, 27), utc(2024, 2, 27)},
      {"2m", utc(2024, 4, 27), utc(2024, 2, 27)},
      // Years keep the day; a 29 February without a match runs over into 1 March.
      {"1y", utc(2024, 2, 29), utc(2023, 3, 1)},
      {"4y", utc(2024, 2, 29), utc(2020, 2, 29)},
      {"1y", utc(2024, 3, 31), utc(2023, 3, 31)},
      {"2w", utc(2024, 3, 10), utc(2024, 2, 26)},
      {"1d", utc(2024, 3, 1), utc(2024, 2, 29)},
  };
  // Each case compares both the instant and the offset, as check does.
  for (const auto& c : cases) {
    Time got = util::calculateStartDate(c.expr, c.end);
    EXPECT_TRUE(got.Equal(c.want) && got.Offset() == c.want.Offset())
        << c.expr << " from " << show(c.end) << ": got " << show(got) << ", want " << show(c.want);
  }
}

// A calendar day is not 24 hours where the clocks change.
TEST(Periods, CalendarDaysAcrossAClockChange) {
  // TZ is process-wide, so its prior value, or its absence, is kept for restoring.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 31 March 2024: the clocks went forward at 02:00.
  Time now = Time::Date(2024, 3, 31, 12, 0, 0, 0, Location::Local());
  // On 31 March 2024 Berlin is at +02:00 by noon; any other offset means the zone data is missing
  // and the checks are skipped.
  const bool zoneKnown = now.Offset() == 7200;
  if (zoneKnown) {
    // Yesterday keeps the wall-clock time: 30 March 12:00 +01:00 is only 23 hours before 31 March
    // 12:00 +02:00.
    Time y = util::calculateEndDate("yesterday", now);
    EXPECT_EQ(y.Format("2006-01-02 15:04 -07:00"), "2024-03-30 12:00 +01:00");
    EXPECT_EQ(now.Sub(y), 23 * util::Hour);
    // Counting back a week also keeps 12:00 across the change, rather than subtracting 168 hours.
    Time s = util::calculateStartDate("1w", now);
    EXPECT_EQ(s.Format("2006-01-02 15:04"), "2024-03-25 12:00");
  }
  // TZ is restored before the skip, so that a skipped test leaves later tests with the zone they
  // started with.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  if (!zoneKnown) GTEST_SKIP() << "no zone data for Europe/Berlin";
}

// The stop is settled first: an ending expression beats the period's stop, which beats the
// top-level stop. The start follows: a duration counted back from the settled stop beats the
// period's start, which beats the top-level start. For example, 3m with lastmonthend gives a stop
// of 29 February 2024 local and a start of 1 December 2023.
TEST(SimulationPeriod, SettlesStopThenStart) {
  // A top-level stop on 29 February makes a bare "1y" land on 1 March 2023.
  const Time topStart = utc(2020, 1, 1), topStop = utc(2024, 2, 29);
  struct C {
    const char* name;
    util::CustomSimulationPeriod p;
    Time wantStart, wantStop;
  } cases[] = {
      {"nothing set keeps the top-level dates", {}, topStart, topStop},
      {"only a duration counts back from the top-level stop", {Time(), Time(), "1y", ""}, utc(2023, 3, 1), topStop},
      {"ending and duration", {Time(), Time(), "3m", "lastmonthend"}, utc(2023, 12, 1), local(2024, 2, 29)},
      {"ending wins over the period's stop", {Time(), utc(2021, 5, 5), "", "today - 2w"}, topStart,
       local(2024, 3, 1, 10, 30)},
      {"the period's dates replace the top-level ones", {utc(2022, 1, 1), utc(2022, 6, 30), "", ""}, utc(2022, 1, 1),
       utc(2022, 6, 30)},
      {"duration wins over the period's start", {utc(2022, 1, 1), utc(2022, 6, 30), "10d", ""}, utc(2022, 6, 20),
       utc(2022, 6, 30)},
  };
  for (const auto& c : cases) {
    Time start = topStart, stop = topStop;
    // Counts calls to the clock passed in; each case may read it at most once.
    int reads = 0;
    util::ProcessCustomSimulationPeriod(c.p, start, stop, [&] {
      ++reads;
      return kNow();
    });
    EXPECT_TRUE(start.Equal(c.wantStart)) << c.name << ": start " << show(start);
    EXPECT_TRUE(stop.Equal(c.wantStop)) << c.name << ": stop " << show(stop);
    EXPECT_LE(reads, 1) << c.name;
  }
}

// When both expressions fail, the ending's error is printed before the duration's, and both dates
// become zero instead of keeping their earlier values.
TEST(SimulationPeriod, AnExpressionErrorLeavesTheUnsetDate) {
  Time start = utc(2020, 1, 1), stop = utc(2024, 1, 1);
  CaptureStdout();
  util::ProcessCustomSimulationPeriod({Time(), Time(), "2q", "today - 3D"}, start, stop, [] { return kNow(); });
  EXPECT_EQ(GetCapturedStdout(), "Unknown offset unit: D\nUnknown duration unit: q\n");
  EXPECT_TRUE(stop.IsZero());
  EXPECT_TRUE(start.IsZero());
}

// One span is appended per element, in list order, after the existing span. The fourth element's
// "2024-01-31 - 1m" gives 31 December 2023, and 2w back from it gives 18 December, which beats its
// start of 2022-01-01. The empty element gives a zero span.
TEST(CruciblePeriods, OneSpanPerElementInListOrder) {
  std::vector<util::CustomCruciblePeriod> periods = {
      {Time(), Time(), "1m", "lastmonthend", 7},
      {utc(2023, 1, 1), utc(2023, 6, 30), "", "", 1},
      {},
      {utc(2022, 1, 1), Time(), "2w", "2024-01-31 - 1m", 0},
  };
  std::vector<util::CruciblePeriod> spans = {{utc(2000, 1, 1), utc(2000, 2, 1)}};
  int reads = 0;
  util::ProcessCrucibleSettings(periods, spans, [&] {
    ++reads;
    return kNow();
  });
  // Four clock reads for the four elements, even though the fourth element names no date that
  // depends on now.
  EXPECT_EQ(reads, 4);
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_TRUE(spans[0].DtStart.Equal(utc(2000, 1, 1)));  // earlier spans stay
  EXPECT_TRUE(spans[1].DtStop.Equal(local(2024, 2, 29)));
  EXPECT_TRUE(spans[1].DtStart.Equal(utc(2024, 2, 1)));
  EXPECT_TRUE(spans[2].DtStart.Equal(utc(2023, 1, 1)));
  EXPECT_TRUE(spans[2].DtStop.Equal(utc(2023, 6, 30)));
  EXPECT_TRUE(spans[3].DtStart.IsZero());
  EXPECT_TRUE(spans[3].DtStop.IsZero());
  EXPECT_TRUE(spans[4].DtStop.Equal(utc(2023, 12, 31)));
  EXPECT_TRUE(spans[4].DtStart.Equal(utc(2023, 12, 18)));
}

// With no clock argument, both functions use the clock installed by SetPeriodClock; passing
// nullptr puts the system clock back.
TEST(CruciblePeriods, TheInstalledClockIsTheDefault) {
  util::SetPeriodClock([] { return kNow(); });
  EXPECT_TRUE(util::PeriodNow().Equal(kNow()));
  std::vector<util::CruciblePeriod> spans;
  util::ProcessCrucibleSettings({{Time(), Time(), "", "yesterday", 0}}, spans);
  Time start, stop;
  util::ProcessCustomSimulationPeriod({Time(), Time(), "", "today"}, start, stop);
  // The clock is reset before the assertions, so that a failing ASSERT cannot leave the fixed
  // clock in place for later tests.
  util::SetPeriodClock(nullptr);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(spans[0].DtStop.Equal(local(2024, 3, 14, 10, 30)));
  EXPECT_TRUE(stop.Equal(kNow()));
  // Restored: the system's clock again.
  EXPECT_GT(util::PeriodNow().Year(), 2024);
}

}  // namespace
