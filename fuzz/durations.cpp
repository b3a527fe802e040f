// The duration parsers: the flag and timing form ("1h30m") and the generation
// lifetime ("1 Y 2 M"). A duration written in its short form reads back to
// the same value.
#include "fuzz/fuzz_support.h"
#include "util/dates.h"
#include "util/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzsupport::Text(data, size);
  auto [d, err] = util::ParseDuration(text);
  if (!err) {
    std::string written = util::DurationString(d);
    auto [back, err2] = util::ParseDuration(written);
    if (err2) fuzzsupport::Violated("a written duration does not read back", std::string(text) + " -> " + written);
    if (back != d) fuzzsupport::Violated("a written duration reads back to another", std::string(text) + " -> " + written);
    (void)util::ElapsedDuration(d);
  }
  auto [g, gerr] = util::ParseGenerationDuration(text);
  if (!gerr) (void)util::FormatGenDur(g);
  return 0;
}
