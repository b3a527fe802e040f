// A 64-bit Mersenne twister whose values are std::mt19937_64's, bit for bit,
// from the same seed (std::mt19937_64's output sequence is fixed by the C++
// standard). It makes a whole block of 312 values at a time, in plain loops
// over vectors of lanes, and hands many values out at once.
//
// Not thread-safe: one owner at a time (util::Rand keeps one behind its lock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

class Mt64 {
 public:
  static constexpr size_t kBlock = 312;  // values per twist of the state

  explicit Mt64(uint64_t seed = 5489) { Seed(seed); }
  // The state std::mt19937_64::seed(seed) leaves.
  void Seed(uint64_t seed);

  uint64_t operator()() {
    if (next_ == kBlock) refill();
    return out_[next_++];
  }
  // The next k values into dst, the same as k calls in a row.
  void Generate(uint64_t* dst, size_t k);
  // How many values are buffered, to be handed out before the next twist.
  size_t Buffered() const { return kBlock - next_; }

  // Picks the wide (AVX2) twist if on and the processor has it, else the
  // x86-64 baseline one; returns whether the wide one is in use. The wide one
  // is picked at start-up where it can be. For tests: not thread-safe.
  static bool UseWide(bool on);

 private:
  void refill();
  alignas(64) uint64_t state_[kBlock];
  alignas(64) uint64_t out_[kBlock];
  size_t next_ = kBlock;
};

}  // namespace util
