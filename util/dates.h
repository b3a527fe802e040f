// Dates and durations: the one date parser of the system, calendar differences,
// the elapsed-time printers and the generation lifetime setting.
//
// Every function here is free of shared state. The relative words ("today" and
// its neighbours) and UTCDate read the system clock and the local time zone; the
// overloads that take "now" exist so callers and tests can fix the clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/datetime.h"
#include "util/error.h"

namespace util {

// The written forms StringToDate accepts, in the order it tries them (reference
// layouts as for Time::Format).
extern const std::vector<std::string> AcceptedDateFmts;

// The one error of StringToDate.
inline constexpr const char* kDateDecodeError = "date could not be decoded";

// Reads a date: double quotes are removed, white space is trimmed, then the
// relative words "today", "tomorrow", "yesterday" and "day-before-yesterday"
// (lower case only) and then the forms of AcceptedDateFmts are tried. Dates
// without a zone are in UTC. Fails with "date could not be decoded".
Result<Time> StringToDate(std::string_view text);
Result<Time> StringToDate(std::string_view text, const Time& now);

// A plain time value: an RFC 3339 text ("2006-01-02T15:04:05Z07:00", with an
// optional fraction of a second).
Result<Time> ParseRFC3339(std::string_view text);

// Reads text by exactly one layout made of the elements that the forms of
// AcceptedDateFmts use (2006 06 01 1 02 2 Jan 15 04 05 Z07:00; anything else
// is literal); the whole text must match and name a valid calendar date. A
// time without a zone is UTC. Fails with "cannot parse %q as %q" (the text and
// the layout).
Result<Time> ParseDateLayout(std::string_view layout, std::string_view text);

// The relative words: found is false when the text is none of them. Today is
// the local calendar date of now, at midnight UTC.
std::pair<bool, Time> easyDates(std::string_view text);
std::pair<bool, Time> easyDates(std::string_view text, const Time& now);

// Midnight UTC of t's calendar date in t's own zone.
Time UTCDate(const Time& t);

// Calendar difference of two date-times, in either order; each field lies in its
// natural range (months 0-11, hours 0-23, minutes and seconds 0-59).
struct DateDiffResult {
  int Years = 0;
  int Months = 0;
  int Days = 0;
  int Hours = 0;
  int Minutes = 0;
  int Seconds = 0;
  bool operator==(const DateDiffResult&) const = default;
};
DateDiffResult DateDiff(const Time& a, const Time& b);

// "0 years 1 month 2 days": years, months and days of DateDiff.
std::string DateDiffString(const Time& a, const Time& b);

// "25 hr 1 min 1 sec 1 msec", parts of 0 left out ("" for zero or negative).
std::string ElapsedDuration(Duration d);
// ElapsedDuration of stop minus start.
std::string ElapsedTime(const Time& start, const Time& stop);

// The lifetime of one generation of a run. A configuration without one holds an
// empty std::optional, which differs from a duration of all zeros.
struct GenerationDuration {
  int Years = 0;
  int Months = 0;
  int Weeks = 0;
  int Days = 0;
  bool operator==(const GenerationDuration&) const = default;
};

// Reads pairs of number and unit letter ("1 Y 2 M", units Y, M, W, D). The empty
// text gives all zeros. Errors: "invalid input format", "error parsing number:
// ...", "unit X is repeated", "unknown unit: X".
Result<GenerationDuration> ParseGenerationDuration(std::string_view text);

// "1 year 2 months 3 weeks 4 days", parts not above 0 left out; absent gives "".
std::string FormatGenDur(const std::optional<GenerationDuration>& g);

// The text without any character (code point) that occurs in chars.
std::string Stripchars(std::string_view text, std::string_view chars);

}  // namespace util
