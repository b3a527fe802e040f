// An HTTP listener of one of the programs (the simulator's status listener,
// the console's shutdown listener) on cpp-httplib.
//
// A Listener owns its server. Bind it to a port, register the routes on
// Server(), Start() the serving thread, and Shutdown() it once; every
// connection is served on a thread of its own. The methods are for the one
// thread that owns the Listener; the route handlers run on the connection
// threads and must take care of what they share themselves.
//
// Every listener here:
// - sets SO_REUSEADDR and not SO_REUSEPORT on its socket (cpp-httplib's
//   default on Linux sets SO_REUSEPORT, which lets a second process bind a port
//   that is already served, so a second simulator would not move on to the
//   next port);
// - bounds the read of a request (kRequestReadTimeout), so a half-sent request
//   cannot hold a connection thread, and with it the shutdown, for long;
// - answers a path that has no route with 404 and the plain text "404 page
//   not found" and a line feed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "util/datetime.h"
#include "util/error.h"

namespace httplib {
class Server;
}

namespace net {

inline constexpr util::Duration kRequestReadTimeout = 5 * util::Second;

// The body of the plain 404 reply.
inline constexpr const char* kNotFoundBody = "404 page not found\n";

// The options set on every listening socket: SO_REUSEADDR only.
void ListenSocketOptions(int sock);

class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  httplib::Server& Server();

  // Binds host and port; false when the port cannot be taken.
  bool Bind(const std::string& host, int port);
  // Binds the first port of first to last (ascending) that can be taken, and
  // gives it; -1 when none can. Between tries, stop() may end the search early
  // (also -1).
  int BindFirstFree(const std::string& host, int first, int last, const std::function<bool()>& stop = {});
  // Binds a port that the system picks; gives it, or -1.
  int BindAny(const std::string& host);
  // The bound port, 0 before a bind.
  int Port() const { return port_; }

  // Starts the serving thread. onFailure runs on that thread when serving ends
  // by a failure of the socket rather than by Shutdown.
  void Start(std::function<void()> onFailure = {});

  // Stops accepting connections and waits at most grace for those in progress
  // to end. An error when they outlast it: the serving thread is then left to
  // finish on its own (the server lives as long as it does).
  util::Error Shutdown(util::Duration grace);

 private:
  struct State;
  std::shared_ptr<State> st_;
  std::thread serving_;
  int port_ = 0;
};

}  // namespace net
