/*
 * Checks the JSON5 reader ParseJSON5, which returns a value together with an error, and the file
 * reader ReadFileText. Most tests run text through MustParse and compare the value's compact
 * dump() with plain JSON, so syntax, escapes, number kinds and key order are all seen through that
 * one output. Error tests match whole messages of the form "line L, column C: reason" and expect a
 * null value back. Other tests cover the nesting limit, messages that never echo the input, and
 * how file errors are worded.
 */
#include "util/json5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using util::Json;
using util::ParseJSON5;

// Reports a failed parse as a non-fatal failure with the text and message, yet still returns the
// value, so the caller's own checks run and show what came back.
Json MustParse(std::string_view text) {
  auto [v, err] = ParseJSON5(text);
  EXPECT_FALSE(err) << text << ": " << err.Message();
  return v;
}

// Expected outputs are compact dumps, so a number that dumps with ".0" was read as a double. For
// example, "5." becomes 5.0, while hex numbers stay integers.
TEST(JSON5, Syntax) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;  // the value written as plain JSON
  };
  const Case cases[] = {
      {"plain json", R"({"a": [1, 2.5, "x", true, false, null]})", R"({"a":[1,2.5,"x",true,false,null]})"},
      {"line comment", "// head\n{a: 1 // tail\n}", R"({"a":1})"},
      {"block comment", "/* x\n y */{/**/a/**/:/**/1/**/}/* end */", R"({"a":1})"},
      {"unquoted keys", "{abc: 1, $d_9: 2, _: 3}", R"({"abc":1,"$d_9":2,"_":3})"},
      {"reserved words as keys", "{null: 1, true: 2, Infinity: 3}", R"({"null":1,"true":2,"Infinity":3})"},
      {"unicode key", "{\u00e9t\u00e9: 1}", "{\"\u00e9t\u00e9\":1}"},
      {"escaped key", R"({\u0061b: 1})", R"({"ab":1})"},
      {"single quoted", R"({'a': 'say "hi"', b: 'don\'t'})", R"({"a":"say \"hi\"","b":"don't"})"},
      {"trailing commas", "{a: [1, 2,], b: {c: 3,},}", R"({"a":[1,2],"b":{"c":3}})"},
      {"hex", "[0x1F, 0XFF, -0x10, +0xa]", "[31,255,-16,10]"},
      {"decimal points", "[.5, 5., -.5, +1.5]", "[0.5,5.0,-0.5,1.5]"},
      {"exponents", "[1e3, 1E-2, 2.5e+1]", "[1000.0,0.01,25.0]"},
      {"leading plus", "+7", "7"},
      {"nested", "[[[]], {}]", "[[[]],{}]"},
      {"white space", "\t\v\f \u00a0\ufeff\u2028\u2029[1]\r\n", "[1]"},
      {"top-level string", "'x'", "\"x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.in).dump(), c.want) << c.name;
  }
}

TEST(JSON5, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The first expected string is built with an explicit length of 7 because a plain C string would
  // stop at the embedded NUL. A surrogate-pair escape must combine into one four-byte UTF-8
  // character, and a backslash before any kind of line break drops both.
  const Case cases[] = {
      {R"("\b\f\n\r\t\v\0")", std::string("\b\f\n\r\t\v\0", 7)},
      {R"("\"\'\\\/")", "\"'\\/"},
      {R"('\x41\x7a')", "Az"},
      {R"("\u00e9\u20AC")", "\u00e9\u20ac"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\a\q\ ")", "aq "},  // other characters stand for themselves
      {"\"ab\\\ncd\"", "abcd"},  // line continuations
      {"\"ab\\\r\ncd\"", "abcd"},
      {"\"ab\\\rcd\"", "abcd"},
      {"\"ab\\\u2028cd\"", "abcd"},
      {"'multi\\\n  line'", "multi  line"},
      {"\"a\u2028b\"", "a\u2028b"},  // allowed unescaped
      {"\"tab\there\"", "tab\there"},
      {"\"\u00e9\"", "\u00e9"},
  };
  for (const auto& c : cases) {
    Json v = MustParse(c.in);
    // ASSERT ends the case before get<std::string>() is tried on a value that is not a string.
    ASSERT_TRUE(v.is_string()) << c.in;
    EXPECT_EQ(v.get<std::string>(), c.want) << c.in;
  }
}

