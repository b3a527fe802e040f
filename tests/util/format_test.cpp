#include "util/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/datetime.h"

namespace {

using util::Sprintf;

TEST(Format, Basics) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, -42, 7), "42|   42|42   |-0042|+7"},
      {Sprintf("%s|%q|%v", "a", "b\"c\\\n", "x"), "a|\"b\\\"c\\\\\\n\"|x"},
      {Sprintf("%q", std::string("\x01\t")), "\"\\x01\\t\""},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%.2f|%9.2f|%-9.2f|", 3.14159, 2.5, 2.5), "3.14|     2.50|2.50     |"},
      {Sprintf("%9.2f|%9.2f|%9.2f", NAN, INFINITY, -INFINITY), "      NaN|     +Inf|     -Inf"},
      {Sprintf("%v %v %v", NAN, INFINITY, -INFINITY), "NaN +Inf -Inf"},
      {Sprintf("%v %v %v %v", 0.1, 100000.0, 1000000.0, 1e-5), "0.1 100000 1e+06 1e-05"},
      {Sprintf("%v %v %v", 1.0, -2.5, 0.30000000000000004), "1 -2.5 0.30000000000000004"},
      {Sprintf("%v", 123456789.0), "1.23456789e+08"},
      {Sprintf("%e %g %.3g", 1234.5678, 1234.5678, 1234.5678), "1.234568e+03 1234.5678 1.23e+03"},
      {Sprintf("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {Sprintf("%c", 65), "A"},
      {Sprintf("%%|%d", 1), "%|1"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "s"), "%!d(string=s)"},
      {Sprintf("x", 1), "x%!(EXTRA int=1)"},
      {Sprintf("%*d|%.*f", 4, 1, 1, 2.25), "   1|2.2"},
      {Sprintf("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |"},
      {Sprintf("%v", std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%08.3f", -3.5), "-003.500"},
      {Sprintf("%d", -9223372036854775807LL - 1), "-9223372036854775808"},
      {Sprintf("%v", 18446744073709551615ULL), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ShortestRoundTrips) {
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, 1e300, 5e-324, 123.456, 1e21, 99999.99999};
  for (double v : values) {
    std::string s = util::FormatFloatShortest(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(Format, Errors) {
  util::Error none;
  util::Error base = util::Errorf("open %q: not found", "x.csv");
  util::Error wrapped = util::Errorf("failed to read config file: %w", base);
  EXPECT_EQ(base.Message(), "open \"x.csv\": not found");
  EXPECT_EQ(wrapped.Message(), "failed to read config file: open \"x.csv\": not found");
  EXPECT_EQ(wrapped.Cause().Message(), base.Message());
  EXPECT_EQ(Sprintf("%v", wrapped), wrapped.Message());
  EXPECT_EQ(Sprintf("%v", none), "%!v(<nil>)");
  EXPECT_TRUE(base.WithNotFound().NotFound());
  EXPECT_TRUE(util::Errorf("x: %w", base.WithServerErrno(1062)).HasServerErrno(1062));
  EXPECT_EQ(util::Sprint("a", 1, 2, "b", true), "a1 2btrue");
}

TEST(DateTime, CalendarAndLayouts) {
  util::Time t = util::Time::Date(2024, 3, 5, 7, 8, 9, 123000000);
  EXPECT_EQ(t.Format("2006-01-02 15:04:05.000"), "2024-03-05 07:08:09.123");
  EXPECT_EQ(t.Format("1/2/2006"), "3/5/2024");
  EXPECT_EQ(t.Format("Mon, 02 Jan 2006 15:04:05 MST"), "Tue, 05 Mar 2024 07:08:09 UTC");
  EXPECT_EQ(t.Format("January _2 06 3:04PM"), "March  5 24 7:08AM");
  EXPECT_EQ(t.Format("2006-01-02T15:04:05Z07:00"), "2024-03-05T07:08:09Z");
  util::Time f = t.In(util::Location::Fixed(2 * 3600));
  EXPECT_EQ(f.Format("15:04 -07:00 Z0700"), "09:08 +02:00 +0200");
  EXPECT_TRUE(util::Time().IsZero());
  EXPECT_EQ(util::Time().Format("2006-01-02 15:04:05"), "0001-01-01 00:00:00");
  EXPECT_EQ(util::Time::Date(2024, 1, 31).AddDate(0, 1, 0).Format("2006-01-02"), "2024-03-02");
  EXPECT_EQ(util::Time::Date(2023, 1, 31).AddDate(0, 1, 0).Format("2006-01-02"), "2023-03-03");
  EXPECT_EQ(util::Time::Date(2024, 13, 0).Format("2006-01-02"), "2024-12-31");
  EXPECT_EQ(util::Time::Date(1600, 2, 29).Weekday(), util::Weekday::Tuesday);
  EXPECT_EQ(util::Time::Date(3000, 1, 1).Sub(util::Time::Date(2999, 12, 31)), 24 * util::Hour);
  EXPECT_EQ(util::Time::Date(1900, 1, 1).Format("2006-01-02 Mon"), "1900-01-01 Mon");
  EXPECT_EQ(util::Time::Date(2024, 12, 31).YearDay(), 366);
  EXPECT_EQ(util::DurationString(90 * util::Minute + 500 * util::Millisecond), "1h30m0.5s");
  EXPECT_EQ(util::DurationString(1500 * util::Microsecond), "1.5ms");
}

}  // namespace
