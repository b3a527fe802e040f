// An HTTP listener of one of the programs (the simulator's status listener,
// the console's shutdown listener): an HttpServer (net/http_server.h) whose
// connections wait at most kRequestReadTimeout for the client's next bytes,
// and whose bodies must bring at least the server's least rate in each
// kListenerBodyWindow and all come within kListenerBodyTime, so a half-sent
// request cannot hold a connection thread, and with it the shutdown, for
// long, nor a trickled one its descriptors.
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
// The longest a body may take in all: the listeners' requests are small.
inline constexpr util::Duration kListenerBodyTime = 4 * util::Second;
// For the programs' tests only: the body window in milliseconds, up to
// kListenerBodyWindow, and the body's whole time, up to an hour (a test of
// a shutdown that outlasts its grace needs a body that lasts longer).
inline constexpr const char* kListenerBodyWindowEnv = "VIREO_LISTENER_BODY_WINDOW_MS";
inline constexpr const char* kListenerBodyTimeEnv = "VIREO_LISTENER_BODY_TIME_MS";
inline constexpr util::Duration kListenerBodyTimeMost = 3600 * util::Second;

class Listener : public HttpServer {
 public:
  Listener() : HttpServer(options()) {}

 private:
  static ServerOptions options() {
    ServerOptions o;
    o.idleTimeout = kRequestReadTimeout;
    o.bodyWindow = testSetting(kListenerBodyWindowEnv, kListenerBodyWindow, kListenerBodyWindow);
    o.bodyTime = testSetting(kListenerBodyTimeEnv, kListenerBodyTime, kListenerBodyTimeMost);
    return o;
  }
  // The duration in milliseconds that the variable names, from 1 ms up to
  // most; fallback when it is unset or out of that range.
  static util::Duration testSetting(const char* env, util::Duration fallback, util::Duration most) {
    const char* v = std::getenv(env);
    const std::optional<int64_t> ms = v ? util::TryFromCharsInt64(v) : std::nullopt;
    return ms && *ms >= 1 && *ms <= most / util::Millisecond ? *ms * util::Millisecond : fallback;
  }
};

}  // namespace net
