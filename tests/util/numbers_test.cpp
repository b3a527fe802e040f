// The number readers: one table per reader, and one table of the texts on
// which the syntaxes part, so that a reader that drifts towards another fails.
#include "util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "util/format.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// "" for success, else the error text the reader must give.
struct IntCase {
  const char* text;
  int bits;
  int64_t want;
  const char* err;
};

TEST(ParseDecimalInt, Table) {
  const IntCase cases[] = {
      {"0", 64, 0, ""},
      {"-42", 64, -42, ""},
      {"+7", 64, 7, ""},
      {"007", 64, 7, ""},
      {"-0", 64, 0, ""},
      {"9223372036854775807", 64, INT64_MAX, ""},
      {"-9223372036854775808", 64, INT64_MIN, ""},
      {"9223372036854775808", 64, 0, "parsing \"9223372036854775808\": value out of range"},
      {"99999999999999999999", 64, 0, "parsing \"99999999999999999999\": value out of range"},
      {"2147483647", 32, INT32_MAX, ""},
      {"-2147483648", 32, INT32_MIN, ""},
      {"2147483648", 32, 0, "parsing \"2147483648\": value out of range"},
      {"-2147483649", 32, 0, "parsing \"-2147483649\": value out of range"},
      {"", 64, 0, "parsing \"\": invalid syntax"},
      {"+", 64, 0, "parsing \"+\": invalid syntax"},
      {"-", 32, 0, "parsing \"-\": invalid syntax"},
      {"7.5", 64, 0, "parsing \"7.5\": invalid syntax"},
      {" 1", 64, 0, "parsing \" 1\": invalid syntax"},
      {"1 ", 64, 0, "parsing \"1 \": invalid syntax"},
      {"1\t", 32, 0, "parsing \"1\\t\": invalid syntax"},
      {"1e3", 64, 0, "parsing \"1e3\": invalid syntax"},
      {"0x1", 64, 0, "parsing \"0x1\": invalid syntax"},
      {"1_000", 64, 0, "parsing \"1_000\": invalid syntax"},
      {"+-5", 64, 0, "parsing \"+-5\": invalid syntax"},
      {"--5", 64, 0, "parsing \"--5\": invalid syntax"},
  };
  for (const IntCase& c : cases) {
    auto [v, err] = util::ParseDecimalInt(c.text, c.bits);
    EXPECT_EQ(err.Message(), c.err) << c.text;
    // A number beyond its type is told by its kind, whatever the text says.
    EXPECT_EQ(err.Is(util::ErrorKind::kOutOfRange), std::string_view(c.err).ends_with("value out of range")) << c.text;
    if (!err) {
      EXPECT_EQ(v, c.want) << c.text;
    }
    // The Try reader has the same syntax and the 64-bit range.
    if (c.bits == 64) {
      std::optional<int64_t> t = util::TryDecimalInt64(c.text);
      EXPECT_EQ(t.has_value(), !err) << c.text;
      if (t) {
        EXPECT_EQ(*t, c.want) << c.text;
      }
    }
  }
}

TEST(ParseDecimalInt, ErrorsQuoteAnExcerptOfAHugeText) {
  const std::string big(1 << 20, '1');
  const std::string quoted = "\"" + util::Excerpt(big + "x") + "\"";
  EXPECT_EQ(util::ParseDecimalInt(big + "x").err.Message(), "parsing " + quoted + ": invalid syntax");
  EXPECT_EQ(util::ParseDecimalInt(big).err.Message(), "parsing \"" + util::Excerpt(big) + "\": value out of range");
}

// value is NaN: expect NaN. finite: what TryFiniteDecimal must say.
struct FloatCase {
  const char* text;
  double want;
  const char* err;
  bool finite;
};

