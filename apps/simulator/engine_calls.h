// The end-of-run reports of the engine. Each call runs the report when the
// engine has it and otherwise reports that it is not available yet, so the
// program builds and runs while the report writers are being added.
#pragma once

#include "newcore/simulator.h"
#include "util/error.h"

namespace simulator {

// The end-of-run simulation statistics report (simstats).
template <class S>
util::Error writeSimStats(S& sim) {
  if constexpr (requires { sim.SimStats(); }) {
    return sim.SimStats();
  } else {
    return util::Error::New("the simulation statistics report is not available yet");
  }
}

// The end-of-run financial results report (finrep).
template <class S>
util::Error writeFinRep(S& sim) {
  if constexpr (requires { sim.FinRpt->GenerateFinRep(sim); }) {
    if (!sim.FinRpt) return util::Error::New("no financial results were recorded");
    return sim.FinRpt->GenerateFinRep(sim);
  } else if constexpr (requires { sim.FinRpt->GenerateFinRep(&sim); }) {
    if (!sim.FinRpt) return util::Error::New("no financial results were recorded");
    return sim.FinRpt->GenerateFinRep(&sim);
  } else {
    return util::Error::New("the financial results report is not available yet");
  }
}

}  // namespace simulator
