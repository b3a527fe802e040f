/*
 * Implements the generator's draws and the locked shared source. Intn discards raw draws above
 * RejectAbove(n) before taking the remainder, and Float64 scales the top 53 bits. Each free draw
 * takes the one mutex from Mu, then draws from the single static Rand that Source returns. Init
 * reseeds that Rand without the lock.
 */
#include "util/random.h"

#include <limits>
#include <utility>

#include "util/datetime.h"

namespace util {

uint64_t Rand::Uint64() { return gen_(); }

int64_t Rand::Intn(int64_t n) {
  if (n <= 0) return 0;
  const auto un = static_cast<uint64_t>(n);
  return static_cast<int64_t>(below(un, RejectAbove(un)));
}

// The top 53 bits times 2^-53 give a multiple of 2^-53, so the largest result is 1 - 2^-53 and 1
// itself never comes out.
double Rand::Float64() { return static_cast<double>(gen_() >> 11) * 0x1.0p-53; }

namespace rand_detail {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Rand& Source() {
  // Deterministic until Init seeds it, so a draw before Init cannot fail.
  static Rand source(1);
  return source;
}

}  // namespace rand_detail

int64_t Init(int64_t seed) {
  // The returned seed is the clock value actually used, so a caller can log it and replay the same
  // run.
  if (seed == -1) seed = Time::Now().UnixNano();
  rand_detail::Source().Seed(seed);
  return seed;
}

int RandomInRange(int a, int b) {
  std::lock_guard<std::mutex> lock(rand_detail::Mu());
  if (b < a) std::swap(a, b);
  // The span is counted in 64 bits: for a = INT_MIN and b = INT_MAX it is 2^32, which int cannot
  // hold. a plus a draw in 0..span-1 stays within [a, b].
  const int64_t span = static_cast<int64_t>(b) - a + 1;
  return static_cast<int>(a + rand_detail::Source().Intn(span));
}

std::array<double, 3> RandomTriple() {
  std::lock_guard<std::mutex> lock(rand_detail::Mu());
  Rand& r = rand_detail::Source();
  const double x1 = r.Float64();
  const double x2 = r.Float64();
  const double x3 = r.Float64();
  const double s = (x1 + x2) + x3;
  // Each weight is divided by the same sum, so the three add up to 1 up to rounding.
  return {x1 / s, x2 / s, x3 / s};
}

std::array<double, 2> RandomPair() {
  std::lock_guard<std::mutex> lock(rand_detail::Mu());
  Rand& r = rand_detail::Source();
  const double x1 = r.Float64();
  const double x2 = r.Float64();
  const double s = x1 + x2;
  return {x1 / s, x2 / s};
}

int64_t RandIntn(int64_t n) {
  std::lock_guard<std::mutex> lock(rand_detail::Mu());
  return rand_detail::Source().Intn(n);
}

double RandFloat64() {
  std::lock_guard<std::mutex> lock(rand_detail::Mu());
  return rand_detail::Source().Float64();
}

}  // namespace util
