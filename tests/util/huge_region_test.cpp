#include "util/huge_region.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(HugeRegion, RunsAreAlignedWholeAndApart) {
  util::HugeRegion r;
  constexpr size_t kHuge = util::HugeRegion::kHuge;
  struct Run {
    char* p;
    size_t n;
  };
  std::vector<Run> runs;
  // Small asks, an ask of several runs, a larger alignment, and one past the
  // reservation, which takes a mapping of its own.
  for (size_t ask : {size_t{1}, size_t{8192}, 3 * kHuge + 1, size_t{1} << 20, util::HugeRegion::kReserve + 5}) {
    for (size_t align : {size_t{8192}, 4 * kHuge}) {
      size_t actual = 0;
      char* p = static_cast<char*>(r.Alloc(ask, &actual, align));
      ASSERT_NE(p, nullptr) << ask;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max(align, kHuge), 0u);
      EXPECT_GE(actual, ask);
      EXPECT_EQ(actual % kHuge, 0u);
      EXPECT_LT(actual - ask, kHuge);
      // Writable at both ends.
      p[0] = 1;
      p[actual - 1] = 2;
      runs.push_back({p, actual});
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    for (size_t j = i + 1; j < runs.size(); ++j) {
      const bool apart = runs[i].p + runs[i].n <= runs[j].p || runs[j].p + runs[j].n <= runs[i].p;
      EXPECT_TRUE(apart) << i << " and " << j;
    }
  }
  size_t actual = 7;
  EXPECT_EQ(r.Alloc(0, &actual, 8192), nullptr);
  EXPECT_EQ(r.Alloc(100, &actual, 3 * 8192), nullptr) << "an alignment that is no power of two";
}

}  // namespace
