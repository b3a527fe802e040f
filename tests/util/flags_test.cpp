/*
 * Checks FlagSet, a command-line parser, together with the duration parser it uses. Flags are
 * bound to variables at definition time, and Parse stores converted values, records which flags
 * were given and keeps the remaining arguments for Args(). On failure it writes the message and
 * the usage text to its output and reports Error; on help it writes only the usage.
 * ParseFlagsOrExit turns these outcomes into process exit codes, which the death tests check.
 */
#include "util/flags.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using util::FlagSet;
using PR = util::FlagSet::ParseResult;

// A set with one flag of each kind, its output captured.
struct Fixture {
  // Each case builds a new Fixture, so every parse starts from defaults with no flags recorded as
  // set.
  FlagSet fs{"prog"};
  std::string out;
  std::string s;
  bool b = false;
  int i = 0;
  int64_t i64 = 0;
  unsigned u = 0;
  uint64_t u64 = 0;
  double f = 0;
  util::Duration d = 0;
  Fixture() {
    // Collects all parser output, so tests can demand exact text, or none at all on success.
    fs.SetOutput([this](std::string_view t) { out += t; });
    fs.String(&s, "s", "", "a string");
    fs.Bool(&b, "b", false, "a bool");
    fs.Int(&i, "i", 0, "an int");
    fs.Int64(&i64, "i64", 0, "an int64");
    fs.Uint(&u, "u", 0, "a uint");
    fs.Uint64(&u64, "u64", 0, "a uint64");
    fs.Float64(&f, "f", 0, "a float");
    fs.Duration(&d, "d", 0, "a duration");
  }
};

TEST(Flags, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string s;
    bool b;
    int i;
  };
  // Integers take a sign and 0x, 0o, 0b or leading-0 prefixes, plus single underscores between
  // digits: "017" is 1*8+7 = 15, and "0b101" is 5. A repeated flag keeps its last value.
  const Case cases[] = {
      {{"-s", "x"}, "x", false, 0},
      {{"-s=x"}, "x", false, 0},
      {{"--s", "x"}, "x", false, 0},
      {{"--s=x"}, "x", false, 0},
      {{"-s="}, "", false, 0},
      {{"-s", "-x"}, "-x", false, 0},          // a value may begin with a dash
      {{"-s=a=b"}, "a=b", false, 0},           // only the first = splits
      {{"-b"}, "", true, 0},
      {{"--b"}, "", true, 0},
      {{"-b=true"}, "", true, 0},
      {{"-b=false"}, "", false, 0},
      {{"-b", "-b=0"}, "", false, 0},
      {{"-i", "1", "-i", "2"}, "", false, 2},  // the later wins
      {{"-i=-7"}, "", false, -7},
      {{"-i", "+7"}, "", false, 7},
      {{"-i", "0x1F"}, "", false, 31},
      {{"-i", "0X1f"}, "", false, 31},
      {{"-i", "017"}, "", false, 15},
      {{"-i", "0o17"}, "", false, 15},
      {{"-i", "0b101"}, "", false, 5},
      {{"-i", "-0x10"}, "", false, -16},
      {{"-i", "1_000"}, "", false, 1000},
      {{"-i", "0"}, "", false, 0},
  };
  for (const auto& c : cases) {
    Fixture x;
    EXPECT_EQ(x.fs.Parse(c.args), PR::Ok) << c.args[0] << " " << x.out;
    EXPECT_EQ(x.s, c.s) << c.args[0];
    EXPECT_EQ(x.b, c.b) << c.args[0];
    EXPECT_EQ(x.i, c.i) << c.args[0];
    EXPECT_EQ(x.out, "");
  }
}

TEST(Flags, BoolSpellings) {
  // Each spelling is parsed in a fresh set, so a true result comes only from that one value.
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    Fixture x;
    ASSERT_EQ(x.fs.Parse({std::string("-b=") + t}), PR::Ok) << t;
    EXPECT_TRUE(x.b) << t;
  }
  for (const char* t : {"0", "f", "F", "false", "FALSE", "False"}) {
    Fixture x;
    x.b = true;
    ASSERT_EQ(x.fs.Parse({std::string("-b=") + t}), PR::Ok) << t;
    EXPECT_FALSE(x.b) << t;
  }
}

