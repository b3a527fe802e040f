// Periods of a run relative to the day the program runs: the simulation period
// (config key SimulationPeriod) and the crucible periods (key CruciblePeriods).
//
// An end-date expression is a base word, optionally followed by a sign and an
// offset:  "today", "yesterday - 1m", "lastmonthend", "2024-01-31 + 2w".
//   base:   today (now), yesterday (now - 1 day), lastmonthend (last day of the
//           month before now's, 00:00 local), or any date that StringToDate reads;
//   sign:   exactly "-" is negative, any other word positive;
//   offset: an integer and one unit letter: d (days), w (weeks), m (months),
//           y (years). Months from a day of 28 or more go to month ends.
// A duration expression counts back from an end date:  "10d", "2w", "3m", "1y".
//   w covers 7N days with both ends counted (end - (7N - 1) days); m from a day of
//   28 or more gives the first day of N whole calendar months.
// Calendar steps are calendar arithmetic, not multiples of 24 hours.
//
// An expression that does not read prints one line on standard output ("Error
// parsing base date: ...", "Error converting offset amount to integer: ...",
// "Unknown offset unit: ...", "Error converting duration amount to integer: ...",
// "Unknown duration unit: ...") and gives the unset date (util::Time{}).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"

namespace util {

// The value of SimulationPeriod. A date is given when it is not the unset date.
struct CustomSimulationPeriod {
  Time DtStart;
  Time DtStop;
  std::string Duration;  // duration expression
  std::string Ending;    // end-date expression
};

// One element of CruciblePeriods; Index is read and not used (spans keep the
// order of the list).
struct CustomCruciblePeriod {
  Time DtStart;
  Time DtStop;
  std::string Duration;
  std::string Ending;
  int64_t Index = 0;
};

// One resolved crucible span.
struct CruciblePeriod {
  Time DtStart;
  Time DtStop;
};

// The source of "now": the current local date and time.
using Clock = std::function<Time()>;
// The clock the period code uses by default: the one set by SetPeriodClock, else
// the system's (Time::Now). Tests fix it to a known instant.
Time PeriodNow();
// Replaces the default clock; an empty clock restores the system's.
void SetPeriodClock(Clock clock);

// The end date of an end-date expression for now.
Time calculateEndDate(std::string_view expr, const Time& now);
// The start date of a duration expression against the end date.
Time calculateStartDate(std::string_view expr, const Time& end);

// Settles the run's stop, then its start, from the simulation period:
//   stop:  Ending's result for now when Ending is set, else the period's DtStop
//          when given, else dtStop stays;
//   start: Duration's result against that stop when Duration is set, else the
//          period's DtStart when given, else dtStart stays.
// dtStart and dtStop come in as the file's top-level DtStart and DtStop. The clock
// is read once.
void ProcessCustomSimulationPeriod(const CustomSimulationPeriod& period, Time& dtStart, Time& dtStop,
                                   const Clock& now = PeriodNow);

// Appends one span per element, in list order, to spans; the clock is read once
// per element. Nothing fails: an expression error leaves the unset date.
void ProcessCrucibleSettings(const std::vector<CustomCruciblePeriod>& periods, std::vector<CruciblePeriod>& spans,
                             const Clock& now = PeriodNow);

}  // namespace util
