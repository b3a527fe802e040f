// What the requests in progress may build from their bodies together, beside
// the body budget of net::HttpServer, which bounds only their bytes: a body
// of 600 KB can hold 200,000 list items, and each item costs its value, its
// record and its reply, some hundred bytes (util::JSONCharge reckons them).
// A request whose reading would take the sum past the budget is answered 503
// with Retry-After, as a body past the body budget is.
//
// One WorkBudget for the process (App::work), shared by the request threads
// under its own lock. A Share is one request's part; it grows as the reading
// goes on, on the request's thread alone, and goes back to the budget when
// its last holder lets go of it (the reply, once the daemon has sent it), or
// at once when it could not grow. Requests that read at once could each hold
// a part and all be refused for want of the rest: the eldest share, the one
// that began to grow first of those held, waits a while for room instead,
// as the others give theirs back, so that one of them is always served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "util/error.h"

namespace quilld {

// Room for two of the dearest texts at once (a 32 MiB body of bytes that are
// no UTF-8, each read as three, reckoned twice: 192 MiB) or ten lists of
// 200,000 items (51 MiB each). Set by measure (docs/http-server.md,
// "Memory"): what is reckoned is what a request builds, not what the
// allocator keeps of it across its arenas, so with the body budget's 128 MiB
// the server's peak stays within 1 GiB above its rest only with this margin.
inline constexpr int64_t kWorkBudget = int64_t{512} << 20;

class WorkBudget {
 public:
  explicit WorkBudget(int64_t bytes) : cap_(bytes) {}
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  class Share {
   public:
    explicit Share(WorkBudget& b) : budget_(b) {}
    ~Share() { budget_.giveBack(*this); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // Holds cost bytes in all; the error (of kind util::ErrorKind::kBusy)
    // when the budget cannot give them now.
    util::Error Grow(int64_t cost);

   private:
    friend class WorkBudget;
    WorkBudget& budget_;
    int64_t held_ = 0;
    uint64_t order_ = 0;  // from its first growth on, under the budget's lock
  };

  int64_t Cap() const { return cap_; }

  // How long the eldest share waits for room before it too is refused.
  static constexpr std::chrono::seconds kEldestWait{10};

 private:
  bool take(Share& s, int64_t n);
  void giveBack(Share& s);
  const int64_t cap_;
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t held_ = 0;        // under mu_
  uint64_t orders_ = 0;     // under mu_
  std::set<uint64_t> live_;  // the orders of the shares held, under mu_
};

}  // namespace quilld
