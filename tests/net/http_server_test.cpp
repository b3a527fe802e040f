// The HTTP server under clients that are not polite: pipelined requests,
// bodies past the limit in every transfer and content encoding, floods of
// header lines, ranges, many clients at once, requests without a body.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "support/raw_http.h"
#include "util/format.h"

namespace {

using testsupport::Conn;
using testsupport::SendBody;

// A server on a port of the system's choosing whose one route echoes what it
// read: the method, the body's length and its first bytes.
struct Echo {
  std::atomic<int> calls{0};  // before the server, which its handler outlives
  net::HttpServer srv;
  int port = 0;
  explicit Echo(net::ServerOptions opts = {}) : srv(std::move(opts)) {
    srv.RoutePrefix("/", [this](const net::Request& req, net::Response& res) {
      ++calls;
      if (req.path == "/throw") throw std::runtime_error("broke\nforged line");
      res.set_content(util::Sprintf("%s %s %d %s", req.method, req.path, req.body.size(), req.body.substr(0, 16)),
                      "text/plain");
    });
    port = srv.BindAny("127.0.0.1");
    EXPECT_GT(port, 0);
    EXPECT_FALSE(srv.Start());
  }
};

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  Echo e;
  Conn c(e.port);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Send("GET /one HTTP/1.1\r\nHost: a\r\n\r\n" + post("/two", "{\"a\":1}") +
                     "DELETE /three HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "GET /one 0 ");
  EXPECT_EQ(c.Read().body, "POST /two 7 {\"a\":1}");
  EXPECT_EQ(c.Read().body, "DELETE /three 0 ");
  EXPECT_EQ(e.calls.load(), 3);
}

// Each reply goes out in one write: 50 requests on one keep-alive connection,
// and each whole reply is there at the first read (a reply written in two
// parts leaves its second part waiting for the client's delayed ACK).
TEST(HttpServer, KeepAliveRepliesComeInOneWrite) {
  Echo e;
  Conn c(e.port);
  ASSERT_TRUE(c.ok());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(c.Send(post("/k" + std::to_string(i), "x")));
    Conn::Reply r = c.Read();
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "POST /k" + std::to_string(i) + " 1 x");
    EXPECT_EQ(r.reads, 1) << "reply " << i << " came in parts";
  }
}

TEST(HttpServer, BodyLimitWhateverTheEncoding) {
  Echo e;
  const size_t limit = net::kMaxRequestBody;
  EXPECT_EQ(limit, 33554432u);
  const std::string tooLarge = "request body larger than 33554432 bytes\n";
  const std::string compressed = "compressed request bodies are not accepted\n";
  auto head = [](const std::string& path, const std::string& headers, size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: a\r\n" + headers +
           (length == 0 ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n") +
           "\r\n";
  };
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string head;
    size_t size;
    bool chunked;
    int status;
    std::string body;  // its start
  } cases[] = {
      {"form-encoded, 8 KiB + 1", head("/f", form, 8193), 8193, false, 200, "POST /f 8193 ffff"},
      {"form-encoded, the limit", head("/f", form, limit), limit, false, 200, "POST /f 33554432 ffff"},
      {"JSON, 8 KiB + 1", head("/j", json, 8193), 8193, false, 200, "POST /j 8193 ffff"},
      {"JSON, one byte past", head("/j", json, limit + 1), limit + 1, false, 413, tooLarge},
      {"chunked, the limit", head("/c", json, 0), limit, true, 200, "POST /c 33554432 ffff"},
      {"chunked, one byte past", head("/c", form, 0), limit + 1, true, 413, tooLarge},
      {"chunked, 8 MiB past", head("/c", json, 0), limit + (8 << 20), true, 413, tooLarge},
      {"gzip", head("/z", "Content-Encoding: gzip\r\n", 100), 100, false, 415, compressed},
      {"deflate, chunked", head("/z", "Content-Encoding: deflate\r\n", 0), 3, true, 415, compressed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    e.calls = 0;
    Conn c(e.port);
    ASSERT_TRUE(c.ok());
    // A refused request may be closed before all of it is sent.
    SendBody(c, k.head, k.size, k.chunked, 'f');
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.body.substr(0, k.body.size()), k.body);
    EXPECT_EQ(e.calls.load(), k.status == 200 ? 1 : 0);
  }
  // A client that waits for "100-continue" is refused before it sends.
  {
    Conn c(e.port);
    ASSERT_TRUE(c.Send(head("/j", json + "Expect: 100-continue\r\n", limit + 1)));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, tooLarge);
  }
  // And the server goes on.
  Conn c(e.port);
  ASSERT_TRUE(c.Send(post("/after", "1")));
  EXPECT_EQ(c.Read().status, 200);
}

