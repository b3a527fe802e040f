/*
 * Two-pass statistics. SampleStdDev first gets the mean from Mean, then sums the squared
 * deviations from it.
 */
#include "util/series.h"

#include <cmath>
#include <limits>

namespace util {

double Mean(std::span<const double> xs) {
  if (xs.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (double x : xs) sum += x;
  return sum / static_cast<double>(xs.size());
}

double SampleStdDev(std::span<const double> xs) {
  if (xs.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  const double m = Mean(xs);
  double ss = 0;
  for (double x : xs) ss += (x - m) * (x - m);
  // For {1, 3}: the mean is 2, the squares sum to 2, the divisor is 1, and the result is sqrt(2).
  return std::sqrt(ss / static_cast<double>(xs.size() - 1));
}

}  // namespace util
