// The HTTP server under clients that are not polite: pipelined requests,
// bodies past the limit in every transfer and content encoding, floods of
// header lines, ranges, many clients at once, requests without a body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_gate.h"
#include "net/http_server.h"
#include "support/raw_http.h"
#include "support/wait_until.h"
#include "util/format.h"

namespace {

using testsupport::Conn;
using testsupport::SendBody;

// The reply to "/large".
constexpr size_t kLargeReply = size_t{6} << 20;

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
      if (req.path == "/large") {
        res.set_content(std::string(kLargeReply, 'l'), "text/plain");
        return;
      }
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
  // HTTP/1.0 needs no Host; its reply ends the connection.
  ASSERT_TRUE(c.Send("GET /one HTTP/1.1\r\nHost: a\r\n\r\n" + post("/two", "{\"a\":1}") +
                     "DELETE /three HTTP/1.1\r\nHost: a\r\n\r\n" + "GET /ten HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "GET /one 0 ");
  EXPECT_EQ(c.Read().body, "POST /two 7 {\"a\":1}");
  EXPECT_EQ(c.Read().body, "DELETE /three 0 ");
  EXPECT_EQ(c.Read().body, "GET /ten 0 ");
  EXPECT_EQ(e.calls.load(), 4);
  // A request without a body that asks to be told to go on has nothing to go
  // on with: it is answered, and so is the one after it.
  Conn expecting(e.port);
  const std::string expect = "Expect: 100-continue\r\n";
  ASSERT_TRUE(expecting.Send("GET /four HTTP/1.1\r\nHost: a\r\n" + expect + "\r\n" + post("/five", "", expect) +
                             "GET /six HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(expecting.Read().body, "GET /four 0 ");
  EXPECT_EQ(expecting.Read().body, "POST /five 0 ");
  EXPECT_EQ(expecting.Read().body, "GET /six 0 ");
}

// A body must keep a least pace: one that stops, whether it has a length or
// chunks, is answered 408 after the replies to the requests before it, its
// handler never runs, and the connection ends; one that keeps coming in
// parts is served whatever its gaps within the pace.
TEST(HttpServer, SlowBodiesAreAnswered408AfterTheRepliesBeforeThem) {
  net::ServerOptions opts;
  opts.bodyWindow = util::Second;
  Echo e(opts);
  const std::string slow = "request body slower than 500 bytes a second\n";
  struct Case {
    const char* what;
    std::string sent;
  } cases[] = {
      {"a length", "POST /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0123456789"},
      {"chunks", "POST /slow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\na\r\n01234"},
      {"nothing of it", "POST /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int before = e.calls.load();
    Conn c(e.port);
    ASSERT_TRUE(c.Send("GET /one HTTP/1.1\r\nHost: a\r\n\r\n" + k.sent));
    EXPECT_EQ(c.Read().body, "GET /one 0 ");
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 408) << r.head;
    EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << r.head;
    EXPECT_EQ(r.body, slow);
    EXPECT_TRUE(c.AtEnd());
    EXPECT_EQ(e.calls.load(), before + 1);
  }
  Conn c(e.port);
  ASSERT_TRUE(c.Send("POST /parts HTTP/1.1\r\nHost: a\r\nContent-Length: 12000\r\n\r\n"));
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(c.Send(std::string(2000, 'p')));
  }
  Conn::Reply r = c.Read();
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_EQ(r.body, "POST /parts 12000 pppppppppppppppp");
}

// No body holds its share of the budget past its time, whatever it sends to
// seem alive: trailer lines or chunk extensions that keep the wire busy while
// the body does not grow are held to the pace of the body's own bytes, and a
// tail that keeps the pace ends with the body's whole time. Each holder gets
// 408 and its connection ends; what it held is then free for a new body.
TEST(HttpServer, NoBodyHoldsItsSharePastItsTime) {
  // The least pace is 1,000 bytes in each span of 2 s.
  net::ServerOptions opts;
  opts.bodyWindow = 2 * util::Second;
  opts.bodyTime = 6 * util::Second;
  // Two holders of 32 KiB and one that announces 56 KiB (and sends 8 KiB of
  // it at once) leave less than 53 KiB of the budget, whatever order they
  // come in: 4 KiB of it is room for what the first two send meanwhile. The
  // third's tail, 2,500 bytes a second (five times the pace, so that a
  // feeder that waits more than a second for a processor still sends a
  // span's least), would take 20 s, far past the body's time.
  const size_t held = 32 << 10, announced = 56 << 10;
  opts.bodyBudget = 2 * held + announced + (4 << 10);
  Echo e(opts);
  const std::string chunked = "POST /hold HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string first = util::Sprintf("%x\r\n", held) + std::string(held, 'h') + "\r\n";
  const std::string slow = "request body slower than 500 bytes a second\n";
  struct Form {
    const char* what;
    std::string start;  // sent at once
    std::string piece;  // then every 100 ms: 2 KB a second or more on the wire
    std::string why;
  } forms[] = {
      {"trailer lines", chunked + first + "1\r\nb\r\n0\r\n", "T: " + std::string(200, 't') + "\r\n", slow},
      {"chunk extensions", chunked + first, "1;e=" + std::string(200, 'e') + "\r\nb\r\n", slow},
      {"a tail above the pace", post("/hold", std::string(announced, 'h')).substr(0, 8 << 10), std::string(250, 'h'),
       "request body took longer than 6s\n"},
  };
  std::vector<std::unique_ptr<Conn>> holders;
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (const Form& f : forms) {
    holders.push_back(std::make_unique<Conn>(e.port));
    ASSERT_TRUE(holders.back()->Send(f.start));
    feeders.emplace_back([&stop, &f, c = holders.back().get()] {
      for (int i = 0; i < 600 && !stop && c->Send(f.piece); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // Once the three hold what they sent, a new body finds no room; that is
  // looked for until seen, by a head that asks first and sends nothing of its
  // body, so as to take no room from the holders.
  const std::string fresh = post("/fresh", std::string(53 << 10, 'f'));
  const std::string asking = fresh.substr(0, fresh.find("\r\n\r\n")) + "\r\nExpect: 100-continue\r\n\r\n";
  int status = 0;
  for (int i = 0; i < 400 && status != 503; ++i) {
    Conn c(e.port);
    ASSERT_TRUE(c.Send(asking));
    status = c.Read().status;
    if (status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(status, 503) << "the holders never held the budget";
  const int served = e.calls.load();
  for (size_t i = 0; i < holders.size(); ++i) {
    SCOPED_TRACE(forms[i].what);
    // Far longer than the pace's two spans and the body's time: a hold that
    // is not ended fails here.
    ASSERT_TRUE(holders[i]->ClosedWithin(30));
    Conn::Reply r = holders[i]->Read();
    EXPECT_EQ(r.status, 408) << r.head;
    EXPECT_EQ(r.body, forms[i].why);
  }
  stop = true;
  for (std::thread& t : feeders) t.join();
  EXPECT_EQ(e.calls.load(), served) << "a holder's handler ran";
  // What the holders held is free: a new body is served.
  Conn c(e.port);
  ASSERT_TRUE(c.Send(fresh));
  Conn::Reply r = c.Read();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "POST /fresh 54272 ffffffffffffffff");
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
  const std::string tooManyLines = "more than 256 header lines\n";
  // These, Host and the length or coding: one header line past the most a request may have.
  std::string lines;
  for (size_t i = 1; i < net::kMaxHeaderLines; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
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
      {"identity, any case", head("/i", "Content-Encoding: IdEnTiTy\r\n", 5), 5, false, 200, "POST /i 5 fffff"},
      {"gzip", head("/z", "Content-Encoding: gzip\r\n", 100), 100, false, 415, compressed},
      {"identity, then gzip on a second line", head("/z", "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n", 100),
       100, false, 415, compressed},
      {"identity listed twice", head("/i", "Content-Encoding: identity,\r\nContent-Encoding: , Identity\r\n", 5), 5, false,
       200, "POST /i 5 fffff"},
      {"deflate, chunked", head("/z", "Content-Encoding: deflate\r\n", 0), 3, true, 415, compressed},
      {"257 header lines", head("/h", lines, 100), 100, false, 431, tooManyLines},
      {"257 header lines, chunked", head("/h", lines, 0), 3, true, 431, tooManyLines},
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
  // A target of n times the piece.
  auto query = [](size_t n, const std::string& piece) {
    std::string q = "GET /q?";
    for (size_t i = 0; i < n; ++i) q += piece;
    return q;
  };
  // The request line of exactly the bound, " HTTP/1.1" included.
  const std::string longest = "GET /" + std::string(net::kMaxRequestLine - 14, 'p');
  // A request line at its bound with 900 query pairs, and header lines up to
  // the bound of the head.
  std::string fullest = query(899, "k=v&") + "k";
  fullest += std::string(net::kMaxRequestLine - 900 * net::kFieldCost - fullest.size() - 9, 'q') + " HTTP/1.1\r\n";
  fullest += "Host: a\r\n";
  size_t cost = net::kMaxRequestLine + 2 + 9 + net::kFieldCost;
  for (int i = 0; cost < net::kMaxRequestHead; ++i) {
    const size_t left = net::kMaxRequestHead - cost;
    const std::string line = left > 2000 ? "X-" + std::to_string(i) + ": " + std::string(900, 'v') + "\r\n"
                                         : "X: " + std::string(left - net::kFieldCost - 5, 'v') + "\r\n";
    fullest += line;
    cost += line.size() + net::kFieldCost;
  }
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"the most lines", many + "\r\n", 200},
      {"one line more", many + "X-Last: v\r\n\r\n", 431},
      {"100,000 lines", huge + "\r\n", 431},
      {"one line of 1 MiB", longLine + "\r\n", 431},
      {"900 query pairs", query(899, "k=v&") + "k HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"2,000 query pairs", query(2000, "k=v&") + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"30,000 bare &", query(30000, "&") + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"the longest request line", longest + " HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"a request line one byte longer", longest + "q HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"a path of 130,000 bytes", "GET /" + std::string(130000, 'p') + " HTTP/1.1\r\nHost: a\r\n\r\n", 414},
      {"the largest head, the most pairs", fullest + "\r\n", 200},
      {"a head one byte larger", fullest + "X\r\n\r\n", 431},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Conn c(e.port);
    ASSERT_TRUE(c.ok());
    c.Send(k.request);
    EXPECT_EQ(c.Read().status, k.status);
  }
}

// Requests whose framing is in doubt, each followed by one that a server
// framing them otherwise would serve: one whole plain-text reply, then the
// connection ends, and no handler runs.
TEST(HttpServer, RequestsOfDoubtfulFramingAreRefusedAndClosed) {
  Echo e;
  const std::string next = "GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string hidden = std::to_string(next.size());
  auto coded = [](const std::string& coding) {
    return "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + coding + "\r\n\r\n";
  };
  const std::string chunked = coded("chunked");
  struct Case {
    const char* what;
    std::string request;
    int status;
    const char* why;
  } cases[] = {
      {"two lengths", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\nContent-Length: " + hidden + "\r\n\r\n", 400,
       "more than one Content-Length"},
      {"a length and chunked", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, "Content-Length and Transfer-Encoding together"},
      {"a blank before the colon",
       "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400,
       "blank before the colon of a header line"},
      {"a folded line", "POST /p HTTP/1.1\r\nHost: a\r\nX-A: 1\r\n Content-Length: " + hidden + "\r\n\r\n", 400,
       "folded header line"},
      {"bare LFs", "GET /p HTTP/1.1\nHost: a\n\n", 400, "line ending without a carriage return"},
      {"a header ending in a bare LF", "GET /p HTTP/1.1\r\nHost: a\nX-A: 1\r\n\r\n", 400,
       "line ending without a carriage return"},
      {"a bare CR", "GET /p HTTP/1.1\r\nHost: a\rX-A: 1\r\n\r\n", 400, "carriage return inside a line"},
      {"DEL in a header value", "GET /p HTTP/1.1\r\nHost: a\r\nX-A: 1\x7f-2\r\n\r\n", 400, "malformed header line"},
      {"NUL in a header value", "GET /p HTTP/1.1\r\nHost: a\r\nX-A: 1" + std::string(1, '\0') + "2\r\n\r\n", 400,
       "malformed header line"},
      {"no Host", "GET /p HTTP/1.1\r\n\r\n", 400, "no Host header"},
      {"two Host", "GET /p HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "more than one Host header"},
      {"a length that is no number", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n", 400,
       "malformed Content-Length"},
      {"gzip coding with a body", coded("gzip") + "abc", 501, "transfer coding not implemented"},
      {"identity coding, no body", coded("identity"), 501, "transfer coding not implemented"},
      {"xchunked coding", coded("xchunked"), 501, "transfer coding not implemented"},
      {"chunked, identity", coded("chunked, identity") + "0\r\n\r\n", 501, "transfer coding not implemented"},
      {"gzip, chunked", coded("gzip, chunked") + "0\r\n\r\n", 501, "transfer coding not implemented"},
      {"chunked twice", coded("chunked, chunked") + "0\r\n\r\n", 400, "malformed Transfer-Encoding"},
      {"an empty coding", coded("chunked,") + "0\r\n\r\n", 400, "malformed Transfer-Encoding"},
      {"a chunk size that is no number", chunked + "zz\r\nabc\r\n0\r\n\r\n", 400, "malformed chunked body"},
      {"a chunk longer than its size", chunked + "3\r\nabcde\r\n0\r\n\r\n", 400, "malformed chunked body"},
      {"a folded trailer", chunked + "3\r\nabc\r\n0\r\nX-T: 1\r\n 2\r\n\r\n", 400, "folded header line"},
      {"HTTP/2.0", "GET /p HTTP/2.0\r\nHost: a\r\n\r\n", 505, "HTTP version not supported"},
      {"a blank inside the target", "GET /p q HTTP/1.1\r\nHost: a\r\n\r\n", 400, "malformed request line"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    e.calls = 0;
    Conn c(e.port);
    ASSERT_TRUE(c.Send(k.request + next));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, k.status) << r.head;
    EXPECT_EQ(r.body, std::string(k.why) + "\n");
    EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << r.head;
    EXPECT_TRUE(c.AtEnd());
    EXPECT_EQ(e.calls.load(), 0);
  }
  // What the client still sends after a refusal is read and dropped for a
  // while, so that it is not reset under its reply: a body sent 0.2 s after a
  // refused head goes out whole, and the refusal comes.
  {
    Conn c(e.port);
    ASSERT_TRUE(c.Send("POST /p HTTP/1.1\r\nHost: a\r\nHost: b\r\nContent-Length: 4194304\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(c.Send(std::string(4 << 20, 'd'))) << "the body was refused under the client";
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "more than one Host header\n");
  }
  // A chunked body found malformed once the daemon has taken up its request
  // (its head is answered "100 Continue") is refused all the same.
  {
    Conn c(e.port);
    ASSERT_TRUE(c.Send("POST /p HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(c.Read().status, 100);
    ASSERT_TRUE(c.Send("3\r\nabc\r\nzz\r\n"));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, 400) << r.head;
    EXPECT_EQ(r.body, "malformed chunked body\n");
    EXPECT_TRUE(c.AtEnd());
  }
  // The requests before a refused one on the connection are served, in order.
  Conn c(e.port);
  ASSERT_TRUE(c.Send(post("/first", "12") + "GET /p HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + next));
  EXPECT_EQ(c.Read().body, "POST /first 2 12");
  EXPECT_EQ(c.Read().status, 400);
  EXPECT_TRUE(c.AtEnd());
  EXPECT_EQ(e.calls.load(), 1);
}

// The body budget is taken to its last byte: a body of exactly the room left
// is served, and one byte more is refused, announced or chunked.
TEST(HttpServer, TheBodyBudgetIsTakenToItsLastByte) {
  net::ServerOptions opts;
  opts.bodyBudget = 1000;
  Echo e(opts);
  const std::string full(1000, 'b');
  const std::string chunked = "POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + full + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"announced, the whole room", post("/b", full), 200},
      {"announced, a byte more", post("/b", full + "b"), 503},
      {"chunked, the whole room", chunked + "0\r\n\r\n", 200},
      {"chunked, a byte more", chunked + "1\r\nb\r\n0\r\n\r\n", 503},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Conn c(e.port);
    ASSERT_TRUE(c.Send(k.request));
    Conn::Reply r = c.Read();
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.status == 200) {
      EXPECT_EQ(r.body, "POST /b 1000 bbbbbbbbbbbbbbbb");
    } else {
      EXPECT_EQ(r.body, "the request bodies in progress would pass 1000 bytes: try again later\n");
      EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;
    }
  }
}

// A client that takes a large reply slowly, a piece (64 KiB at the most)
// every 50 ms, gets all of it, though that takes many times the stall
// time-out: the time-out counts from the last byte it took. (A reply of some
// megabytes, so that more of it waits than the system's buffers hold.) The
// time-out is eighteen times the client's gap, so that a client whose thread
// waits most of a second for a processor on a busy machine is not cut, and
// below a second, which leaves the daemon's own time-out (whole seconds) off.
TEST(HttpServer, ASlowReaderGetsTheWholeReply) {
  net::ServerOptions opts;
  opts.idleTimeout = 900 * util::Millisecond;
  Echo e(opts);
  Conn c(e.port);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Send("GET /large HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::string head;
  size_t body = 0;
  bool inBody = false;
  for (std::string piece; body < kLargeReply && !(piece = c.RecvOnce()).empty();) {
    if (inBody) {
      body += piece.size();
    } else if (head += piece; head.find("\r\n\r\n") != std::string::npos) {
      body = head.size() - head.find("\r\n\r\n") - 4;
      inBody = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(body, kLargeReply) << "the reply was cut";
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "taken faster than the time-out could show";
}

// With a reply time, a client that has not taken the whole of its reply
// that long after it began to wait is given up, however much of it it takes
// meanwhile: the connection ends before the reply has all come. (Its receive
// buffer kept small, so that the reply waits on the server's side.)
TEST(HttpServer, AReaderBehindForLongerThanTheReplyTimeIsGivenUp) {
  net::ServerOptions opts;
  opts.idleTimeout = 300 * util::Millisecond;
  opts.replyTime = 500 * util::Millisecond;
  Echo e(opts);
  Conn c(e.port, 4096);
  ASSERT_TRUE(c.Send("GET /large HTTP/1.1\r\nHost: a\r\n\r\n"));
  size_t got = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::string piece; got < kLargeReply && std::chrono::steady_clock::now() < until;) {
    piece = c.RecvOnce();
    if (piece.empty()) break;
    got += piece.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LT(got, kLargeReply) << "the reply was not cut";
  EXPECT_GT(got, 0u);
}

// Chunked bodies in the forms a client may send: sizes in either case of
// letter and with leading zeros, extensions and trailers, which no handler
// sees.
TEST(HttpServer, ChunkedBodiesInEveryForm) {
  Echo e;
  Conn c(e.port);
  const std::string head = "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n";
  ASSERT_TRUE(c.Send(head + "A\r\n0123456789\r\n00000000000000000001;ext=\"x\"\r\n!\r\n0\r\nX-Trailer: t\r\n\r\n" + head +
                     "1b\r\n" + std::string(27, 'b') + "\r\n0\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "POST /c 11 0123456789!");
  EXPECT_EQ(c.Read().body, "POST /c 27 bbbbbbbbbbbbbbbb");
  EXPECT_EQ(e.calls.load(), 2);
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

// Of two prefixes the longer wins, whichever was routed first, and an exact
// path wins over both.
TEST(HttpServer, TheLongestRouteWins) {
  auto says = [](const char* what) {
    return [what](const net::Request&, net::Response& res) { res.set_content(what, "text/plain"); };
  };
  for (bool shortFirst : {true, false}) {
    SCOPED_TRACE(shortFirst);
    net::HttpServer srv;
    if (shortFirst) srv.RoutePrefix("/a/", says("short"));
    srv.RoutePrefix("/a/b/", says("long"));
    if (!shortFirst) srv.RoutePrefix("/a/", says("short"));
    srv.Route("/a/b/exact", says("exact"));
    const int port = srv.BindAny("127.0.0.1");
    ASSERT_FALSE(srv.Start());
    Conn c(port);
    std::string asks;
    for (const char* path : {"/a/b/c", "/a/c", "/a/b", "/a/b/exact", "/a/b/exact/"}) {
      asks += std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
    }
    ASSERT_TRUE(c.Send(asks));
    for (const char* want : {"long", "short", "short", "exact", "long"}) EXPECT_EQ(c.Read().body, want);
  }
}

// A reply with something to run after it ends its connection, and that runs
// once the reply has gone to the client.
TEST(HttpServer, WhatRunsAfterAReplyRunsOnceItHasGone) {
  std::atomic<int> ran{0};  // before the server, which its handler outlives
  net::HttpServer srv;
  srv.Route("/last", [&](const net::Request&, net::Response& res) {
    res.set_content("bye", "text/plain");
    res.afterClose = [&] { ++ran; };
  });
  const int port = srv.BindAny("127.0.0.1");
  ASSERT_FALSE(srv.Start());
  Conn c(port);
  ASSERT_TRUE(c.Send("GET /last HTTP/1.1\r\nHost: a\r\n\r\nGET /last HTTP/1.1\r\nHost: a\r\n\r\n"));
  Conn::Reply r = c.Read();
  EXPECT_EQ(r.body, "bye");
  EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
  EXPECT_TRUE(c.AtEnd());
  // It runs on the connection's relay thread, once that has seen the end.
  testsupport::WaitUntil([&] { return ran > 0; }, std::chrono::seconds(60), std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 1);
}

TEST(HttpServer, PathAndQueryAreDecoded) {
  net::HttpServer srv;
  std::string seen;
  srv.Route("/a+b c/\xc5\xbf", [&](const net::Request& req, net::Response& res) {
    seen = req.target + "|" + req.get_param_value("k") + "|" + req.get_param_value("x") + "|" +
           std::to_string(req.params.size());
    res.set_content("ok", "text/plain");
  });
  const int port = srv.BindAny("127.0.0.1");
  ASSERT_FALSE(srv.Start());
  Conn c(port);
  // Only the query reads "+" as a blank.
  ASSERT_TRUE(c.Send("GET /a+b%20c/%C5%BF?k=1+2%263&x&k=second HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "ok");
  EXPECT_EQ(seen, "/a+b%20c/%C5%BF?k=1+2%263&x&k=second|1 2&3||3");
}

}  // namespace
