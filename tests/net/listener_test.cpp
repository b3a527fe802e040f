// The programs' listeners: one port per process, the plain 404, and a
// shutdown that a half-sent request cannot hold up for long.
#include <gtest/gtest.h>

#include "net/client.h"
#include "net/listener.h"
#include "support/raw_http.h"

namespace {

// SO_REUSEPORT would let a second server bind a port that is being served;
// ours must not.
TEST(Listener, APortServedCannotBeBoundAgain) {
  net::Listener first;
  const int port = first.BindAny("127.0.0.1");
  ASSERT_GT(port, 0);
  ASSERT_FALSE(first.Start());
  net::Listener second;
  EXPECT_FALSE(second.Bind("127.0.0.1", port));
  EXPECT_FALSE(second.Bind("0.0.0.0", port));
  EXPECT_EQ(second.BindFirstFree("127.0.0.1", port, port), -1);
  EXPECT_FALSE(first.Shutdown(5 * util::Second));
}

TEST(Listener, BindFirstFreeTakesTheNextPort) {
  net::Listener first;
  const int port = first.BindAny("127.0.0.1");
  ASSERT_GT(port, 0);
  net::Listener second;
  // The port after it may be taken by someone else; then the search goes on.
  const int got = second.BindFirstFree("127.0.0.1", port, port + 20);
  EXPECT_GT(got, port);
  int tries = 0;
  net::Listener third;
  EXPECT_EQ(third.BindFirstFree("127.0.0.1", port, port, [&] { return ++tries > 0; }), -1);
  EXPECT_EQ(tries, 1);
}

TEST(Listener, UnknownPathsGetThePlain404) {
  net::Listener lst;
  const int port = lst.BindAny("127.0.0.1");
  lst.Route("/known", [](const net::Request&, net::Response& res) { res.set_content("k", "text/plain"); });
  ASSERT_TRUE(lst.Start().ok());
  for (const char* path : {"/", "/known/", "/other"}) {
    SCOPED_TRACE(path);
    auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", port, path}, "", "", {});
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
}

// A client that sends half a request and goes quiet: the shutdown gives up
// after its grace and says so; the read time-out then frees the connection, so
// a longer grace ends cleanly.
TEST(Listener, HalfSentRequestDoesNotHoldTheShutdown) {
  for (bool longGrace : {false, true}) {
    SCOPED_TRACE(longGrace ? "long grace" : "short grace");
    net::Listener lst;
    const int port = lst.BindAny("127.0.0.1");
    lst.Route("/x", [](const net::Request&, net::Response& res) { res.set_content("x", "text/plain"); });
    ASSERT_TRUE(lst.Start().ok());
    testsupport::Conn c(port);
    ASSERT_TRUE(c.ok());
    // A whole request and half of the next in one write: once the first is
    // answered, the server has read the half too, and holds it.
    ASSERT_TRUE(c.Send("GET /x HTTP/1.1\r\nHost: a\r\n\r\nGET /x HTTP/1.1\r\nHost: a\r\n"));
    ASSERT_EQ(c.Read().body, "x");
    util::Error err = lst.Shutdown(longGrace ? 4 * net::kRequestReadTimeout : 500 * util::Millisecond);
    if (longGrace) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Message(), "shutdown: connections still open after 500ms");
    }
  }
}

}  // namespace
