// The annualised return of an investment.
#pragma once

#include "util/datetime.h"
#include "util/error.h"

namespace util {

// (1 + (end - start) / start) ^ (1 / years) - 1, where years is the time from
// startDate to endDate counted in hours, / 24 / 365.25.
// Fails with "starting value must be greater than 0" when startValue <= 0 (checked
// first), and with "end date must be after start date" when endDate is not after
// startDate.
Result<double> AnnualizedReturn(const Time& startDate, const Time& endDate, double startValue,
                                double endValue);

}  // namespace util
