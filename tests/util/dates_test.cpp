/*
 * Checks the date helpers of util/dates.h. StringToDate trims, drops quote characters, tries its
 * accepted forms and relative words, and returns a UTC date unless the text has an offset.
 * ParseDateLayout matches exactly one layout. UTCDate, DateDiff and DateDiffString work on
 * calendar fields. ElapsedDuration and ElapsedTime render durations as text.
 * ParseGenerationDuration and FormatGenDur handle counts tagged with units. Stripchars removes
 * code points, and ParseRFC3339 reads one strict timestamp form.
 */
#include "util/dates.h"

#include <gtest/gtest.h>

#include <string>

#include "util/format.h"

namespace {

using util::Time;

// Time::Date with no location argument; the cases compare its results as instants with Equal.
Time utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0) {
  return Time::Date(y, mo, d, h, mi, s, ns);
}

TEST(StringToDate, AcceptedForms) {
  struct Case {
    const char* text;
    Time want;
  } cases[] = {
      {"2024-3-5", utc(2024, 3, 5)},
      {"2024-03-05", utc(2024, 3, 5)},
      {"\"2024-03-05\"", utc(2024, 3, 5)},
      {"  2024-03-05\t", utc(2024, 3, 5)},
      {"20\"24-03\"-05", utc(2024, 3, 5)},  // quotes anywhere are removed
      {"3/5/24", utc(2024, 3, 5)},
      {"03/05/24", utc(2024, 3, 5)},
      {"3/5/68", utc(2068, 3, 5)},
      {"3/5/69", utc(1969, 3, 5)},
      {"12/31/99", utc(1999, 12, 31)},
      {"1/1/00", utc(2000, 1, 1)},
      {"3/5/2024", utc(2024, 3, 5)},
      {"01/02/2024", utc(2024, 1, 2)},
      {"2024/03/05", utc(2024, 3, 5)},
      {"2024-02-29", utc(2024, 2, 29)},
      {"0001-01-01", Time()},
      {"2024-03-05T7:30:00", utc(2024, 3, 5, 7, 30)},
      {"2024-03-05T07:30:00", utc(2024, 3, 5, 7, 30)},
      {"2024-03-05T23:59:59.5", utc(2024, 3, 5, 23, 59, 59, 500000000)},
      {"2024-03-05T07:30:00,25", utc(2024, 3, 5, 7, 30, 0, 250000000)},
      {"2024-03-05T07:30:00+02:00", utc(2024, 3, 5, 5, 30)},
      {"2024-03-05T07:30:00-05:30", utc(2024, 3, 5, 13, 0)},
      {"2024-03-05T07:30:00Z", utc(2024, 3, 5, 7, 30)},
      {"2024-03-05T07:30:00.125Z", utc(2024, 3, 5, 7, 30, 0, 125000000)},
      {"Tue, 05 Mar 2024 10:00:00 UTC", utc(2024, 3, 5, 10)},
      {"Tue, 05 MAR 2024 10:00:00 UTC", utc(2024, 3, 5, 10)},
      {"Tue, 05 mar 2024 10:00:00 UTC", utc(2024, 3, 5, 10)},
      {"Tue, 06 Mar 2024 9:05:07 UTC", utc(2024, 3, 6, 9, 5, 7)},  // the weekday is fixed text
  };
  // Equal compares instants, so a result carrying an offset matches its UTC want. The cases also
  // show: two-digit years 00 to 68 become 20xx and 69 to 99 become 19xx; "0001-01-01" equals a
  // default Time(); a comma may mark the fraction.
  for (const auto& c : cases) {
    auto [got, err] = util::StringToDate(c.text);
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_TRUE(got.Equal(c.want)) << c.text << " gave " << util::FormatValue(got);
  }
}

