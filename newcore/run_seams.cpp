// Placeholders for the end-of-generation steps whose bodies belong to the
// statistics, investment-report and crucible code: until those land, no
// statistics record is kept, the top-investor ranking only sorts the
// population by fitness (largest first, as the next breeding expects), and the
// investment report and the crucible row write nothing. Each placeholder is
// removed when its real body is added.
#include "newcore/crucible.h"
#include "newcore/simulator.h"

namespace newcore {

void Simulator::SaveStats(const util::Time&, const util::Time&, const util::Time&, bool) {}

void Simulator::UpdateTopInvestors() { SortByFitness(Investors); }

util::Error Simulator::DumpTopInvestorsDetail() { return util::Error(); }

void Crucible::DumpResults() {}

}  // namespace newcore
