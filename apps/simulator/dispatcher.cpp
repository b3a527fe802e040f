// The dispatcher client (status updates to an outside dispatcher). The HTTP
// side is not built yet: the status loop only waits for its channel to close,
// and a status update reports that it is not available.
#include "apps/simulator/simapp.h"
#include "util/log.h"

namespace simulator {

void dispatcherStatusLoop(const Signal& closed, util::Duration) {
  util::Logf("*** DISPATCHER STATUS LOOP STARTED ***");
  closed.Wait();
}

util::Error SendStatusUpdate(const util::Time*) {
  return util::Error::New("status updates to the dispatcher are not available yet");
}

}  // namespace simulator
