/*
 * Implements Time as whole seconds counted from 0001-01-01 00:00 UTC on the proleptic Gregorian
 * calendar (abs_), plus nanoseconds and a Location. Calendar and clock fields are derived by
 * adding the zone's offset to abs_ and converting the day count with daysFromCivil and
 * civilFromDays. The local zone's offset comes from localtime_r at each query. Time::Date is the
 * single constructor from fields, and AddDate is built on it. Format expands reference-layout
 * tokens, while DurationString and ParseDuration convert nanosecond Durations to and from text.
 */
#include "util/datetime.h"

#include <ctime>
#include <cstring>
#include <limits>

namespace util {

namespace {

// Days are a fixed 86400 seconds, so leap seconds never appear.
constexpr int64_t kSecPerDay = 86400;

// Days from 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so a leap day is the last day of its year. Jan and Feb belong to the
  // previous year.
  y -= m <= 2;
  // Splits into 400-year eras of 146097 days. The y - 399 term makes the division floor for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Month index from March (0) to February (11). (153 * index + 2) / 5 gives the days before that
  // month, e.g. 153 for August.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the shifted day number of 1970-01-01, so daysFromCivil(1970, 1, 1) is 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
  // Exact inverse of daysFromCivil. Day 0 gives 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days of the era before dividing by 365, so the last day of a leap year stays
  // in that year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kEpochDay1 = daysFromCivil(1, 1, 1);  // 1970-01-01 minus 0001-01-01, negated
// kEpochDay1 is negative, so this is the positive number of seconds from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixToAbs = -kEpochDay1 * kSecPerDay;  // abs = unix + kUnixToAbs

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward negative infinity: floorDiv(-1, 86400) is -1 where / gives 0, so times before
  // the epoch fall on the previous day.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Offset of the local zone at a Unix second, with its abbreviation.
int localOffset(int64_t unix_sec, std::string* name) {
  std::time_t t = static_cast<std::time_t>(unix_sec);
  std::tm tm{};
  // If the conversion fails, the zone is treated as UTC with offset 0.
  if (!localtime_r(&t, &tm)) {
    if (name) *name = "UTC";
    return 0;
  }
  // tm_zone and tm_gmtoff are the platform's extensions to std::tm.
  if (name) *name = tm.tm_zone ? tm.tm_zone : "";
  return static_cast<int>(tm.tm_gmtoff);
}

int offsetOf(const Location& loc, int64_t abs, std::string* name) {
  switch (loc.kind) {
    case Location::Kind::UTC:
      if (name) *name = "UTC";
      return 0;
    case Location::Kind::Fixed:
      if (name) *name = loc.name;
      return loc.offset;
    case Location::Kind::Local:
      // abs is turned into Unix seconds for localtime_r. Time::Date also passes a wall-clock value
      // here as a first guess.
      return localOffset(abs - kUnixToAbs, name);
  }
  return 0;
}

const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

void appendInt(std::string& b, int64_t x, int width) {
  bool neg = x < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN representable.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) b += '-';
  // width counts digits only, so the sign comes before the zeros: appendInt(b, -5, 3) writes
  // "-005".
  for (int w = sizeof buf - i; w < width; ++w) b += '0';
  b.append(buf + i, sizeof buf - i);
}

}  // namespace

// 1900 is not a leap year and 2000 is.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  // Months outside 1..12 give 0, which makes parseLayout's day check fail.
  if (month < 1 || month > 12) return 0;
  return d[month - 1];
}

Location Location::Fixed(int32_t offset_seconds, std::string_view name) {
  Location l;
  l.kind = Kind::Fixed;
  l.offset = offset_seconds;
  // The name is cut to fit the buffer with its terminating zero.
  size_t n = name.size() < sizeof l.name - 1 ? name.size() : sizeof l.name - 1;
  std::memcpy(l.name, name.data(), n);
  l.name[n] = 0;
  return l;
}