TEST(Flags, OtherKinds) {
  Fixture x;
  // Each value sits at the edge of its type: the int64 minimum, the 32-bit unsigned maximum and
  // the 64-bit maximum in hex. 1h30m is 90 minutes.
  ASSERT_EQ(x.fs.Parse({"-i64", "-9223372036854775808", "-u", "4294967295", "-u64", "0xffffffffffffffff", "-f",
                        "1.5e3", "-d", "1h30m"}),
            PR::Ok)
      << x.out;
  EXPECT_EQ(x.i64, INT64_MIN);
  EXPECT_EQ(x.u, 4294967295u);
  EXPECT_EQ(x.u64, UINT64_MAX);
  EXPECT_EQ(x.f, 1500.0);
  EXPECT_EQ(x.d, 90 * util::Minute);
  // Infinities and NaN in several spellings are accepted for floats, not rejected as out of range.
  for (const char* t : {"inf", "+Inf", "-infinity", "NaN"}) {
    Fixture y;
    ASSERT_EQ(y.fs.Parse({"-f", t}), PR::Ok) << t;
    EXPECT_FALSE(std::isfinite(y.f)) << t;
  }
}

TEST(Flags, StopsAtFirstNonFlag) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
    bool b;
  };
  // Parsing stops at the first non-flag argument. A "--" is consumed and ends the flags, while a
  // second "--" stays as an argument. A bool never takes the next word, so "false" is left over.
  const Case cases[] = {
      {{}, {}, false},
      {{"a", "-b"}, {"a", "-b"}, false},
      {{"-b", "a", "-b"}, {"a", "-b"}, true},
      {{"-b", "--", "-b"}, {"-b"}, true},
      {{"--", "--"}, {"--"}, false},
      {{"-", "-b"}, {"-", "-b"}, false},      // a lone dash is not a flag
      {{"", "-b"}, {"", "-b"}, false},
      {{"-b", "false"}, {"false"}, true},     // a bool flag takes no separate value
  };
  for (const auto& c : cases) {
    Fixture x;
    ASSERT_EQ(x.fs.Parse(c.args), PR::Ok);
    EXPECT_EQ(x.fs.Args(), c.rest);
    EXPECT_EQ(x.b, c.b);
  }
}

