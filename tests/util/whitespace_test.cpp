#include "util/whitespace.h"

#include <gtest/gtest.h>

namespace {

TEST(TrimUnicodeSpace, BothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"alpha", "alpha"},
      {" \t\n\v\f\ralpha \r\n", "alpha"},
      {"\xC2\x85\xC2\xA0" "alpha\xE3\x80\x80", "alpha"},                  // U+0085, U+00A0, U+3000
      {"\xE1\x9A\x80\xE2\x80\x8A" "a b\xE2\x80\xA8\xE2\x80\xA9", "a b"},  // U+1680, U+200A; U+2028, U+2029
      {"\xE2\x80\xAF\xE2\x81\x9F" "x\xE2\x80\x80", "x"},                  // U+202F, U+205F; U+2000
      {"   ", ""},
      {"\xE3\x80\x80\xC2\xA0", ""},
      // Not white space: U+200B (zero width), U+FEFF, U+180E; the inner blank stays.
      {"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF"},
      {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},
      // Broken UTF-8 is no white space: a lone lead byte, a lone continuation.
      {" \xC2", "\xC2"},
      {"\x80 ", "\x80"},
      {" \xE3\x80", "\xE3\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::TrimUnicodeSpace(c.in), c.want) << c.in;
}

}  // namespace
