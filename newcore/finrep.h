// The financial results report "finrep": after a normal run, one row per entry
// of the simulator's TopInvestors with the investor's annualized return over
// the whole configured period and its fitness parts, below the run header.
#pragma once

#include <cstdio>

#include "util/error.h"

namespace newcore {

class Simulator;

class FinRep {
 public:
  Simulator* Sim = nullptr;    // set by GenerateFinRep
  std::FILE* file = nullptr;   // the report file while it is written

  // Creates GenerateFName("finrep") (replacing an earlier file) and writes the
  // title, the run header and the rows. Fails only when the file cannot be
  // created; then nothing is written.
  util::Error GenerateFinRep(Simulator& sim);
  util::Error GenerateFinRep(Simulator* sim) { return GenerateFinRep(*sim); }
  // The title line and the run header.
  util::Error GenerateHeader();
  // The column header and one row per top investor. A value that cannot be
  // computed is reported on standard output and counts as 0.
  util::Error GenerateRows();
};

}  // namespace newcore
