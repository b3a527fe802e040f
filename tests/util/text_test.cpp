#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrimChars, BothEnds) {
  struct Case {
    std::string in, set, want;
  } cases[] = {
      {"{a,b}", "{}", "a,b"},
      {"{{a}}}", "{}", "a"},
      {"}a{", "{}", "a"},
      {"{}", "{}", ""},
      {"a{b}c", "{}", "a{b}c"},
      {" a ", "{}", " a "},
      {"abc", "", "abc"},
      {"", "{}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::TrimChars(c.in, c.set), c.want) << c.in;
}

TEST(TrimTrailingSlashes, RootStays) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/a/b/", "/a/b"}, {"/a/b///", "/a/b"}, {"a", "a"}, {"/", "/"},
      {"///", "/"},      {"", ""},            {"a//b", "a//b"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::TrimTrailingSlashes(c.in), c.want) << c.in;
}

TEST(SplitAll, EveryPieceKept) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in;
    char sep;
    V want;
  } cases[] = {
      {"", ',', V{""}},
      {"a", ',', V{"a"}},
      {"a,b", ',', V{"a", "b"}},
      {",", ',', V{"", ""}},
      {"a,,b,", ',', V{"a", "", "b", ""}},
      {"port  80", ' ', V{"port", "", "80"}},
      {"x\ty", '\t', V{"x", "y"}},
      {"a b", ',', V{"a b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(util::SplitAll(c.in, c.sep), c.want) << c.in;
}

// Unlike SplitAll, runs of blanks count as one and no piece is empty.
TEST(SplitSpace, Words) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in;
    V want;
  } cases[] = {
      {"", V{}},
      {" \t\n", V{}},
      {"1 Y", V{"1", "Y"}},
      {"  1\tY \r\n2  M ", V{"1", "Y", "2", "M"}},
      {"\v\fa\fb", V{"a", "b"}},
      {"a\xC2\xA0" "b", V{"a\xC2\xA0" "b"}},  // U+00A0 is no ASCII blank
  };
  for (const Case& c : cases) EXPECT_EQ(util::SplitSpace(c.in), c.want) << c.in;
}

// One table for both trims: unicode is what TrimUnicodeSpace gives, and
// TrimSpace, which takes the six ASCII blanks of the C locale and nothing else,
// gives the same unless ascii_keeps says it leaves the text as it stands.
TEST(Trim, SpaceAndUnicodeSpace) {
  struct Case {
    std::string in, unicode;
    bool ascii_keeps;
  } cases[] = {
      {"", "", false},
      {"alpha", "alpha", false},
      {" \t\n\v\f\ralpha \r\n", "alpha", false},
      {"  a b  ", "a b", false},
      {" \t ", "", false},
      {std::string("\0a\0", 3), std::string("\0a\0", 3), false},
      {"\xC2\x85\xC2\xA0" "alpha\xE3\x80\x80", "alpha", true},                  // U+0085, U+00A0, U+3000
      {"\xE1\x9A\x80\xE2\x80\x8A" "a b\xE2\x80\xA8\xE2\x80\xA9", "a b", true},  // U+1680, U+200A; U+2028, U+2029
      {"\xE2\x80\xAF\xE2\x81\x9F" "x\xE2\x80\x80", "x", true},                  // U+202F, U+205F; U+2000
      {"   ", "", false},
      {"\xE3\x80\x80\xC2\xA0", "", true},
      // Not white space: U+200B (zero width), U+FEFF, U+180E; the inner blank stays.
      {"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF", false},
      {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a", false},
      // Broken UTF-8 is no white space: a lone lead byte, a lone continuation.
      {" \xC2", "\xC2", false},
      {"\x80 ", "\x80", false},
      {" \xE3\x80", "\xE3\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::TrimUnicodeSpace(c.in), c.unicode) << c.in;
    EXPECT_EQ(util::TrimSpace(c.in), c.ascii_keeps ? c.in : c.unicode) << c.in;
  }
}

}  // namespace