TEST(HttpServer, HeaderLinesAreBounded) {
  Echo e;
  std::string many = "GET /h HTTP/1.1\r\nHost: a\r\n";
  for (size_t i = 1; i < net::kMaxHeaderLines; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  std::string huge = "GET /h HTTP/1.1\r\nHost: a\r\n";
  for (int i = 0; i < 100000; ++i) huge += "X-" + std::to_string(i) + ": v\r\n";
  const std::string longLine = "GET /h HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(1 << 20, 'v') + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"the most lines", many + "\r\n", 200},
      {"one line more", many + "X-Last: v\r\n\r\n", 431},
      {"100,000 lines", huge + "\r\n", 431},
      {"one line of 1 MiB", longLine + "\r\n", 431},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Conn c(e.port);
    ASSERT_TRUE(c.ok());
    c.Send(k.request);
    EXPECT_EQ(c.Read().status, k.status);
  }
}

TEST(HttpServer, RangesAreNeverServed) {
  Echo e;
  for (const char* range : {"bytes=0-5", "bytes=0-1,2-3,4-5,6-7", "bytes=-3"}) {
    SCOPED_TRACE(range);
    Conn c(e.port);
    ASSERT_TRUE(c.Send(std::string("GET /ranged HTTP/1.1\r\nHost: a\r\nRange: ") + range + "\r\n\r\n"));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "GET /ranged 0 ");
    EXPECT_EQ(r.head.find("Content-Range"), std::string::npos);
  }
}

// Without Content-Length or chunked encoding a request has no body: it is
// answered at once, whatever its method.
TEST(HttpServer, NoBodyIsWaitedFor) {
  Echo e;
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "GET", "OPTIONS"}) {
    SCOPED_TRACE(method);
    Conn c(e.port);
    ASSERT_TRUE(c.Send(std::string(method) + " /nobody HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n\r\n"));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(method) + " /nobody 0 ");
  }
}

TEST(HttpServer, ManyClientsAtOnceEachGetTheirOwnReply) {
  Echo e;
  const int n = 200;
  std::vector<std::unique_ptr<Conn>> conns;
  // All connected before any sends, so they wait in the listen queue together.
  for (int i = 0; i < n; ++i) {
    conns.push_back(std::make_unique<Conn>(e.port));
    ASSERT_TRUE(conns.back()->ok()) << i;
  }
  std::vector<std::thread> ts;
  std::vector<std::string> got(n);
  for (int i = 0; i < n; ++i) {
    ts.emplace_back([&, i] {
      if (conns[i]->Send(post("/c" + std::to_string(i), std::to_string(i)))) got[i] = conns[i]->Read().body;
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[i], util::Sprintf("POST /c%d %d %d", i, std::to_string(i).size(), i));
  }
}

TEST(HttpServer, APortServedCannotBeTakenTwice) {
  Echo e;
  net::HttpServer second;
  util::Error err = second.Listen("127.0.0.1", e.port);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), util::Sprintf("listen tcp 127.0.0.1:%d: bind: Address already in use", e.port));
}

// A handler that throws fails its request only; what it threw is logged with
// its control characters escaped, and the reply says nothing of it.
TEST(HttpServer, AHandlerThatThrowsFailsItsOwnRequest) {
  Echo e;
  testing::internal::CaptureStderr();
  Conn c(e.port);
  ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: a\r\n\r\n"));
  Conn::Reply r = c.Read();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Internal Server Error\n");
  EXPECT_NE(log.find("request GET /throw failed: broke\\nforged line"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
  ASSERT_TRUE(c.Send("GET /fine HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "GET /fine 0 ");
}

TEST(HttpServer, PathAndQueryAreDecoded) {
  net::HttpServer srv;
  std::string seen;
  srv.Route("/a b/\xc5\xbf", [&](const net::Request& req, net::Response& res) {
    seen = req.target + "|" + req.get_param_value("k") + "|" + req.get_param_value("x") + "|" +
           std::to_string(req.params.size());
    res.set_content("ok", "text/plain");
  });
  const int port = srv.BindAny("127.0.0.1");
  ASSERT_FALSE(srv.Start());
  Conn c(port);
  ASSERT_TRUE(c.Send("GET /a%20b/%C5%BF?k=1+2%263&x&k=second HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "ok");
  EXPECT_EQ(seen, "/a%20b/%C5%BF?k=1+2%263&x&k=second|1 2&3||3");
}

}  // namespace
