#include "net/http_gate.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "util/ascii.h"
#include "util/format.h"
#include "util/text.h"

namespace net {

namespace {

// What the daemon reads in place of a refused head: no body, and the
// connection ends with its reply.
constexpr std::string_view kStandIn = "GET / HTTP/1.1\r\nHost: -\r\nConnection: close\r\n\r\n";
// The longest chunk-size line, extensions included.
constexpr size_t kMaxChunkLine = 4096;
// The most hexadecimal digits of a chunk size past its leading zeros: no
// overflow.
constexpr size_t kMaxChunkDigits = 15;

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A field value may hold blanks, tabs, visible characters and bytes past
// ASCII; never another control character, which the daemon may read as the
// end of the text.
bool IsFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// A header line split at its colon; false when it is none.
bool SplitField(std::string_view line, std::string_view& name, std::string_view& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  value = TrimBlanks(line.substr(colon + 1));
  return true;
}

// The reason a header or trailer line is refused for, "" when it is sound.
std::string FieldFault(std::string_view line) {
  if (line.front() == ' ' || line.front() == '\t') return "folded header line";
  std::string_view name, value;
  if (!SplitField(line, name, value)) return "header line without a colon";
  if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) return "blank before the colon of a header line";
  if (!IsToken(name) || !IsFieldValue(value)) return "malformed header line";
  return "";
}

}  // namespace

bool GateLink::RefusalOf(uint64_t request, int& st, std::string& w) {
  std::lock_guard<std::mutex> lock(mu);
  if (refused == 0 || refused != request) return false;
  st = status;
  w = why;
  return true;
}

void Framer::refuse(int status, std::string why, std::string& out) {
  // The daemon is given a request it can end: a bodiless stand-in when it saw
  // nothing of this one, else the end of the chunked body it was reading.
  if (state_ == State::kHead) {
    ++requests_;
    out += kStandIn;
  } else if (state_ == State::kChunkEnd) {
    out += "\r\n0\r\n\r\n";
  } else {
    out += "0\r\n\r\n";
  }
  state_ = State::kRefused;
  status_ = status;
  why_ = std::move(why);
  line_.clear();
  std::string().swap(head_);
}

bool Framer::takeLine(std::string_view data, size_t& i, size_t bound, bool& done, std::string& out) {
  const size_t lf = data.find('\n', i);
  const size_t end = lf == std::string_view::npos ? data.size() : lf;
  line_.append(data.substr(i, end - i));
  i = lf == std::string_view::npos ? end : lf + 1;
  done = lf != std::string_view::npos;
  // The CR of a CRLF counts towards no bound.
  const size_t size = line_.size() - (!line_.empty() && line_.back() == '\r' ? 1 : 0);
  if (size > bound) {
    if (state_ == State::kHead && head_.empty()) {
      refuse(414, "request line too long", out);
    } else if (state_ == State::kHead) {
      refuse(431, "request head too large", out);
    } else if (state_ == State::kTrailer) {
      refuse(431, "trailer section too large", out);
    } else {
      refuse(400, "malformed chunked body", out);
    }
    return false;
  }
  if (!done) return true;
  // Every line ends with CRLF, and a CR ends nothing on its own.
  if (line_.empty() || line_.back() != '\r') {
    refuse(400, "line ending without a carriage return", out);
    return false;
  }
  line_.pop_back();
  if (line_.find('\r') != std::string::npos) {
    refuse(400, "carriage return inside a line", out);
    return false;
  }
  return true;
}

