// Operations whose bodies belong to the report code. Until those land, the two
// population reports write nothing.
#include "newcore/factory.h"
#include "newcore/simulator.h"

namespace newcore {

util::Error Simulator::dumpFitnessScores() { return util::Error(); }

void Simulator::printNewPopStats(const std::vector<Investor>&) {}

}  // namespace newcore