TEST(Flags, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // Integer limits: 2147483648 is one past the 32-bit int maximum, so it is out of range. "08"
  // fails because a leading zero means octal. "-1" for an unsigned flag is a parse error rather
  // than a range error.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"-b", "-i"}, "flag needs an argument: -i"},
      {{"-i", "abc"}, "invalid value \"abc\" for flag -i: parse error"},
      {{"-i", "1.5"}, "invalid value \"1.5\" for flag -i: parse error"},
      {{"-i", "08"}, "invalid value \"08\" for flag -i: parse error"},
      {{"-i", ""}, "invalid value \"\" for flag -i: parse error"},
      {{"-i", "_1"}, "invalid value \"_1\" for flag -i: parse error"},
      {{"-i", "1__0"}, "invalid value \"1__0\" for flag -i: parse error"},
      {{"-i", "2147483648"}, "invalid value \"2147483648\" for flag -i: value out of range"},
      {{"-i64", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -i64: value out of range"},
      {{"-u", "-1"}, "invalid value \"-1\" for flag -u: parse error"},
      {{"-u", "4294967296"}, "invalid value \"4294967296\" for flag -u: value out of range"},
      {{"-f", "x1"}, "invalid value \"x1\" for flag -f: parse error"},
      {{"-f", " 1"}, "invalid value \" 1\" for flag -f: parse error"},
      {{"-f", "1e999"}, "invalid value \"1e999\" for flag -f: value out of range"},
      {{"-d", "90"}, "invalid value \"90\" for flag -d: parse error"},
      {{"-d", "1x"}, "invalid value \"1x\" for flag -d: parse error"},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Fixture x;
    EXPECT_EQ(x.fs.Parse(c.args), PR::Error) << c.args[0];
    EXPECT_EQ(x.fs.Err().Message(), c.msg);
    // The message line, then the usage text.
    EXPECT_EQ(x.out, c.msg + "\n" + x.fs.UsageText()) << c.args[0];
  }
}

TEST(Flags, Help) {
  // Every spelling of h or help returns Help with only the usage printed, and records no error.
  for (const char* h : {"-h", "-help", "--help", "--h", "-help=1"}) {
    Fixture x;
    EXPECT_EQ(x.fs.Parse({h}), PR::Help) << h;
    EXPECT_EQ(x.out, x.fs.UsageText());
    EXPECT_FALSE(x.fs.Err());
  }
  // A program's own -h is an ordinary flag.
  FlagSet fs("p");
  bool h = false;
  fs.Bool(&h, "h", false, "hold");
  EXPECT_EQ(fs.Parse({"-h"}), PR::Ok);
  EXPECT_TRUE(h);
}

// Defaults are stored as soon as a flag is defined, before any parse.
TEST(Flags, IsSetAndDefaults) {
  FlagSet fs("p");
  std::string c;
  int n = 0;
  fs.String(&c, "c", "config.json5", "config");
  fs.Int(&n, "n", 4, "count");
  EXPECT_EQ(c, "config.json5");
  EXPECT_EQ(n, 4);
  ASSERT_EQ(fs.Parse({"-n", "4"}), PR::Ok);
  // A flag counts as set only when it appears on the command line, even when its value equals the
  // default.
  EXPECT_TRUE(fs.IsSet("n"));
  EXPECT_FALSE(fs.IsSet("c"));
  EXPECT_EQ(fs.SetFlags(), std::vector<std::string>{"n"});
  EXPECT_TRUE(fs.Parsed());
}

TEST(Flags, UsageText) {
  FlagSet fs("simulator");
  std::string s1, s2;
  bool b1 = false, b2 = false, b3 = false;
  int n = 0;
  int64_t r = 0;
  unsigned u = 0;
  double f = 0, g = 0;
  util::Duration d = 0;
  fs.String(&s1, "c", "config.json5", "configuration `file` to use");
  fs.String(&s2, "adir", "", "base archive directory");
  fs.Bool(&b1, "C", false, "Crucible mode.");
  fs.Bool(&b2, "trace", false, "trace every day");
  fs.Bool(&b3, "on", true, "two lines\nof help");
  fs.Int(&n, "n", 0, "count");
  fs.Int64(&r, "r", -1, "random number seed");
  fs.Uint(&u, "port", 8080, "port");
  fs.Float64(&f, "x", 0.5, "factor");
  fs.Float64(&g, "y", 1e6, "big");
  fs.Duration(&d, "wait", 90 * util::Second, "how long");
  fs.Func("m", "a metric", [](std::string_view) { return util::Error(); });
  // Flags are sorted by byte order, so -C comes before -adir. A one-letter flag with no type word
  // keeps its help on the same line. A back-quoted word in the help becomes the value name. Zero
  // defaults are omitted, string defaults are quoted, and help lines after the first are indented.
  const std::string want =
      "Usage of simulator:\n"
      "  -C\tCrucible mode.\n"
      "  -adir string\n"
      "    \tbase archive directory\n"
      "  -c file\n"
      "    \tconfiguration file to use (default \"config.json5\")\n"
      "  -m value\n"
      "    \ta metric\n"
      "  -n int\n"
      "    \tcount\n"
      "  -on\n"
      "    \ttwo lines\n"
      "    \tof help (default true)\n"
      "  -port uint\n"
      "    \tport (default 8080)\n"
      "  -r int\n"
      "    \trandom number seed (default -1)\n"
      "  -trace\n"
      "    \ttrace every day\n"
      "  -wait duration\n"
      "    \thow long (default 1m30s)\n"
      "  -x float\n"
      "    \tfactor (default 0.5)\n"
      "  -y float\n"
      "    \tbig (default 1e+06)\n";
  EXPECT_EQ(fs.UsageText(), want);

  fs.SetUsageHeader("Usage: simulator [flags]");
  EXPECT_EQ(fs.UsageText().substr(0, 25), "Usage: simulator [flags]\n");
  // An unnamed set prints a bare "Usage:" header, and nothing more when it has no flags.
  FlagSet anon("");
  EXPECT_EQ(anon.UsageText(), "Usage:\n");
}

TEST(Flags, FuncFlag) {
  FlagSet fs("p");
  std::string out;
  fs.SetOutput([&](std::string_view t) { out += t; });
  std::vector<std::string> got;
  // The callback runs once per occurrence, in order. Its error text is wrapped into the standard
  // invalid-value message.
  fs.Func("m", "metric", [&](std::string_view v) -> util::Error {
    if (v == "bad") return util::Error::New("unknown metric");
    got.emplace_back(v);
    return util::Error();
  });
  EXPECT_EQ(fs.Parse({"-m", "a", "-m=b"}), PR::Ok);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  // The same set can be parsed a second time, and the new failure replaces the earlier success.
  EXPECT_EQ(fs.Parse({"-m", "bad"}), PR::Error);
  EXPECT_EQ(fs.Err().Message(), "invalid value \"bad\" for flag -m: unknown metric");
}

TEST(Flags, ParseArgvSkipsProgramName) {
  FlagSet fs("p");
  bool v = false;
  fs.Bool(&v, "v", false, "version");
  const char* argv[] = {"prog", "-v", "rest"};
  // The count-and-array form treats argv[0] as the program name and skips it.
  ASSERT_EQ(fs.Parse(3, argv), PR::Ok);
  EXPECT_TRUE(v);
  EXPECT_EQ(fs.Args(), std::vector<std::string>{"rest"});
}

TEST(Flags, ParseFlagsOrExitStatuses) {
  // ParseFlagsOrExit exits with 0 on help and 2 on a bad flag. On success it returns, so the
  // ExitNow code of 7 or 8 shows whether -v was applied.
  auto run = [](std::vector<const char*> argv) {
    FlagSet fs("p");
    bool v = false;
    fs.SetOutput([](std::string_view) {});
    fs.Bool(&v, "v", false, "version");
    util::ParseFlagsOrExit(fs, static_cast<int>(argv.size()), argv.data());
    util::ExitNow(v ? 7 : 8);
  };
  EXPECT_EXIT(run({"p", "-h"}), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run({"p", "-nope"}), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(run({"p", "-v"}), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(run({"p"}), testing::ExitedWithCode(8), "");
}

TEST(Flags, DefaultOutputIsStandardError) {
  auto run = [] {
    FlagSet fs("tool");
    int n = 0;
    fs.Int(&n, "n", 0, "count");
    const char* argv[] = {"tool", "-n", "zz"};
    util::ParseFlagsOrExit(fs, 3, argv);
  };
  // With no SetOutput call, the message and the usage go to stderr, where EXPECT_EXIT matches
  // them.
  EXPECT_EXIT(run(), testing::ExitedWithCode(2),
              "invalid value \"zz\" for flag -n: parse error\nUsage of tool:\n  -n int\n    \tcount\n");
}

TEST(Duration, ParseDuration) {
  struct Case {
    const char* in;
    util::Duration want;
  };
  // A bare "0" is the only number allowed without a unit. Fractions need digits on at least one
  // side of the point. The two bound cases are exactly the int64 extremes in nanoseconds.
  const Case ok[] = {
      {"0", 0},
      {"0s", 0},
      {"1h30m", 90 * util::Minute},
      {"-1.5s", -1500 * util::Millisecond},
      {"+2m", 2 * util::Minute},
      {"300ms", 300 * util::Millisecond},
      {"1us", util::Microsecond},
      {"1\u00b5s", util::Microsecond},
      {"7ns", 7},
      {".5h", 30 * util::Minute},
      {"1.h", util::Hour},
      {"1h2m3.5s", util::Hour + 2 * util::Minute + 3500 * util::Millisecond},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"-2562047h47m16.854775808s", INT64_MIN},
  };
  for (const auto& c : ok) {
    auto [d, err] = util::ParseDuration(c.in);
    EXPECT_FALSE(err) << c.in << ": " << err.Message();
    EXPECT_EQ(d, c.want) << c.in;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"", "invalid duration"},
      {"-", "invalid duration"},
      {"1", "missing unit in duration"},
      {"1x", "unknown unit in duration"},
      {".s", "invalid duration"},
      {"1h-1m", "unknown unit in duration"},
      {"2562047h47m16.854775808s", "invalid duration"},
      {"9999999999999999999h", "invalid duration"},
  };
  for (const auto& [in, msg] : bad) {
    auto [d, err] = util::ParseDuration(in);
    EXPECT_EQ(err.Message(), msg) << in;
  }
  // The printer's form reads back.
  for (util::Duration d : {util::Duration{0}, util::Duration{1}, 1500 * util::Microsecond, 25 * util::Hour + 1}) {
    // Whatever DurationString prints must parse back to the same value, including a mix of 25
    // hours and one nanosecond.
    EXPECT_EQ(util::ParseDuration(util::DurationString(d)).value, d);
  }
}

}  // namespace