void Framer::Feed(std::string_view data, std::string& out) {
  size_t i = 0;
  while (i < data.size()) {
    switch (state_) {
      case State::kRefused:
        return;
      case State::kBody:
      case State::kChunkData: {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, data.size() - i));
        out.append(data.substr(i, n));
        i += n;
        left_ -= n;
        bodyBytes_ += n;
        if (left_ == 0) state_ = state_ == State::kBody ? State::kHead : State::kChunkEnd;
        break;
      }
      case State::kChunkEnd: {
        bool done = false;
        if (!takeLine(data, i, 0, done, out) || !done) break;
        out += "\r\n";
        state_ = State::kChunkSize;
        break;
      }
      case State::kChunkSize: {
        bool done = false;
        if (!takeLine(data, i, kMaxChunkLine, done, out) || !done) break;
        chunkSize(out);
        break;
      }
      case State::kTrailer: {
        bool done = false;
        // Bounded as the head is: its lines with their CRLFs, each costing
        // kFieldCost more.
        const size_t bound = kMaxRequestHead - std::min(trailerCost_ + 2 + kFieldCost, kMaxRequestHead);
        if (!takeLine(data, i, bound, done, out) || !done) break;
        std::string line = std::move(line_);
        line_.clear();
        if (line.empty()) {
          // Trailers are not read by any handler: the daemon gets none.
          out += "0\r\n\r\n";
          state_ = State::kHead;
        } else if (std::string fault = FieldFault(line); !fault.empty()) {
          refuse(400, std::move(fault), out);
        } else if (++trailers_ > kMaxHeaderLines) {
          refuse(431, util::Sprintf("more than %d trailer lines", kMaxHeaderLines), out);
        } else {
          trailerCost_ += line.size() + 2 + kFieldCost;
        }
        break;
      }
      case State::kHead: {
        bool done = false;
        // The head's lines count with their CRLFs, the blank line that ends
        // it does not.
        const size_t bound =
            head_.empty() ? kMaxRequestLine : kMaxRequestHead - std::min(cost_ + 2 + kFieldCost, kMaxRequestHead);
        if (!takeLine(data, i, bound, done, out) || !done) break;
        std::string line = std::move(line_);
        line_.clear();
        // Blank lines before a request line are skipped.
        if (head_.empty() && line.empty()) break;
        if (head_.empty()) {
          size_t pairs = 0;
          if (const size_t q = line.find('?'); q != std::string::npos) {
            pairs = 1 + static_cast<size_t>(std::count(line.begin() + static_cast<ptrdiff_t>(q), line.end(), '&'));
          }
          cost_ = line.size() + pairs * kFieldCost;
          if (cost_ > kMaxRequestLine) {
            refuse(414, "request line too long", out);
            break;
          }
          cost_ += 2;
          head_ = line;
          head_ += "\r\n";
          continue;
        }
        if (line.empty()) {
          endHead(out);
          break;
        }
        if (std::string fault = FieldFault(line); !fault.empty()) {
          refuse(400, std::move(fault), out);
          break;
        }
        head_ += line;
        head_ += "\r\n";
        cost_ += line.size() + 2 + kFieldCost;
        break;
      }
    }
  }
}

void Framer::chunkSize(std::string& out) {
  std::string_view line = line_;
  uint64_t n = 0;
  size_t digits = 0, significant = 0;
  for (; digits < line.size(); ++digits) {
    const int d = HexDigit(line[digits]);
    if (d < 0) break;
    // The size is bounded by its value, not by its digits: leading zeros are
    // allowed, however many the line holds.
    if (n != 0 || d != 0) ++significant;
    if (significant <= kMaxChunkDigits) n = n * 16 + static_cast<uint64_t>(d);
  }
  // Extensions are dropped: no handler reads them.
  const std::string_view rest = line.substr(digits);
  if (digits == 0 || significant > kMaxChunkDigits || (!rest.empty() && (rest.front() != ';' || !IsFieldValue(rest)))) {
    refuse(400, "malformed chunked body", out);
    return;
  }
  if (!rest.empty()) {
    // Each extension costs what a header line does.
    const size_t count = static_cast<size_t>(std::count(rest.begin(), rest.end(), ';'));
    extensions_ += count;
    extensionCost_ += rest.size() + count * kFieldCost;
    if (extensions_ > kMaxHeaderLines || extensionCost_ > kMaxRequestHead) {
      refuse(400, "chunk extensions too large", out);
      return;
    }
  }
  line_.clear();
  if (n == 0) {
    state_ = State::kTrailer;
    return;
  }
  out += util::Sprintf("%x\r\n", n);
  left_ = n;
  state_ = State::kChunkData;
}

