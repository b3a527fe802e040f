// The HTTP server of every program that serves (quilld, the simulator's status
// listener, the console's shutdown listener), on libmicrohttpd.
//
// An HttpServer owns its listening socket and its daemon. The owner binds a
// port, registers the routes, Start()s, and Shutdown()s once (the destructor
// does it when the owner did not); those methods are for the one thread that
// owns the server. The server accepts each connection itself and hands it to
// the daemon through the gate of net/http_gate.h, which relays its bytes on a
// thread of its own; the daemon serves the connection on another thread, and
// the handlers run there: they must take care of what they share themselves.
//
// What holds for every request, whatever the handler:
// - the socket has SO_REUSEADDR and never SO_REUSEPORT, so a port that one
//   process serves cannot be taken by a second one, and its listen queue
//   holds kListenBacklog connections;
// - requests that follow one another on a connection (pipelined ones too) are
//   answered in order, each reply in one write (TCP_NODELAY is set as well);
// - a request whose framing is in doubt (a bare LF or CR, a folded line, a
//   blank before a colon, two lengths, a length beside chunked coding, no
//   Host or two, a malformed length or chunk) is answered 400, one with a
//   transfer coding other than chunked 501, and the connection ends with the
//   reply: nothing sent after it is read as a request (the gate);
// - a request line past kMaxRequestLine is answered 414 and a head past
//   kMaxRequestHead 431, both bounds counting each query pair and header line
//   kFieldCost bytes more, so that every head served fits the connection's
//   memory (kConnectionMemory) and every request gets a reply;
// - a body is read whole before the handler runs; one longer than the body
//   limit is answered 413 and not kept, one that would take the bodies in
//   progress past the body budget 503, a body with a Content-Encoding 415,
//   and more than kMaxHeaderLines header lines 431; a refused body is read to
//   its end and dropped first, so the client is sure to see the reply
//   (a client that waits for "100-continue" is answered at once);
// - a body that comes slower than the least pace (bodyRate bytes of body
//   over each bodyWindow), or has not all come within bodyTime, is answered
//   408 and its connection closed, its part of the body budget freed at once;
// - a chunked body's trailer lines are bounded as header lines are (431) and
//   its chunk extensions likewise (400);
// - a request without Content-Length or chunked encoding has no body and is
//   answered at once;
// - a connection whose threads cannot be made (the gate's or the daemon's)
//   is answered 503 with Retry-After and closed; the log says so at most
//   once a second;
// - with a head time-out, a connection that has not sent a whole request
//   head that long after it opened, or after its last reply, is closed;
// - a client that takes no byte of a reply for the head time-out (the idle
//   time-out without one), or has not taken all of its replies within the
//   reply time, is given up: its connection is closed;
// - ranges are never served: every reply is the whole body;
// - a path that has no route gets 404 and the plain text "404 page not
//   found" and a line feed;
// - a handler that throws fails its own request only: 500 "Internal Server
//   Error" as plain text, and the log says why, with the request's method and
//   path escaped so that no request can write lines of its own there.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_gate.h"
#include "util/datetime.h"
#include "util/error.h"

namespace net {

// The body of the plain 404 reply.
inline constexpr const char* kNotFoundBody = "404 page not found\n";

// The largest request body served: 32 MiB.
inline constexpr size_t kMaxRequestBody = size_t{32} << 20;
// What the bodies of all requests in progress may hold together: four of the
// largest.
inline constexpr size_t kRequestBodyBudget = 4 * kMaxRequestBody;
// The least pace of a body: 500 bytes a second over each 10 seconds.
inline constexpr util::Duration kBodyWindow = 10 * util::Second;
inline constexpr size_t kBodyRate = 500;
// The longest a body may take, its chunk framing and trailers included: on
// loopback the largest comes in well under a second.
inline constexpr util::Duration kBodyTime = 30 * util::Second;
inline constexpr int kListenBacklog = 1024;
// Each connection's memory for its request line, header lines and read
// buffer; the gate's bounds keep every head it passes inside it.
inline constexpr size_t kConnectionMemory = 128 << 10;

using Fields = std::vector<std::pair<std::string, std::string>>;

// One request as the handlers read it.
struct Request {
  std::string method;
  std::string target;  // as sent: path and query, escapes kept
  std::string path;    // the target's path, escapes decoded
  Fields headers;  // in the order sent
  Fields params;   // the query's pairs, decoded, in order
  std::string body;

