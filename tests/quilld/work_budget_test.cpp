// quilld's work budget and its refusal: what requests hold together is
// bounded, each request's part comes down to its reply's when the reply is
// handed over and goes back when the reply has gone, a request alone always
// fits, and a refusal is a 503 with Retry-After and the command's error body.
#include "apps/quilld/work_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "apps/quilld/request_body.h"
#include "net/http_server.h"
#include "quilld/error_body.h"
#include "support/wait_until.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A share that grows on a thread of its own, for one that may wait for room.
class GrowingApart {
 public:
  GrowingApart(quilld::WorkBudget::Share& s, int64_t cost) : thread_([this, &s, cost] {
    grown_ = s.Grow(cost);
    done_ = true;
  }) {}
  ~GrowingApart() {
    if (thread_.joinable()) thread_.join();
  }
  // True once it waits for room in b; false when it was done first.
  bool Waits(quilld::WorkBudget& b) {
    testsupport::WaitUntil([&] { return b.Waiting() == 1 || done_; });
    return !done_;
  }
  bool Done() const { return done_; }
  // What the growth came to, once it is done.
  util::Error Join() {
    thread_.join();
    return grown_;
  }

 private:
  std::atomic<bool> done_ = false;
  util::Error grown_;
  std::thread thread_;  // last: it starts once the rest is made
};

TEST(WorkBudget, SharesHoldTheBudgetTogetherUntilTheyEnd) {
  quilld::WorkBudget budget(4 * kMiB);
  const std::string busy = "the requests in progress would build more than 4194304 bytes: try again later";
  auto first = std::make_unique<quilld::WorkBudget::Share>(budget);
  quilld::WorkBudget::Share second(budget);
  struct Step {
    quilld::WorkBudget::Share* share;
    int64_t cost;
    bool fits;
  } steps[] = {
      {first.get(), 3 * kMiB, true},
      {&second, kMiB, true},       // the budget full
      {&second, kMiB + 1, false},  // one byte past it: refused, and what it held given back
      {first.get(), 2 * kMiB, true},  // a smaller cost holds what is held
      {first.get(), 4 * kMiB, true},  // the room the refused one gave back
      {&second, 1, false},
  };
  for (const Step& s : steps) {
    const util::Error err = s.share->Grow(s.cost);
    EXPECT_EQ(err.ok(), s.fits) << s.cost;
    if (!s.fits) {
      EXPECT_TRUE(err.Is(util::ErrorKind::kBusy));
      EXPECT_EQ(err.Message(), busy);
    }
  }
  // The first one's part goes back when it ends.
  first.reset();
  EXPECT_TRUE(second.Grow(4 * kMiB).ok());
  // A request alone is held to the whole budget, whatever it is reckoned at.
  quilld::WorkBudget other(4 * kMiB);
  quilld::WorkBudget::Share alone(other);
  EXPECT_TRUE(alone.Grow(100 * kMiB).ok());
  quilld::WorkBudget::Share beside(other);
  EXPECT_FALSE(beside.Grow(kMiB).ok());
}

// Requests that read at once each hold a part: the eldest of them, the one
// that began to grow first, is not refused for want of the rest but waits for
// the others to give theirs back; so one of them is served. Here it asks
// while the younger ones hold the budget full, and is served once they have
// given back enough, a younger one that asks meanwhile being refused.
TEST(WorkBudget, TheEldestWaitsForTheOthersToGiveBack) {
  quilld::WorkBudget budget(4 * kMiB);
  quilld::WorkBudget::Share eldest(budget);
  ASSERT_TRUE(eldest.Grow(kMiB).ok());
  auto younger = std::make_unique<quilld::WorkBudget::Share>(budget);
  quilld::WorkBudget::Share youngest(budget);
  ASSERT_TRUE(younger->Grow(2 * kMiB).ok());
  ASSERT_TRUE(youngest.Grow(kMiB).ok());  // the budget full
  GrowingApart grows(eldest, 3 * kMiB);
  ASSERT_TRUE(grows.Waits(budget)) << grows.Join().Message();
  // The youngest gives back its part, which is not yet room enough.
  EXPECT_FALSE(youngest.Grow(2 * kMiB).ok());
  EXPECT_FALSE(grows.Done());
  younger.reset();
  const util::Error grown = grows.Join();
  EXPECT_TRUE(grown.ok()) << grown.Message();
}

// Once its request has handed its reply to the daemon, a share holds only
// the reply's bytes until the reply has gone, and the eldest rule passes it
// over: a request that finds the budget held only by replies on their way out
// waits for them, as the eldest does, however much it asks.
TEST(WorkBudget, AFinishedShareHoldsOnlyItsReplyAndWaitsForNone) {
  constexpr int64_t kKiB = 1024;
  {
    quilld::WorkBudget budget(4 * kMiB);
    quilld::WorkBudget::Share eldest(budget), sent(budget), next(budget);
    ASSERT_TRUE(eldest.Grow(kMiB).ok());
    ASSERT_TRUE(sent.Grow(3 * kMiB).ok());
    sent.Finish(kKiB);
    // The younger one is refused at once when it does not fit: the reply's
    // bytes are still held.
    EXPECT_TRUE(next.Grow(3 * kMiB - kKiB).ok());
    EXPECT_FALSE(next.Grow(3 * kMiB - kKiB + 1).ok());
    // A reply larger than what was held keeps what was held.
    quilld::WorkBudget::Share small(budget);
    ASSERT_TRUE(small.Grow(kMiB).ok());
    small.Finish(2 * kMiB);
    EXPECT_FALSE(next.Grow(2 * kMiB - kKiB + 1).ok());
    EXPECT_TRUE(next.Grow(2 * kMiB - kKiB).ok());
  }
  quilld::WorkBudget budget(4 * kMiB);
  auto sent = std::make_unique<quilld::WorkBudget::Share>(budget);
  ASSERT_TRUE(sent->Grow(4 * kMiB).ok());
  sent->Finish(4 * kMiB);  // a reply as large as all it held
  quilld::WorkBudget::Share alone(budget);
  GrowingApart grows(alone, 4 * kMiB);
  ASSERT_TRUE(grows.Waits(budget)) << grows.Join().Message();
  sent.reset();
  const util::Error grown = grows.Join();
  EXPECT_TRUE(grown.ok()) << grown.Message();
}

TEST(WorkBudget, ARefusalIs503WithRetryAfterAndTheErrorBody) {
  const util::Error busy = util::Error::New("the requests in progress would build more: try again later")
                               .WithKind(util::ErrorKind::kBusy);
  const util::Error tooLarge = util::Error::New("more than 200000 list items in one request").WithKind(util::ErrorKind::kTooLarge);
  struct Case {
    util::Error err;
    int status;
    std::string body, retryAfter;
  } cases[] = {
      {busy, 503, quilldtest::ErrorBody("Service Unavailable", busy.Message()), "1"},
      {tooLarge, 413, quilldtest::ErrorBody("Request Entity Too Large", tooLarge.Message()), ""},
      {util::Error::New("syntax error"), 400, quilldtest::ErrorBody("Bad Request", "Invalid request payload"), ""},
  };
  for (const Case& c : cases) {
    net::Response res;
    quilld::WriteDecodeError(res, c.err, "Invalid request payload");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.get_header_value("Retry-After"), c.retryAfter);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  }
}

}  // namespace
