// Summary statistics of a series of values.
#pragma once

#include <span>

namespace util {

// The arithmetic mean; not a number for an empty series.
double Mean(std::span<const double> xs);
// The sample standard deviation (divisor n - 1); not a number for a series of
// fewer than two values.
double SampleStdDev(std::span<const double> xs);

}  // namespace util
