// What quilld's memory may come to for the requests that its bounds admit: a
// request costs a small multiple of its body, whatever its body holds, and
// the requests that the body budget lets in at once stay within a fixed sum.
// The bodies here are the dear ones for their size: many tiny list items,
// keys that name no field, and bytes that are no UTF-8 (each read as the
// three bytes of U+FFFD). quilld runs with its own bounds (32 MiB a body, 128
// MiB of bodies in progress at once).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quilld/process_memory.h"
#include "quilld/quilld_server.h"
#include "support/raw_http.h"
#include "support/sanitizer.h"
#include "util/format.h"

namespace {

using testsupport::Conn;

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kKiBPerMiB = 1024;
// What quilld answers a request that would take what all requests build past
// its work budget (512 MiB).
const std::string kBusy = quilldtest::ErrorBody(
    "Service Unavailable", "the requests in progress would build more than 536870912 bytes: try again later");

std::string request(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// n copies of item between open and close, joined by commas.
std::string repeated(const std::string& open, const std::string& item, int64_t n, const std::string& close) {
  std::string body = open;
  body.reserve(open.size() + static_cast<size_t>(n) * (item.size() + 1) + close.size());
  for (int64_t i = 0; i < n; ++i) {
    if (i) body += ',';
    body += item;
  }
  return body + close;
}

// 200,000 saves with no DNA string: each fails and gets a reply of its own.
std::string emptyItems() { return repeated("[", "{\"DNAString\":\"\"}", 200000, "]"); }

// A metric name of bytes that are no UTF-8, the body 32 MiB in all.
std::string invalidName() {
  const std::string open = "{\"Metrics\":[\"", close = "\"]}";
  return open + std::string(32 * kMiB - open.size() - close.size(), '\xFF') + close;
}

// A record whose list field has 200,000 empty texts: a body of 600 KB.
std::string emptyNames(const std::string& field) { return repeated("{\"" + field + "\":[", "\"\"", 200000, "]}"); }

// 2,000,000 keys: 20,000 objects of 100 keys (or n of them), between open and
// close.
std::string manyKeys(const std::string& open = "[", const std::string& close = "]", int64_t n = 20000) {
  std::string keys100 = "{";
  for (int i = 0; i < 100; ++i) keys100 += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return repeated(open, keys100 + "}", n, close);
}

struct Load {
  const char* what;
  const char* path;
  std::string body;
  int status;      // of a request served
  int copies = 1;  // sent at once
};

// Sends the copies at once (each body all but its last byte first, so that
// every one is held before any is served) to a quilld of its own over the
// bench's store, and reads each reply: the status of a request served, or
// 503 with Retry-After when the server is full. The peak resident size above
// what quilld held before, in KiB. A fresh server for each load: the heap
// that one load leaves resident, free but not given back, would hide the
// cost of the next.
int64_t peakAbove(quilldtest::Bench& bench, const Load& k) {
  quilldtest::Server q;
  q.Start(bench.work());
  EXPECT_TRUE(q.Ready());
  const int64_t before = quilldtest::StatusKiB(q.pid, "VmRSS");
  EXPECT_GT(before, 0);
  quilldtest::ResetPeak(q.pid);
  const std::string req = request(k.path, k.body);
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < k.copies; ++i) {
    conns.push_back(std::make_unique<Conn>(q.port));
    EXPECT_TRUE(conns.back()->Send(std::string_view(req).substr(0, req.size() - 1))) << i;
  }
  for (auto& c : conns) EXPECT_TRUE(c->Send(req.substr(req.size() - 1)));
  int served = 0;
  for (auto& c : conns) {
    const Conn::Reply r = c->Read();
    if (r.status == 503) {
      EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;
      EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << r.head;
      EXPECT_TRUE(r.body == kBusy) << r.body.substr(0, 300);
      continue;
    }
    EXPECT_EQ(r.status, k.status) << r.head << r.body.substr(0, 300);
    ++served;
  }
  // A server that refuses everything is bounded by no more than its refusals.
  EXPECT_GE(served, 1);
  if (k.copies > 1) std::printf("%s: %d of %d served, the others answered 503\n", k.what, served, k.copies);
  return quilldtest::StatusKiB(q.pid, "VmHWM") - before;
}

// The peak of a load, shown in the test's output whatever it is: the figure
// that docs/http-server.md quotes.
int64_t measured(quilldtest::Bench& bench, const Load& k) {
  const int64_t peak = peakAbove(bench, k);
  std::printf("%s: %lld MiB at the peak above rest\n", k.what, static_cast<long long>(peak / 1024));
  return peak;
}

TEST(QuilldMemory, ARequestCostsASmallMultipleOfItsBody) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  const std::string empty = emptyItems(), invalid = invalidName(), keys = manyKeys();
  // Alone, a request holds at most six times its body and 64 MiB more: its
  // body, what is read from it, its records and its reply together.
  const Load alone[] = {
      {"200,000 empty saves", "/v1/SaveDNABatch", empty, 200},
      {"a name of 32 MiB that is no UTF-8", "/v1/GetMInfluencerSubclasses", invalid, 200},
      {"2,000,000 keys for one record", "/v1/SaveDNA", keys, 400},
      {"2,000,000 keys in 20,000 saves", "/v1/SaveDNABatch", keys, 200},
  };
  for (const Load& k : alone) {
    SCOPED_TRACE(k.what);
    const int64_t peak = measured(bench, k);
    // A sanitizer's allocator and shadow memory are not what is measured.
    if (!testsupport::kUnderSanitizer) {
      EXPECT_LE(peak, (6 * static_cast<int64_t>(k.body.size()) + 64 * kMiB) / 1024) << "KiB at the peak";
    }
  }
}