// The number kind follows from the value: a signed integer within int64, an unsigned one from
// INT64_MAX + 1 up to UINT64_MAX, and a double beyond that. For example, 18446744073709551616 at
// index 6 is one past UINT64_MAX and becomes a float. Hex follows the same bounds, and 1e400
// overflows to infinity.
TEST(JSON5, Numbers) {
  Json v = MustParse(
      "[0, -0, 9223372036854775807, -9223372036854775808, 9223372036854775808, 18446744073709551615,"
      " 18446744073709551616, 1.0, 0xFFFFFFFFFFFFFFFF, 0x10000000000000000, 1e400, Infinity, -Infinity,"
      " +Infinity, NaN, -NaN]");
  EXPECT_TRUE(v[0].is_number_integer() && !v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<int64_t>(), 0);
  EXPECT_EQ(v[2].get<int64_t>(), INT64_MAX);
  EXPECT_EQ(v[3].get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[4].is_number_unsigned());
  EXPECT_EQ(v[4].get<uint64_t>(), 9223372036854775808ULL);
  EXPECT_EQ(v[5].get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_EQ(v[6].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE(v[7].is_number_float());  // a fraction keeps it a double
  EXPECT_EQ(v[8].get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v[9].is_number_float());
  EXPECT_TRUE(std::isinf(v[10].get<double>()));
  EXPECT_EQ(v[11].get<double>(), INFINITY);
  EXPECT_EQ(v[12].get<double>(), -INFINITY);
  EXPECT_EQ(v[13].get<double>(), INFINITY);
  EXPECT_TRUE(std::isnan(v[14].get<double>()));
  EXPECT_TRUE(std::isnan(v[15].get<double>()));
}

// Keys are compared exactly, so a and A are distinct. In the first document the second a removes
// the first, which gives the order b, A, a.
TEST(JSON5, DuplicateAndCaseKeys) {
  Json v = MustParse("{a: 1, b: 2, A: 3, a: 4}");
  // A repeated key moves to the place of its last occurrence.
  EXPECT_EQ(v.dump(), R"({"b":2,"A":3,"a":4})");
  // The same with more keys than the small-object search handles.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  text += "k3: 'again', K3: 'upper'}";
  Json w = MustParse(text);
  // 41 is the 40 distinct k keys plus K3. The repeated k3 replaces its first entry rather than
  // adding one.
  EXPECT_EQ(w.size(), 41u);
  EXPECT_EQ(w["k3"], "again");
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  // Moving k3 to the end shifts k4 down to index 3, and k5 to k39 fill indexes 4 to 38.
  EXPECT_EQ(keys[3], "k4");
  EXPECT_EQ(keys[39], "k3");  // at the place of its last occurrence
  EXPECT_EQ(keys.back(), "K3");
}

// Lines and columns are 1-based and point at the offending place. That is the spot where the colon
// is missing, the opening quote of an unterminated string, the backslash of a bad escape, or the
// first character of a bad number or word. For the 19-character comment-only input, the end falls
// at column 20. CR, LF and CRLF each end one line, and columns count characters, not bytes.
TEST(JSON5, Errors) {
  struct Case {
    std::string in;
    std::string msg;
  };
  const Case cases[] = {
      {"", "line 1, column 1: unexpected end of input"},
      {"  // only a comment", "line 1, column 20: unexpected end of input"},
      {"{", "line 1, column 2: unexpected end of input"},
      {"{a: 1,\n b 2}", "line 2, column 4: expected ':' after the key"},
      {"{a: 1\n b: 2}", "line 2, column 2: expected ',' or '}' after a member"},
      {"[1 2]", "line 1, column 4: expected ',' or ']' after an element"},
      {"[1,,2]", "line 1, column 4: invalid character"},
      {"{,}", "line 1, column 2: invalid character"},
      {"[,]", "line 1, column 2: invalid character"},
      {"{a: 1} x", "line 1, column 8: unexpected character after the value"},
      {"{'a': \"unterminated}", "line 1, column 7: unterminated string"},
      {"\"line\nbreak\"", "line 1, column 6: line break in string"},
      {"'\\x4'", "line 1, column 2: invalid escape sequence"},
      {"'\\u12'", "line 1, column 2: invalid escape sequence"},
      {"'\\ud800'", "line 1, column 2: invalid escape sequence"},
      {"'\\udc00'", "line 1, column 2: invalid escape sequence"},
      {"'\\1'", "line 1, column 2: invalid escape sequence"},
      {"'\\01'", "line 1, column 2: invalid escape sequence"},
      {"/* open", "line 1, column 1: unterminated comment"},
      {"[01]", "line 1, column 2: invalid number"},
      {"[1.e]", "line 1, column 2: invalid number"},
      {"[.]", "line 1, column 2: invalid number"},
      {"[0x]", "line 1, column 2: invalid number"},
      {"[12abc]", "line 1, column 2: invalid number"},
      {"[0x1.5]", "line 1, column 2: invalid number"},
      {"[Infinit]", "line 1, column 2: invalid character"},
      {"[nul]", "line 1, column 2: invalid character"},
      {"[truex]", "line 1, column 2: invalid character"},
      {"[undefined]", "line 1, column 2: invalid character"},
      {"{a-b: 1}", "line 1, column 3: expected ':' after the key"},
      {"{1a: 1}", "line 1, column 2: invalid character"},
      {"\u00e9\u00e9 x", "line 1, column 1: invalid character"},
      {"{\"\xff\": 1}", "line 1, column 3: invalid UTF-8 in string"},
      {"\r\n\r\n  @", "line 3, column 3: invalid character"},
      {"\r\r@", "line 3, column 1: invalid character"},
      {"['\u00e9\u00e9', @]", "line 1, column 8: invalid character"},  // columns count characters
  };
  for (const auto& c : cases) {
    auto [v, err] = ParseJSON5(c.in);
    EXPECT_EQ(err.Message(), c.msg) << c.in;
    EXPECT_TRUE(v.is_null());
  }
}

// A document nested exactly kJSON5MaxDepth deep parses, and one level more is refused. The
// expected column 1001 ties the limit to 1000 by pointing at the first bracket past it.
TEST(JSON5, NestingLimit) {
  std::string deep(util::kJSON5MaxDepth, '[');
  deep += std::string(util::kJSON5MaxDepth, ']');
  EXPECT_FALSE(ParseJSON5(deep).err);
  std::string too_deep(util::kJSON5MaxDepth + 1, '[');
  too_deep += std::string(util::kJSON5MaxDepth + 1, ']');
  auto [v, err] = ParseJSON5(too_deep);
  EXPECT_EQ(err.Message(), "line 1, column 1001: nesting too deep");
  // Very deep input is rejected, not a crash.
  std::string huge(1000000, '{');
  EXPECT_TRUE(ParseJSON5(huge).err);
}

// Each document puts the same marker text at a different failure point: an unterminated string, a
// bad escape, a bare value, a key, text after the value, and text after a hex prefix.
TEST(JSON5, ErrorsNeverQuoteTheText) {
  const std::string secret = "S3cr3t-Pa55w0rd";
  const std::string docs[] = {
      "{Dbpass: '" + secret,                       // unterminated string
      "{Dbpass: '" + secret + "' x}",              // garbage after the value
      "{Dbpass: " + secret + "}",                  // unquoted value
      "{Dbpass: '" + secret + "\\q\\x9'}",         // bad escape
      "{" + secret + " '" + secret + "'}",         // missing colon
      "{Dbpass: '" + secret + "', " + secret + "}",  // key without value
      "{Dbpass: '" + secret + "'} " + secret,
      "{Dbpass: 0x" + secret + "}",
  };
  for (const auto& d : docs) {
    auto [v, err] = ParseJSON5(d);
    ASSERT_TRUE(err) << d;
    EXPECT_EQ(err.Message().find("S3cr"), std::string::npos) << err.Message();
    EXPECT_EQ(err.Message().find("Pa55"), std::string::npos) << err.Message();
  }
}

// Mixes comments, both quote styles, trailing commas and numbers such as 1000. and .1. The DNA
// value "{x}" must stay a string, and iteration must keep the written key order.
TEST(JSON5, ConfigLikeDocument) {
  const char* text = R"(// run configuration
{
  SimulationName: "test run",
  C1: 'USD', C2: "EUR",
  DtStart: "2024-01-02",
  DtStop: null,
  PopulationSize: 500,   /* investors */
  C1InitFunds: 1000.,
  StdDevVariationFactor: .1,
  TradingDays: { Monday: true, Friday: false, },
  TopInvestors: [ { Name: "a", DNA: "{x}" }, ],
}
)";
  Json v = MustParse(text);
  EXPECT_EQ(v["C1"], "USD");
  EXPECT_TRUE(v["DtStop"].is_null());
  EXPECT_EQ(v["PopulationSize"].get<int64_t>(), 500);
  EXPECT_EQ(v["C1InitFunds"].get<double>(), 1000.0);
  EXPECT_EQ(v["TradingDays"].size(), 2u);
  EXPECT_EQ(v["TopInvestors"][0]["DNA"], "{x}");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "SimulationName");
  EXPECT_EQ(keys.back(), "TopInvestors");
}

// mkstemp replaces the XXXXXX suffix inside name's own buffer, so the path later read and removed
// is the file it created.
TEST(ReadFileText, ReadsAndReportsErrors) {
  std::string name = (std::filesystem::temp_directory_path() / "json5_test_XXXXXX").string();
  int fd = mkstemp(name.data());
  ASSERT_GE(fd, 0);
  // 200,003 bytes ending in a distinct tail, so the whole-text comparison catches a read that
  // stops early or loses the end.
  std::string content(200000, 'x');
  content += "end";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  auto [text, err] = util::ReadFileText(name);
  EXPECT_FALSE(err);
  EXPECT_EQ(text, content);
  std::remove(name.c_str());

  // Messages give the operation and the path, then the system reason in lower case. A directory
  // opens but fails on read, so its message starts with read.
  auto missing = util::ReadFileText("/nonexistent/dir/config.json5");
  EXPECT_EQ(missing.err.Message(), "open /nonexistent/dir/config.json5: no such file or directory");
  auto dir = util::ReadFileText("/tmp");
  EXPECT_EQ(dir.err.Message(), "read /tmp: is a directory");
}

}  // namespace