void Framer::endHead(std::string& out) {
  std::string_view head = head_;
  const std::string_view requestLine = head.substr(0, head.find("\r\n"));
  // METHOD SP TARGET SP HTTP/x.y, one blank apart.
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400, "malformed request line", out);
  }
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  bool targetSound = !target.empty();
  for (unsigned char c : target) targetSound = targetSound && c > 0x20 && c != 0x7f;
  if (!IsToken(method) || !targetSound) return refuse(400, "malformed request line", out);
  const bool http11 = version == "HTTP/1.1";
  if (!http11 && version != "HTTP/1.0") {
    const bool shaped = version.size() == 8 && version.starts_with("HTTP/") && IsDigit(version[5]) &&
                        version[6] == '.' && IsDigit(version[7]);
    return shaped ? refuse(505, "HTTP version not supported", out) : refuse(400, "malformed request line", out);
  }

  int hosts = 0;
  bool hasLength = false, hasCoding = false;
  std::string_view length;
  std::vector<std::string_view> codings;
  // Where the lines begin that ask to be told to go on before the body is
  // sent.
  std::vector<size_t> continues;
  for (size_t at = requestLine.size() + 2; at < head.size();) {
    const size_t eol = head.find("\r\n", at);
    std::string_view name, value;
    SplitField(head.substr(at, eol - at), name, value);
    if (util::EqualFoldASCII(name, "Expect") && util::EqualFoldASCII(value, "100-continue")) continues.push_back(at);
    at = eol + 2;
    if (util::EqualFoldASCII(name, "Host")) {
      ++hosts;
    } else if (util::EqualFoldASCII(name, "Content-Length")) {
      bool digits = !value.empty() && value.size() <= 18;
      for (char c : value) digits = digits && IsDigit(c);
      if (!digits) return refuse(400, "malformed Content-Length", out);
      if (hasLength && value != length) return refuse(400, "more than one Content-Length", out);
      hasLength = true;
      length = value;
    } else if (util::EqualFoldASCII(name, "Transfer-Encoding")) {
      hasCoding = true;
      for (std::string_view c : util::SplitAll(value, ',')) codings.push_back(TrimBlanks(c));
    }
  }
  if (hosts > 1) return refuse(400, "more than one Host header", out);
  if (hosts == 0 && http11) return refuse(400, "no Host header", out);
  if (hasCoding && hasLength) return refuse(400, "Content-Length and Transfer-Encoding together", out);
  bool chunked = false;
  if (hasCoding) {
    for (std::string_view c : codings) {
      if (!IsToken(c.substr(0, c.find(';')))) return refuse(400, "malformed Transfer-Encoding", out);
    }
    for (std::string_view c : codings) {
      if (!util::EqualFoldASCII(c.substr(0, c.find(';')), "chunked")) {
        return refuse(501, "transfer coding not implemented", out);
      }
    }
    // Chunked, once, as it stands: no parameters and no second time.
    if (codings.size() != 1 || !util::EqualFoldASCII(codings[0], "chunked")) {
      return refuse(400, "malformed Transfer-Encoding", out);
    }
    chunked = true;
  }

  // At most 18 digits: no overflow.
  uint64_t size = 0;
  for (char c : length) size = size * 10 + static_cast<uint64_t>(c - '0');
  ++requests_;
  if (!chunked && size == 0 && !continues.empty()) {
    // A request without a body has nothing to go on with, and the daemon
    // would answer "100 Continue" and end the connection with neither this
    // request nor the ones after it answered: it is passed on without the
    // asking.
    size_t next = 0;
    for (size_t at = 0; at < head.size();) {
      const size_t eol = head.find("\r\n", at) + 2;
      if (next < continues.size() && continues[next] == at) {
        ++next;
      } else {
        out += head.substr(at, eol - at);
      }
      at = eol;
    }
  } else {
    out += head_;
  }
  out += "\r\n";
  std::string().swap(head_);
  if (chunked) {
    extensions_ = extensionCost_ = trailers_ = trailerCost_ = 0;
    state_ = State::kChunkSize;
  } else if (size > 0) {
    left_ = size;
    state_ = State::kBody;
  }
}