bool Location::operator==(const Location& o) const {
  if (kind != o.kind) return false;
  // UTC equals UTC and Local equals Local regardless of other fields. Fixed zones need the same
  // offset and name, so Fixed(0) differs from UTC.
  if (kind == Kind::Fixed) return offset == o.offset && std::strcmp(name, o.name) == 0;
  return true;
}

Time Time::Date(int year, int month, int day, int hour, int min, int sec, int nsec, Location loc) {
  // Normalise month into the year, then the clock parts into days.
  int64_t m = month - 1;
  // floorDiv keeps the month in 1..12 for any input: month 13 gives January of the next year, and
  // month 0 gives December of the previous year.
  int64_t y = year + floorDiv(m, 12);
  m = m - floorDiv(m, 12) * 12 + 1;
  int64_t ns = nsec;
  int64_t s = sec + floorDiv(ns, 1000000000);
  ns -= floorDiv(ns, 1000000000) * 1000000000;
  // Day overflow is handled by counting from the first of the month. Date(2024, 14, 0) becomes Feb
  // 1 2025 minus one day, which is Jan 31 2025.
  int64_t days = daysFromCivil(y, m, 1) + (day - 1);
  // Hours, minutes and seconds past their range simply add seconds, so 25:00 is 01:00 on the next
  // day.
  int64_t unixLocal = days * kSecPerDay + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(min) * 60 + s;
  int64_t absLocal = unixLocal + kUnixToAbs;
  Time t;
  t.loc_ = loc;
  t.nsec_ = static_cast<int32_t>(ns);
  // The zone's offset at the wall time; for the local zone look again at the
  // resulting instant, as a wall clock that changes offset would.
  int off = offsetOf(loc, absLocal, nullptr);
  int64_t abs = absLocal - off;
  if (loc.kind == Location::Kind::Local) {
    int off2 = offsetOf(loc, abs, nullptr);
    // Around a change of the local offset the second lookup wins, so a wall time in a gap lands on
    // the other side of the change.
    if (off2 != off) abs = absLocal - off2;
  }
  t.abs_ = abs;
  return t;
}

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Unix(ts.tv_sec, ts.tv_nsec);
}

Time Time::Unix(int64_t sec, int64_t nsec) {
  // Negative nanoseconds borrow from the seconds: Unix(0, -1) is -1 s plus 999999999 ns.
  sec += floorDiv(nsec, 1000000000);
  nsec -= floorDiv(nsec, 1000000000) * 1000000000;
  Time t;
  t.abs_ = sec + kUnixToAbs;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.loc_ = Location::Local();
  return t;
}

Time Time::FromCivilDay(int64_t day) {
  Time t;
  // The inverse of CivilDay: day counts whole days from 0001-01-01 of the wall clock.
  t.abs_ = day * kSecPerDay;
  return t;
}

int64_t Time::UnixSeconds() const { return abs_ - kUnixToAbs; }

int64_t Time::UnixNano() const {
  int64_t s = UnixSeconds();
  // The limit leaves room for adding nsec_ after the multiply, so large values saturate instead of
  // overflowing.
  const int64_t lim = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (s > lim) return std::numeric_limits<int64_t>::max();
  if (s < -lim) return std::numeric_limits<int64_t>::min();
  return s * 1000000000 + nsec_;
}

// Wall-clock seconds since 0001-01-01 in loc_. Every field getter derives from this value, so each
// call with the local zone queries localtime_r again.
int64_t Time::local() const { return abs_ + offsetOf(loc_, abs_, nullptr); }

int64_t Time::CivilDay() const { return floorDiv(local(), kSecPerDay); }

