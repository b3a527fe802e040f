// The configuration decoder with its checks: a JSON5 text decoded into the
// run configuration and the file's own record, finished and validated as the
// loader and the simulator do. Every text is taken or rejected; none crashes.
#include "fuzz/fuzz_support.h"
#include "util/config.h"
#include "util/json5.h"
#include "util/jsondecode.h"
#include "util/random.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietStdout();
  util::Init(1);
  // The periods count from a fixed day, so that an input behaves the same on
  // every replay.
  util::SetPeriodClock([] { return util::Time::Date(2025, 3, 14, 9, 30, 0); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = util::ParseJSON5(fuzzsupport::Text(data, size));
  if (parsed.err) return 0;
  const util::Json& doc = parsed.value;
  fuzzsupport::Guarded([&] {
    util::AppConfig cfg;
    if (util::DecodeRecord(doc, cfg)) return;
    util::FileConfig fcfg;
    if (util::DecodeRecord(doc, fcfg)) return;
    if (util::FinishConfig(cfg, fcfg)) return;
    (void)util::ValidateConfig(cfg);
    (void)cfg.GenerateFName("simstats");
    (void)util::FormatGenDur(cfg.GenDur);
  });
  return 0;
}
