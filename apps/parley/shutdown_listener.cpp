// The console's own listener: "/shutdown" on the first free port of 8101 to
// 8110 ends the console.
#include "apps/parley/console.h"
#include "net/listener.h"
#include "util/format.h"
#include "util/log.h"

namespace parley {

void startHTTPServer() {
  // Lives until the process ends.
  static net::Listener* lst = new net::Listener;
  // Any method; no body is waited for. The console ends once the reply has
  // gone to the client.
  lst->Route("/shutdown", [](const net::Request&, net::Response& res) {
    res.set_content("shutting down\n", "text/plain; charset=utf-8");
    res.afterClose = [] { Exit(0); };
  });
  if (lst->BindFirstFree("127.0.0.1", 8101, 8110) < 0) {
    RestoreTerminal();
    util::LogFatal("Could not find an available port in the range 8101-8110");
  }
  if (util::Error e = lst->Start()) {
    RestoreTerminal();
    util::LogFatalf("the console's listener failed: %v", e);
  }
}

}  // namespace parley
