#include "apps/quilld/work_budget.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "util/format.h"

namespace quilld {

WorkBudget::Share::~Share() {
  if (held_ > 0 && budget_.releaseDelay_.count() > 0) std::this_thread::sleep_for(budget_.releaseDelay_);
  budget_.giveBack(*this);
}

void WorkBudget::Share::Finish(int64_t reply) { budget_.finish(*this, reply); }

util::Error WorkBudget::Share::Grow(int64_t cost) {
  // No request holds more than the whole budget, so that every request is
  // served once it is alone, whatever it is reckoned to cost.
  cost = std::min(cost, budget_.Cap());
  if (cost <= held_) return {};
  if (!budget_.take(*this, cost - held_)) {
    // The request is refused: what it held is room for the others now.
    budget_.giveBack(*this);
    return util::Errorf("the requests in progress would build more than %d bytes: try again later", budget_.Cap())
        .WithKind(util::ErrorKind::kBusy);
  }
  held_ = cost;
  return {};
}

bool WorkBudget::take(Share& s, int64_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  if (s.order_ == 0) live_.insert(s.order_ = ++orders_);
  const auto fits = [&] { return n <= cap_ - held_; };
  if (!fits()) {
    if (*live_.begin() != s.order_) return false;
    ++waiting_;
    const bool room = freed_.wait_for(lock, kEldestWait, fits);
    --waiting_;
    if (!room) return false;
  }
  held_ += n;
  return true;
}

void WorkBudget::finish(Share& s, int64_t keep) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t kept = std::clamp<int64_t>(keep, 0, s.held_);
  held_ -= s.held_ - kept;
  s.held_ = kept;
  if (s.order_ != 0) live_.erase(std::exchange(s.order_, 0));
  // Room, and perhaps a new eldest.
  freed_.notify_all();
}

int WorkBudget::Waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

void WorkBudget::giveBack(Share& s) {
  std::lock_guard<std::mutex> lock(mu_);
  held_ -= std::exchange(s.held_, 0);
  if (s.order_ != 0) live_.erase(std::exchange(s.order_, 0));
  freed_.notify_all();
}

}  // namespace quilld
