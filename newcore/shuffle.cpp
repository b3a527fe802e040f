#include "newcore/shuffle.h"

#include <mutex>
#include <random>
#include <utility>

namespace newcore {

namespace {

struct ShuffleSource {
  std::mutex mu;
  std::mt19937_64 gen;
  ShuffleSource() {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    gen.seed(seq);
  }
};

ShuffleSource& source() {
  static ShuffleSource s;
  return s;
}

// Uniform in 0..n (inclusive) without modulo bias.
uint64_t uniformUpTo(std::mt19937_64& g, uint64_t n) {
  uint64_t range = n + 1;
  uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  while (true) {
    uint64_t v = g();
    if (v < limit) return v % range;
  }
}

}  // namespace

void SeedShuffleGenerator(uint64_t seed) {
  auto& s = source();
  std::lock_guard<std::mutex> lock(s.mu);
  s.gen.seed(seed);
}

uint64_t ShuffleSeedFromRunSeed(int64_t runSeed) {
  // The finaliser of SplitMix64 over the seed moved by a fixed odd constant:
  // a bijection, so distinct run seeds keep distinct shuffle seeds.
  uint64_t z = static_cast<uint64_t>(runSeed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void ShuffleNames(std::vector<std::string>& names) {
  auto& s = source();
  std::lock_guard<std::mutex> lock(s.mu);
  for (size_t i = names.size(); i > 1; --i) {
    size_t j = static_cast<size_t>(uniformUpTo(s.gen, i - 1));
    std::swap(names[i - 1], names[j]);
  }
}

}  // namespace newcore
