// Waiting in a test for what another thread or process brings about (a
// count that grows, a descriptor that goes, a reply that comes): by the
// clock, so that a slow or busy machine is given the same time as a fast
// one. A count of tries would not be: its length depends on what each try
// costs there.
//
//   EXPECT_TRUE(testsupport::WaitUntil([&] { return fake.Bodies().size() >= 2; }));
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Asks done() every `every` until it is true (true) or limit has passed
// since the first ask (false).
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(60),
               std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace testsupport
