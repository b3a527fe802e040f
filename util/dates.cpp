/*
 * Turns date and duration text into Time and GenerationDuration values and back into text.
 * StringToDate, ParseDateLayout and ParseRFC3339 all run the text through parseLayout, which fills
 * a Parsed record; parsedTime then turns that record into a Time through Time::Date. DateDiff
 * borrows field by field between two times, and the remaining functions print durations or strip
 * characters from a string. No function keeps state between calls.
 */
#include "util/dates.h"

#include <cctype>
#include <set>

#include "util/format.h"
#include "util/numbers.h"
#include "util/text.h"

namespace util {

// StringToDate tries these in this order and keeps the first layout that matches.
const std::vector<std::string> AcceptedDateFmts = {
    "2006-1-2",
    "1/2/06",
    "1/2/2006",
    "2006-01-02",
    "2006/01/02",
    "2006-01-02T15:04:05",
    "2006-01-02T15:04:05Z07:00",
    "Tue, 02 Jan 2006 15:04:05 UTC",
};

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number of exactly n digits at the front of s.
bool fixedNum(std::string_view& s, size_t n, int& out) {
  // On failure neither s nor out is touched, because the prefix is removed only after all n digits
  // have been read.
  if (s.size() < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

// One digit, or two when a second follows.
bool shortNum(std::string_view& s, int& out) {
  if (s.empty() || !isDigit(s[0])) return false;
  // Greedy: "12/" gives 12. A single digit is taken only when the next character is not a digit.
  if (s.size() >= 2 && isDigit(s[1])) return fixedNum(s, 2, out);
  return fixedNum(s, 1, out);
}

// Lower case, because parseLayout lowers each input byte before comparing, so "JAN" and "jan" both
// give month 1.
const char* const kMonthAbbr[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};

struct Parsed {
  // Fields that the layout does not name keep 0, so a layout without a clock gives midnight. Month
  // and day must still be set, or the checks at the end fail.
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, nsec = 0;
  bool zoned = false;
  int offset = 0;  // seconds east of UTC
  // Set only for a literal "Z", which parsedTime turns into Location::UTC instead of a fixed zone.
  bool utc = false;
};

// Reads text by one reference layout; the whole text must be used. Only the
// elements that AcceptedDateFmts holds are known: 2006 06 01 1 02 2 Jan 15 04 05
// Z07:00; everything else (including "Tue" and "UTC") is literal text.
bool parseLayout(std::string_view layout, std::string_view s, Parsed& p) {
  // Compares the front of the remaining layout, so tokens are matched in the order of the branches
  // below.
  auto starts = [&](std::string_view tok) { return layout.substr(0, tok.size()) == tok; };
  while (!layout.empty()) {
    // Longer tokens are tested before their prefixes: "2006" before "2", "15" before "1", and
    // "01"/"02" before "1"/"2". Otherwise "2006" would read as a day followed by literal text.
    if (starts("2006")) {
      layout.remove_prefix(4);
      if (!fixedNum(s, 4, p.year)) return false;
    } else if (starts("Z07:00")) {
      layout.remove_prefix(6);
      if (!s.empty() && s[0] == 'Z') {
        s.remove_prefix(1);
        p.zoned = true;
        p.utc = true;
        continue;
      }
      if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
      int sign = s[0] == '-' ? -1 : 1;
      s.remove_prefix(1);
      int hh = 0, mm = 0;
      if (!fixedNum(s, 2, hh)) return false;
      if (s.empty() || s[0] != ':') return false;
      s.remove_prefix(1);
      if (!fixedNum(s, 2, mm)) return false;
      // "+24:00" or "+05:60" is refused. The offset is in seconds east, so "-05:30" gives -19800.
      if (hh > 23 || mm > 59) return false;
      p.zoned = true;
      p.offset = sign * (hh * 3600 + mm * 60);
    } else if (starts("Jan")) {
      layout.remove_prefix(3);
      if (s.size() < 3) return false;
      int found = 0;
      // Tries the twelve abbreviations in turn and stops at the first match. found stays 0 when
      // none matches.
      for (int m = 0; m < 12 && !found; ++m) {
        bool eq = true;
        for (int i = 0; i < 3; ++i) {
          if (std::tolower(static_cast<unsigned char>(s[i])) != kMonthAbbr[m][i]) eq = false;
        }
        if (eq) found = m + 1;
      }
      if (!found) return false;
      p.month = found;
      s.remove_prefix(3);
    } else if (starts("15")) {
      layout.remove_prefix(2);
      if (!shortNum(s, p.hour)) return false;
    } else if (starts("01")) {
      layout.remove_prefix(2);
      if (!fixedNum(s, 2, p.month)) return false;
    } else if (starts("02")) {
      layout.remove_prefix(2);
      if (!fixedNum(s, 2, p.day)) return false;
    } else if (starts("04")) {
      layout.remove_prefix(2);
      if (!fixedNum(s, 2, p.min)) return false;
    } else if (starts("05")) {
      layout.remove_prefix(2);
      if (!fixedNum(s, 2, p.sec)) return false;
      // A fraction of a second may follow the seconds.
      if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && isDigit(s[1])) {
        s.remove_prefix(1);
        // Only the first nine digits count, and shorter fractions are padded on the right: ".5"
        // becomes 500000000 ns and ".1234567891" becomes 123456789.
        int64_t ns = 0;
        int digits = 0;
        while (!s.empty() && isDigit(s[0])) {
          if (digits < 9) {
            ns = ns * 10 + (s[0] - '0');
            ++digits;
          }
          s.remove_prefix(1);
        }
        while (digits < 9) {
          ns *= 10;
          ++digits;
        }
        p.nsec = static_cast<int>(ns);
      }
    } else if (starts("06")) {
      layout.remove_prefix(2);
      int yy = 0;
      if (!fixedNum(s, 2, yy)) return false;
      // Two-digit years pivot at 69: "68" gives 2068 and "69" gives 1969.
      p.year = yy >= 69 ? 1900 + yy : 2000 + yy;
    } else if (starts("1")) {
      layout.remove_prefix(1);
      if (!shortNum(s, p.month)) return false;
    } else if (starts("2")) {
      layout.remove_prefix(1);
      if (!shortNum(s, p.day)) return false;
    } else if (layout[0] == ' ') {
      // A blank of the layout matches a run of blanks.
      if (s.empty() || s[0] != ' ') return false;
      while (!layout.empty() && layout[0] == ' ') layout.remove_prefix(1);
      while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    } else {
      // Any other layout character must appear unchanged, which is how "-", "T" and the "Tue" and
      // "UTC" of the last format are matched.
      if (s.empty() || s[0] != layout[0]) return false;
      layout.remove_prefix(1);
      s.remove_prefix(1);
    }
  }
  // Checks run only after the whole layout is read. Leftover text fails, and so does an impossible
  // date such as "2023-2-29", since DaysIn gives 28.
  if (!s.empty()) return false;
  if (p.month < 1 || p.month > 12) return false;
  if (p.day < 1 || p.day > DaysIn(p.month, p.year)) return false;
  if (p.hour > 23 || p.min > 59 || p.sec > 59) return false;
  return true;
}

}  // namespace

// Rebuilds the time from its own calendar fields, which drops the clock time and the zone.
Time UTCDate(const Time& t) { return Time::Date(t.Year(), t.Month(), t.Day()); }

std::pair<bool, Time> easyDates(std::string_view text) { return easyDates(text, Time::Now()); }

std::pair<bool, Time> easyDates(std::string_view text, const Time& now) {
  int shift;
  // Exact, case-sensitive comparison, so "Today" falls through to the layouts and fails there.
  if (text == "today") {
    shift = 0;
  } else if (text == "tomorrow") {
    shift = 1;
  } else if (text == "yesterday") {
    shift = -1;
  } else if (text == "day-before-yesterday") {
    shift = -2;
  } else {
    return {false, Time()};
  }
  // The offset goes through AddDate and so through Time::Date's day normalisation. On March 1,
  // "yesterday" becomes the last day of February.
  return {true, UTCDate(now.Local()).AddDate(0, 0, shift)};
}

Result<Time> StringToDate(std::string_view text) { return StringToDate(text, Time::Now()); }

namespace {

Time parsedTime(const Parsed& p) {
  Location loc = Location::UTC();
  // Dates without a zone and dates with "Z" both end up in UTC. A numeric offset, even "+00:00",
  // gives a fixed zone.
  if (p.zoned && !p.utc) loc = Location::Fixed(p.offset);
  // The parts are wall-clock values in loc.
  return Time::Date(p.year, p.month, p.day, p.hour, p.min, p.sec, p.nsec, loc);
}

}  // namespace

Result<Time> ParseDateLayout(std::string_view layout, std::string_view text) {
  Parsed p;
  if (!parseLayout(layout, text, p)) return {Time(), Errorf("cannot parse %q as %q", Excerpt(text), layout)};
  return {parsedTime(p), Error()};
}

Result<Time> StringToDate(std::string_view text, const Time& now) {
  std::string unquoted;
  unquoted.reserve(text.size());
  // Every double quote is removed, not only those at the ends, before surrounding white space is
  // trimmed.
  for (char c : text) {
    if (c != '"') unquoted += c;
  }
  std::string_view s = TrimSpace(unquoted);

  if (auto [found, t] = easyDates(s, now); found) return {t, Error()};

  // Because shortNum also reads two digits, the first layout "2006-1-2" already accepts
  // "2024-03-05". The later zero-padded layouts matter only for text the earlier ones refuse.
  for (const std::string& layout : AcceptedDateFmts) {
    Parsed p;
    if (!parseLayout(layout, s, p)) continue;
    return {parsedTime(p), Error()};
  }
  return {Time(), Error::New(kDateDecodeError)};
}

DateDiffResult DateDiff(const Time& a0, const Time& b0) {
  Time a = a0;
  Time b = b0;
  // Fields are compared as wall-clock values in a's zone, so b is moved there first. Location
  // equality treats Fixed(0) as different from UTC.
  if (!(a.Loc() == b.Loc())) b = b.In(a.Loc());
  // After the swap a is never later than b, so only the borrows below can make a field negative.
  if (a.After(b)) std::swap(a, b);
  DateDiffResult r;
  r.Years = b.Year() - a.Year();
  r.Months = b.Month() - a.Month();
  r.Days = b.Day() - a.Day();
  r.Hours = b.Hour() - a.Hour();
  r.Minutes = b.Minute() - a.Minute();
  r.Seconds = b.Second() - a.Second();
  // Borrows cascade from seconds up. Jan 31 to Mar 1 first gives 2 months and -30 days; adding 31
  // (January's length) gives 1 month and 1 day.
  if (r.Seconds < 0) {
    r.Seconds += 60;
    --r.Minutes;
  }
  if (r.Minutes < 0) {
    r.Minutes += 60;
    --r.Hours;
  }
  if (r.Hours < 0) {
    r.Hours += 24;
    --r.Days;
  }
  if (r.Days < 0) {
    // The borrow uses the length of a's month, not b's.
    r.Days += DaysIn(a.Month(), a.Year());
    --r.Months;
  }
  if (r.Months < 0) {
    r.Months += 12;
    --r.Years;
  }
  return r;
}

namespace {

// "n unit" with "s" unless n is exactly 1.
std::string countWord(int n, const char* unit) { return Sprintf("%d %s%s", n, unit, n == 1 ? "" : "s"); }

void appendPart(std::string& out, const std::string& part) {
  if (!out.empty()) out += ' ';
  out += part;
}

}  // namespace

std::string DateDiffString(const Time& a, const Time& b) {
  DateDiffResult d = DateDiff(a, b);
  // All three parts are always printed, including zeros: "0 years 0 months 1 day".
  return countWord(d.Years, "year") + " " + countWord(d.Months, "month") + " " + countWord(d.Days, "day");
}

std::string ElapsedDuration(Duration d) {
  // Hours do not wrap at 24, while the lower parts wrap at their unit. 90061001 ms gives "25 hr 1
  // min 1 sec 1 msec".
  int64_t hours = d / Hour;
  int64_t minutes = (d / Minute) % 60;
  int64_t seconds = (d / Second) % 60;
  int64_t msec = (d / Millisecond) % 1000;
  std::string out;
  if (hours > 0) appendPart(out, Sprintf("%d hr", hours));
  if (minutes > 0) appendPart(out, Sprintf("%d min", minutes));
  if (seconds > 0) appendPart(out, Sprintf("%d sec", seconds));
  if (msec > 0) appendPart(out, Sprintf("%d msec", msec));
  return out;
}

std::string ElapsedTime(const Time& start, const Time& stop) { return ElapsedDuration(stop.Sub(start)); }

Result<GenerationDuration> ParseGenerationDuration(std::string_view text) {
  const std::vector<std::string_view> words = SplitSpace(text);
  // Words must come in number/unit pairs. An empty text has zero words and returns all zeros.
  if (words.size() % 2 != 0) return {GenerationDuration(), Error::New("invalid input format")};

  GenerationDuration g;
  std::set<std::string_view> seen;
  for (size_t k = 0; k < words.size(); k += 2) {
    auto [n64, err] = ParseDecimalInt(words[k], 32);
    if (err) return {GenerationDuration(), Errorf("error parsing number: %v", err)};
    const int n = static_cast<int>(n64);
    const std::string_view unit = words[k + 1];
    // Duplicate units are detected before the unit letter is checked, so "1 X 2 X" reports a
    // repeated unit. The set holds views into text.
    if (!seen.emplace(unit).second) return {GenerationDuration(), Errorf("unit %s is repeated", Excerpt(unit))};
    // Unit letters are case-sensitive upper case. A lower-case "y" is unknown.
    if (unit == "Y") {
      g.Years = n;
    } else if (unit == "M") {
      g.Months = n;
    } else if (unit == "W") {
      g.Weeks = n;
    } else if (unit == "D") {
      g.Days = n;
    } else {
      return {GenerationDuration(), Errorf("unknown unit: %s", Excerpt(unit))};
    }
  }
  return {g, Error()};
}

std::string FormatGenDur(const std::optional<GenerationDuration>& g) {
  if (!g) return "";
  std::string out;
  auto part = [&out](int n, const char* unit) {
    // Unlike countWord, parts of 0 or less are skipped and "s" is added only above 1. A present
    // all-zero duration prints "".
    if (n > 0) appendPart(out, Sprintf("%d %s%s", n, unit, n > 1 ? "s" : ""));
  };
  part(g->Years, "year");
  part(g->Months, "month");
  part(g->Weeks, "week");
  part(g->Days, "day");
  return out;
}

namespace {

// The code point at the front of s and its length in bytes; a byte that does not
// begin a valid UTF-8 sequence stands for itself as U+FFFD, one byte long.
std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  // s must not be empty. Both callers pass text only while bytes remain.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t cp;
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (s.size() < n) return {0xFFFD, 1};
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, which is below 0x80), surrogates and values above
  // U+10FFFF. Each rejection consumes only the lead byte.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

}  // namespace

std::string Stripchars(std::string_view text, std::string_view chars) {
  std::set<char32_t> drop;
  for (size_t i = 0; i < chars.size();) {
    auto [cp, n] = decodeRune(chars.substr(i));
    // Invalid bytes in chars enter the set as U+FFFD, so every invalid byte and every real U+FFFD
    // in text is then dropped.
    drop.insert(cp);
    i += n;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = decodeRune(text.substr(i));
    // Kept characters are copied as their original bytes, so invalid sequences survive unless
    // U+FFFD is being dropped.
    if (!drop.count(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  const Error bad = Errorf("not an RFC 3339 time");
  // 2006-01-02T15:04:05[.frac](Z|+07:00). The fixed places also refuse a
  // one-digit hour, which the layout's "15" would take.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return {Time{}, bad};
  Parsed p;
  // The fixed-position checks only constrain separators. The layout pass still checks digits, the
  // zone, the calendar date and that nothing trails.
  if (!parseLayout("2006-01-02T15:04:05Z07:00", s, p)) return {Time{}, bad};
  return {parsedTime(p), Error()};
}

}  // namespace util