int Time::Year() const {
  int y, m, d;
  civilFromDays(floorDiv(local() - kUnixToAbs, kSecPerDay), y, m, d);
  return y;
}
int Time::Month() const {
  int y, m, d;
  civilFromDays(floorDiv(local() - kUnixToAbs, kSecPerDay), y, m, d);
  return m;
}
int Time::Day() const {
  int y, m, d;
  civilFromDays(floorDiv(local() - kUnixToAbs, kSecPerDay), y, m, d);
  return d;
}
int Time::Hour() const {
  int64_t l = local();
  return static_cast<int>((l - floorDiv(l, kSecPerDay) * kSecPerDay) / 3600);
}
int Time::Minute() const {
  int64_t l = local();
  return static_cast<int>((l - floorDiv(l, 3600) * 3600) / 60);
}
int Time::Second() const {
  int64_t l = local();
  return static_cast<int>(l - floorDiv(l, 60) * 60);
}
util::Weekday Time::Weekday() const {
  // 1970-01-01 was a Thursday.
  int64_t days = floorDiv(local() - kUnixToAbs, kSecPerDay);
  // Counts from Sunday = 0, the order of kLongDays. 1970-01-01 gives day 0 and so 4.
  int64_t w = (days + 4) % 7;
  if (w < 0) w += 7;
  return static_cast<util::Weekday>(w);
}
int Time::YearDay() const {
  int y = Year();
  int64_t days = floorDiv(local() - kUnixToAbs, kSecPerDay);
  // January 1 is day 1.
  return static_cast<int>(days - daysFromCivil(y, 1, 1) + 1);
}
int Time::Offset() const { return offsetOf(loc_, abs_, nullptr); }
std::string Time::ZoneName() const {
  std::string n;
  offsetOf(loc_, abs_, &n);
  return n;
}

Time Time::In(Location loc) const {
  Time t = *this;
  // The instant is unchanged. Only the zone used to derive the fields changes.
  t.loc_ = loc;
  return t;
}

Time Time::Add(Duration d) const {
  Time t = *this;
  int64_t s = d / util::Second;
  // % truncates toward zero, so a negative d leaves a negative remainder that is borrowed below.
  // nsec 0.2 s plus -0.5 s becomes -1 s plus 0.7 s.
  int64_t ns = t.nsec_ + d % util::Second;
  if (ns >= 1000000000) {
    ++s;
    ns -= 1000000000;
  } else if (ns < 0) {
    --s;
    ns += 1000000000;
  }
  t.abs_ += s;
  t.nsec_ = static_cast<int32_t>(ns);
  return t;
}

Time Time::AddDate(int years, int months, int days) const {
  // Goes through Date, so overflow normalises: Jan 31 plus one month is "Feb 31", which becomes
  // early March.
  return Date(Year() + years, Month() + months, Day() + days, Hour(), Minute(), Second(), nsec_, loc_);
}

