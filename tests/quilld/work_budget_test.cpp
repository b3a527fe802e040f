// quilld's work budget and its refusal: what requests hold together is
// bounded, each request's part goes back when it ends, a request alone always
// fits, and a refusal is a 503 with Retry-After and the command's error body.
#include "apps/quilld/work_budget.h"

#include <gtest/gtest.h>

#include <memory>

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
      {&second, kMiB + 1, false},  // one byte past it
      {first.get(), 2 * kMiB, true},  // a smaller cost holds what is held
      {first.get(), 3 * kMiB + 1, false},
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
