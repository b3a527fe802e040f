// quilld's work budget and its refusal: what requests hold together is
// bounded, each request's part goes back when it ends, a request alone always
// fits, and a refusal is a 503 with Retry-After and the command's error body.
#include "apps/quilld/work_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "apps/quilld/request_body.h"
#include "net/http_server.h"
#include "quilld/error_body.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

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
// the others, which are, to give theirs back; so one of them is served.
TEST(WorkBudget, TheEldestWaitsForTheOthersToGiveBack) {
  quilld::WorkBudget budget(4 * kMiB);
  quilld::WorkBudget::Share eldest(budget), younger(budget);
  ASSERT_TRUE(eldest.Grow(2 * kMiB).ok());
  ASSERT_TRUE(younger.Grow(2 * kMiB).ok());
  util::Error grown = util::Error::New("not grown");
  std::thread waiting([&] { grown = eldest.Grow(3 * kMiB); });
  EXPECT_FALSE(younger.Grow(3 * kMiB).ok());
  waiting.join();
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
