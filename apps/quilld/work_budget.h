// What the requests in progress may build from their bodies together, beside
// the body budget of net::HttpServer, which bounds only their bytes: a body
// of 600 KB can hold 200,000 list items, and each item costs its value, its
// record and its reply, some hundred bytes (util::JSONCharge reckons them).
// A request whose reading would take the sum past the budget is answered 503
// with Retry-After, as a body past the body budget is.
//
// One WorkBudget for the process (App::work), shared by the request threads
// under its own lock. A Share is one request's part; it grows as the reading
// goes on, on the request's thread alone. Once the request has built its
// reply and handed it to the daemon, the share comes down to the reply's own
// bytes (Finish), and those go back to the budget when its last holder lets
// go of it (the reply, once the daemon has sent it); a share that could not
// grow goes back at once. Requests that read at once could each hold a part
// and all be refused for want of the rest: the eldest share, the one that
// began to grow first of those still building, waits a while for room
// instead, as the others give theirs back, so that one of them is always
// served. A finished share is not among them: a request that finds the
// budget held only by replies on their way out waits for them as the eldest
// does, so that one that comes when no other is in progress, its client
// having read every earlier reply, is never refused.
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
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // Holds cost bytes in all; the error (of kind util::ErrorKind::kBusy)
    // when the budget cannot give them now.
    util::Error Grow(int64_t cost);
    // The request has built what it builds: of what it holds it keeps only
    // reply bytes (or less), what its reply holds while it is sent, and it
    // is no longer among the shares that build. Not grown after.
    void Finish(int64_t reply);

   private:
    friend class WorkBudget;
    WorkBudget& budget_;
    int64_t held_ = 0;
    uint64_t order_ = 0;  // from its first growth to its end or finish, under the budget's lock
  };

  int64_t Cap() const { return cap_; }

  // How long the eldest share waits for room before it too is refused.
  static constexpr std::chrono::seconds kEldestWait{10};

  // For the tests only: how many shares wait for room now; and how long the
  // last holder of a share that holds a part waits before giving it back, as
  // a daemon slow to let go of a reply it has sent would.
  int Waiting();
  void SetReleaseDelay(std::chrono::milliseconds d) { releaseDelay_ = d; }

 private:
  bool take(Share& s, int64_t n);
  void finish(Share& s, int64_t keep);
  void giveBack(Share& s);
  const int64_t cap_;
  std::chrono::milliseconds releaseDelay_{0};
  std::mutex mu_;
  std::condition_variable freed_;
  int64_t held_ = 0;        // under mu_
  uint64_t orders_ = 0;     // under mu_
  std::set<uint64_t> live_;  // the orders of the shares that build, under mu_
  int waiting_ = 0;         // under mu_
};

}  // namespace quilld
