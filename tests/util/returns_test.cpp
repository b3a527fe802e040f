/*
 * Checks util::AnnualizedReturn against a table of date ranges and start and end values, then
 * checks its refusals. A good case must come back with no error and the expected rate. A bad case
 * must give its exact message and a result of 0.
 */
#include "util/returns.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using util::Time;

TEST(AnnualizedReturn, Values) {
  struct Case {
    const char* name;
    Time start, end;
    // s and e are the starting and ending values; want is the expected annualized rate.
    double s, e, want;
  } cases[] = {
      // 2023 has 365 days and a year counts 365.25: 1.1^(365.25/365) - 1.
      {"one calendar year", Time::Date(2023, 1, 1), Time::Date(2024, 1, 1), 100, 110, 0.10007181138351062},
      // 731 days (2020 is a leap year): 4^(365.25/731) - 1.
      {"doubled twice over two years", Time::Date(2020, 1, 1), Time::Date(2022, 1, 1), 50, 200, 0.9990520069864457},
      {"no change", Time::Date(2024, 1, 1), Time::Date(2024, 7, 1), 100, 100, 0},
      {"total loss", Time::Date(2024, 1, 1), Time::Date(2024, 2, 1), 100, 0, -1},
      // 36 hours: 1.01^(365.25/1.5) - 1.
      {"hours count", Time::Date(2024, 1, 1), Time::Date(2024, 1, 2, 12), 100, 101, 10.278582381198504},
  };
  for (const auto& c : cases) {
    auto [r, err] = util::AnnualizedReturn(c.start, c.end, c.s, c.e);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    // The tolerance grows with large rates: for want 10.2786 it is about 1.03e-11, and for rates
    // below 1 it stays at 1e-12.
    EXPECT_NEAR(r, c.want, 1e-12 * std::max(1.0, std::fabs(c.want))) << c.name;
  }
  // A 10% gain over calendar 2023 is not exactly 0.1, because the 365-day span is scaled to a
  // 365.25-day year.
  auto [r, err] = util::AnnualizedReturn(Time::Date(2023, 1, 1), Time::Date(2024, 1, 1), 100, 110);
  EXPECT_NEAR(r, 0.10007, 5e-6);
  EXPECT_NE(r, 0.1);
}

TEST(AnnualizedReturn, Errors) {
  const Time a = Time::Date(2024, 1, 1), b = Time::Date(2024, 6, 1);
  struct Case {
    Time start, end;
    double s;
    const char* want;
  } cases[] = {
      {a, a, 100, "end date must be after start date"},
      {b, a, 100, "end date must be after start date"},
      {a, b, 0, "starting value must be greater than 0"},
      {a, b, -5, "starting value must be greater than 0"},
      // The value is checked before the dates.
      {a, a, 0, "starting value must be greater than 0"},
  };
  for (const auto& c : cases) {
    auto [r, err] = util::AnnualizedReturn(c.start, c.end, c.s, 110);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    // Every refusal also returns a rate of 0.
    EXPECT_EQ(r, 0);
  }
}

}  // namespace
