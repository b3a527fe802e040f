#include "util/pooled_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "util/huge_region.h"

namespace {

TEST(PooledMemory, ClassSizesCoverTheAskAndAreStable) {
  size_t prev = 0;
  for (size_t ask = 1; ask <= util::kPooledMax; ask += ask < 4096 ? 1 : 61) {
    const size_t s = util::PooledSize(ask);
    ASSERT_GE(s, ask);
    ASSERT_EQ(s % 64, 0u) << ask;
    ASSERT_GE(s, prev) << ask;
    // A class's size is its own class, and no more than a quarter (or one
    // 64-byte step) above the ask.
    ASSERT_EQ(util::PooledSize(s), s) << ask;
    ASSERT_LE(s, std::max(ask + ask / 4 + 64, size_t{64})) << ask;
    prev = s;
  }
  // Powers of two are classes of their own: fixed blocks of records waste
  // nothing.
  for (size_t p = 64; p <= util::kPooledMax; p *= 2) EXPECT_EQ(util::PooledSize(p), p);
  EXPECT_EQ(util::PooledSize(0), 0u);
  EXPECT_EQ(util::PooledSize(util::kPooledMax), util::kPooledMax);
  EXPECT_EQ(util::PooledSize(util::kPooledMax + 1), util::kPooledMax + 1);
  EXPECT_EQ(util::PooledCapacity<double>(0), 0u);
  EXPECT_EQ(util::PooledCapacity<double>(9), util::PooledSize(72) / 8);
}

// Blocks taken on several threads at once and given back on another are
// taken up again: rounds of the same asks hold no more memory than the first
// round did, and no two blocks in use overlap.
TEST(PooledMemory, BlocksGivenBackAreTakenAgainFromAnyThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  const size_t sizes[] = {1024, 48, 3000, 40000, 300000};
  size_t heldAfterFirst = 0;
  for (int round = 0; round < 5; ++round) {
    struct Got {
      unsigned char* p;
      size_t n;
      unsigned char fill;
    };
    std::vector<std::vector<Got>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&got, &sizes, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const size_t n = sizes[static_cast<size_t>(i) % std::size(sizes)];
          // Few of the largest: they are not kept at hand per thread.
          if (n > 100000 && i % 50 != 0) continue;
          auto* p = static_cast<unsigned char*>(util::PooledAlloc(n));
          EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
          const auto fill = static_cast<unsigned char>(t * 31 + i % 7 + 1);
          std::memset(p, fill, n);
          got[static_cast<size_t>(t)].push_back({p, n, fill});
        }
      });
    }
    for (auto& th : threads) th.join();
    // Every block still holds what its thread wrote.
    for (const auto& list : got) {
      for (const Got& g : list) {
        ASSERT_EQ(g.p[0], g.fill);
        ASSERT_EQ(g.p[g.n / 2], g.fill);
        ASSERT_EQ(g.p[g.n - 1], g.fill);
      }
    }
    for (const auto& list : got) {
      for (const Got& g : list) util::PooledFree(g.p, g.n);
    }
    if (round == 0) heldAfterFirst = util::PooledHeld();
  }
  EXPECT_GT(heldAfterFirst, 0u);
  // One run's worth of slack for the blocks the threads kept at hand.
  EXPECT_LE(util::PooledHeld(), heldAfterFirst + util::HugeRegion::kHuge);
}

TEST(PooledMemory, VectorsGrowOverPooledBlocks) {
  std::vector<uint64_t, util::PooledAllocator<uint64_t>> v;
  for (uint64_t i = 0; i < 300000; ++i) {
    if (v.size() == v.capacity()) v.reserve(util::PooledCapacity<uint64_t>(v.size() + v.size() / 4 + 16));
    v.push_back(i * 2654435761u);
  }
  for (uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;
  // Past the largest class the ask goes to the heap as it is.
  EXPECT_GT(v.capacity() * sizeof(uint64_t), util::kPooledMax);
  auto copy = v;
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), v.begin(), v.end()));
}

// Elements stay where they were put while the sequence grows; a copy holds
// the same; shortening gives back the blocks past the new end.
TEST(PooledBlocks, ElementsStayInPlaceAndCopy) {
  struct Rec {
    uint64_t a;
    double b;
    int32_t c;
  };
  util::PooledBlocks<Rec, 4> seq;
  EXPECT_TRUE(seq.empty());
  std::vector<const Rec*> at;
  for (uint64_t i = 0; i < 1000; ++i) {
    Rec& r = seq.push_back({i, static_cast<double>(i) / 3, static_cast<int32_t>(i) - 500});
    at.push_back(&r);
    ASSERT_EQ(&seq.back(), &r);
  }
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_EQ(&seq[i], at[i]) << i;
    ASSERT_EQ(seq[i].a, i);
    ASSERT_EQ(seq[i].c, static_cast<int32_t>(i) - 500);
  }
  util::PooledBlocks<Rec, 4> copy = seq;
  ASSERT_EQ(copy.size(), seq.size());
  for (size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i].b, seq[i].b) << i;
  seq.truncate(5);
  EXPECT_EQ(seq.size(), 5u);
  EXPECT_EQ(seq.back().a, 4u);
  seq.push_back({77, 0, 0});
  EXPECT_EQ(seq[5].a, 77u);
  EXPECT_EQ(copy[5].a, 5u);
  seq.clear();
  EXPECT_TRUE(seq.empty());
}

}  // namespace
