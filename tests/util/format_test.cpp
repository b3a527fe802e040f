#include "util/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/config.h"
#include "util/dates.h"
#include "util/datetime.h"
#include "util/flags.h"

namespace {

using util::Sprintf;

TEST(Format, Basics) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d|%5d|%-5d|%05d|%+d", 42, 42, 42, -42, 7), "42|   42|42   |-0042|+7"},
      {Sprintf("%s|%q|%v", "a", "b\"c\\\n", "x"), "a|\"b\\\"c\\\\\\n\"|x"},
      {Sprintf("%q", std::string("\x01\t")), "\"\\x01\\t\""},
      {Sprintf("%t %v", true, false), "true false"},
      {Sprintf("%.2f|%9.2f|%-9.2f|", 3.14159, 2.5, 2.5), "3.14|     2.50|2.50     |"},
      {Sprintf("%9.2f|%9.2f|%9.2f", NAN, INFINITY, -INFINITY), "      NaN|     +Inf|     -Inf"},
      {Sprintf("%v %v %v", NAN, INFINITY, -INFINITY), "NaN +Inf -Inf"},
      {Sprintf("%v %v %v %v", 0.1, 100000.0, 1000000.0, 1e-5), "0.1 100000 1e+06 1e-05"},
      {Sprintf("%v %v %v", 1.0, -2.5, 0.30000000000000004), "1 -2.5 0.30000000000000004"},
      {Sprintf("%v", 123456789.0), "1.23456789e+08"},
      {Sprintf("%e %g %.3g", 1234.5678, 1234.5678, 1234.5678), "1.234568e+03 1234.5678 1.23e+03"},
      {Sprintf("%x %X %#x %o %b", 255, 255, 255, 8, 5), "ff FF 0xff 10 101"},
      {Sprintf("%c", 65), "A"},
      {Sprintf("%%|%d", 1), "%|1"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "s"), "%!d(string=s)"},
      {Sprintf("x", 1), "x%!(EXTRA int=1)"},
      {Sprintf("%*d|%.*f", 4, 1, 1, 2.25), "   1|2.2"},
      {Sprintf("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |"},
      {Sprintf("%v", std::vector<int>{1, 2, 3}), "[1 2 3]"},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%08.3f", -3.5), "-003.500"},
      {Sprintf("%d", -9223372036854775807LL - 1), "-9223372036854775808"},
      {Sprintf("%v", 18446744073709551615ULL), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, ShortestRoundTrips) {
  const double values[] = {0.1, 1.0 / 3, 2.0 / 3, 1e300, 5e-324, 123.456, 1e21, 99999.99999};
  for (double v : values) {
    std::string s = util::FormatFloatShortest(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(Format, Errors) {
  util::Error none;
  util::Error base = util::Errorf("open %q: not found", "x.csv");
  util::Error wrapped = util::Errorf("failed to read config file: %w", base);
  EXPECT_EQ(base.Message(), "open \"x.csv\": not found");
  EXPECT_EQ(wrapped.Message(), "failed to read config file: open \"x.csv\": not found");
  EXPECT_EQ(wrapped.Cause().Message(), base.Message());
  EXPECT_EQ(Sprintf("%v", wrapped), wrapped.Message());
  EXPECT_EQ(Sprintf("%v", none), "%!v(<nil>)");
  EXPECT_TRUE(base.WithNotFound().NotFound());
  EXPECT_TRUE(util::Errorf("x: %w", base.WithServerErrno(1062)).HasServerErrno(1062));
  // A kind is read through every wrapping cause, and a wrapping kind comes first.
  util::Error taken = util::Errorf("add: %w", base.WithKind(util::ErrorKind::kAlreadyExists));
  EXPECT_TRUE(taken.Is(util::ErrorKind::kAlreadyExists));
  EXPECT_EQ(taken.Kind(), util::ErrorKind::kAlreadyExists);
  EXPECT_EQ(taken.Message(), "add: open \"x.csv\": not found");
  EXPECT_EQ(taken.WithKind(util::ErrorKind::kInvalidArgument).Kind(), util::ErrorKind::kInvalidArgument);
  EXPECT_FALSE(taken.NotFound());
  EXPECT_EQ(base.Kind(), util::ErrorKind::kNone);
  EXPECT_EQ(none.Kind(), util::ErrorKind::kNone);
  EXPECT_FALSE(none.WithKind(util::ErrorKind::kNotFound));
  EXPECT_EQ(util::Sprint("a", 1, 2, "b", true), "a1 2btrue");
}

TEST(DateTime, CalendarAndLayouts) {
  util::Time t = util::Time::Date(2024, 3, 5, 7, 8, 9, 123000000);
  EXPECT_EQ(t.Format("2006-01-02 15:04:05.000"), "2024-03-05 07:08:09.123");
  EXPECT_EQ(t.Format("1/2/2006"), "3/5/2024");
  EXPECT_EQ(t.Format("Mon, 02 Jan 2006 15:04:05 MST"), "Tue, 05 Mar 2024 07:08:09 UTC");
  EXPECT_EQ(t.Format("January _2 06 3:04PM"), "March  5 24 7:08AM");
  EXPECT_EQ(t.Format("2006-01-02T15:04:05Z07:00"), "2024-03-05T07:08:09Z");
  util::Time f = t.In(util::Location::Fixed(2 * 3600));
  EXPECT_EQ(f.Format("15:04 -07:00 Z0700"), "09:08 +02:00 +0200");
  EXPECT_TRUE(util::Time().IsZero());
  EXPECT_EQ(util::Time().Format("2006-01-02 15:04:05"), "0001-01-01 00:00:00");
  EXPECT_EQ(util::Time::Date(2024, 1, 31).AddDate(0, 1, 0).Format("2006-01-02"), "2024-03-02");
  EXPECT_EQ(util::Time::Date(2023, 1, 31).AddDate(0, 1, 0).Format("2006-01-02"), "2023-03-03");
  EXPECT_EQ(util::Time::Date(2024, 13, 0).Format("2006-01-02"), "2024-12-31");
  EXPECT_EQ(util::Time::Date(1600, 2, 29).Weekday(), util::Weekday::Tuesday);
  EXPECT_EQ(util::Time::Date(3000, 1, 1).Sub(util::Time::Date(2999, 12, 31)), 24 * util::Hour);
  EXPECT_EQ(util::Time::Date(1900, 1, 1).Format("2006-01-02 Mon"), "1900-01-01 Mon");
  EXPECT_EQ(util::Time::Date(2024, 12, 31).YearDay(), 366);
  EXPECT_EQ(util::DurationString(90 * util::Minute + 500 * util::Millisecond), "1h30m0.5s");
  EXPECT_EQ(util::DurationString(1500 * util::Microsecond), "1.5ms");
}

TEST(Excerpt, CutsLongTextsAtACharacter) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd... (5 bytes)"},
      {"ab" + euro, 4, "ab... (5 bytes)"},                    // the cut would split the euro sign
      {"abc" + euro, 4, "abc... (6 bytes)"},                  // it would leave only its lead byte
      {"a" + euro + "z", 4, "a" + euro + "... (5 bytes)"},    // the cut falls after it
      {"ab\x80\x80\x80\x80x", 4, "ab\x80\x80... (7 bytes)"},  // no lead byte near: cut as is
      {"a\xF0\x9F\x98\x80", 4, "a... (5 bytes)"},           // four bytes: three back to the lead byte
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80... (6 bytes)"},  // the cut falls after it
      {"\xF0\x9F\x98\x80z", 3, "... (5 bytes)"},                      // back to the text's first byte
  };
  for (const auto& c : cases) EXPECT_EQ(util::Excerpt(c.text, c.limit), c.want) << c.text;
  const std::string big(10 << 20, '7');
  EXPECT_EQ(util::Excerpt(big), std::string(util::kExcerptBytes, '7') + "... (10485760 bytes)");
}

// Text from a request written into a log line: it can neither end the line nor
// pass for the log's own lines; printable text, quotes and UTF-8 stay.
TEST(EscapeControls, EscapesWhatCouldForgeALine) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"plain \"quoted\" text", "plain \"quoted\" text"},
      {"DNA\n2026/01/01 00:00:00 **** FATAL ERROR ****", "DNA\\n2026/01/01 00:00:00 **** FATAL ERROR ****"},
      {"a\rb\tc\x1b[2Jd\x7f", "a\\rb\\tc\\x1b[2Jd\\x7f"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"back\\slash", "back\\\\slash"},
      {"\xc5\xbf \xe2\x82\xac", "\xc5\xbf \xe2\x82\xac"},
      {"bad \xff byte", "bad \\xff byte"},
      {"next\xc2\x85line\xe2\x80\xa8sep", "next\\u0085line\\u2028sep"},
      // Format characters: an override that turns the rest of the line
      // around, zero widths, isolates, the Arabic letter mark, a tag.
      {"GID \xe2\x80\xae" "1234", "GID \\u202e1234"},
      {"hid\xe2\x80\x8b" "den\xe2\x80\x8d", "hid\\u200bden\\u200d"},
      {"\xe2\x81\xa6iso\xe2\x81\xa9 \xd8\x9c\xf3\xa0\x81\x81", "\\u2066iso\\u2069 \\u061c\\U000e0041"},
      {"soft\xc2\xad" "hyphen \xef\xbb\xbf", "soft\\u00adhyphen \\ufeff"},
      // Their printable neighbours stay: a hair space, a hyphen, an Arabic letter.
      {"\xe2\x80\x8a \xe2\x80\x90 \xd8\xa8", "\xe2\x80\x8a \xe2\x80\x90 \xd8\xa8"},
      // The C1 controls from the first to the last; the no-break space after them stays.
      {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u0080|\\u009f|\xc2\xa0"},
      // The bounds of UTF-8 met exactly: the code points on the inner side
      // stay, a surrogate, a value past U+10FFFF and a form too long are bytes.
      {"\xed\x9f\xbf|\xed\xa0\x80|\xed\xbf\xbf|\xee\x80\x80",
       "\xed\x9f\xbf|\\xed\\xa0\\x80|\\xed\\xbf\\xbf|\xee\x80\x80"},
      {"\xf4\x8f\xbf\xbf|\xf4\x90\x80\x80", "\xf4\x8f\xbf\xbf|\\xf4\\x90\\x80\\x80"},
      {"\xc1\xbf|\xc2\x80|\xe0\x9f\xbf|\xe0\xa0\x80|\xf0\x8f\xbf\xbf|\xf0\x90\x80\x80",
       "\\xc1\\xbf|\\u0080|\\xe0\\x9f\\xbf|\xe0\xa0\x80|\\xf0\\x8f\\xbf\\xbf|\xf0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::EscapeControls(c.text), c.want) << util::Quote(c.text);
    EXPECT_EQ(util::Quote(c.text), util::Sprintf("%q", c.text));
  }
  EXPECT_EQ(util::Quote("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
}

// Each run of format characters is escaped from its first code point to its
// last; the code points just outside a run stay as they are (or are escaped
// for a reason of their own, as U+2029 is).
TEST(EscapeControls, FormatCharactersToTheEndsOfTheirRuns) {
  const struct {
    uint32_t lo, hi;
  } runs[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  auto escaped = [](uint32_t r) { return util::Sprintf(r > 0xFFFF ? "\\U%08x" : "\\u%04x", r); };
  for (const auto& run : runs) {
    for (uint32_t r : {run.lo, run.hi}) {
      EXPECT_EQ(util::EscapeControls("<" + util::Sprintf("%c", r) + ">"), "<" + escaped(r) + ">") << std::hex << r;
    }
    for (uint32_t r : {run.lo - 1, run.hi + 1}) {
      if (r == 0x2029) continue;  // the paragraph separator
      const std::string raw = util::Sprintf("%c", r);
      EXPECT_EQ(util::EscapeControls(raw), raw) << std::hex << r;
    }
  }
}

// Every error that quotes a text of the input quotes an excerpt of a huge one,
// and keeps its words.
TEST(Excerpt, ErrorsQuoteAnExcerptOfTheInput) {
  const std::string big(1 << 20, '9');
  const std::string bad = big + "x";
  const std::string head = std::string(util::kExcerptBytes, '9') + "... (";
  auto flagError = [](const std::vector<std::string>& args) {
    util::FlagSet fs("prog");
    fs.SetOutput([](std::string_view) {});
    int n = 0;
    bool b = false;
    fs.Int(&n, "n", 0, "a number");
    fs.Bool(&b, "b", false, "a switch");
    fs.Parse(args);
    return fs.Err().Message();
  };
  struct Case {
    const char* name;
    std::string got, prefix, suffix;
  } cases[] = {
      {"layout date", util::ParseDateLayout("2006-01-02", bad).err.Message(), "cannot parse \"" + head,
       " bytes)\" as \"2006-01-02\""},
      {"generation duration", util::ParseGenerationDuration(bad + " D").err.Message(),
       "error parsing number: parsing \"" + head, " bytes)\": invalid syntax"},
      {"generation unit", util::ParseGenerationDuration("1 " + bad).err.Message(), "unknown unit: " + head, " bytes)"},
      {"int flag", flagError({"-n=" + bad}), "invalid value \"" + head, " bytes)\" for flag -n: parse error"},
      {"bool flag", flagError({"-b=" + bad}), "invalid boolean value \"" + head, " bytes)\" for -b: parse error"},
      {"unknown flag", flagError({"-" + big}), "flag provided but not defined: -" + head, " bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_LT(c.got.size(), 2 * util::kExcerptBytes) << c.name;
    EXPECT_EQ(c.got.substr(0, c.prefix.size()), c.prefix) << c.name;
    ASSERT_GE(c.got.size(), c.suffix.size()) << c.name;
    EXPECT_EQ(c.got.substr(c.got.size() - c.suffix.size()), c.suffix) << c.name;
  }
}


TEST(EscapeControls, KeepsATextOnOneLine) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"plain é text \\n", "plain é text \\\\n"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("\x00\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
      {"next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9", "next\\u0085line\\u2028sep\\u2029"},
      {"\xC2\xA0\xE2\x80\xA7\xff", "\xC2\xA0\xE2\x80\xA7\\xff"},
      {"cut\xC2", "cut\\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::EscapeControls(c.text), c.want) << c.text;
}

}  // namespace
