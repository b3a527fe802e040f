#include "util/numfmt.h"

#include <charconv>
#include <cmath>

#include "util/format.h"

namespace util {

std::string FormatThousands(double v, int maxDecimals) {
  if (!std::isfinite(v)) return FormatFloatShortest(v);
  if (maxDecimals < 0) maxDecimals = 0;
  // The shortest decimal text that reads back to v, without an exponent.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
  std::string digits(buf, res.ptr);
  std::string intPart = digits, frac;
  if (size_t dot = digits.find('.'); dot != std::string::npos) {
    intPart = digits.substr(0, dot);
    frac = digits.substr(dot + 1);
  }
  if (frac.size() > static_cast<size_t>(maxDecimals)) frac.resize(static_cast<size_t>(maxDecimals));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();

  std::string grouped;
  grouped.reserve(intPart.size() + intPart.size() / 3);
  const size_t n = intPart.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) grouped += ',';
    grouped += intPart[i];
  }
  // A value whose kept digits are all zero has no sign.
  bool zero = intPart.find_first_not_of('0') == std::string::npos && frac.empty();
  std::string out = (std::signbit(v) && !zero) ? "-" : "";
  out += grouped;
  if (!frac.empty()) out += "." + frac;
  return out;
}

std::string FormatExact(double v, int decimals) {
  // The widest fixed form of a double: 309 integer digits, a sign, a point
  // and the decimals.
  char buf[340 + 32];
  if (decimals < 0) decimals = 0;
  if (decimals > 32) decimals = 32;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (fixed.ec == std::errc()) {
    double back = 0;
    auto read = std::from_chars(buf, fixed.ptr, back);
    if (read.ec == std::errc() && read.ptr == fixed.ptr && back == v) return std::string(buf, fixed.ptr);
  }
  auto shortest = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, shortest.ptr);
}

}  // namespace util
