// Requests with bounded waits: address splitting, replies, refused and silent
// servers, and the escaping of typed text.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "net/client.h"
#include "net/jsonbody.h"
#include "net/listener.h"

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

// A server on a port of the system's choosing.
struct Server {
  net::Listener lst;
  int port = 0;
  Server() {
    port = lst.BindAny("127.0.0.1");
    EXPECT_GT(port, 0);
  }
  net::URL url(const std::string& target) const {
    return net::URL{"http", "127.0.0.1", port, target};
  }
};

TEST(Do, GivesStatusReasonAndBody) {
  Server s;
  std::string gotBody, gotType, gotPath;
  s.lst.Server().Route("/in", [&](const net::Request& req, net::Response& res) {
    gotBody = req.body;
    gotType = req.get_header_value("Content-Type");
    res.status = 201;
    res.set_content("made", "text/plain");
  });
  s.lst.Server().RoutePrefix("/echo/", [&](const net::Request& req, net::Response& res) {
    gotPath = req.target;
    res.set_content("{}", "application/json");
  });
  s.lst.Start();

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

  auto [nf, nerr] = net::Do("GET", s.url("/none"), "", "", {});
  ASSERT_FALSE(nerr);
  EXPECT_EQ(nf.StatusText(), "404 Not Found");
  EXPECT_EQ(nf.body, "404 page not found\n");
}

TEST(Do, RefusedConnectionSaysSo) {
  int port;
  {
    Server gone;  // bound, never served, then closed: nobody listens there now
    port = gone.port;
  }
  net::URL u{"http", "127.0.0.1", port, "/status"};
  auto [r, err] = net::Do("GET", u, "", "", {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "GET \"http://127.0.0.1:" + std::to_string(port) +
                               "/status\": dial tcp 127.0.0.1:" + std::to_string(port) +
                               ": connect: connection refused");
  EXPECT_TRUE(net::Dial("127.0.0.1", port, util::Second));
}

// A server that accepts and never answers holds the caller only for the read
// time-out.
TEST(Do, SilentServerIsBoundedByTheReadTimeout) {
  // Declared before the server: the handler still reads it while the server
  // stops.
  std::atomic<bool> release{false};
  Server s;
  s.lst.Server().Route("/slow", [&](const net::Request&, net::Response& res) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });
  s.lst.Start();
  net::Timeouts t{util::Second, 300 * util::Millisecond};
  auto [r, err] = net::Do("GET", s.url("/slow"), "", "", t);
  release = true;
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no complete reply within 300ms"), std::string::npos) << err.Message();
}

TEST(Dial, ReachesAListeningPort) {
  Server s;
  s.lst.Start();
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
}

}  // namespace
