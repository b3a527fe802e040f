/*
 * Checks a configuration against what the engine needs before a run. The generation count is
 * worked out from the lifetime the same way the run loop does it, so breeding is detected as the
 * loop will see it. The population is capped both by memory and by INT_MAX. MinBytesPerInvestor
 * and PhysicalMemoryBytes give the memory limit that CheckRunSettings compares against.
 */
#include "newcore/run_settings.h"

#include <unistd.h>

#include <climits>

#include "newcore/influencer.h"
#include "newcore/investor.h"
#include "newcore/run_loop.h"
#include "util/format.h"

namespace newcore {

uint64_t MinBytesPerInvestor() { return 2 * (sizeof(Investor) + 2 * sizeof(LSMInfluencer)); }

uint64_t PhysicalMemoryBytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure. Returning 0 then tells CheckRunSettings there is no memory
  // limit.
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

util::Error CheckRunSettings(const util::AppConfig& cfg, uint64_t memoryBytes) {
  int64_t generations = cfg.Generations;
  if (!cfg.GenDurSpec.empty() && cfg.GenDur.has_value()) {
    int genDays = getGenerationDays(*cfg.GenDur);
    if (genDays > 0) {
      double totalDays = static_cast<double>(cfg.DtStop.Sub(cfg.DtStart) / util::Hour) / 24;
      generations = GenerationsFor(totalDays, genDays);
    }
  }
  const bool breeds = generations > 1 || cfg.LoopCount > 1;
  if (breeds && cfg.PopulationSize < 2) {
    return util::Errorf("PopulationSize must be at least 2 when the run breeds new generations, current value is: %d",
                        cfg.PopulationSize);
  }
  int64_t limit = INT_MAX;
  const uint64_t per = MinBytesPerInvestor();
  // For example, 8589934592 bytes at 4096 bytes per investor allows 2097152. When memory is 0, the
  // INT_MAX cap stays.
  if (memoryBytes > 0 && memoryBytes / per < static_cast<uint64_t>(limit)) {
    limit = static_cast<int64_t>(memoryBytes / per);
  }
  if (cfg.PopulationSize > limit) {
    return util::Errorf(
        "PopulationSize must be at most %d on this machine (%d bytes of memory, at least %d bytes per investor), "
        "current value is: %d",
        limit, memoryBytes, per, cfg.PopulationSize);
  }
  return util::Error();
}

}  // namespace newcore
