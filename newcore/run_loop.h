// Helpers of the simulator's run loop (Simulator::Run, run_loop.cpp).
#pragma once

#include <vector>

#include "util/config.h"
#include "util/dates.h"
#include "util/datetime.h"

namespace newcore {

// A calendar move: years, months and days are added to their own fields of t
// and the date is normalised once (31 January plus one month is 3 March, or 2
// March in a leap year); the time of day stays.
util::Time CalendarMove(const util::Time& t, int years, int months, int days);

// The days of a generation lifetime, measured from day 0 of January of year 0
// (31 December of the year before, year 0 being a leap year): 1 year gives
// 366, 1 month 31, 2 months 62, 3 months 91, 1 week and 3 days 10.
int getGenerationDays(const util::GenerationDuration& d);

// The generations that cover totalDays with generations of genDays days: the
// whole quotient, plus 1 when a part of a generation is left.
int64_t GenerationsFor(double totalDays, int genDays);

// The days on which the run values every portfolio, in order: the end of each
// generation of the lifetime (the last one the stop date), or the stop date.
std::vector<util::Time> GenerationEndDays(const util::AppConfig& cfg);

}  // namespace newcore