TEST(StringToDate, ZonesOfTheResult) {
  // With no offset in the text, the result is in UTC. With an offset, the fixed zone is kept, so
  // Hour reads 7 and Format gives back the input.
  auto [plain, err1] = util::StringToDate("2024-03-05T07:30:00");
  ASSERT_FALSE(err1);
  EXPECT_EQ(plain.Loc().kind, util::Location::Kind::UTC);

  auto [offset, err2] = util::StringToDate("2024-03-05T07:30:00+02:00");
  ASSERT_FALSE(err2);
  EXPECT_EQ(offset.Offset(), 2 * 3600);
  EXPECT_EQ(offset.Hour(), 7);  // the offset is kept: wall clock of the text
  EXPECT_EQ(offset.Format("2006-01-02T15:04:05Z07:00"), "2024-03-05T07:30:00+02:00");
}

TEST(StringToDate, Invalid) {
  // Every failure gives the same message. The cases show that a time needs seconds, an offset must
  // be ±HH:MM, and relative words are case-sensitive. Single-digit month and day are allowed in
  // "2024-3-5" but not once a time is added.
  const char* cases[] = {
      "",
      "   ",
      "\"\"",
      "2024/3/5",    // form 5 needs two-digit month and day
      "2024-02-30",  // no such day
      "2023-02-29",  // not a leap year
      "2024-13-01",
      "2024-00-10",
      "2024-01-00",
      "2024-04-31",
      "13/1/2024",
      "2/30/24",
      "3/5/124",
      "24-03-05",
      "2024-03-05x",
      "2024-03-05T24:00:00",
      "2024-03-05T07:60:00",
      "2024-03-05T07:30:60",
      "2024-03-05T07:30",
      "2024-03-05T7:3:00",
      "2024-03-05T07:30:00+2:00",
      "2024-03-05T07:30:00+0200",
      "2024-03-05T07:30:00.",
      "2024-3-5T07:30:00",
      "Wed, 06 Mar 2024 10:00:00 UTC",
      "Tue, 05 Mar 2024 10:00:00 GMT",
      "Tue, 5 Mar 2024 10:00:00 UTC",
      "Tue, 05 Mrz 2024 10:00:00 UTC",
      "Today",
      "TODAY",
      "to day",
      "-2024-03-05",
      "+024-03-05",
      "five",
  };
  for (const char* text : cases) {
    auto [got, err] = util::StringToDate(text);
    ASSERT_TRUE(err) << text << " was read as " << util::FormatValue(got);
    EXPECT_EQ(err.Message(), "date could not be decoded") << text;
  }
}

TEST(StringToDate, RelativeWords) {
  // Noon local time on 1 March 2024: today is that local calendar date.
  const Time now = Time::Date(2024, 3, 1, 12, 0, 0, 0, util::Location::Local());
  struct Case {
    const char* text;
    Time want;
  } cases[] = {
      {"today", utc(2024, 3, 1)},
      {"  today  ", utc(2024, 3, 1)},
      {"\"today\"", utc(2024, 3, 1)},
      {"tomorrow", utc(2024, 3, 2)},
      {"yesterday", utc(2024, 2, 29)},
      {"day-before-yesterday", utc(2024, 2, 28)},
  };
  for (const auto& c : cases) {
    auto [got, err] = util::StringToDate(c.text, now);
    ASSERT_FALSE(err) << c.text;
    EXPECT_TRUE(got.Equal(c.want)) << c.text << " gave " << util::FormatValue(got);
    EXPECT_EQ(got.Loc().kind, util::Location::Kind::UTC) << c.text;
  }
  // The words are case-sensitive and hyphenated, so these all fail.
  for (const char* text : {"Today", "TODAY", "Tomorrow", "YESTERDAY", "day before yesterday"}) {
    auto [got, err] = util::StringToDate(text, now);
    EXPECT_TRUE(err) << text;
  }
  // easyDates itself reads the words only as given (no trimming of its own).
  EXPECT_FALSE(util::easyDates(" today", now).first);
  EXPECT_TRUE(util::easyDates("today", now).first);
  EXPECT_FALSE(util::easyDates("2024-03-01", now).first);
}

