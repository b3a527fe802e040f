// The checks of a configuration that need the engine: what the run loop and
// the breeding make of it, and what an investor costs in memory. The simulator
// runs them after ValidateConfig and refuses the file on the first failure.
#pragma once

#include <cstdint>

#include "util/config.h"
#include "util/error.h"

namespace newcore {

// The bytes one investor of the population needs at the least: its record and
// one influencer in each list, twice over, because breeding holds the old
// population and the children at once.
uint64_t MinBytesPerInvestor();

// The physical memory of the machine in bytes; 0 when it cannot be read.
uint64_t PhysicalMemoryBytes();

// PopulationSize below 2 when the run breeds (more than one generation, from
// Generations or from the lifetime, or more than one loop), or a population
// whose MinBytesPerInvestor cannot fit in memoryBytes (0: no memory limit), or
// one too large for the run loop's investor indexes.
util::Error CheckRunSettings(const util::AppConfig& cfg, uint64_t memoryBytes);

}  // namespace newcore
