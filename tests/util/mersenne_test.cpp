#include "util/mersenne.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The values of the standard's generator and ours, one by one and in bulk
// calls of uneven sizes that start and end inside blocks and span several.
// Both forms of the twist: the wide one where this processor has it.
class Mt64Forms : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    __builtin_cpu_init();
    EXPECT_EQ(util::Mt64::UseWide(GetParam()), GetParam() && __builtin_cpu_supports("avx2"));
  }
  void TearDown() override { util::Mt64::UseWide(true); }
};

TEST_P(Mt64Forms, TheStandardSequenceFromEverySeed) {
  const uint64_t seeds[] = {0, 1, 5489, 42, 0x8000000000000000ULL, ~uint64_t{0}, 0x0123456789ABCDEFULL};
  for (uint64_t seed : seeds) {
    std::mt19937_64 want(seed);
    util::Mt64 one(seed);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(one(), want()) << "seed " << seed << " value " << i;

    std::mt19937_64 ref(seed);
    util::Mt64 bulk(seed);
    const size_t sizes[] = {0, 1, 311, 312, 313, 1, 624, 5, 1000, 2, 3 * 312, 17};
    std::vector<uint64_t> got;
    for (size_t k : sizes) {
      got.assign(k + 1, 0xDEADBEEF);
      bulk.Generate(got.data(), k);
      for (size_t j = 0; j < k; ++j) ASSERT_EQ(got[j], ref()) << "seed " << seed << " call of " << k;
      EXPECT_EQ(got[k], 0xDEADBEEFu) << "writes past the values asked for";
      ASSERT_EQ(bulk(), ref()) << "single draw after a bulk call";
    }
  }
}

TEST_P(Mt64Forms, ReseedingStartsTheSequenceAgain) {
  util::Mt64 g(7);
  std::vector<uint64_t> first(700);
  g.Generate(first.data(), first.size());
  g();
  g.Seed(7);
  EXPECT_EQ(g.Buffered(), 0u);
  for (uint64_t v : first) ASSERT_EQ(g(), v);
  EXPECT_EQ(g.Buffered(), 3 * util::Mt64::kBlock - 700);
  util::Mt64 fresh;  // the standard's default seed
  std::mt19937_64 ref;
  EXPECT_EQ(fresh(), ref());
}

INSTANTIATE_TEST_SUITE_P(Twist, Mt64Forms, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Wide" : "Baseline"; });

}  // namespace
