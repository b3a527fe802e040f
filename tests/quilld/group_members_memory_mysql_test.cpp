// What quilld builds for GetGroupMembers, whatever the store holds: a group of
// members whose rows are as large as the columns take, each byte of them one
// that the reply escapes to six, read whole with a Count of two thousand
// million, alone and many at once, paged by the reply's Count, and read by a
// client that takes nothing of its reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apps/quilld/quilld.h"
#include "quilld/process_memory.h"
#include "quilld/quilld_server.h"
#include "support/raw_http.h"
#include "support/sanitizer.h"
#include "util/jsonwire.h"

namespace {

using testsupport::Conn;

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int kMembers = 2000;

// The group "wide" of kMembers new DNA rows, each text at its column's size
// and of characters that the reply writes as \u003c, \u003e or \u0026; its
// GID (0 on a failure of the test).
int64_t makeWideGroup(quilldtest::Bench& bench) {
  newdata::SQLPool& db = bench.store();
  auto [g, gerr] = db.Exec("INSERT INTO InvestorGroups (GroupName) VALUES ('wide')");
  EXPECT_TRUE(gerr.ok()) << gerr.Message();
  const std::string rows = util::Sprintf(
      "INSERT INTO DNA (ID, DNAString, FirstName, LastName, BirthCertificate) "
      "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 99) "
      "SELECT CONCAT('w', LPAD(a.n * 100 + b.n, 6, '0'), REPEAT('<', 57)), REPEAT('<', 8192), REPEAT('&', 64), "
      "REPEAT('>', 64), REPEAT('<', 2048) FROM s a, s b WHERE a.n * 100 + b.n < %d",
      kMembers);
  auto [d, derr] = db.Exec(rows);
  EXPECT_TRUE(derr.ok()) << derr.Message();
  auto [m, merr] = db.Exec(util::Sprintf(
      "INSERT INTO InvestorGroupMembers (GID, DID) SELECT %d, DID FROM DNA WHERE ID LIKE 'w______<%%'", g.LastInsertId));
  EXPECT_TRUE(merr.ok()) << merr.Message();
  EXPECT_EQ(m.RowsAffected, kMembers);
  return gerr || derr || merr ? 0 : g.LastInsertId;
}

std::string membersRequest(int64_t gid, int64_t offset, int64_t count) {
  const std::string body = util::Sprintf("{\"GID\":%d,\"Offset\":%d,\"Count\":%d}", gid, offset, count);
  return "POST /v1/GetGroupMembers HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A reply of 200 as read: its Count, TotalMembers, Offset and the DIDs of
// its members in order.
struct Page {
  int64_t count = -1, total = -1, offset = -1;
  std::vector<int64_t> dids;
};

Page readPage(const std::string& body) {
  Page p;
  auto [doc, err] = util::ParseJSONRequest(body);
  EXPECT_FALSE(err) << err.Message();
  if (err || !doc.is_object()) return p;
  p.count = doc["Count"].get<int64_t>();
  p.total = doc["TotalMembers"].get<int64_t>();
  p.offset = doc["Offset"].get<int64_t>();
  if (doc["Members"].is_array()) {
    for (const util::Json& m : doc["Members"]) p.dids.push_back(m["DID"].get<int64_t>());
  }
  return p;
}

// The members' DIDs in the store, in order.
std::vector<int64_t> storedMembers(quilldtest::Bench& bench, int64_t gid) {
  std::vector<int64_t> dids;
  util::Error err = bench.store().QueryEach(
      "SELECT DID FROM InvestorGroupMembers WHERE GID = ? ORDER BY DID", {gid}, [&dids](const newdata::SQLRow& row) {
        int64_t did = 0;
        if (util::Error e = row.Scan(&did)) return e;
        dids.push_back(did);
        return util::Error();
      });
  EXPECT_TRUE(err.ok()) << err.Message();
  return dids;
}

// A fresh quilld on the bench's store (the heap that an earlier load left
// resident would hide what the next one costs), its peak started afresh.
struct Measured {
  quilldtest::Server q;
  int64_t rest = 0;
  explicit Measured(quilldtest::Bench& bench) {
    q.Start(bench.work());
    EXPECT_TRUE(q.Ready());
    rest = quilldtest::StatusKiB(q.pid, "VmRSS");
    EXPECT_GT(rest, 0);
    quilldtest::ResetPeak(q.pid);
  }
  // The peak resident size above rest so far, in MiB.
  int64_t PeakMiB() const { return (quilldtest::StatusKiB(q.pid, "VmHWM") - rest) / 1024; }
};

class GroupMembersMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    bench_.Start();
    ASSERT_FALSE(HasFatalFailure());
    gid_ = makeWideGroup(bench_);
    ASSERT_GT(gid_, 0);
  }
  quilldtest::Bench bench_;
  int64_t gid_ = 0;
};

