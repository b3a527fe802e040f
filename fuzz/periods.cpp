// The period expressions of the configuration: end-date expressions ("today",
// "yesterday - 1m", "2024-01-31 + 2w") and duration expressions ("10d", "3m").
// The input's first line is the end-date expression, the rest the duration.
#include "fuzz/fuzz_support.h"
#include "util/periods.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietStdout();  // expression errors are printed there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzsupport::Text(data, size);
  std::string_view ending = text, duration;
  if (size_t nl = text.find('\n'); nl != std::string_view::npos) {
    ending = text.substr(0, nl);
    duration = text.substr(nl + 1);
  }
  const util::Time now = util::Time::Date(2025, 3, 31, 8, 0, 0);
  util::Time end = util::calculateEndDate(ending, now);
  (void)util::calculateStartDate(duration, end);
  (void)util::calculateStartDate(ending, now);

  util::CustomSimulationPeriod sp;
  sp.Ending = std::string(ending);
  sp.Duration = std::string(duration);
  util::Time start, stop;
  util::ProcessCustomSimulationPeriod(sp, start, stop, [&] { return now; });
  util::CustomCruciblePeriod cp;
  cp.Ending = sp.Ending;
  cp.Duration = sp.Duration;
  std::vector<util::CruciblePeriod> spans;
  util::ProcessCrucibleSettings({cp}, spans, [&] { return now; });
  return 0;
}
