// A raw HTTP/1.1 client connection on 127.0.0.1 for the tests that must send
// what no polite client sends (pipelined requests, bodies past a limit,
// floods of header lines) and see each reply as it arrives.
//
//   testsupport::Conn c(port);
//   c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
//   testsupport::Conn::Reply r = c.Read();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/format.h"

namespace testsupport {

// A raw client connection; every read gives up after 120 s so that a server
// that never answers fails the test instead of hanging it. The bound is far
// above any honest reply: a sanitizer build on a busy machine can take more
// than 20 s to decode a 32 MiB body.
class Conn {
 public:
  // receiveBuffer, when above 0, bounds what the system takes in for the
  // client before it reads (SO_RCVBUF), so that a reply of megabytes waits
  // on the server's side for a client that reads slowly.
  explicit Conn(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{120, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Each request goes out when sent, not held back for the ACK of the last.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // True once bytes have come for the client within ms, none of them read.
  bool Arrived(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return !pending_.empty() || ::poll(&p, 1, ms) == 1;
  }
  bool Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // One recv: what has arrived so far (empty at the end or on a time-out).
  std::string RecvOnce() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  // True when the server ends the connection within 10 s with nothing more
  // sent: no second reply, no bytes past the last reply's length.
  bool AtEnd() {
    if (!pending_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  // Waits up to seconds for the server to close the connection; true when it
  // did. What arrives meanwhile is kept for Read and Pending.
  bool ClosedWithin(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      pending_.append(buf, static_cast<size_t>(n));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // What has arrived and no Read has taken.
  const std::string& Pending() const { return pending_; }

  struct Reply {
    int status = 0;
    std::string head, body;
    int reads = 0;  // the recv calls it took
  };
  // The next whole reply (its body by Content-Length) (status 0 when the connection ended first).
  Reply Read() {
    Reply r;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!more(r)) return {};
    }
    r.head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    r.status = std::atoi(r.head.c_str() + 9);
    size_t len = 0;
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      if (size_t p = r.head.find(name); p != std::string::npos) len = std::stoul(r.head.substr(p + 18));
    }
    while (pending_.size() < len) {
      if (!more(r)) return {};
    }
    r.body = pending_.substr(0, len);
    pending_.erase(0, len);
    return r;
  }

 private:
  bool more(Reply& r) {
    std::string s = RecvOnce();
    ++r.reads;
    pending_ += s;
    return !s.empty();
  }
  int fd_ = -1;
  std::string pending_;
};

// Sends the head and then size bytes of c, in chunks of 1 MiB when chunked,
// without holding the whole body; false when the server closed first.
inline bool SendBody(Conn& conn, const std::string& head, size_t size, bool chunked, char c) {
  if (!conn.Send(head)) return false;
  const std::string mib(1 << 20, c);
  for (size_t left = size; left > 0;) {
    const size_t n = std::min(left, mib.size());
    if (chunked && !conn.Send(util::Sprintf("%x\r\n", n))) return false;
    if (!conn.Send(std::string_view(mib).substr(0, n))) return false;
    if (chunked && !conn.Send("\r\n")) return false;
    left -= n;
  }
  return !chunked || conn.Send("0\r\n\r\n");
}

}  // namespace testsupport
