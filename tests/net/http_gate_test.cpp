// The gate's reading of a client's bytes: what reaches the daemon, whether the
// bytes come in one read or one at a time.
#include <gtest/gtest.h>

#include <string>

#include "net/http_gate.h"

namespace {

// What one framer produced for an input: the bytes it forwarded, the refusal's status (0 when
// nothing was refused), the refusal's reason and how many requests it counted.
struct Passed {
  std::string out;
  int status;
  std::string why;
  uint64_t requests;
};

// Hands `in` to a fresh framer in pieces of `step` bytes and collects what it forwarded and
// reports. Each Feed appends to the same output string, so `out` holds the whole forwarded stream.
// `step` must not be zero, or `i` never moves and the loop never ends; an empty input makes no
// Feed call.
Passed feed(const std::string& in, size_t step) {
  net::Framer f;
  Passed p{"", 0, "", 0};
  // substr clamps at the end, so the last piece may be shorter than `step`: 30 bytes in steps of 7
  // make four pieces of 7 and one of 2.
  for (size_t i = 0; i < in.size(); i += step) f.Feed(std::string_view(in).substr(i, step), p.out);
  p.status = f.status();
  p.why = f.why();
  p.requests = f.requests();
  return p;
}

TEST(Framer, PassesSoundRequestsAndStandsInForARefusedOne) {
  const std::string get = "GET /a HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string chunkedHead = "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string standIn = "GET / HTTP/1.1\r\nHost: -\r\nConnection: close\r\n\r\n";
  const std::string post = "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
  const std::string expectGet = "GET /a HTTP/1.1\r\nExpect: 100-continue\r\nHost: a\r\nexpect: 100-Continue\r\n\r\n";
  const std::string expectPost = "POST /p HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
  struct Case {
    const char* what;
    std::string in, out;
    int status;
    uint64_t requests;
    const char* why = nullptr;  // the refusal's reason, where the row checks it
  } cases[] = {
      {"pipelined, blank lines between", get + "\r\n\r\n" + post + "body" + get, get + post + "body" + get, 0, 3},
      {"chunks re-framed, extensions and trailers dropped",
       chunkedHead + "A;x=\"y\"\r\n0123456789\r\n00\r\nT: 1\r\n\r\n" + get,
       chunkedHead + "a\r\n0123456789\r\n0\r\n\r\n" + get, 0, 2},
      {"nothing after a refused head", post + "body" + "GET /b HTTP/1.1\r\nHost: a\nX: 1\r\n\r\n" + get,
       post + "body" + standIn, 400, 2},
      {"a chunk longer than its size ends the body", chunkedHead + "3\r\nabcde\r\n0\r\n\r\n" + get,
       chunkedHead + "3\r\nabc\r\n0\r\n\r\n", 400, 1},
      {"a malformed size ends the body", chunkedHead + "3\r\nabc\r\n3 \r\nxyz\r\n0\r\n\r\n" + get,
       chunkedHead + "3\r\nabc\r\n0\r\n\r\n", 400, 1},
      {"a bare CR", get + "GET /b HTTP/1.1\r\rHost: a\r\n\r\n", get + standIn, 400, 2},
      {"HTTP/1.0 needs no Host", "GET /a HTTP/1.0\r\n\r\n" + get, "GET /a HTTP/1.0\r\n\r\n" + get, 0, 2},
      {"HTTP/1.1 does", "GET /a HTTP/1.1\r\nX: 1\r\n\r\n" + get, standIn, 400, 1},
      {"no body to go on with", expectGet + post + "body", get + post + "body", 0, 2},
      {"a body to go on with", expectPost + "body" + get, expectPost + "body" + get, 0, 2},
      {"sizes with leading zeros", chunkedHead + "000000000000000c\r\n0123456789ab\r\n" + std::string(40, '0') + "\r\n\r\n" + get,
       chunkedHead + "c\r\n0123456789ab\r\n0\r\n\r\n" + get, 0, 2},
      {"the largest size", chunkedHead + "00fffffffffffffff\r\nab",
       chunkedHead + "fffffffffffffff\r\nab", 0, 1},
      {"a size past the largest", chunkedHead + "01000000000000000\r\nab", chunkedHead + "0\r\n\r\n", 400, 1},
      {"a request line that never ends", "GET /" + std::string(net::kMaxRequestLine, 'p'), standIn, 414, 1,
       "request line too long"},
      {"a header line that never ends", "GET /a HTTP/1.1\r\nHost: a\r\nX: " + std::string(net::kMaxRequestHead, 'v'),
       standIn, 431, 1, "request head too large"},
      {"a trailer past the bound of a head", chunkedHead + "0\r\nT: " + std::string(net::kMaxRequestHead, 't'),
       chunkedHead + "0\r\n\r\n", 431, 1, "trailer section too large"},
      {"a chunk-size line past 4 KiB", chunkedHead + "1;" + std::string(4095, 'x') + "\r\na\r\n0\r\n\r\n" + get,
       chunkedHead + "0\r\n\r\n", 400, 1, "malformed chunked body"},
      {"an extension without a size", chunkedHead + ";x=1\r\na\r\n0\r\n\r\n" + get, chunkedHead + "0\r\n\r\n", 400, 1,
       "malformed chunked body"},
      {"a control character in an extension", chunkedHead + "1;x\x01\r\na\r\n0\r\n\r\n" + get,
       chunkedHead + "0\r\n\r\n", 400, 1, "malformed chunked body"},
      {"a header line without a colon", "GET /a HTTP/1.1\r\nHost: a\r\nX-A 1\r\n\r\n", standIn, 400, 1,
       "header line without a colon"},
      {"a header name that is no token", "GET /a HTTP/1.1\r\nHost: a\r\nX(A): 1\r\n\r\n", standIn, 400, 1,
       "malformed header line"},
      {"a method that is no token", "G@T /a HTTP/1.1\r\nHost: a\r\n\r\n", standIn, 400, 1, "malformed request line"},
      {"a control character in the target", "GET /a\x01" "b HTTP/1.1\r\nHost: a\r\n\r\n", standIn, 400, 1,
       "malformed request line"},
      {"a version of another form", "GET /a HTTP/1.10\r\nHost: a\r\n\r\n", standIn, 400, 1, "malformed request line"},
      {"a length of 19 digits", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 0000000000000000004\r\n\r\nbody",
       standIn, 400, 1, "malformed Content-Length"},
      {"an empty length", "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n" + get, standIn, 400, 1,
       "malformed Content-Length"},
      {"chunked with a parameter", "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\n",
       standIn, 400, 1, "malformed Transfer-Encoding"},
      {"chunked on two lines", chunkedHead.substr(0, chunkedHead.size() - 2) + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
       standIn, 400, 1, "malformed Transfer-Encoding"},
      {"a coding that is no token", "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, g zip\r\n\r\n",
       standIn, 400, 1, "malformed Transfer-Encoding"},
  };
  // Every row must give the same result however its bytes are split, so framing cannot depend on
  // where one read ends and the next begins.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Three splits: the whole input in one Feed, one byte per Feed, and 7 bytes per Feed, which
    // breaks CRLFs, sizes and header names at varying places.
    for (size_t step : {k.in.size(), size_t{1}, size_t{7}}) {
      SCOPED_TRACE(step);
      const Passed p = feed(k.in, step);
      EXPECT_EQ(p.out, k.out);
      EXPECT_EQ(p.status, k.status);
      EXPECT_EQ(p.requests, k.requests);
      // Rows without a reason leave `why` null and are checked only for output, status and count.
      if (k.why) {
        EXPECT_EQ(p.why, k.why);
      }
    }
  }
}

