// The console's own listener: "/shutdown" on the first free port of 8101 to
// 8110 ends the console.
#include <httplib.h>

#include "apps/parley/console.h"
#include "net/listener.h"
#include "util/log.h"

namespace parley {

void startHTTPServer() {
  // Lives until the process ends.
  static net::Listener* lst = new net::Listener;
  auto shutdown = [](const httplib::Request&, httplib::Response&) { Exit(0); };
  httplib::Server& svr = lst->Server();
  svr.Get("/shutdown", shutdown);
  svr.Post("/shutdown", shutdown);
  svr.Put("/shutdown", shutdown);
  svr.Patch("/shutdown", shutdown);
  svr.Delete("/shutdown", shutdown);
  svr.Options("/shutdown", shutdown);
  if (lst->BindFirstFree("127.0.0.1", 8101, 8110) < 0) {
    RestoreTerminal();
    util::LogFatal("Could not find an available port in the range 8101-8110");
  }
  lst->Start([] {
    RestoreTerminal();
    util::LogFatal("the console's listener failed");
  });
}

}  // namespace parley
