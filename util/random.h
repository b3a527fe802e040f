// The shared random source: one seeded generator behind one lock. Every draw,
// from any thread, goes through that lock. Programs seed it once at start-up with
// Init, before any thread draws.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "util/mersenne.h"

namespace util {

// A seedable generator whose whole sequence of draws the seed fixes. The
// mappings to ranges are our own, so a seed gives the same values with any
// standard library.
class Rand {
 public:
  explicit Rand(int64_t seed = 1) { Seed(seed); }
  void Seed(int64_t seed) { gen_.Seed(static_cast<uint64_t>(seed)); }
  uint64_t Uint64();
  // The next k raw values into dst, the same as k calls of Uint64 in a row.
  void Uint64s(uint64_t* dst, size_t k) { gen_.Generate(dst, k); }
  // Uniform in 0..n-1 (n > 0; 0 when n <= 0).
  int64_t Intn(int64_t n);
  // Intn(N) for a fixed N, the same draws and value.
  template <uint64_t N>
  int64_t IntnOf() {
    static_assert(N > 0);
    constexpr uint64_t limit = RejectAbove(N);
    return static_cast<int64_t>(below(N, limit));
  }
  // Uniform in [0, 1).
  double Float64();

  // The largest draw Intn(n) keeps: the top values above it would make some
  // results more likely than others, so a draw above it is dropped and the
  // next one taken.
  static constexpr uint64_t RejectAbove(uint64_t n) {
    constexpr uint64_t kMax = ~uint64_t{0};
    return kMax - (kMax % n + 1) % n;
  }

 private:
  uint64_t below(uint64_t n, uint64_t limit) {
    uint64_t x;
    do {
      x = gen_();
    } while (x > limit);
    return x % n;
  }
  Mt64 gen_;  // std::mt19937_64's sequence, which the C++ standard fixes
};

// Seeds the shared source; -1 seeds it from the clock (nanoseconds since the
// Unix epoch). Returns the seed used. Not locked: call it before threads draw.
int64_t Init(int64_t seed);

// Uniform in the closed range between a and b (either order).
int RandomInRange(int a, int b);
// Three (two) random weights that sum to 1, from consecutive draws.
std::array<double, 3> RandomTriple();
std::array<double, 2> RandomPair();

// Single locked draws from the shared source.
int64_t RandIntn(int64_t n);  // uniform 0..n-1
double RandFloat64();         // [0, 1)

namespace rand_detail {
std::mutex& Mu();
Rand& Source();
}  // namespace rand_detail

// Runs f(Rand&) with the lock held, for several draws that must be consecutive.
// f must not call the locked draws above.
template <class F>
auto WithRand(F f) {
  std::lock_guard<std::mutex> lock(rand_detail::Mu());
  return f(rand_detail::Source());
}

}  // namespace util
