/*
 * A one-shot flag guarded by a mutex. Fire sets it and wakes every waiter; Wait and WaitFor block
 * on the condition variable until it is set.
 */
#include <chrono>

#include "apps/simulator/simapp.h"

namespace simulator {

void Signal::Fire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    fired_ = true;
  }
  // Waiters are woken after the lock is released.
  cv_.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

void Signal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return fired_; });
}

bool Signal::WaitFor(util::Duration d) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::nanoseconds(d), [this] { return fired_; });
}

}  // namespace simulator
