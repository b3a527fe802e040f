// The HTTP gate's Framer: the input is what a client sends on one connection.
// Its first byte chooses how the rest is cut into reads (and, with its high
// bit, that each byte 0x01 stands for 4096 letters and each 0x02 for 256, so
// that short inputs reach the bounds of a head). Fed whole or read by read,
// the Framer passes the same bytes and ends the same way; once it refuses, it
// passes nothing more, and a refusal has one of the gate's statuses and a
// reason. What it passes is framed beyond doubt: a second Framer passes it
// unchanged and refuses nothing, and after a refusal it ends on a request's
// end, so that a request following it is read as one.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/http_gate.h"
#include "util/format.h"

namespace {

constexpr std::string_view kGet = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";

struct Outcome {
  std::string out;
  bool refused = false;
  int status = 0;
  uint64_t requests = 0;
};

Outcome result(const net::Framer& f, std::string out) {
  return Outcome{std::move(out), f.refused(), f.status(), f.requests()};
}

std::string describe(const Outcome& o) {
  return util::Sprintf("refused %t status %d requests %d, %d bytes passed", o.refused, o.status, o.requests,
                       o.out.size());
}

void checkEnd(const net::Framer& f) {
  if (!f.refused()) {
    if (f.status() != 0 || !f.why().empty()) fuzzsupport::Violated("a status or reason without a refusal");
    return;
  }
  const int s = f.status();
  if (s != 400 && s != 414 && s != 431 && s != 501 && s != 505)
    fuzzsupport::Violated("a refusal with another status", util::Sprintf("%d", s));
  if (f.why().empty()) fuzzsupport::Violated("a refusal without a reason");
  if (f.inHead()) fuzzsupport::Violated("a head still coming after a refusal");
}

// The input read by read, the reads' sizes drawn from seed.
Outcome inPieces(std::string_view in, unsigned seed) {
  static constexpr size_t kLargest[] = {1, 2, 3, 5, 8, 17, 64, 1000};
  const size_t largest = kLargest[seed & 7];
  uint32_t r = 0x9e3779b9u ^ (seed * 0x85ebca6bu);
  net::Framer f;
  std::string out;
  for (size_t i = 0; i < in.size();) {
    r ^= r << 13;
    r ^= r >> 17;
    r ^= r << 5;
    const size_t n = std::min<size_t>(in.size() - i, 1 + r % largest);
    const bool wasRefused = f.refused();
    const size_t before = out.size();
    f.Feed(in.substr(i, n), out);
    i += n;
    if (out.size() < before) fuzzsupport::Violated("a read took back what was passed before it");
    if (wasRefused && out.size() != before) fuzzsupport::Violated("bytes passed after a refusal", out.substr(before));
    if (wasRefused && !f.refused()) fuzzsupport::Violated("a refusal undone");
    checkEnd(f);
  }
  return result(f, std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  std::string_view rest = fuzzsupport::Text(data + 1, size - 1);
  std::string expanded;
  if (seed & 0x80) {
    for (char c : rest) {
      if (c == '\x01') {
        expanded.append(4096, 'a');
      } else if (c == '\x02') {
        expanded.append(256, 'a');
      } else {
        expanded += c;
      }
      if (expanded.size() > (1u << 20)) break;
    }
    rest = expanded;
  }

  net::Framer whole;
  std::string wholeOut;
  whole.Feed(rest, wholeOut);
  checkEnd(whole);
  const Outcome w = result(whole, wholeOut);

  const Outcome p = inPieces(rest, seed);
  if (p.out != w.out || p.refused != w.refused || p.status != w.status || p.requests != w.requests)
    fuzzsupport::Violated("fed whole and read by read give another outcome",
                          "whole: " + describe(w) + "\nin pieces: " + describe(p));

  if (whole.refused()) {
    std::string more;
    whole.Feed(kGet, more);
    if (!more.empty()) fuzzsupport::Violated("bytes passed after a refusal", more);
  }

  // What was passed, read again, passes unchanged.
  net::Framer again;
  std::string againOut;
  again.Feed(w.out, againOut);
  if (again.refused() || againOut != w.out || again.requests() != w.requests)
    fuzzsupport::Violated("what was passed does not pass unchanged",
                          "first: " + describe(w) + "\nagain: " + describe(result(again, againOut)) + "\n" + w.out);
  if (w.refused) {
    // A refusal leaves the daemon at a request's end.
    if (again.inHead()) fuzzsupport::Violated("what was passed before a refusal ends inside a head", w.out);
    std::string next;
    again.Feed(kGet, next);
    if (next != kGet || again.requests() != w.requests + 1)
      fuzzsupport::Violated("what was passed before a refusal does not end on a request's end", w.out);
  }
  return 0;
}