  // The first header of the name (matched without regard to case), or "".
  std::string get_header_value(std::string_view name) const;
  // The first query value of the key, or "": pairs split at "&" and then at
  // the first "=", "+" a blank; a form body's fields are not looked at.
  std::string get_param_value(std::string_view key) const;
};

// One reply as a handler fills it: status 200 and no body unless it says
// otherwise.
struct Response {
  int status = 200;
  Fields headers;
  std::string body;
  // When set, the reply says "Connection: close", and this runs once the
  // reply has gone to the client and the connection has ended (on the
  // connection's relay thread): for a reply that the process ends after.
  std::function<void()> afterClose;
  // Held with the body until the daemon has sent it and let it go: what a
  // handler charged for its reply (quilld's work budget) lasts as long as the
  // reply does.
  std::shared_ptr<const void> keep;
  // When set, runs once the handler has returned, as the reply is handed to
  // the daemon, with the bytes of its body: for what keep holds to come down
  // to what the reply itself holds while it is sent.
  std::function<void(size_t body)> handedOver;

  // Sets the header, replacing one of the same name.
  void set_header(std::string_view name, std::string value);
  std::string get_header_value(std::string_view name) const;
  void set_content(std::string content, std::string_view contentType);
};

using Handler = std::function<void(const Request&, Response&)>;

// A reply that the server itself gives before any handler runs (400, 408,
// 413, 414, 415, 431, 501, 505): given the request as far as it was read (no
// body; for a head the gate refused, a bodiless GET of "/"), the status and a
// short text of the reason.
using RefusalWriter = std::function<void(const Request&, Response&, int status, const std::string& why)>;

struct ServerOptions {
  // How long a connection may wait for the client's next bytes; 0 for ever.
  util::Duration idleTimeout = 0;
  // How long a connection may go without sending a whole request head: from
  // when it opens, and from each reply on (so also how long a keep-alive
  // connection may stay idle); it is closed then. 0 for ever. Once a
  // request's head has come, its body is timed by the pace below and its
  // handler takes what it takes.
  util::Duration headTimeout = 0;
  size_t maxBody = kMaxRequestBody;
  // What the bodies of all requests in progress may hold together, each kept
  // until its request ends; a body that would pass it is answered 503 with
  // Retry-After (at once when its Content-Length already does). 0: no bound.
  size_t bodyBudget = kRequestBodyBudget;
  // How fast a body must come: at least bodyRate bytes a second in each span
  // of bodyWindow from when the daemon begins to read it, until it has all
  // come; a slower one is answered 408 and its connection closed, which
  // frees its part of the budget at once. A bodyWindow of 0: not timed.
  util::Duration bodyWindow = kBodyWindow;
  size_t bodyRate = kBodyRate;
  // How long a body may take in all from when the daemon begins to read it,
  // chunk framing and trailers included, whatever its pace: past it the
  // request is answered 408 as a slow one is. 0: for ever.
  util::Duration bodyTime = kBodyTime;
  // How long a client may be behind with its replies: from when bytes of a
  // reply come for it with none before them still waiting (in the server or
  // unacknowledged in the system's send queue), until all that waits for it
  // has reached it. One that takes longer, however much it takes meanwhile, is
  // given up and its connection closed, which lets the handler's reply (and
  // what it holds, Response::keep) go. 0: for ever.
  util::Duration replyTime = 0;
  // Plain text when unset: the reason and a line feed.
  RefusalWriter refuse;
  // For the tests only: the threads of a new connection are taken as not
  // made, as under a limit of threads, while this many connections are being
  // relayed (0: never).
  int testThreadCeiling = 0;
};

class HttpServer {
 public:
  explicit HttpServer(ServerOptions opts = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes, before Start: a path served exactly, any method; a prefix; and
  // what answers every other path (the plain 404 when unset). An exact path
  // wins over a prefix, a longer prefix over a shorter one.
  void Route(std::string path, Handler h);
  void RoutePrefix(std::string prefix, Handler h);
  void Fallback(Handler h);

  // Binds host and port; the error reads "listen tcp HOST:PORT: bind:
  // Address already in use" (the system's text).
  util::Error Listen(const std::string& host, int port);
  // Listen, as a yes or no.
  bool Bind(const std::string& host, int port) { return !Listen(host, port); }
  // Binds the first port of first to last (ascending) that can be taken, and
  // gives it; -1 when none can. Between tries, stop() may end the search early
  // (also -1).
  int BindFirstFree(const std::string& host, int first, int last, const std::function<bool()>& stop = {});
  // Binds a port that the system picks; gives it, or -1.
  int BindAny(const std::string& host);
  // The bound port, 0 before a bind.
  int Port() const { return port_; }

  // Serves the bound socket until Shutdown; the error says why serving could
  // not start.
  util::Error Start();

  // Stops accepting connections and waits at most grace for the requests in
  // progress to end. An error when they outlast it: the connections are then
  // closed on a thread of their own, which waits for their handlers.
  util::Error Shutdown(util::Duration grace);


 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace net
