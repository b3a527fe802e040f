// Requests with bounded waits and bounded replies: address splitting, replies,
// refused, silent, trickling and endless servers, redirects, and the escaping
// of typed text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "net/client.h"
#include "net/jsonbody.h"

namespace {

TEST(ParseURL, SplitsOrSaysWhatIsWrong) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
    const char* err;  // empty: no error
  } cases[] = {
      {"http://127.0.0.1:8080/api/command", "http", "127.0.0.1", 8080, "/api/command", ""},
      {"HTTP://example.com", "http", "example.com", 80, "/", ""},
      {"https://example.com/x?a=1#frag", "https", "example.com", 443, "/x?a=1", ""},
      {"http://[::1]:9000/command", "http", "::1", 9000, "/command", ""},
      {"http://h?q", "http", "h", 80, "/?q", ""},
      {"http://127.0.0.1:8080command", "", "", 0, "",
       "parse \"http://127.0.0.1:8080command\": invalid port \":8080command\" after host"},
      {"http://h:99999/", "", "", 0, "", "parse \"http://h:99999/\": invalid port \":99999\" after host"},
      {"http://h:0/", "", "", 0, "", "parse \"http://h:0/\": invalid port \":0\" after host"},
      {"http://[::1]:00/", "", "", 0, "", "parse \"http://[::1]:00/\": invalid port \":00\" after host"},
      {"http:///command", "", "", 0, "", "parse \"http:///command\": missing host"},
      {"ftp://h/command", "", "", 0, "", "parse \"ftp://h/command\": unsupported protocol scheme \"ftp\""},
      {"localhost:8080/command", "", "", 0, "",
       "parse \"localhost:8080/command\": not an absolute http or https address"},
      {"http://h/a\nb", "", "", 0, "", "parse \"http://h/a\\nb\": invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [u, err] = net::ParseURL(c.in);
    if (*c.err != '\0') {
      EXPECT_EQ(err.Message(), c.err);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(u.target, c.target);
  }
}

TEST(EscapePathSegment, TypedTextCannotChangeTheRequestLine) {
  EXPECT_EQ(net::EscapePathSegment("status"), "status");
  EXPECT_EQ(net::EscapePathSegment("status now"), "status%20now");
  EXPECT_EQ(net::EscapePathSegment("a/b?c#d%e"), "a%2Fb%3Fc%23d%25e");
  EXPECT_EQ(net::EscapePathSegment("x\r\nHost: y"), "x%0D%0AHost%3A%20y");
  EXPECT_EQ(net::EscapePathSegment("\xc3\xa9"), "%C3%A9");
}

// A cpp-httplib server on a port of the system's choosing.
struct Server {
  httplib::Server srv;
  int port = 0;
  std::thread th;
  Server() {
    port = srv.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port, 0);
  }
  void Start() {
    th = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    srv.stop();
    if (th.joinable()) th.join();
  }
  net::URL url(const std::string& target) const { return net::URL{"http", "127.0.0.1", port, target}; }
};

// A socket bound to 127.0.0.1 at a port of the system's choosing, listening
// with the given queue unless it is negative; addr and port say where.
int loopbackSocket(int backlog, sockaddr_in& a, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (backlog >= 0) {
    EXPECT_EQ(::listen(fd, backlog), 0);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A server of raw bytes: each connection's request is read to its blank line,
// then serve writes what it likes until it returns or the server stops.
struct RawServer {
  int lfd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread th;
  std::vector<std::thread> conns;
  explicit RawServer(std::function<void(int fd, const std::atomic<bool>& stop)> serve) {
    sockaddr_in a;
    lfd = loopbackSocket(16, a, port);
    th = std::thread([this, serve] {
      while (!stop) {
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) continue;
        conns.emplace_back([this, fd, serve] {
          std::string req;
          char buf[4096];
          while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
          }
          serve(fd, stop);
          ::close(fd);
        });
      }
    });
  }
  ~RawServer() {
    stop = true;
    th.join();
    for (auto& c : conns) c.join();
    ::close(lfd);
  }
  net::URL url(const std::string& target) const { return net::URL{"http", "127.0.0.1", port, target}; }
};