TEST(StringToDate, TodayFollowsTheClock) {
  const Time now = Time::Now();
  // The one-argument form reads the clock itself, after now was taken above.
  auto [got, err] = util::StringToDate("today");
  ASSERT_FALSE(err);
  const Time want = utc(now.Year(), now.Month(), now.Day());
  // Allow for the date changing between the two readings of the clock.
  EXPECT_TRUE(got.Equal(want) || got.Equal(want.AddDate(0, 0, 1))) << util::FormatValue(got);
}

TEST(StringToDate, AcceptedFormsTable) {
  // Eight layouts; the first allows an unpadded month and day, and the last is the weekday form
  // with a literal UTC.
  ASSERT_EQ(util::AcceptedDateFmts.size(), 8u);
  EXPECT_EQ(util::AcceptedDateFmts[0], "2006-1-2");
  EXPECT_EQ(util::AcceptedDateFmts[7], "Tue, 02 Jan 2006 15:04:05 UTC");
}

TEST(ParseDateLayout, OneLayoutStrictly) {
  struct Case {
    const char* layout;
    const char* text;
    bool ok;
    Time want;
  };
  // No flexible widths ("1/2/2024" fails against "02/01/2006") and no trailing text. "02/01/2006"
  // reads the day first, so "01/02/2024" is 1 February. Results have offset 0, and the error
  // quotes both text and layout with %q.
  const Case cases[] = {
      {"02/01/2006", "31/12/2024", true, utc(2024, 12, 31)},
      {"02/01/2006", "01/02/2024", true, utc(2024, 2, 1)},
      {"02/01/2006", "2024-12-31", false, {}},
      {"02/01/2006", "1/2/2024", false, {}},
      {"02/01/2006", "31/02/2024", false, {}},
      {"2006-01-02T15:04:05", "2024-03-28T12:30:05", true, utc(2024, 3, 28, 12, 30, 5)},
      {"2006-01-02T15:04:05", "2024-03-28", false, {}},
      {"2006-01-02T15:04:05", "", false, {}},
      {"2006-01-02T15:04:05", "2024-03-28T24:00:00", false, {}},
      {"20060102", "20250228", true, utc(2025, 2, 28)},
      {"20060102", "20250229", false, {}},
      {"20060102", "2025022", false, {}},
      {"20060102", "20250228x", false, {}},
  };
  for (const Case& c : cases) {
    auto [t, err] = util::ParseDateLayout(c.layout, c.text);
    EXPECT_EQ(err.ok(), c.ok) << c.layout << " " << c.text;
    if (c.ok) {
      EXPECT_TRUE(t.Equal(c.want)) << c.text;
      EXPECT_EQ(t.Offset(), 0);
    } else {
      EXPECT_EQ(err.Message(), util::Sprintf("cannot parse %q as %q", c.text, c.layout));
    }
  }
}

TEST(UTCDate, CalendarDateOfTheOwnZone) {
  // 23:30 at UTC-05:00 is already the next day in UTC; UTCDate keeps the own date.
  const Time t = Time::Date(2024, 3, 5, 23, 30, 0, 0, util::Location::Fixed(-5 * 3600));
  // UTCDate takes the calendar date in t's own zone and returns UTC midnight of it; the second
  // check shows the time of day is dropped.
  const Time d = util::UTCDate(t);
  EXPECT_TRUE(d.Equal(utc(2024, 3, 5)));
  EXPECT_EQ(d.Loc().kind, util::Location::Kind::UTC);
  EXPECT_TRUE(util::UTCDate(utc(2024, 3, 5, 17, 4, 5, 7)).Equal(utc(2024, 3, 5)));
}

