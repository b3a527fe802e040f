// Amounts with thousands separators: grouping, cut (not rounded) decimals, no
// trailing zeros, signs and the values that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
