/*
 * These tests check reference numbers: 20 characters, ten uppercase letters and ten digits, drawn
 * from the shared random source that Init seeds. The batch paths, GenerateRefNos and RefNoDraws,
 * must give the same numbers and take the same raw values as repeated single draws. ScriptedDraws
 * is the model they are compared against. Known digests for HashDNA and the layout of Version are
 * also checked.
 */
#include "util/ids.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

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
  // With a fixed seed, 1000 numbers in a row must all differ.
  EXPECT_EQ(seen.size(), 1000u);
  // Letters and digits are mixed by the swaps, not left in two blocks.
  bool mixed = false;
  // If the swaps never moved a character, every number would start with a letter and end with a
  // digit; one exception is enough.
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
  // The next draw after 50 single calls marks where the source stands. After reseeding, the batch
  // of 50 must leave the source at that same point.
  const int64_t after = util::RandIntn(1000000007);
  util::Init(7);
  EXPECT_EQ(util::GenerateRefNos(50), one);
  EXPECT_EQ(util::RandIntn(1000000007), after);
  EXPECT_TRUE(util::GenerateRefNos(0).empty());
}

// The numbers as the draws define them, one Intn-like draw at a time (a draw
// drops the raw values above its range's limit), over a list of raw values.
struct ScriptedDraws {
  // Raw values are read in order; at is the index of the next one. raw.at throws once the list
  // runs out.
  std::vector<uint64_t> raw;
  size_t at = 0;
  // A raw value above RejectAbove(n) is skipped and the next one read; a kept value x gives x % n.
  uint64_t below(uint64_t n) {
    for (;;) {
      const uint64_t x = raw.at(at++);
      if (x <= util::Rand::RejectAbove(n)) return x % n;
    }
  }
  // Each number takes 10 letter draws, 10 digit draws and one draw for 5 to 14 swaps. Each swap
  // trades a place in the letter half (0..9) with one in the digit half (10..19). Without drops
  // that is 31 to 49 raw values.
  std::string refNo() {
    std::string ref(20, ' ');
    for (int i = 0; i < 10; ++i) ref[i] = util::Alphabet[below(26)];
    for (int i = 0; i < 10; ++i) ref[10 + i] = util::Digits[below(10)];
    const int swaps = static_cast<int>(below(10)) + 5;
    for (int k = 0; k < swaps; ++k) {
      const size_t p = below(10);
      const size_t q = below(10) + 10;
      std::swap(ref[p], ref[q]);
    }
    return ref;
  }
  // Each call copies the next k raw values into dst, and the assert fails if a batch asks for more
  // than the list holds.
  util::RawDraw source() {
    return [this](uint64_t* dst, size_t k) {
      ASSERT_LE(at + k, raw.size()) << "draws past the raw values the numbers need";
      std::memcpy(dst, raw.data() + at, k * sizeof(uint64_t));
      at += k;
    };
  }
};

TEST(GenerateRefNos, TheDrawsOfTheStandardGeneratorOneRangeDrawAtATime) {
  for (int64_t seed : {1, 42, 20260101}) {
    ScriptedDraws want;
    std::mt19937_64 g(static_cast<uint64_t>(seed));
    // 60 raw values per number is more than the 49 a number takes when nothing is dropped.
    want.raw.resize(60 * 700);
    for (uint64_t& v : want.raw) v = g();
    std::vector<std::string> refs;
    for (int i = 0; i < 700; ++i) refs.push_back(want.refNo());
    util::Init(seed);
    std::vector<std::string> got = util::GenerateRefNos(500);
    for (int i = 0; i < 200; ++i) got.push_back(util::GenerateRefNo());
    EXPECT_EQ(got, refs) << "seed " << seed;
    // The next Uint64 from the shared source must equal the first raw value the model left unused,
    // so neither path takes any extra raw values.
    EXPECT_EQ(util::WithRand([](util::Rand& r) { return r.Uint64(); }), want.raw[want.at]) << "seed " << seed;
  }
}

// Raw values that a draw drops, where they fall among a number's draws: the
// numbers and the raw values taken are those of one draw at a time.
TEST(RefNoDraws, DroppedRawValuesAnywhereInANumber) {
  constexpr uint64_t keep26 = util::Rand::RejectAbove(26);
  constexpr uint64_t keep10 = util::Rand::RejectAbove(10);
  // A value just above keep26 is dropped by a letter draw but kept by a digit draw, which the
  // cases marked "kept by a digit range" rely on.
  static_assert(keep26 < keep10);
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint64_t>> put;  // raw place, value
  };
  const Case cases[] = {
      {"none", {}},
      {"first letter", {{0, ~uint64_t{0}}}},
      {"a letter, kept by a digit range", {{3, keep26 + 1}}},
      {"at the letter limit", {{4, keep26}}},
      {"first digit, kept by the digit range", {{10, keep26 + 1}}},
      {"a digit", {{12, keep10 + 1}}},
      {"at the digit limit", {{13, keep10}}},
      {"the swap count", {{20, keep10 + 1}}},
      {"a swap position", {{23, ~uint64_t{0}}}},
      {"a run across two numbers", {{28, keep10 + 1}, {29, keep10 + 2}, {30, ~uint64_t{0}}, {31, keep26 + 5}}},
      {"in a later number", {{400, keep10 + 3}, {1000, keep26 + 2}}},
      {"the last raw values", {{2380, ~uint64_t{0}}}},
  };
  for (const Case& c : cases) {
    std::mt19937_64 g(99);
    std::vector<uint64_t> raw(2500);
    for (uint64_t& v : raw) v = g();
    for (auto [at, v] : c.put) raw.at(at) = v;

    ScriptedDraws want{raw};
    std::vector<std::string> refs;
    while (want.at + 60 < raw.size()) refs.push_back(want.refNo());
    // used counts the raw values the model took; the bulk and single paths must take exactly this
    // many.
    const size_t used = want.at;

    ScriptedDraws bulk{raw};
    util::RefNoDraws d;
    d.Take(bulk.source(), refs.size());
    EXPECT_EQ(bulk.at, used) << c.name;
    ASSERT_EQ(d.Size(), refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
      char out[20];
      // Write fills 20 bytes with no terminator, hence std::string(out, 20).
      d.Write(i, out);
      EXPECT_EQ(std::string(out, 20), refs[i]) << c.name << ", number " << i;
    }

    ScriptedDraws single{raw};
    for (size_t i = 0; i < refs.size(); ++i) {
      char out[20];
      util::DrawRefNo(single.source(), out);
      EXPECT_EQ(std::string(out, 20), refs[i]) << c.name << ", single number " << i;
    }
    EXPECT_EQ(single.at, used) << c.name;
  }
}