TEST(DateDiff, Fields) {
  struct Case {
    Time a, b;
    // Fields are years, months, days, hours, minutes, seconds: from 2000-01-01 to 2024-03-05
    // 06:07:08 gives {24, 2, 4, 6, 7, 8}. Swapping a and b gives the same result.
    util::DateDiffResult want;
  } cases[] = {
      {utc(2024, 1, 31), utc(2024, 3, 1), {0, 1, 1, 0, 0, 0}},
      {utc(2024, 3, 1), utc(2024, 1, 31), {0, 1, 1, 0, 0, 0}},
      {utc(2024, 5, 5), utc(2024, 5, 5), {0, 0, 0, 0, 0, 0}},
      {utc(2020, 12, 31, 23, 59, 59), utc(2021, 1, 1), {0, 0, 0, 0, 0, 1}},
      {utc(2023, 2, 15, 10, 30, 45), utc(2024, 2, 14, 9, 31, 40), {0, 11, 26, 23, 0, 55}},
      {utc(2000, 1, 1), utc(2024, 3, 5, 6, 7, 8), {24, 2, 4, 6, 7, 8}},
      // b is taken in a's zone: 01:00+02:00 is 23:00 UTC of the day before.
      {utc(2024, 3, 1), Time::Date(2024, 3, 2, 1, 0, 0, 0, util::Location::Fixed(2 * 3600)), {0, 0, 0, 23, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::DateDiff(c.a, c.b), c.want) << util::FormatValue(c.a) << " / " << util::FormatValue(c.b);
  }
}

TEST(DateDiff, Strings) {
  struct Case {
    Time a, b;
    const char* want;
  } cases[] = {
      {utc(2024, 1, 31), utc(2024, 3, 1), "0 years 1 month 1 day"},
      {utc(2024, 3, 1), utc(2024, 1, 31), "0 years 1 month 1 day"},
      {utc(2024, 3, 1), utc(2024, 3, 1), "0 years 0 months 0 days"},
      {utc(2022, 1, 1), utc(2024, 3, 3, 12), "2 years 2 months 2 days"},
      {utc(2023, 1, 1), utc(2024, 1, 1), "1 year 0 months 0 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::DateDiffString(c.a, c.b), c.want);
}

TEST(ElapsedDuration, Texts) {
  using namespace util;
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {25 * Hour + Minute + Second + Millisecond, "25 hr 1 min 1 sec 1 msec"},
      {2 * Minute, "2 min"},
      {999 * Microsecond, ""},
      {0, ""},
      {-5 * Second, ""},
      {Hour + 500 * Millisecond, "1 hr 500 msec"},
      {59 * Second + 999 * Millisecond + 999 * Microsecond, "59 sec 999 msec"},
  };
  for (const auto& c : cases) EXPECT_EQ(ElapsedDuration(c.d), c.want) << c.d;

  const Time start = utc(2024, 3, 5, 10);
  EXPECT_EQ(ElapsedTime(start, start.Add(90 * Minute + 3 * Second)), "1 hr 30 min 3 sec");
  EXPECT_EQ(ElapsedTime(start.Add(Second), start), "");
}

TEST(GenerationDuration, Parse) {
  using util::GenerationDuration;
  struct Case {
    const char* text;
    // Fields are years, months, weeks and days. The text is number-unit pairs split by any white
    // space, in any order, and signed numbers are allowed. Empty text gives all zeros.
    GenerationDuration want;
  } cases[] = {
      {"1 Y 2 M", {1, 2, 0, 0}},
      {"3 W", {0, 0, 3, 0}},
      {"  4 D\t1 Y ", {1, 0, 0, 4}},
      {"0 M -2 D +5 W", {0, 0, 5, -2}},
      {"", {0, 0, 0, 0}},
      {"   ", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto [got, err] = util::ParseGenerationDuration(c.text);
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(GenerationDuration, ParseErrors) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"1 y", "unknown unit: y"},
      {"1 Years", "unknown unit: Years"},
      {"1 D 2 D", "unit D is repeated"},
      {"1 q 2 q", "unknown unit: q"},  // the first bad pair decides
      {"1 x 2 x", "unknown unit: x"},
      {"5", "invalid input format"},
      {"1 Y 2", "invalid input format"},
      {"x D", "error parsing number: parsing \"x\": invalid syntax"},
      {"1.5 D", "error parsing number: parsing \"1.5\": invalid syntax"},
      {"- D", "error parsing number: parsing \"-\": invalid syntax"},
      {"99999999999 D", "error parsing number: parsing \"99999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    auto [got, err] = util::ParseGenerationDuration(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Message(), c.want) << c.text;
  }
  // A repeated unit is caught before the unit is checked.
  auto [g, err] = util::ParseGenerationDuration("1 z 2 z");
  EXPECT_EQ(err.Message(), "unknown unit: z");
  auto [g2, err2] = util::ParseGenerationDuration("1 D 2 D 3 q");
  EXPECT_EQ(err2.Message(), "unit D is repeated");
}

TEST(GenerationDuration, Format) {
  using util::GenerationDuration;
  struct Case {
    std::optional<GenerationDuration> g;
    const char* want;
  } cases[] = {
      {std::nullopt, ""},
      {GenerationDuration{0, 0, 0, 0}, ""},
      {GenerationDuration{0, 1, 0, 2}, "1 month 2 days"},
      {GenerationDuration{1, 0, 0, 0}, "1 year"},
      {GenerationDuration{2, 3, 4, 5}, "2 years 3 months 4 weeks 5 days"},
      {GenerationDuration{-1, 0, 1, 0}, "1 week"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::FormatGenDur(c.g), c.want);
}

TEST(Stripchars, CodePoints) {
  struct Case {
    const char* text;
    const char* chars;
    const char* want;
  } cases[] = {
      {"a-b_c-d", "-_", "abcd"},
      {"\"2024\"", "\"", "2024"},
      {"héllo wörld", "éö ", "hllowrld"},
      {"naïve", "i", "naïve"},  // ï is one character, not i plus something
      {"abc", "", "abc"},
      {"", "abc", ""},
      {"€100€", "€", "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::Stripchars(c.text, c.chars), c.want) << c.text;
}

TEST(ParseRFC3339, Forms) {
  const struct {
    const char* text;
    const char* want;  // UTC instant, "" for an error
  } cases[] = {
      {"2024-03-05T07:30:00Z", "2024-03-05 07:30:00.000"},
      {"2024-03-05T07:30:00.25Z", "2024-03-05 07:30:00.250"},
      {"2024-03-05T07:30:00+02:00", "2024-03-05 05:30:00.000"},
      {"2024-03-05T23:30:00-01:30", "2024-03-06 01:00:00.000"},
      {"2024-02-30T00:00:00Z", ""},
      {"2024-03-05T7:30:00Z", ""},
      {"2024-03-05 07:30:00Z", ""},
      {"2024-03-05T07:30:00", ""},
      {"2024-03-05", ""},
      {"2024-03-05T07:30:00.Z", ""},
      {"2024-03-05T24:00:00Z", ""},
      {"2024-03-05T07:30:00+0a:00", ""},
      {"2024-03-05T07:30:00+24:00", ""},
      {"2024-03-05T07:30:00+02:60", ""},
      {"2024-03-05T07:30:00+02-00", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto [t, err] = util::ParseRFC3339(tc.text);
    // An empty want means an error is expected; otherwise the UTC instant is compared to the
    // millisecond. The error cases need a T, seconds, a Z or an offset, offset hours below 24, and
    // minutes below 60.
    if (*tc.want == 0) {
      EXPECT_TRUE(err);
    } else {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(t.UTC().Format("2006-01-02 15:04:05.000"), tc.want);
    }
  }
}

}  // namespace
