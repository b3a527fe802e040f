// An HTTP listener of one of the programs (the simulator's status listener,
// the console's shutdown listener): an HttpServer (net/http_server.h) whose
// connections wait at most kRequestReadTimeout for the client's next bytes,
// so a half-sent request cannot hold a connection thread, and with it the
// shutdown, for long.
//
// Bind it to a port, register the routes, Start() it, and
// Shutdown() it once; the thread contract is HttpServer's.
#pragma once

#include "net/http_server.h"
#include "util/datetime.h"

namespace net {

inline constexpr util::Duration kRequestReadTimeout = 5 * util::Second;

class Listener : public HttpServer {
 public:
  Listener() : HttpServer(options()) {}

 private:
  static ServerOptions options() {
    ServerOptions o;
    o.idleTimeout = kRequestReadTimeout;
    return o;
  }
};

}  // namespace net
