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

// v with exactly `decimals` decimals (as "%.6f" writes it for 6) when that
// text reads back as v, so that such values keep their usual look; else the
// shortest text that reads back as v (std::to_chars), an exponent included
// where it is shorter: 0.25 gives "0.250000", 1e-07 "1e-07", 0.0048935029
// "0.0048935029". Not-a-number and the infinities give "nan", "inf", "-inf".
std::string FormatExact(double v, int decimals);

}  // namespace util
