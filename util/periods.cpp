#include "util/periods.h"

#include <cstdint>
#include <mutex>

#include "util/ascii.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/numbers.h"
#include "util/text.h"

namespace util {

namespace {

std::mutex clockMu;
Clock& installedClock() {
  static Clock c;
  return c;
}

// A step count larger than this reaches no date of use; it is refused as out of
// range so that the calendar arithmetic never overflows.
constexpr int64_t kMaxSteps = int64_t{1} << 30;

// A decimal integer with an optional sign, the whole text, of at most
// kMaxSteps either way.
Error parseAmount(std::string_view word, int64_t& out) {
  auto [v, err] = ParseDecimalInt(word);
  if (err) return err;
  if (v > kMaxSteps || v < -kMaxSteps) return Errorf("parsing %q: value out of range", Excerpt(word));
  out = v;
  return Error();
}

// n times the step, or an error when the product leaves the calendar's reach.
Error scaled(int64_t n, int64_t step, std::string_view word, int& out) {
  int64_t v = n * step;
  if (v > kMaxSteps || v < -kMaxSteps) return Errorf("parsing %q: value out of range", Excerpt(word));
  out = static_cast<int>(v);
  return Error();
}

// Months from a base: from a day below 28 the same day and clock time; from a
// later day the last day of the target month at 00:00 in the base's zone.
Time addMonths(const Time& base, int months) {
  if (base.Day() < 28) return base.AddDate(0, months, 0);
  // Day 0 of the month after the target month is the target month's last day.
  return Time::Date(base.Year(), base.Month() + months + 1, 0, 0, 0, 0, 0, base.Loc());
}

}  // namespace

Time PeriodNow() {
  Clock c;
  {
    std::lock_guard<std::mutex> lk(clockMu);
    c = installedClock();
  }
  return c ? c() : Time::Now();
}

void SetPeriodClock(Clock clock) {
  std::lock_guard<std::mutex> lk(clockMu);
  installedClock() = std::move(clock);
}

Time calculateEndDate(std::string_view expr, const Time& now) {
  const std::vector<std::string_view> words = SplitSpace(expr);
  const std::string_view first = words.empty() ? std::string_view() : words[0];
  const std::string lowered = ToLowerASCII(first);

  Time base;
  if (lowered == "today") {
    base = now;
  } else if (lowered == "yesterday") {
    base = now.AddDate(0, 0, -1);
  } else if (lowered == "lastmonthend") {
    base = Time::Date(now.Year(), now.Month(), 0, 0, 0, 0, 0, now.Loc());
  } else {
    auto [t, err] = StringToDate(first, now);
    if (err) {
      Printf("Error parsing base date: %s\n", err);
      return Time();
    }
    base = t;
  }
  // A sign without an offset moves nothing.
  if (words.size() < 3) return base;

  const int sign = words[1] == "-" ? -1 : 1;
  const std::string_view offset = words[2];
  const std::string_view amountText(offset.substr(0, offset.size() - 1));
  const char unit = offset.back();
  int64_t amount = 0;
  if (Error err = parseAmount(amountText, amount)) {
    Printf("Error converting offset amount to integer: %s\n", err);
    return Time();
  }
  amount *= sign;
  int n = 0;
  switch (unit) {
    case 'd':
      if (Error err = scaled(amount, 1, amountText, n)) break;
      return base.AddDate(0, 0, n);
    case 'w':
      if (Error err = scaled(amount, 7, amountText, n)) break;
      return base.AddDate(0, 0, n);
    case 'm':
      if (Error err = scaled(amount, 1, amountText, n)) break;
      return addMonths(base, n);
    case 'y':
      if (Error err = scaled(amount, 12, amountText, n)) break;
      return addMonths(base, n);
    default:
      Printf("Unknown offset unit: %s\n", std::string(1, unit));
      return Time();
  }
  Printf("Error converting offset amount to integer: %s\n",
         Errorf("parsing %q: value out of range", Excerpt(amountText)));
  return Time();
}

Time calculateStartDate(std::string_view expr, const Time& end) {
  const std::vector<std::string_view> words = SplitSpace(expr);
  if (words.empty()) return end;
  const std::string_view word = words[0];
  const std::string_view amountText(word.substr(0, word.size() - 1));
  const char unit = word.back();
  int64_t amount = 0;
  if (Error err = parseAmount(amountText, amount)) {
    Printf("Error converting duration amount to integer: %s\n", err);
    return Time();
  }
  int n = 0;
  switch (unit) {
    case 'd':
      if (scaled(amount, 1, amountText, n)) break;
      return end.AddDate(0, 0, -n);
    case 'w':
      // 7N days with both ends counted.
      if (scaled(amount, 7, amountText, n)) break;
      return end.AddDate(0, 0, -(n - 1));
    case 'y':
      if (scaled(amount, 1, amountText, n)) break;
      return end.AddDate(-n, 0, 0);
    case 'm':
      if (scaled(amount, 1, amountText, n)) break;
      if (end.Day() < 28) return end.AddDate(0, -n, 0);
      // N whole calendar months, the end's month included.
      return Time::Date(end.Year(), end.Month() - n + 1, 1, 0, 0, 0, 0, Location::UTC());
    default:
      Printf("Unknown duration unit: %s\n", std::string(1, unit));
      return Time();
  }
  Printf("Error converting duration amount to integer: %s\n",
         Errorf("parsing %q: value out of range", Excerpt(amountText)));
  return Time();
}

void ProcessCustomSimulationPeriod(const CustomSimulationPeriod& period, Time& dtStart, Time& dtStop,
                                   const Clock& now) {
  const Time at = now ? now() : Time::Now();
  if (!period.Ending.empty()) {
    dtStop = calculateEndDate(period.Ending, at);
  } else if (!period.DtStop.IsZero()) {
    dtStop = period.DtStop;
  }
  if (!period.Duration.empty()) {
    dtStart = calculateStartDate(period.Duration, dtStop);
  } else if (!period.DtStart.IsZero()) {
    dtStart = period.DtStart;
  }
}

namespace {

// One crucible span: the stop from Ending (for now) or DtStop, the start from
// Duration (against that stop) or DtStart.
CruciblePeriod parseCustomCruciblePeriod(const CustomCruciblePeriod& period, const Time& now) {
  CruciblePeriod span;
  span.DtStop = !period.Ending.empty() ? calculateEndDate(period.Ending, now) : period.DtStop;
  span.DtStart = !period.Duration.empty() ? calculateStartDate(period.Duration, span.DtStop) : period.DtStart;
  return span;
}

}  // namespace

void ProcessCrucibleSettings(const std::vector<CustomCruciblePeriod>& periods, std::vector<CruciblePeriod>& spans,
                             const Clock& now) {
  for (const CustomCruciblePeriod& p : periods) {
    spans.push_back(parseCustomCruciblePeriod(p, now ? now() : Time::Now()));
  }
}

}  // namespace util
