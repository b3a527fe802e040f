// Placeholder for the end-of-generation step whose body belongs to the
// crucible code: until it lands, the crucible row writes nothing. It is removed
// when its real body is added.
#include "newcore/crucible.h"
#include "newcore/simulator.h"

namespace newcore {

void Crucible::DumpResults() {}

}  // namespace newcore