bool sendAll(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

TEST(Do, GivesStatusReasonAndBody) {
  Server s;
  std::string gotBody, gotType, gotPath;
  s.srv.Post("/in", [&](const httplib::Request& req, httplib::Response& res) {
    gotBody = req.body;
    gotType = req.get_header_value("Content-Type");
    res.status = 201;
    res.set_content("made", "text/plain");
  });
  s.srv.Get(R"(/echo/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    gotPath = req.target;
    res.set_content("{}", "application/json");
  });
  s.Start();

  auto [r, err] = net::Do("POST", s.url("/in"), "{\"a\":1}", "application/json", {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.StatusText(), "201 Created");
  EXPECT_EQ(r.body, "made");
  EXPECT_EQ(gotBody, "{\"a\":1}");
  EXPECT_EQ(gotType, "application/json");

  // The target goes out as it stands: escaped text stays escaped.
  auto [g, gerr] = net::Do("GET", s.url("/echo/" + net::EscapePathSegment("st atus?")), "", "", {});
  ASSERT_FALSE(gerr) << gerr.Message();
  EXPECT_EQ(gotPath, "/echo/st%20atus%3F");

  auto [nf, nerr] = net::Do("GET", s.url("/in"), "", "", {});
  ASSERT_FALSE(nerr);
  EXPECT_EQ(nf.StatusText(), "404 Not Found");
  EXPECT_FALSE(nf.OK());
}

// A port that was bound and closed again: nobody listens there now.
int freePort() {
  sockaddr_in a;
  int port = 0;
  ::close(loopbackSocket(-1, a, port));
  return port;
}

TEST(Do, RefusedConnectionSaysSo) {
  const int port = freePort();
  net::URL u{"http", "127.0.0.1", port, "/status"};
  auto [r, err] = net::Do("GET", u, "", "", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "GET \"http://127.0.0.1:" + std::to_string(port) +
                               "/status\": dial tcp 127.0.0.1:" + std::to_string(port) +
                               ": connect: connection refused");
  // The kind tells a caller that nothing serves there, whatever the wording.
  EXPECT_TRUE(err.Is(util::ErrorKind::kUnavailable));
  util::Error derr = net::Dial("127.0.0.1", port, util::Second);
  EXPECT_TRUE(derr);
  EXPECT_TRUE(derr.Is(util::ErrorKind::kUnavailable));
}

// A server that accepts and never answers holds the caller only for the read
// time-out.
TEST(Do, SilentServerIsBoundedByTheReadTimeout) {
  // Declared before the server: the handler still reads it while the server
  // stops.
  std::atomic<bool> release{false};
  Server s;
  s.srv.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });
  s.Start();
  net::Timeouts t{util::Second, 300 * util::Millisecond};
  auto [r, err] = net::Do("GET", s.url("/slow"), "", "", t);
  release = true;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no complete reply within 300ms"), std::string::npos) << err.Message();
  EXPECT_FALSE(err.Is(util::ErrorKind::kUnavailable));
}

