// The gate in front of the HTTP daemon: every byte a client sends passes
// through it, and it passes on only requests whose framing is beyond doubt.
//
// libmicrohttpd parses the request head itself and forgives what a server
// must not (a bare LF, a folded line, two lengths, a length beside chunked
// coding, codings it does not know), and a request it frames otherwise than
// the client meant hides a second request in its body. So each connection is
// accepted by the server, a relay thread of its own runs a Framer over the
// client's bytes, and only what the Framer passes reaches the daemon through a
// socket pair; the daemon's replies go back the same way unchanged.
//
// A request the Framer refuses never reaches a handler. What the daemon is
// given in its place is a well-framed stand-in (a bodiless request that asks
// for the connection to close, or a proper end to a chunked body already
// begun), and the GateLink tells the daemon's side which request that is and
// what to answer; the reply thereby comes in order, after the replies to the
// requests before it, from the server's own refusal path. Nothing the client
// sends after a refused request is read as a request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace net {

// The bounds of a request head. The daemon keeps the head in its
// connection's memory (kConnectionMemory) together with a record of each query
// pair and header line, so each of those counts kFieldCost bytes more.
inline constexpr size_t kFieldCost = 64;
// The request line, its query pairs counted: a longer one is answered 414.
inline constexpr size_t kMaxRequestLine = 64 << 10;
// The whole head, its request line, query pairs and header lines counted, and
// the blank line that ends it not: a larger one is answered 431.
inline constexpr size_t kMaxRequestHead = 112 << 10;
// The most header lines of a head, and the most trailer lines of a chunked
// body: more are answered 431. A body's trailer lines are bounded as its head
// is, by kMaxRequestHead with kFieldCost for each line, and so are its chunk
// extensions (400 past the bound): none of them is body, and a client that
// sends them endlessly would hold what the body holds.
inline constexpr size_t kMaxHeaderLines = 256;

// A request refused by the Framer: its number on the connection (from 1), its
// status and the reason. Filled by the relay thread and read by the daemon's
// thread of the same connection, under mu.
//
// The other way, the daemon's thread says which request's body it is reading
// and gives the whole reply (408, bytes as they go to the client) that ends
// that request when its body comes too slowly; the relay thread reads them.
struct GateLink {
  std::mutex mu;
  uint64_t refused = 0;  // 0 while none is
  int status = 0;
  std::string why;
  // Runs once the connection has ended, its last reply sent; set by the
  // daemon's side.
  std::function<void()> afterClose;
  uint64_t reading = 0;  // 0 while the daemon reads no body
  std::string late;     // for a body slower than the least pace
  std::string overdue;  // for one that has not all come within its time
  // Set, with its whole reply, when the daemon gave the connection up before
  // its thread could be made: the gate answers in the daemon's place.
  std::string noThread;

  // The refusal of the request with that number, if it is the refused one.
  bool RefusalOf(uint64_t request, int& status, std::string& why);
};

// Reads a connection's bytes as the client sent them, request by request, and
// writes to its output what the daemon may read. One per connection; not for
// use by two threads at once.
class Framer {
 public:
  // Takes the next bytes from the client; appends what passes to out. Once a
  // request is refused, what follows is dropped.
  void Feed(std::string_view data, std::string& out);

  bool refused() const { return status_ != 0; }
  int status() const { return status_; }
  const std::string& why() const { return why_; }
  // The requests begun so far, a stand-in included.
  uint64_t requests() const { return requests_; }
  // True while a head has begun to come and has not been passed on.
  bool inHead() const { return state_ == State::kHead && (!head_.empty() || !line_.empty()); }
  // True while the body of the last request begun is still to come.
  bool inBody() const { return state_ != State::kHead && state_ != State::kRefused; }
  // The bytes of bodies passed so far: chunk sizes, extensions, line ends
  // and trailers not counted.
  uint64_t bodyBytes() const { return bodyBytes_; }

 private:
  enum class State { kHead, kBody, kChunkSize, kChunkData, kChunkEnd, kTrailer, kRefused };

  void refuse(int status, std::string why, std::string& out);
  // A line of the head, trailers or a chunk-size line as far as it came:
  // false when the line cannot be one; done once its CRLF was read.
  bool takeLine(std::string_view data, size_t& i, size_t bound, bool& done, std::string& out);
  void endHead(std::string& out);
  void chunkSize(std::string& out);

  State state_ = State::kHead;
  std::string line_;  // the line being read
  std::string head_;  // the head being read, as sent
  size_t cost_ = 0;  // of the head so far, by the bounds above
  uint64_t left_ = 0;  // body or chunk bytes still to pass
  uint64_t bodyBytes_ = 0;
  // Of the chunked body being read: its extensions and trailer lines so far,
  // and what they cost by the bounds above.
  size_t extensions_ = 0, extensionCost_ = 0;
  size_t trailers_ = 0, trailerCost_ = 0;
  uint64_t requests_ = 0;
  int status_ = 0;
  std::string why_;
};

// How fast a body must come once the daemon reads it: at least rate bytes of
// body a second, counted over each span of window from the body's start (the
// first span is its grace), until it has all come; and all of it, its chunk
// framing and trailers included, within whole. A window of 0: bodies are not
// held to a pace; a whole of 0: nor to a time.
struct BodyPace {
  std::chrono::milliseconds window{0};
  size_t rate = 0;
  std::chrono::milliseconds whole{0};
};

// Relays between the client's socket and the daemon's end of the pair until
// both are done, closes both, and then runs link.afterClose if it is set. A
// refusal is put into link before the stand-in goes to the daemon.
// inHead(true) is called when a head begins to come, inHead(false) once it is
// passed on or the connection ends: the daemon knows nothing of a request
// until then. A client that takes no byte of a reply for stall (when it is
// above 0) is given up: its connection ends; so is one that has not taken all
// that waits for it (a reply, or more) replyTime after it began to wait (when
// that is above 0), however much of it it took meanwhile. A body slower than
// pace gets link's late reply (one past its whole time the overdue reply),
// after the replies before it, and the daemon's side is closed at once, which
// ends the request there and frees what it holds; nothing more of the client
// is read as a request. When the daemon ends its side without a byte of reply
// and link holds a noThread reply, that reply goes to the client.
void RunGate(int client, int daemonSide, GateLink& link, const std::function<void(bool)>& inHead,
             std::chrono::milliseconds stall, BodyPace pace = {},
             std::chrono::milliseconds replyTime = std::chrono::milliseconds(0));

}  // namespace net