Duration Time::Sub(const Time& u) const {
  const int64_t maxS = std::numeric_limits<int64_t>::max() / util::Second;
  int64_t ds = abs_ - u.abs_;
  int64_t dn = static_cast<int64_t>(nsec_) - u.nsec_;
  // Differences beyond the int64 nanosecond range saturate at either end.
  if (ds > maxS) return std::numeric_limits<int64_t>::max();
  if (ds < -maxS) return std::numeric_limits<int64_t>::min();
  __int128 total = static_cast<__int128>(ds) * util::Second + dn;
  if (total > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (total < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(total);
}

std::string Time::Format(std::string_view layout) const {
  std::string name;
  // The offset and zone name are fetched once, and every token below uses the fields computed from
  // them.
  int off = offsetOf(loc_, abs_, &name);
  int64_t l = abs_ + off;
  int64_t days = floorDiv(l - kUnixToAbs, kSecPerDay);
  int y, mo, d;
  civilFromDays(days, y, mo, d);
  int64_t sod = l - floorDiv(l, kSecPerDay) * kSecPerDay;
  int hh = static_cast<int>(sod / 3600), mi = static_cast<int>(sod / 60 % 60), ss = static_cast<int>(sod % 60);
  int64_t w = (days + 4) % 7;
  if (w < 0) w += 7;
  int yday = static_cast<int>(days - daysFromCivil(y, 1, 1) + 1);

  std::string b;
  size_t i = 0;
  auto starts = [&](std::string_view p) { return layout.substr(i, p.size()) == p; };
  auto zone = [&](bool z, bool colon, bool hasMin, bool hasSec) {
    // The Z forms print "Z" only for offset 0. Other offsets are printed from their absolute
    // value, so -19800 becomes "-05:30".
    if (z && off == 0) {
      b += 'Z';
      return;
    }
    int zo = off / 60;
    int absz = zo < 0 ? -zo : zo;
    b += off < 0 ? '-' : '+';
    appendInt(b, absz / 60, 2);
    if (hasMin) {
      if (colon) b += ':';
      appendInt(b, absz % 60, 2);
    }
    if (hasSec) {
      if (colon) b += ':';
      appendInt(b, (off < 0 ? -off : off) % 60, 2);
    }
  };
  while (i < layout.size()) {
    char c = layout[i];
    // Longer tokens are tested first: "January" before "Jan", "2006" and "002" before "02", and
    // "15" before the single "1".
    if (starts("January")) { b += kLongMonths[mo - 1]; i += 7; continue; }
    if (starts("Jan")) { b.append(kLongMonths[mo - 1], 3); i += 3; continue; }
    if (starts("Monday")) { b += kLongDays[w]; i += 6; continue; }
    if (starts("Mon")) { b.append(kLongDays[w], 3); i += 3; continue; }
    if (starts("MST")) {
      // An empty zone name is replaced by a numeric "-0700"-style offset.
      if (!name.empty()) b += name;
      else zone(false, false, true, false);
      i += 3;
      continue;
    }
    if (starts("2006")) { appendInt(b, y, 4); i += 4; continue; }
    if (starts("002")) { appendInt(b, yday, 3); i += 3; continue; }
    if (starts("01")) { appendInt(b, mo, 2); i += 2; continue; }
    if (starts("02")) { appendInt(b, d, 2); i += 2; continue; }
    if (starts("03")) { appendInt(b, hh % 12 == 0 ? 12 : hh % 12, 2); i += 2; continue; }
    if (starts("04")) { appendInt(b, mi, 2); i += 2; continue; }
    if (starts("05")) { appendInt(b, ss, 2); i += 2; continue; }
    if (starts("06")) { appendInt(b, ((y % 100) + 100) % 100, 2); i += 2; continue; }
    if (starts("15")) { appendInt(b, hh, 2); i += 2; continue; }
    if (starts("_2")) {
      if (d < 10) b += ' ';
      appendInt(b, d, 1);
      i += 2;
      continue;
    }
    if (starts("-07:00:00")) { zone(false, true, true, true); i += 9; continue; }
    if (starts("-070000")) { zone(false, false, true, true); i += 7; continue; }
    if (starts("-07:00")) { zone(false, true, true, false); i += 6; continue; }
    if (starts("-0700")) { zone(false, false, true, false); i += 5; continue; }
    if (starts("-07")) { zone(false, false, false, false); i += 3; continue; }
    if (starts("Z07:00:00")) { zone(true, true, true, true); i += 9; continue; }
    if (starts("Z070000")) { zone(true, false, true, true); i += 7; continue; }
    if (starts("Z07:00")) { zone(true, true, true, false); i += 6; continue; }
    if (starts("Z0700")) { zone(true, false, true, false); i += 5; continue; }
    if (starts("Z07")) { zone(true, false, false, false); i += 3; continue; }
    if (starts("PM")) { b += hh >= 12 ? "PM" : "AM"; i += 2; continue; }
    if (starts("pm")) { b += hh >= 12 ? "pm" : "am"; i += 2; continue; }
    // A run of '0' or '9' after '.' or ',' is a fraction only if no other digit follows it.
    // Otherwise the characters are copied literally.
    if ((c == '.' || c == ',') && i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
      char dig = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == dig) ++j;
      // A fraction only when no digit follows the run.
      if (!(j < layout.size() && layout[j] >= '0' && layout[j] <= '9')) {
        int n = static_cast<int>(j - i - 1);
        if (n > 9) n = 9;
        std::string frac;
        appendInt(frac, nsec_, 9);
        frac.resize(static_cast<size_t>(n));
        // The '9' form trims trailing zeros and drops the separator when nothing remains. With
        // nsec_ 120000000, ".999" prints ".12" and ".000" prints ".120".
        if (dig == '9') {
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
          if (!frac.empty()) {
            b += c;
            b += frac;
          }
        } else {
          b += c;
          b += frac;
        }
        i = j;
        continue;
      }
    }
    // Single-digit tokens print without padding and come after every longer token beginning with
    // the same digit.
    if (c == '1') { appendInt(b, mo, 1); ++i; continue; }
    if (c == '2') { appendInt(b, d, 1); ++i; continue; }
    if (c == '3') { appendInt(b, hh % 12 == 0 ? 12 : hh % 12, 1); ++i; continue; }
    if (c == '4') { appendInt(b, mi, 1); ++i; continue; }
    if (c == '5') { appendInt(b, ss, 1); ++i; continue; }
    b += c;
    ++i;
  }
  return b;
}

// Because of the ".999999999" fraction, whole seconds print without a dot.
std::string FormatValue(const Time& t) { return t.Format("2006-01-02 15:04:05.999999999 -0700 MST"); }

std::string DurationString(Duration d) {
  if (d == 0) return "0s";
  bool neg = d < 0;
  // Unsigned magnitude, so the most negative Duration still prints correctly.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  std::string out;
  auto frac = [](uint64_t v, int digits) {
    // v split into an integer and a fraction of `digits` places, trailing zeros cut.
    uint64_t p = 1;
    for (int k = 0; k < digits; ++k) p *= 10;
    std::string s = std::to_string(v / p);
    uint64_t f = v % p;
    if (f) {
      std::string fs = std::to_string(f);
      fs.insert(0, static_cast<size_t>(digits) - fs.size(), '0');
      while (!fs.empty() && fs.back() == '0') fs.pop_back();
      s += "." + fs;
    }
    return s;
  };
  // Below one second a single unit is used: 1500 gives "1.5µs". From one second up the form is h,
  // m, s: 90 s gives "1m30s" and one hour gives "1h0m0s".
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = frac(u, 3) + "µs";
  } else if (u < 1000000000) {
    out = frac(u, 6) + "ms";
  } else {
    uint64_t secs = u / 1000000000;
    uint64_t h = secs / 3600, m = secs / 60 % 60;
    uint64_t rem = u - (h * 3600 + m * 60) * 1000000000ULL;
    if (h) out += std::to_string(h) + "h";
    if (h || m) out += std::to_string(m) + "m";
    out += frac(rem, 9) + "s";
  }
  return neg ? "-" + out : out;
}