TEST(ParseDecimalFloat, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FloatCase cases[] = {
      {"0", 0, "", true},
      {"-3", -3, "", true},
      {"+2.5", 2.5, "", true},
      {"1e3", 1000, "", true},
      {"1E-2", 0.01, "", true},
      {"2.5e+1", 25, "", true},
      {".5", 0.5, "", true},
      {"5.", 5, "", true},
      // A non-zero number too small for any double is out of range; a true 0
      // and a subnormal value are not.
      {"1e-400", 0, "parsing \"1e-400\": value out of range", false},
      {"-2e-324", 0, "parsing \"-2e-324\": value out of range", false},
      {"0e-400", 0, "", true},
      {"0.0", 0, "", true},
      {"-0", 0, "", true},
      {"1e-310", 1e-310, "", true},
      {"5e-324", std::numeric_limits<double>::denorm_min(), "", true},  // the least of them
      {"-1.7976931348623157e308", -std::numeric_limits<double>::max(), "", true},  // the largest double
      {"Inf", kInf, "", false},
      {"+inf", kInf, "", false},
      {"-Infinity", -kInf, "", false},
      {"INFINITY", kInf, "", false},
      {"NaN", nan, "", false},
      {"nan", nan, "", false},
      {"1e400", 0, "parsing \"1e400\": value out of range", false},
      {"-1e400", 0, "parsing \"-1e400\": value out of range", false},
      {"+nan", 0, "parsing \"+nan\": invalid syntax", false},
      {"-nan", 0, "parsing \"-nan\": invalid syntax", false},
      {"infin", 0, "parsing \"infin\": invalid syntax", false},
      {"", 0, "parsing \"\": invalid syntax", false},
      {" 12", 0, "parsing \" 12\": invalid syntax", false},
      {"12 ", 0, "parsing \"12 \": invalid syntax", false},
      {"abc", 0, "parsing \"abc\": invalid syntax", false},
      {"1.2.3", 0, "parsing \"1.2.3\": invalid syntax", false},
      {"--1", 0, "parsing \"--1\": invalid syntax", false},
      {"1e", 0, "parsing \"1e\": invalid syntax", false},
      {"e5", 0, "parsing \"e5\": invalid syntax", false},
      {".", 0, "parsing \".\": invalid syntax", false},
      {"0x10", 0, "parsing \"0x10\": invalid syntax", false},
      {"0x1p3", 0, "parsing \"0x1p3\": invalid syntax", false},
      {"1_000", 0, "parsing \"1_000\": invalid syntax", false},
      {"1,000", 0, "parsing \"1,000\": invalid syntax", false},
  };
  for (const FloatCase& c : cases) {
    auto [v, err] = util::ParseDecimalFloat(c.text);
    EXPECT_EQ(err.Message(), c.err) << c.text;
    // A number beyond its type is told by its kind, whatever the text says.
    EXPECT_EQ(err.Is(util::ErrorKind::kOutOfRange), std::string_view(c.err).ends_with("value out of range")) << c.text;
    if (!err) {
      if (std::isnan(c.want)) {
        EXPECT_TRUE(std::isnan(v)) << c.text;
      } else {
        EXPECT_EQ(v, c.want) << c.text;
      }
    }
    std::optional<double> t = util::TryFiniteDecimal(c.text);
    EXPECT_EQ(t.has_value(), c.finite) << c.text;
    if (t) {
      EXPECT_EQ(*t, c.want) << c.text;
    }
  }
  EXPECT_TRUE(std::signbit(*util::TryFiniteDecimal("-0")));
  EXPECT_TRUE(std::signbit(util::ParseDecimalFloat("-0.0").value));
}