// Kept raw values at the edges of what a number takes of them: multiples of
// 130 and their neighbours, the 32-bit and 2^52 boundaries, the largest values
// every range keeps, each at every place of a number.
TEST(RefNoDraws, KeptRawValuesAtTheEdges) {
  // keepAll is at most keep10, so every value up to it is kept by both ranges and nothing is
  // dropped.
  constexpr uint64_t keepAll = util::Rand::RejectAbove(26);
  std::vector<uint64_t> edges = {0, 1, 9, 10, 25, 26, 129, 130, 131, 259, 260};
  for (uint64_t base : {uint64_t{1} << 32, uint64_t{1} << 39, uint64_t{1} << 52, uint64_t{1} << 53, uint64_t{1} << 63}) {
    // 130 is a multiple of both 26 and 10, so at m both x % 26 and x % 10 are 0. For example, base
    // 2^32 = 4294967296 leaves remainder 126, so m = 4294967170.
    const uint64_t m = base - base % 130;
    for (uint64_t v : {base - 1, base, base + 1, m - 1, m, m + 1, m + 129, m + 130}) edges.push_back(v);
  }
  const uint64_t top = keepAll - keepAll % 130;
  for (uint64_t v : {keepAll, keepAll - 1, top, top - 1, top + 1}) edges.push_back(v);
  std::mt19937_64 g(7);
  for (int i = 0; i < 64; ++i) {
    // Keeping r below keepAll - 260 keeps r - r % 130 + 130 below keepAll.
    const uint64_t r = g() % (keepAll - 260);
    edges.push_back(r - r % 130 + 129);
    edges.push_back(r - r % 130 + 130);
  }
  // A length that shares no factor with a number's, so each value meets every place.
  std::vector<uint64_t> raw;
  for (int round = 0; round < 61; ++round) {
    for (uint64_t v : edges) raw.push_back(v);
    raw.push_back(g() % keepAll);
  }
  for (uint64_t v : raw) ASSERT_LE(v, keepAll);

  ScriptedDraws want{raw};
  std::vector<std::string> refs;
  while (want.at + 60 < raw.size()) refs.push_back(want.refNo());
  ScriptedDraws bulk{raw};
  util::RefNoDraws d;
  d.Take(bulk.source(), refs.size());
  EXPECT_EQ(bulk.at, want.at);
  ASSERT_EQ(d.Size(), refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    char out[20];
    d.Write(i, out);
    ASSERT_EQ(std::string(out, 20), refs[i]) << "number " << i;
  }
}

TEST(RefNoDraws, ReusedForBatchesOfAnySize) {
  util::Init(3);
  std::vector<std::string> want = util::GenerateRefNos(1 + 2 + 0 + 300);
  util::Init(3);
  util::RefNoDraws d;
  std::vector<std::string> got;
  // One RefNoDraws is reused across batches of 1, 2, 0 and 300. Each Take sets Size to n, and
  // together the batches must match one batch of 303 from the same seed.
  for (size_t n : {1, 2, 0, 300}) {
    util::WithRand([&d, n](util::Rand& r) { d.Take(r, n); });
    ASSERT_EQ(d.Size(), n);
    for (size_t i = 0; i < n; ++i) {
      char out[20];
      d.Write(i, out);
      got.emplace_back(out, 20);
    }
  }
  EXPECT_EQ(got, want);
}

TEST(HashDNA, KnownValues) {
  EXPECT_EQ(util::HashDNA("C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules"),
            "2ec691af8a2d1a73d9087798c597609966eb3cd9d7f4786c65bbc88666829941");
  EXPECT_EQ(util::HashDNA(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::HashDNA("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string withNul("a\0b", 3);
  // The embedded NUL is part of the 3-byte input, so the digest differs from that of "a".
  EXPECT_NE(util::HashDNA(withNul), util::HashDNA("a"));
  EXPECT_EQ(util::HashDNA(withNul).size(), 64u);
}

TEST(Version, MajorMinorAndStamp) {
  const std::string v = util::Version();
  // After "3.5-" come 15 characters: eight digits, 'T' at index 12, then six digits, the same as
  // kBuildID.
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
