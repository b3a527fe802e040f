#include "apps/quilld/work_budget.h"

#include <algorithm>

#include "util/format.h"

namespace quilld {

util::Error WorkBudget::Share::Grow(int64_t cost) {
  // No request holds more than the whole budget, so that every request is
  // served once it is alone, whatever it is reckoned to cost.
  cost = std::min(cost, budget_.Cap());
  if (cost <= held_) return {};
  if (!budget_.take(cost - held_)) {
    return util::Errorf("the requests in progress would build more than %d bytes: try again later", budget_.Cap())
        .WithKind(util::ErrorKind::kBusy);
  }
  held_ = cost;
  return {};
}

bool WorkBudget::take(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (n > cap_ - held_) return false;
  held_ += n;
  return true;
}

void WorkBudget::giveBack(int64_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  held_ -= n;
}

}  // namespace quilld
