// Date-time values: an instant to the nanosecond with a time zone, over the whole
// proleptic Gregorian calendar (the unset date, 1 January of year 1 UTC, included).
// Calendar arithmetic normalises like a wall calendar: 31 January plus one month
// is 3 March (2 March in a leap year).
//
// Format takes a reference layout, the common notation in which the parts of
// "Mon Jan 2 15:04:05 MST 2006" stand for themselves:
//   2006 06 | 01 1 Jan January | 02 2 _2 002 | Mon Monday | 15 03 3 | 04 4 | 05 5
//   PM pm | .000 .999 ,000 (fractions) | MST -0700 -07:00 -07 Z0700 Z07:00 Z07
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

using Duration = int64_t;  // nanoseconds
inline constexpr Duration Nanosecond = 1;
inline constexpr Duration Microsecond = 1000;
inline constexpr Duration Millisecond = 1000 * Microsecond;
inline constexpr Duration Second = 1000 * Millisecond;
inline constexpr Duration Minute = 60 * Second;
inline constexpr Duration Hour = 60 * Minute;

// "1h2m3.5s", "1.5ms", "0s": the common short form of a duration.
std::string DurationString(Duration d);
// Reads that form back: an optional sign, then one or more numbers (with an
// optional fraction) each followed by a unit ns, us, µs, μs, ms, s, m or h
// ("1h30m", "-1.5s", "300ms"); "0" alone is zero. Fails with "invalid duration"
// (also for a value beyond the range of Duration), "missing unit in duration"
// or "unknown unit in duration".
Result<Duration> ParseDuration(std::string_view s);

struct Location {
  enum class Kind : uint8_t { UTC, Fixed, Local };
  Kind kind = Kind::UTC;
  int32_t offset = 0;  // seconds east of UTC, for Fixed
  char name[8] = {};   // abbreviation for Fixed ("" prints as the offset)

  static Location UTC() { return Location{}; }
  static Location Local() {
    Location l;
    l.kind = Kind::Local;
    return l;
  }
  static Location Fixed(int32_t offset_seconds, std::string_view name = "");
  bool operator==(const Location& o) const;
};

enum class Month { January = 1, February, March, April, May, June, July, August, September, October, November, December };
enum class Weekday { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

class Time {
 public:
  Time() = default;  // the unset date: 0001-01-01 00:00:00 UTC

  // Builds a date from its parts in loc; parts out of range are normalised
  // (month 13 is January of the next year, day 0 the last day of the month before).
  static Time Date(int year, int month, int day, int hour = 0, int min = 0, int sec = 0, int nsec = 0,
                   Location loc = Location::UTC());
  static Time Now();  // local zone
  static Time Unix(int64_t sec, int64_t nsec = 0);  // local zone
  // Midnight UTC of a day counted as CivilDay counts it.
  static Time FromCivilDay(int64_t day);

  bool IsZero() const { return abs_ == 0 && nsec_ == 0; }
  int64_t UnixSeconds() const;
  int64_t UnixNano() const;  // saturates outside 1678-2262

  // Parts in the value's own zone.
  int Year() const;
  int Month() const;  // 1-12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  util::Weekday Weekday() const;
  int YearDay() const;  // 1-366
  int Offset() const;   // seconds east of UTC at this instant
  std::string ZoneName() const;
  const Location& Loc() const { return loc_; }

  Time In(Location loc) const;
  Time UTC() const { return In(Location::UTC()); }
  Time Local() const { return In(Location::Local()); }

  Time Add(Duration d) const;
  Time AddDate(int years, int months, int days) const;
  Duration Sub(const Time& u) const;  // saturating

  bool Before(const Time& u) const { return abs_ < u.abs_ || (abs_ == u.abs_ && nsec_ < u.nsec_); }
  bool After(const Time& u) const { return u.Before(*this); }
  bool Equal(const Time& u) const { return abs_ == u.abs_ && nsec_ == u.nsec_; }
  int Compare(const Time& u) const { return Before(u) ? -1 : (Equal(u) ? 0 : 1); }

  std::string Format(std::string_view layout) const;

  // Seconds since 0001-01-01 00:00:00 UTC.
  int64_t AbsSeconds() const { return abs_; }
  // Days since 0001-01-01 of the calendar date in the value's zone.
  int64_t CivilDay() const;

 private:
  int64_t local() const;  // abs seconds shifted into the zone
  int64_t abs_ = 0;
  int32_t nsec_ = 0;
  Location loc_;
};

// Text form for %v: "2006-01-02 15:04:05.999999999 -0700 MST".
std::string FormatValue(const Time& t);

// Common layouts.
inline constexpr const char* LayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr const char* LayoutDateOnly = "2006-01-02";
inline constexpr const char* LayoutDateTime = "2006-01-02 15:04:05";

// Days in a month of a year (month 1-12).
int DaysIn(int month, int year);
bool IsLeap(int year);

}  // namespace util