TEST(QuilldMemory, RequestsAtOnceStayWithinAGigabyte) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // At once, as many of them as the body budget lets in, the server holds
  // at most 1 GiB more than at rest.
  const Load together[] = {
      {"30 batches of 200,000 empty saves", "/v1/SaveDNABatch", emptyItems(), 200, 30},
      {"four names of 32 MiB that are no UTF-8", "/v1/GetMInfluencerSubclasses", invalidName(), 200, 4},
      // Small bodies of many items, as many as 200 at once (120 MiB): the
      // body budget alone would let them build some 4 GiB.
      {"200 lists of 200,000 empty metric names", "/v1/GetMInfluencerSubclasses", emptyNames("Metrics"), 200, 200},
      {"200 counts of 200,000 empty DNA strings", "/v1/CountExistingDNA", emptyNames("DNAStrings"), 200, 200},
  };
  for (const Load& k : together) {
    SCOPED_TRACE(k.what);
    const int64_t peak = measured(bench, k);
    if (!testsupport::kUnderSanitizer) {
      EXPECT_LE(peak, 1024 * kKiBPerMiB) << "KiB at the peak";
    }
  }
}

// A request that comes when no other is in progress, its client having read
// every earlier reply, is never refused by the work budget: not even when
// the request before it took the whole budget (1,999,900 keys built in a
// field, answered 400) and the daemon is slow to let go of its reply. quilld
// holds the part of each reply that has gone 300 ms more here, so that the
// next request always finds it held: one that fits beside the reply's bytes
// is served at once, and one that asks for the whole budget waits for them.
TEST(QuilldMemory, ARequestAloneIsNeverRefused) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ::setenv("VIREO_QUILLD_RELEASE_DELAY_MS", "300", 1);
  quilldtest::Server q;
  q.Start(bench.work());
  ::unsetenv("VIREO_QUILLD_RELEASE_DELAY_MS");
  ASSERT_TRUE(q.Ready());
  const std::string whole = request("/v1/GetMInfluencerSubclasses", manyKeys("{\"Metrics\":[", "]}", 19999));
  const std::string names = request("/v1/GetMInfluencerSubclasses", emptyNames("Metrics"));
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(util::Sprintf("round %d", round));
    {
      Conn a(q.port);
      ASSERT_TRUE(a.Send(whole));
      const Conn::Reply r = a.Read();
      ASSERT_EQ(r.status, 400) << r.body.substr(0, 300);
    }
    const bool large = round % 2 == 1;
    Conn b(q.port);
    ASSERT_TRUE(b.Send(large ? whole : names));
    const Conn::Reply r = b.Read();
    EXPECT_EQ(r.status, large ? 400 : 200) << r.body.substr(0, 300);
  }
}

}  // namespace