TEST(ParseIntLiteral, Table) {
  const IntCase cases[] = {
      {"0", 64, 0, ""},
      {"-42", 64, -42, ""},
      {"+7", 64, 7, ""},
      {"0x1F", 64, 31, ""},
      {"0XfF", 64, 255, ""},
      {"0b101", 64, 5, ""},
      {"0o17", 64, 15, ""},
      {"017", 64, 15, ""},  // a leading 0 reads as octal
      {"1_000", 64, 1000, ""},
      {"0x_ff", 64, 255, ""},
      {"-0x80000000", 32, INT32_MIN, ""},
      {"9223372036854775807", 64, INT64_MAX, ""},
      {"-9223372036854775808", 64, INT64_MIN, ""},
      {"9223372036854775808", 64, 0, "value out of range"},
      {"2147483648", 32, 0, "value out of range"},
      {"0x80000000", 32, 0, "value out of range"},
      {"", 64, 0, "parse error"},
      {"+", 64, 0, "parse error"},
      {"08", 64, 0, "parse error"},
      {"0b2", 64, 0, "parse error"},
      {"0x", 64, 0, "parse error"},
      {"_1", 64, 0, "parse error"},
      {"1__0", 64, 0, "parse error"},
      {"1_", 64, 0, "parse error"},
      {" 1", 64, 0, "parse error"},
      {"1.0", 64, 0, "parse error"},
      {"+-5", 64, 0, "parse error"},
  };
  for (const IntCase& c : cases) {
    auto [v, err] = util::ParseIntLiteral(c.text, c.bits);
    EXPECT_EQ(err.Message(), c.err) << c.text;
    // A number beyond its type is told by its kind, whatever the text says.
    EXPECT_EQ(err.Is(util::ErrorKind::kOutOfRange), std::string_view(c.err).ends_with("value out of range")) << c.text;
    if (!err) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
}

TEST(ParseUintLiteral, Table) {
  struct Case {
    const char* text;
    int bits;
    uint64_t want;
    const char* err;
  } cases[] = {
      {"0", 64, 0, ""},
      {"18446744073709551615", 64, UINT64_MAX, ""},
      {"0xFFFFFFFF", 32, UINT32_MAX, ""},
      {"1_0", 32, 10, ""},
      {"18446744073709551616", 64, 0, "value out of range"},
      {"4294967296", 32, 0, "value out of range"},
      {"+1", 64, 0, "parse error"},
      {"-1", 64, 0, "parse error"},
      {"", 64, 0, "parse error"},
  };
  for (const Case& c : cases) {
    auto [v, err] = util::ParseUintLiteral(c.text, c.bits);
    EXPECT_EQ(err.Message(), c.err) << c.text;
    // A number beyond its type is told by its kind, whatever the text says.
    EXPECT_EQ(err.Is(util::ErrorKind::kOutOfRange), std::string_view(c.err).ends_with("value out of range")) << c.text;
    if (!err) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
}

TEST(ParseFloatLiteral, Table) {
  const FloatCase cases[] = {
      {"1.5", 1.5, "", false},
      {"-2e3", -2000, "", false},
      {".5", 0.5, "", false},
      {"1_000.5", 1000.5, "", false},
      {"0x1p3", 8, "", false},
      {"0x1.8p1", 3, "", false},
      {"inf", kInf, "", false},
      {"-Infinity", -kInf, "", false},
      {"+NaN", std::numeric_limits<double>::quiet_NaN(), "", false},
      {"1e-400", 0, "value out of range", false},
      {"0x1p-1100", 0, "value out of range", false},
      {"0e-400", 0, "", false},
      {"1e-310", 1e-310, "", false},
      {"5e-324", std::numeric_limits<double>::denorm_min(), "", false},
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), "", false},
      {"1e400", kInf, "value out of range", false},
      {"", 0, "parse error", false},
      {"0x10", 0, "parse error", false},  // a hex mantissa needs its exponent
      {" 1", 0, "parse error", false},
      {"1_", 0, "parse error", false},
      {"abc", 0, "parse error", false},
      {"nan(1)", 0, "parse error", false},
      {"1,5", 0, "parse error", false},
  };
  for (const FloatCase& c : cases) {
    auto [v, err] = util::ParseFloatLiteral(c.text);
    EXPECT_EQ(err.Message(), c.err) << c.text;
    // A number beyond its type is told by its kind, whatever the text says.
    EXPECT_EQ(err.Is(util::ErrorKind::kOutOfRange), std::string_view(c.err).ends_with("value out of range")) << c.text;
    if (!err || std::isinf(c.want)) {
      if (std::isnan(c.want)) {
        EXPECT_TRUE(std::isnan(v)) << c.text;
      } else {
        EXPECT_EQ(v, c.want) << c.text;
      }
    }
  }
}

TEST(TryFromCharsInt64, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"12", 12},
      {"-12", -12},
      {"+12", 12},
      {"+-12", -12},  // the '+' is taken off before std::from_chars reads the rest
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(util::TryFromCharsInt64(c.text), c.want) << c.text;
}

TEST(TryStrtod, Table) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"12.5", 12.5},
      {"-1e3", -1000},
      {" 7", 7},  // strtod skips leading white space
      {"0x10", 16},
      {"inf", kInf},
      {"1e400", std::nullopt},
      {"1e-400", std::nullopt},  // underflow is refused too
      {"", std::nullopt},
      {"7 ", std::nullopt},
      {"1,5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(util::TryStrtod(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isnan(*util::TryStrtod("nan")));
}

// The texts on which the syntaxes part: each reader's answer, '+' for a
// number and '-' for none, in the order decimal int, literal int, from_chars
// int, decimal real, finite decimal, literal real, strtod.
TEST(NumberSyntaxes, WhereTheyPart) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"42", "+++++++"},
      {"+-5", "--+----"},
      {"0x10", "-+----+"},
      {"010", "+++++++"},
      {"1_000", "-+---+-"},
      {" 5", "------+"},
      {"inf", "---+-++"},
      {"+nan", "-----++"},
      {"1e400", "-------"},
      {"1e-400", "-------"},
      {"0x1p3", "-----++"},
  };
  for (const auto& c : cases) {
    std::string got;
    got += util::ParseDecimalInt(c.text).err ? '-' : '+';
    got += util::ParseIntLiteral(c.text).err ? '-' : '+';
    got += util::TryFromCharsInt64(c.text) ? '+' : '-';
    got += util::ParseDecimalFloat(c.text).err ? '-' : '+';
    got += util::TryFiniteDecimal(c.text) ? '+' : '-';
    got += util::ParseFloatLiteral(c.text).err ? '-' : '+';
    got += util::TryStrtod(c.text) ? '+' : '-';
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Where both read a number, the values differ: a leading 0 is octal only in
  // the literal syntax.
  EXPECT_EQ(util::ParseDecimalInt("010").value, 10);
  EXPECT_EQ(util::ParseIntLiteral("010").value, 8);
}

}  // namespace