TEST_F(GroupMembersMemory, AWholeGroupIsServedAsPagesThatMeetEachMemberOnce) {
  {
    // Alone, the whole group asked at once: a page of the largest size, and
    // what the request builds within 64 MiB.
    Measured m(bench_);
    Conn c(m.q.port);
    ASSERT_TRUE(c.Send(membersRequest(gid_, 0, 2000000000)));
    const Conn::Reply r = c.Read();
    ASSERT_EQ(r.status, 200) << r.head << r.body.substr(0, 300);
    const Page p = readPage(r.body);
    EXPECT_EQ(p.count, quilld::kMaxGroupMembersPage);
    EXPECT_EQ(p.dids.size(), static_cast<size_t>(quilld::kMaxGroupMembersPage));
    EXPECT_EQ(p.total, kMembers);
    EXPECT_EQ(p.offset, 0);
    const int64_t peak = m.PeakMiB();
    std::printf("a group of %d wide members asked whole: a reply of %zu bytes, %lld MiB at the peak above rest\n",
                kMembers, r.body.size(), static_cast<long long>(peak));
    // A sanitizer's allocator and shadow memory are not what is measured.
    if (!testsupport::kUnderSanitizer) {
      EXPECT_LE(peak, 64);
    }
  }
  // Paged by the reply's Count, a client that asks for more than a page
  // each time meets every member once, in the order of their DIDs.
  quilldtest::Server q;
  q.Start(bench_.work());
  ASSERT_TRUE(q.Ready());
  Conn c(q.port);
  std::vector<int64_t> seen;
  for (int64_t offset = 0;;) {
    ASSERT_TRUE(c.Send(membersRequest(gid_, offset, 3 * quilld::kMaxGroupMembersPage)));
    const Conn::Reply r = c.Read();
    ASSERT_EQ(r.status, 200) << r.head << r.body.substr(0, 300);
    const Page p = readPage(r.body);
    EXPECT_EQ(p.offset, offset);
    EXPECT_EQ(p.total, kMembers);
    ASSERT_EQ(p.count, static_cast<int64_t>(p.dids.size()));
    ASSERT_LE(p.count, quilld::kMaxGroupMembersPage);
    if (p.count == 0) break;
    seen.insert(seen.end(), p.dids.begin(), p.dids.end());
    offset += p.count;
  }
  EXPECT_EQ(seen, storedMembers(bench_, gid_));
}

TEST_F(GroupMembersMemory, ManyAtOnceStayWithinAGigabyte) {
  // Each asks for the whole group; every request is held until all have
  // been sent, and the replies are read only then, so that each one served
  // holds its page meanwhile.
  constexpr int kAtOnce = 128;
  Measured m(bench_);
  std::vector<std::unique_ptr<Conn>> conns;
  const std::string req = membersRequest(gid_, 0, 2000000000);
  for (int i = 0; i < kAtOnce; ++i) {
    conns.push_back(std::make_unique<Conn>(m.q.port));
    ASSERT_TRUE(conns.back()->Send(std::string_view(req).substr(0, req.size() - 1))) << i;
  }
  for (auto& c : conns) ASSERT_TRUE(c->Send(req.substr(req.size() - 1)));
  int served = 0;
  for (auto& c : conns) {
    const Conn::Reply r = c->Read();
    if (r.status == 503) {
      EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;
      EXPECT_NE(r.body.find("the requests in progress would build more than"), std::string::npos) << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 200) << r.head << r.body.substr(0, 300);
    EXPECT_EQ(readPage(r.body).count, quilld::kMaxGroupMembersPage);
    ++served;
  }
  EXPECT_GE(served, 1);
  const int64_t peak = m.PeakMiB();
  std::printf("%d at once: %d served, the others answered 503; %lld MiB at the peak above rest\n", kAtOnce, served,
              static_cast<long long>(peak));
  if (!testsupport::kUnderSanitizer) {
    EXPECT_LE(peak, 1024);
  }
}

// A client that takes nothing of its reply, or a little of it now and then,
// holds the page built for it until the head time-out and no longer: then its
// connection is given up, and the page's part of the work budget is room
// again. A request that needs that room meanwhile is the only one building, so
// it waits for it rather than being refused, and is served once the slow
// client has been given up, not before.
TEST_F(GroupMembersMemory, ASlowReaderHoldsItsPageNoLongerThanTheHeadTimeOut) {
  const struct {
    const char* what;
    bool reads;
  } cases[] = {{"takes nothing", false}, {"takes a few KiB every 50 ms", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Room for one page of the wide members as it is read (some 33 MiB) and
    // not for that beside the bytes of a reply of such a page on its way out
    // (some 15 MiB); a reply must be taken within 4 seconds, well within the
    // 10 s that the request that waits for room is given.
    ::setenv(quilld::kWorkBudgetEnv, std::to_string(40 * kMiB).c_str(), 1);
    ::setenv(quilld::kHeadTimeoutEnv, "4000", 1);
    quilldtest::Server q;
    q.Start(bench_.work());
    ::unsetenv(quilld::kWorkBudgetEnv);
    ::unsetenv(quilld::kHeadTimeoutEnv);
    ASSERT_TRUE(q.Ready());
    const std::string req = membersRequest(gid_, 0, quilld::kMaxGroupMembersPage);
    Conn slow(q.port, 4096);
    ASSERT_TRUE(slow.Send(req));
    // Its reply has begun, so its page has been read and charged whole.
    ASSERT_TRUE(slow.Arrived(60000));
    const auto begun = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::atomic<size_t> taken{0};
    std::thread reader([&] {
      while (k.reads && !done) {
        const std::string got = slow.RecvOnce();
        if (got.empty()) break;
        taken += got.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    Conn c(q.port);
    ASSERT_TRUE(c.Send(req));
    const Conn::Reply r = c.Read();
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(r.status, 200) << r.head << r.body.substr(0, 300);
    // Served only once the slow client's page went back: its reply time is
    // 4 s from when its reply began, less the moment it took to arrive.
    EXPECT_GE(waited, std::chrono::seconds(2));
    done = true;
    reader.join();
    // The slow client was given up before it had its whole reply.
    while (true) {
      const std::string got = slow.RecvOnce();
      if (got.empty()) break;
      taken += got.size();
    }
    EXPECT_LT(taken.load(), r.body.size()) << "the slow client had its whole reply";
  }
}

}  // namespace
