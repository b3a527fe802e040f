#include "util/casefold.h"

#include <gtest/gtest.h>

namespace {

TEST(SimpleFold, CodePoints) {
  struct Case {
    char32_t in, out;
  } cases[] = {
      {U'A', U'a'},         {U'Z', U'z'},         {U'z', U'z'},          {U'@', U'@'},   {U'[', U'['},
      {0x00D6, 0x00F6},     {0x00DE, 0x00FE},     {0xFF3A, 0xFF5A},      // the last of a run
      {0x10427, 0x1044F},   {0x1E900, 0x1E922},   {0x1E922, 0x1E922},    // Deseret's last; Adlam's first, past its last
      {0x017F, U's'},       // long s
      {0x212A, U'k'},       // Kelvin sign
      {0x00B5, 0x03BC},     // micro sign to mu
      {0x03A3, 0x03C3},     {0x03C2, 0x03C3},     // capital and final sigma
      {0x0100, 0x0101},     {0x0101, 0x0101},     {0x012E, 0x012F},      // alternating pairs
      {0x1E9E, 0x00DF},     // capital sharp s
      {0x00DF, 0x00DF},     // no simple fold to "ss"
      {0x0130, 0x0130},     // dotted capital I: a full or Turkic fold only
      {0x10400, 0x10428},     // Deseret
      {0x1E921, 0x1E943},   // Adlam, the table's last run
      {0x10FFFF, 0x10FFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(util::SimpleFold(c.in)), static_cast<uint32_t>(c.out))
        << std::hex << static_cast<uint32_t>(c.in);
  }
}

// Every code point of every run folds, from the first to the last, and
// nothing else does: the count is that of Unicode's table, and each fold is
// one that folds no further.
TEST(SimpleFold, FoldsEveryCodePointOfTheTableAndNoOther) {
  int folded = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const char32_t f = util::SimpleFold(c);
    if (f == c) continue;
    ++folded;
    EXPECT_EQ(static_cast<uint32_t>(util::SimpleFold(f)), static_cast<uint32_t>(f)) << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(folded, 1454);
}

TEST(EqualFold, Texts) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"SaveDNA", "savedna", true},
      {"SaveDNA", "\xC5\xBF" "aveDNA", true},  // "ſaveDNA"
      {"\xE2\x84\xAA" "elvin", "kELVIN", true},
      {"\xCE\xA3\xCE\xB1\xCF\x82", "\xCF\x83\xCE\x91\xCE\xA3", true},  // Σας, σΑΣ
      {"Stra\xC3\x9F" "e", "STRASSE", false},
      {"\xC4\xB0", "i", false},
      {"SaveDNA", "SaveDNAs", false},
      {"", "", true},
      {"", "a", false},
      {"a\xFF", "A\xFF", true},   // a stray byte matches itself
      {"a\xFF", "a\xFE", false},
      {"\xC5", "\xC5\xBF", false},  // a sequence cut short is no code point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(util::EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