void RunGate(int client, int daemonSide, GateLink& link, const std::function<void(bool)>& inHead,
             std::chrono::milliseconds stall, BodyPace pace, std::chrono::milliseconds replyTime) {
  Framer framer;
  // Since when a reply has waited for the client to take a byte of it, and
  // since when the client has been behind: from when bytes came for it with
  // nothing of the earlier ones left, here or in the system's send queue
  // (what the client's side has not acknowledged), until it has all of them.
  // The system's queues alone hold megabytes and would let the gate's own
  // buffer run empty now and then for a client that reads a few bytes at a
  // time.
  auto waiting = std::chrono::steady_clock::now(), behind = waiting;
  const auto caughtUp = [client] {
    int queued = 0;
    return ::ioctl(client, SIOCOUTQ, &queued) == 0 && queued == 0;
  };
  // The body being timed: its request's number (0 until the daemon reads
  // one), the end of its current span, the body bytes passed before that span
  // and when all of it is due.
  uint64_t timed = 0;
  auto spanEnd = waiting, due = waiting;
  uint64_t spanFrom = 0;
  const uint64_t spanLeast = pace.rate * static_cast<uint64_t>(pace.window.count()) / 1000;
  const bool paced = pace.window.count() > 0 || pace.whole.count() > 0;
  bool late = false, answered = false, replied = false;
  std::string toDaemon, toClient;
  // Bounds what waits in either direction, so that a side that does not read
  // holds back the other.
  constexpr size_t kPending = 256 << 10;
  std::vector<char> buf(64 << 10);
  bool clientDone = false, daemonDone = false, broken = false, halfClosed = false, told = false, reading = false;
  // The daemon's side has ended: when it never answered and gave the
  // connection up for want of a thread, the client is told so in its place.
  const auto daemonEnded = [&] {
    daemonDone = true;
    if (replied || answered) return;
    std::lock_guard<std::mutex> lock(link.mu);
    if (link.noThread.empty()) return;
    if (toClient.empty()) waiting = behind = std::chrono::steady_clock::now();
    toClient += link.noThread;
    answered = true;
  };
  while (!broken && !(daemonDone && toClient.empty())) {
    int wait = -1;
    const auto within = [&wait](std::chrono::steady_clock::duration d) {
      const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
      wait = wait < 0 ? ms : std::min(wait, ms);
    };
    if (paced && framer.inBody() && !late && !daemonDone) {
      // A body that comes slower than the pace, or never ends, would hold its
      // part of the body budget, and the connection's descriptors, for as
      // long as it takes. It is timed from when the daemon reads it: until
      // then the client waits for the daemon, not the other way round.
      const auto now = std::chrono::steady_clock::now();
      const uint64_t request = framer.requests();
      if (timed != request) {
        std::lock_guard<std::mutex> lock(link.mu);
        if (link.reading == request) {
          timed = request;
          spanEnd = now + pace.window;
          spanFrom = framer.bodyBytes();
          due = now + pace.whole;
        }
      }
      bool overdue = false, slow = false;
      if (timed != request) {
        // Looked at again shortly: the daemon is still busy with the
        // requests before this one.
        within(std::chrono::milliseconds(100));
      } else {
        overdue = pace.whole.count() > 0 && now >= due;
        if (!overdue && pace.window.count() > 0) {
          if (now < spanEnd) {
            within(spanEnd - now);
          } else if (!toDaemon.empty() || framer.bodyBytes() - spanFrom >= spanLeast) {
            // What waits for the daemon is not the client's slowness.
            spanEnd = now + pace.window;
            spanFrom = framer.bodyBytes();
            within(pace.window);
          } else {
            slow = true;
          }
        }
        if (!overdue && !slow && pace.whole.count() > 0) within(due - now);
      }
      if (overdue || slow) {
        late = true;
        std::string reply;
        {
          std::lock_guard<std::mutex> lock(link.mu);
          reply = overdue ? link.overdue : link.late;
        }
        // The daemon takes up a request only once the reply before it has
        // gone into the pair: what it holds of them is all there now.
        for (ssize_t n; (n = ::recv(daemonSide, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;) {
          toClient.append(buf.data(), static_cast<size_t>(n));
        }
        ::shutdown(daemonSide, SHUT_RDWR);
        daemonDone = true;
        toDaemon.clear();
        if (toClient.empty()) waiting = behind = now;
        toClient += reply;
      }
    }
    // A closed end reports itself on every poll: once done, it is left out.
    pollfd p[2] = {{client, 0, 0}, {daemonDone ? -1 : daemonSide, 0, 0}};
    const bool readClient = !clientDone && !framer.refused() && !late && !answered && toDaemon.size() < kPending;
    if (readClient) p[0].events |= POLLIN;
    if (!toClient.empty()) p[0].events |= POLLOUT;
    if (!daemonDone && toClient.size() < kPending) p[1].events |= POLLIN;
    if (!toDaemon.empty()) p[1].events |= POLLOUT;
    // A client that takes nothing of its reply (stall, since waiting), or that
    // takes it a little at a time (replyTime, since behind), would hold it,
    // and what the daemon built for it, for as long as it stays. Past either
    // time it is given up; before, the poll wakes for it.
    const auto past = [&](std::chrono::steady_clock::time_point since, std::chrono::milliseconds limit) {
      if (limit.count() <= 0 || toClient.empty()) return false;
      const auto left = since + limit - std::chrono::steady_clock::now();
      if (left.count() <= 0) return true;
      within(left);
      return false;
    };
    if (past(waiting, stall) || past(behind, replyTime)) {
      broken = true;
      break;
    }
    if (::poll(p, 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!readClient) break;  // the client is gone
      const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
      if (n > 0) {
        framer.Feed(std::string_view(buf.data(), static_cast<size_t>(n)), toDaemon);
        if (framer.inHead() != reading) inHead(reading = framer.inHead());
        if (framer.refused() && !told) {
          // Before the stand-in reaches the daemon.
          std::lock_guard<std::mutex> lock(link.mu);
          link.refused = framer.requests();
          link.status = framer.status();
          link.why = framer.why();
          told = true;
        }
      } else if (n == 0) {
        clientDone = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        broken = true;
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(daemonSide, buf.data(), buf.size(), 0);
      if (n > 0) {
        if (toClient.empty()) {
          waiting = std::chrono::steady_clock::now();
          if (replyTime.count() == 0 || caughtUp()) behind = waiting;
        }
        toClient.append(buf.data(), static_cast<size_t>(n));
        replied = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        daemonEnded();
      }
    }
    if (!toDaemon.empty() && !daemonDone) {
      const ssize_t n = ::send(daemonSide, toDaemon.data(), toDaemon.size(), MSG_NOSIGNAL);
      if (n > 0) {
        toDaemon.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        daemonEnded();
      }
    }
    if (daemonDone) toDaemon.clear();
    if (clientDone && toDaemon.empty() && !halfClosed) {
      ::shutdown(daemonSide, SHUT_WR);
      halfClosed = true;
    }
    if (!toClient.empty()) {
      const ssize_t n = ::send(client, toClient.data(), toClient.size(), MSG_NOSIGNAL);
      if (n > 0) {
        waiting = std::chrono::steady_clock::now();
        toClient.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        broken = true;
      }
    }
  }
  if (reading) inHead(false);
  if ((framer.refused() || late || answered) && !broken && !clientDone) {
    // Closing on unread bytes resets the connection, which can take the
    // refusal with it: what the client still sends is read and dropped for
    // a moment first.
    ::shutdown(client, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        broken = true;
        break;
      }
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(client, buf.data(), buf.size(), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(client);
  ::close(daemonSide);
  std::function<void()> after;
  {
    std::lock_guard<std::mutex> lock(link.mu);
    after = std::move(link.afterClose);
  }
  if (after) after();
}

}  // namespace net
