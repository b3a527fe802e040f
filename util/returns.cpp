#include "util/returns.h"

#include <cmath>

namespace util {

Result<double> AnnualizedReturn(const Time& startDate, const Time& endDate, double startValue,
                                double endValue) {
  if (startValue <= 0) return {0, Error::New("starting value must be greater than 0")};
  if (!endDate.After(startDate)) return {0, Error::New("end date must be after start date")};
  const Duration d = endDate.Sub(startDate);
  // Whole hours plus the fraction of the remaining hour, as a real.
  const double hours = static_cast<double>(d / Hour) + static_cast<double>(d % Hour) / static_cast<double>(Hour);
  const double years = hours / 24 / 365.25;
  return {std::pow(1 + (endValue - startValue) / startValue, 1 / years) - 1, Error()};
}

}  // namespace util