// Answers that would hold a caller or its memory without end are given up:
// one deadline for the whole reply, however slowly it comes, and a bound on
// the body however it is sent.
TEST(Do, TricklingAndEndlessRepliesAreGivenUp) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  struct Case {
    const char* what;
    std::function<void(int, const std::atomic<bool>&)> serve;
    size_t maxBody;
    std::string err;  // after `GET "ADDRESS": `; empty: a reply of wantBody bytes
    size_t wantBody;
  };
  const std::vector<Case> cases = {
      {"a byte every 20 ms", [&](int fd, const std::atomic<bool>& stop) {
         if (!sendAll(fd, head + "Content-Length: 100000\r\n\r\n")) return;
         while (!stop && sendAll(fd, "x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
       }, net::kMaxReplyBody, "no complete reply within 300ms", 0},
      {"a body without end", [&](int fd, const std::atomic<bool>& stop) {
         if (!sendAll(fd, head + "Connection: close\r\n\r\n")) return;
         const std::string chunk(64 * 1024, 'y');
         while (!stop && sendAll(fd, chunk)) {
         }
       }, 1024 * 1024, "the reply's body is larger than 1 MiB", 0},
      {"a chunked body without end", [&](int fd, const std::atomic<bool>& stop) {
         if (!sendAll(fd, head + "Transfer-Encoding: chunked\r\n\r\n")) return;
         const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
         while (!stop && sendAll(fd, chunk)) {
         }
       }, 1024 * 1024, "the reply's body is larger than 1 MiB", 0},
      {"a length above the bound", [&](int fd, const std::atomic<bool>&) {
         sendAll(fd, head + "Content-Length: 1048577\r\n\r\n" + std::string(1048577, 'w'));
       }, 1024 * 1024, "the reply's body is larger than 1 MiB", 0},
      {"exactly the bound", [&](int fd, const std::atomic<bool>&) {
         sendAll(fd, head + "Content-Length: 1048576\r\n\r\n" + std::string(1048576, 'v'));
       }, 1024 * 1024, "", 1048576},
      {"the connection ends early", [&](int fd, const std::atomic<bool>&) {
         sendAll(fd, head + "Content-Length: 10\r\n\r\nabc");
       }, net::kMaxReplyBody, "the connection ended before the reply was complete", 0},
      {"no reply at all", [&](int, const std::atomic<bool>&) {}, net::kMaxReplyBody,
       "the server closed the connection without a reply", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer srv(c.serve);
    const net::URL u = srv.url("/x");
    // The deadline is short only where it is the case; elsewhere it leaves a
    // loaded machine time enough.
    const bool deadline = c.err.starts_with("no complete reply");
    const net::Timeouts t{5 * util::Second, deadline ? 300 * util::Millisecond : 10 * util::Second};
    auto [r, err] = net::Do("GET", u, "", "", t, c.maxBody);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(r.body.size(), c.wantBody);
      continue;
    }
    EXPECT_EQ(err.Message(), "GET \"" + net::AddressOf(u) + "\": " + c.err);
  }
}

// A redirect is a reply like any other: its target is not asked for, and the
// caller's status check sees the 3xx with the start of its body.
TEST(Do, RedirectsAreNotFollowed) {
  Server s;
  int elsewhere = 0;
  s.srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/there");
    res.set_content(std::string(300, 'r'), "text/plain");
  });
  s.srv.Get("/there", [&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere;
    res.set_content("[999]", "application/json");
  });
  s.Start();
  const net::URL u = s.url("/moved");
  auto [r, err] = net::Do("GET", u, "", "", {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(net::StatusError("GET", u, r).Message(),
            "GET \"" + net::AddressOf(u) + "\": 302 Found: \"" + std::string(256, 'r') + "... (300 bytes)\"");
}

// A connection that cannot be made within its bound fails once, with the
// dial's own error, not after a second dial of the same length.
TEST(Do, UnansweredConnectFailsWithinItsBound) {
  // A listener that never accepts, its queue filled: further connections are
  // neither taken nor refused.
  sockaddr_in a;
  int port = 0;
  const int lfd = loopbackSocket(0, a, port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // The queue is full once one of them is in it.
  std::vector<pollfd> connecting;
  for (int fd : fillers) connecting.push_back({fd, POLLOUT, 0});
  ::poll(connecting.data(), connecting.size(), 10000);
  if (!net::Dial("127.0.0.1", port, 200 * util::Millisecond).Message().ends_with("i/o timeout")) {
    for (int fd : fillers) ::close(fd);
    ::close(lfd);
    GTEST_SKIP() << "this system answers connections to a full listen queue";
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", port, "/status"}, "", "",
                          net::Timeouts{util::Second, 5 * util::Second});
  const auto took = std::chrono::steady_clock::now() - t0;
  for (int fd : fillers) ::close(fd);
  ::close(lfd);
  EXPECT_EQ(err.Message(), "GET \"http://127.0.0.1:" + std::to_string(port) + "/status\": dial tcp 127.0.0.1:" +
                               std::to_string(port) + ": i/o timeout");
  // A second dial after the first would take another whole second.
  EXPECT_LT(took, std::chrono::milliseconds(1900));
}

TEST(Dial, ReachesAListeningPort) {
  Server s;
  s.Start();
  EXPECT_FALSE(net::Dial("127.0.0.1", s.port, util::Second));
  EXPECT_FALSE(net::Dial("localhost", s.port, util::Second)) << "every address of localhost is tried";
}

TEST(ParseJSONBody, StrictJSONOnly) {
  struct Rec {
    std::string Status;
    int64_t ID = 0;
  };
  EXPECT_FALSE(net::ParseJSONBody("{\"Status\":\"ok\",\"ID\":3}").err);
  for (const char* bad : {"", "{Status: 'ok'}", "{\"a\":1,}", "not json", "{\"a\":1} x"}) {
    SCOPED_TRACE(bad);
    auto [doc, err] = net::ParseJSONBody(bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind("invalid JSON at byte ", 0), 0u) << err.Message();
  }
  // A number no double holds is refused, not thrown.
  auto [big, berr] = net::ParseJSONBody("[1, 1e999]");
  EXPECT_EQ(berr.Message(), "invalid JSON: number overflow parsing '1e999'");
  // Nor is one that only reads as 0; a true 0 and a subnormal value are kept.
  auto [small, serr] = net::ParseJSONBody("{\"a\": [0.0, -0e-400, 1e-310, -1e-400]}");
  EXPECT_EQ(serr.Message(), "invalid JSON: number underflow parsing '-1e-400'");
  auto [fine, ferr] = net::ParseJSONBody("{\"a\": [0.0, -0e-400, 1e-310, 2]}");
  ASSERT_FALSE(ferr) << ferr.Message();
  EXPECT_EQ(fine["a"][2].get<double>(), 1e-310);
  EXPECT_EQ(fine["a"][3].get<int64_t>(), 2);
}

}  // namespace
