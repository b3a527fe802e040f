// The date parser with its relative words, and the RFC 3339 reader. A date
// that has a year of four digits and no fraction of a second reads back from
// its RFC 3339 text as the same instant.
#include "fuzz/fuzz_support.h"
#include "util/config.h"
#include "util/dates.h"

namespace {

void readsBack(const util::Time& t, std::string_view from) {
  if (t.Year() < 1 || t.Year() > 9999 || t.Nanosecond() != 0) return;
  std::string text = t.Format(util::LayoutRFC3339);
  auto [back, err] = util::StringToDate(text);
  if (err) fuzzsupport::Violated("a written date does not read back", std::string(from) + " -> " + text);
  if (!back.Equal(t)) fuzzsupport::Violated("a written date reads back to another instant", std::string(from) + " -> " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzsupport::Text(data, size);
  const util::Time now = util::Time::Date(2025, 3, 14, 23, 30, 0);
  auto [t, err] = util::StringToDate(text, now);
  if (!err) readsBack(t, text);
  (void)util::easyDates(text, now);
  auto [r, rerr] = util::ParseRFC3339(text);
  if (!rerr) readsBack(r, text);
  if (!err && !rerr) {
    (void)util::DateDiff(t, r);
    (void)util::DateDiffString(t, r);
    (void)util::UTCDate(t);
  }
  return 0;
}
