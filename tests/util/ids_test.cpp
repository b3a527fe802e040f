#include "util/ids.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "util/random.h"
#include "util/version.h"

namespace {

TEST(RefNo, TenLettersTenDigits) {
  util::Init(42);
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string ref = util::GenerateRefNo();
    ASSERT_EQ(ref.size(), 20u) << ref;
    int letters = 0, digits = 0;
    for (char c : ref) {
      if (c >= 'A' && c <= 'Z') ++letters;
      if (c >= '0' && c <= '9') ++digits;
    }
    EXPECT_EQ(letters, 10) << ref;
    EXPECT_EQ(digits, 10) << ref;
    seen.insert(ref);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // Letters and digits are mixed by the swaps, not left in two blocks.
  bool mixed = false;
  for (const auto& ref : seen) {
    if (!std::isupper(static_cast<unsigned char>(ref[0])) || std::isupper(static_cast<unsigned char>(ref[19])))
      mixed = true;
  }
  EXPECT_TRUE(mixed);

  util::Init(42);
  std::string a = util::GenerateRefNo();
  util::Init(42);
  EXPECT_EQ(util::GenerateRefNo(), a);
}

TEST(GenerateRefNos, TheNumbersOfSingleCallsInARowAndTheSourceLeftAsByThem) {
  util::Init(7);
  std::vector<std::string> one;
  for (int i = 0; i < 50; ++i) one.push_back(util::GenerateRefNo());
  const int64_t after = util::RandIntn(1000000007);
  util::Init(7);
  EXPECT_EQ(util::GenerateRefNos(50), one);
  EXPECT_EQ(util::RandIntn(1000000007), after);
  EXPECT_TRUE(util::GenerateRefNos(0).empty());
}

TEST(HashDNA, KnownValues) {
  EXPECT_EQ(util::HashDNA("C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules"),
            "2ec691af8a2d1a73d9087798c597609966eb3cd9d7f4786c65bbc88666829941");
  EXPECT_EQ(util::HashDNA(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::HashDNA("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string withNul("a\0b", 3);
  EXPECT_NE(util::HashDNA(withNul), util::HashDNA("a"));
  EXPECT_EQ(util::HashDNA(withNul).size(), 64u);
}

TEST(Version, MajorMinorAndStamp) {
  const std::string v = util::Version();
  ASSERT_EQ(v.size(), 4u + 15u) << v;
  EXPECT_EQ(v.substr(0, 4), "3.5-");
  for (size_t i = 4; i < v.size(); ++i) {
    if (i == 12) {
      EXPECT_EQ(v[i], 'T') << v;
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v[i]))) << v;
    }
  }
  EXPECT_EQ(v.substr(4), util::kBuildID);
}

}  // namespace
