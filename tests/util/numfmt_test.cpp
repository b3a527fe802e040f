// Amounts with thousands separators: grouping, cut (not rounded) decimals, no
// trailing zeros, signs and the values that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "util/numbers.h"
#include "util/numfmt.h"

namespace {

TEST(FormatThousands, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int decimals;
    const char* want;
  } cases[] = {
      {10000, 2, "10,000"},
      {1234.5, 2, "1,234.5"},
      {2500.129, 2, "2,500.12"},
      {1.999, 2, "1.99"},  // cut, not rounded
      {0, 2, "0"},
      {999, 2, "999"},
      {1000, 2, "1,000"},
      {100000, 2, "100,000"},
      {1234567.891, 2, "1,234,567.89"},
      {-1234567.891, 2, "-1,234,567.89"},
      {-500, 2, "-500"},
      {0.1 + 0.2, 2, "0.3"},  // shortest form 0.30000000000000004
      {1e21, 2, "1,000,000,000,000,000,000,000"},
      {0.005, 2, "0"},
      {-0.001, 2, "0"},
      {12.75, 0, "12"},
      {12.5, 4, "12.5"},
      {std::nan(""), 2, "NaN"},
      {inf, 2, "+Inf"},
      {-inf, 2, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::FormatThousands(c.v, c.decimals), c.want) << c.v;
}

}  // namespace

// Six decimals where they hold the value exactly, else the shortest text that
// does; every text reads back through the CSV database's number reader as
// the same double.
TEST(FormatExact, SixDecimalsWhereExactElseShortest) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {105.015626, "105.015626"},
      {0.25, "0.250000"},
      {0, "0.000000"},
      {-0.5, "-0.500000"},
      {1e15, "1000000000000000.000000"},
      {1e-7, "1e-07"},
      {4.9e-7, "4.9e-07"},
      {1e-300, "1e-300"},
      {0.0048935029, "0.0048935029"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.1234567, "123456.1234567"},
      {1e22, "10000000000000000000000.000000"},  // a whole number: its decimals are exact
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    const std::string text = util::FormatExact(c.v, 6);
    EXPECT_EQ(text, c.want) << c.v;
    auto [back, err] = util::ParseDecimalFloat(text);
    EXPECT_TRUE(err.ok()) << text;
    EXPECT_EQ(back, c.v) << text;
  }
  EXPECT_EQ(util::FormatExact(0.5, 2), "0.50");
  EXPECT_EQ(util::FormatExact(0.125, 2), "0.125");
}
