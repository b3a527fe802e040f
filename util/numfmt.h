// Amounts with thousands separators: the value's shortest exact decimal form
// with "," between groups of three digits of its integer part, its fraction cut
// (not rounded) after at most maxDecimals digits and without trailing zeros:
// 10000 gives "10,000", 1234.5 "1,234.5", 2500.129 (2 decimals) "2,500.12",
// -1234567.891 "-1,234,567.89". Not-a-number and the infinities are spelled as
// %v spells them.
#pragma once

#include <string>

namespace util {

std::string FormatThousands(double v, int maxDecimals);

}  // namespace util
