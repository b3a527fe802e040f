/*
 * Tests the shared random stream. Init seeds it and returns the seed; a negative seed takes the
 * clock's nanoseconds. RandomInRange draws from an inclusive range given in either order.
 * RandomTriple and RandomPair give weights that sum to one, and RandIntn and RandFloat64 are the
 * basic draws. Every test calls Init first, so results repeat, and all threads draw from the one
 * stream.
 */
#include "util/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "util/datetime.h"

namespace {

// Both bounds are included, and bounds given in either order produce identical draws for the same
// seed.
TEST(Random, RangeBothEndsAndEitherOrder) {
  util::Init(1);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(util::RandomInRange(3, 3), 3);

  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    int v = util::RandomInRange(9, 3);
    ASSERT_GE(v, 3);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  // 2000 draws are expected to reach all seven values from 3 to 9.
  EXPECT_EQ(seen.size(), 7u);  // every value of 3..9, both ends included

  // Reversed bounds draw exactly as the ordered ones.
  util::Init(5);
  std::vector<int> a, b;
  for (int i = 0; i < 50; ++i) a.push_back(util::RandomInRange(9, 3));
  util::Init(5);
  for (int i = 0; i < 50; ++i) b.push_back(util::RandomInRange(3, 9));
  EXPECT_EQ(a, b);

  // Negative and wide ranges.
  for (int i = 0; i < 200; ++i) {
    int v = util::RandomInRange(-2, 2);
    EXPECT_GE(v, -2);
    EXPECT_LE(v, 2);
  }
  // The span from int's minimum to its maximum does not fit in an int; the draw must still
  // complete.
  int wide = util::RandomInRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  (void)wide;  // must not overflow
}

// Mixes every kind of draw, so that any change in the stream shows up as a difference.
std::vector<double> drawSequence() {
  std::vector<double> out;
  for (int i = 0; i < 20; ++i) {
    out.push_back(util::RandomInRange(0, 1000));
    auto t = util::RandomTriple();
    out.insert(out.end(), t.begin(), t.end());
    auto p = util::RandomPair();
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(static_cast<double>(util::RandIntn(1 << 20)));
    out.push_back(util::RandFloat64());
  }
  return out;
}

TEST(Random, SameSeedSameDraws) {
  EXPECT_EQ(util::Init(42), 42);
  auto first = drawSequence();
  util::Init(42);
  auto second = drawSequence();
  EXPECT_EQ(first, second);
  util::Init(43);
  EXPECT_NE(drawSequence(), first);
}

// The clock seed lies between the two readings, and seeding with it again repeats the draws.
TEST(Random, ClockSeed) {
  const int64_t before = util::Time::Now().UnixNano();
  const int64_t seed = util::Init(-1);
  const int64_t after = util::Time::Now().UnixNano();
  EXPECT_GE(seed, before);
  EXPECT_LE(seed, after);
  // The returned seed reproduces the run.
  auto a = drawSequence();
  util::Init(seed);
  EXPECT_EQ(drawSequence(), a);
}

TEST(Random, WeightsSumToOne) {
  util::Init(7);
  for (int i = 0; i < 500; ++i) {
    auto [x, y, z] = util::RandomTriple();
    for (double v : {x, y, z}) {
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
    EXPECT_NEAR(x + y + z, 1.0, 1e-12);
    auto [p, q] = util::RandomPair();
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
    EXPECT_NEAR(p + q, 1.0, 1e-12);
  }
}

// The triple is three consecutive RandFloat64 draws divided by their sum, added in the order (a +
// b) + c; the exact comparison depends on that order.
TEST(Random, TripleUsesConsecutiveDraws) {
  util::Init(11);
  auto [x, y, z] = util::RandomTriple();
  util::Init(11);
  const double a = util::RandFloat64(), b = util::RandFloat64(), c = util::RandFloat64();
  const double s = (a + b) + c;
  EXPECT_DOUBLE_EQ(x, a / s);
  EXPECT_DOUBLE_EQ(y, b / s);
  EXPECT_DOUBLE_EQ(z, c / s);
}

TEST(Random, PrimitiveDraws) {
  util::Init(3);
  std::vector<int> counts(5, 0);
  for (int i = 0; i < 50000; ++i) {
    int64_t v = util::RandIntn(5);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    ++counts[v];
    double f = util::RandFloat64();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
  // 50000 draws over 5 values give about 10000 each, with a tolerance of 600.
  for (int c : counts) EXPECT_NEAR(c, 10000, 600);  // roughly uniform
  // Both RandIntn(1) and RandIntn(0) return 0, so a zero bound is not an error.
  EXPECT_EQ(util::RandIntn(1), 0);
  EXPECT_EQ(util::RandIntn(0), 0);

  // WithRand holds the lock across its draws and gives the same stream.
  util::Init(9);
  auto pair = util::WithRand([](util::Rand& r) {
    const int64_t n = r.Intn(100);
    return std::make_pair(n, r.Float64());
  });
  util::Init(9);
  EXPECT_EQ(pair.first, util::RandIntn(100));
  EXPECT_EQ(pair.second, util::RandFloat64());
}

// Sorting both lists makes the comparison independent of which thread received which value.
TEST(Random, DrawsFromManyThreadsShareOneStream) {
  // Whatever the interleaving, threads together receive exactly the values of
  // the one seeded stream: no draw is lost or repeated.
  constexpr int kThreads = 4, kDraws = 5000;
  util::Init(21);
  std::vector<int64_t> want;
  for (int i = 0; i < kThreads * kDraws; ++i) want.push_back(util::RandIntn(int64_t{1} << 50));

  util::Init(21);
  std::vector<std::vector<int64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kDraws; ++i) got[t].push_back(util::RandIntn(int64_t{1} << 50));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int64_t> all;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
}

}  // namespace