// Trailer lines and chunk extensions are no body, and bounded as a head's
// lines are: in count and in size, each line or extension costing kFieldCost
// more. The body's own bytes are counted apart from them.
TEST(Framer, TrailersAndExtensionsAreBoundedAsAHeadIs) {
  const std::string head = "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Builds `lines` trailer lines named T0, T1 and so on, each with a value of `size` bytes, so
  // every line has a different name.
  const auto trailers = [](size_t lines, size_t size) {
    std::string t;
    for (size_t i = 0; i < lines; ++i) t += "T" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
    return t;
  };
  // Lines whose cost just fits the bound: 100 lines of 1,082 bytes with
  // their CRLFs cost 114,600 bytes of 114,688.
  const size_t fits = (net::kMaxRequestHead / 100) - net::kFieldCost - 2 - 8;
  // Builds `chunks` chunks of one data byte, each with one extension of `size` bytes. So n chunks
  // add n bytes to the body and n extensions to the request's count.
  const auto extended = [](size_t chunks, size_t size) {
    std::string t;
    for (size_t i = 0; i < chunks; ++i) t += "1;e=" + std::string(size, 'x') + "\r\nb\r\n";
    return t;
  };
  // `body` is the expected bodyBytes. With 257 extensions it is 256, because the 257th chunk is
  // refused before its data byte counts. With 40 extensions of 4000 bytes, the size bound stops
  // the body after 28 chunks.
  struct Case {
    const char* what;
    std::string in;
    int status;
    std::string why;
    uint64_t body;
  } cases[] = {
      {"256 trailer lines", head + "0\r\n" + trailers(256, 1) + "\r\n", 0, "", 0},
      {"257 trailer lines", head + "0\r\n" + trailers(257, 1) + "\r\n", 431, "more than 256 trailer lines", 0},
      {"trailers at their size", head + "3\r\nabc\r\n0\r\n" + trailers(100, fits) + "\r\n", 0, "", 3},
      {"trailers past it", head + "0\r\n" + trailers(101, fits) + "\r\n", 431, "trailer section too large", 0},
      {"one trailer line past it", head + "0\r\nT: " + std::string(net::kMaxRequestHead, 'v') + "\r\n\r\n", 431,
       "trailer section too large", 0},
      {"256 extensions", head + extended(256, 1) + "0\r\n\r\n", 0, "", 256},
      {"257 extensions", head + extended(257, 1) + "0\r\n\r\n", 400, "chunk extensions too large", 256},
      {"several on one line", head + "1;a;b;c\r\nb\r\n" + extended(253, 1) + "0;z\r\n\r\n", 400,
       "chunk extensions too large", 254},
      {"extensions past their size", head + extended(40, 4000) + "0\r\n\r\n", 400, "chunk extensions too large", 28},
      {"every request counts its own", head + extended(200, 1) + "0\r\n\r\n" + head + extended(200, 1) + "0\r\n\r\n",
       0, "", 400},
  };
  // Here the splits are one Feed, one byte per Feed and 4096 bytes per Feed. The last is close to
  // the size of a single extension in the "past their size" row.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (size_t step : {k.in.size(), size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(step);
      // A fresh framer per split, since each run accumulates bodyBytes and status in the framer.
      net::Framer f;
      std::string out;
      for (size_t i = 0; i < k.in.size(); i += step) f.Feed(std::string_view(k.in).substr(i, step), out);
      EXPECT_EQ(f.status(), k.status);
      EXPECT_EQ(f.why(), k.why);
      // Only chunk data counts toward bodyBytes, never extensions or trailers. The count goes on
      // across requests, so two requests of 200 one-byte chunks give 400. The extension count
      // starts again for each request, so neither request reaches the bound.
      EXPECT_EQ(f.bodyBytes(), k.body);
      // Whether the body ended normally or was refused, the framer is left outside a body.
      EXPECT_FALSE(f.inBody());
    }
  }
}

}  // namespace
