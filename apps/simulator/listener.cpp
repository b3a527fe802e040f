// The status listener (/status and /stopsim on the first free port of 8090 to
// 8100). The HTTP side is not built yet: the listener thread starts, takes no
// port and ends at once without an error.
#include "apps/simulator/simapp.h"

namespace simulator {

util::Error startHTTPServer(const Signal&) { return {}; }

}  // namespace simulator
