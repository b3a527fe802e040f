// An HTTP listener of one of the programs (the simulator's status listener,
// the console's shutdown listener): an HttpServer (net/http_server.h) whose
// connections wait at most kRequestReadTimeout for the client's next bytes,
// and whose bodies must bring at least the server's least rate in each
// kListenerBodyWindow, so a half-sent request cannot hold a connection
// thread, and with it the shutdown, for long, nor a trickled one its
// descriptors.
//
// Bind it to a port, register the routes, Start() it, and
// Shutdown() it once; the thread contract is HttpServer's.
#pragma once

#include <cstdlib>
#include <optional>

#include "net/http_server.h"
#include "util/datetime.h"
#include "util/numbers.h"

namespace net {

inline constexpr util::Duration kRequestReadTimeout = 5 * util::Second;
// Below the read time-out, so that a body that stops is answered 408 before
// the time-out closes it without a reply.
inline constexpr util::Duration kListenerBodyWindow = 2 * util::Second;
// For the programs' tests only: the body window in milliseconds, up to
// kListenerBodyWindow.
inline constexpr const char* kListenerBodyWindowEnv = "VIREO_LISTENER_BODY_WINDOW_MS";

class Listener : public HttpServer {
 public:
  Listener() : HttpServer(options()) {}

 private:
  static ServerOptions options() {
    ServerOptions o;
    o.idleTimeout = kRequestReadTimeout;
    o.bodyWindow = kListenerBodyWindow;
    if (const char* v = std::getenv(kListenerBodyWindowEnv)) {
      const std::optional<int64_t> ms = util::TryFromCharsInt64(v);
      if (ms && *ms >= 1 && *ms <= kListenerBodyWindow / util::Millisecond) o.bodyWindow = *ms * util::Millisecond;
    }
    return o;
  }
};

}  // namespace net