Result<Duration> ParseDuration(std::string_view s) {
  auto invalid = [] { return Result<Duration>{0, Error::New("invalid duration")}; };
  bool neg = false;
  // One leading sign is allowed. A bare "0" needs no unit, but every other number does.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {0, Error()};
  if (s.empty()) return invalid();
  // 2^63 is allowed while accumulating, so "-9223372036854775808ns" fits. The check at the end
  // lowers the positive limit by one.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t total = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    if (!(s[0] == '.' || digit(s[0]))) return invalid();
    // Whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && digit(s[i]); ++i) {
      // Checked before the multiply, so v * 10 cannot wrap.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what 64 bits hold are ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && digit(s[j]); ++j) {
        if (overflow) continue;
        // Once f stops growing, scale stops too, so later digits are ignored without changing the
        // value f / scale.
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || digit(s[k]))) ++k;
    // The unit is the run up to the next digit or dot, which lets several parts follow each other,
    // as in "1h30m".
    if (k == 0) return {0, Error::New("missing unit in duration")};
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\u00b5s" || u == "\u03bcs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else return {0, Error::New("unknown unit in duration")};
    // The whole part is scaled by the unit, then the fraction is added in double. "1.5h" gives
    // 3600 s plus 5 * (3600 s / 10) = 5400 s.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (neg) return {static_cast<Duration>(0 - total), Error()};
  if (total > kLimit - 1) return invalid();
  return {static_cast<Duration>(total), Error()};
}

}  // namespace util
