/*
 * Checks util::LoadConfig and the helpers around it. It covers where the file is searched for and
 * the JSON5 decoding, with keys matched in any letter case. It also covers the loader's checks and
 * their message order, then the defaults and derived fields: fitness weights, the trading-day mask
 * and periods. Last come ValidateConfig, report file names, raw date decoding and the two fatal
 * ends. The ConfigTest fixture gives each test a temporary working directory with an "exe"
 * subdirectory and seeds the random source, and its Load helper writes config.json5 there and
 * loads it.
 */
#include "util/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "util/dates.h"
#include "util/format.h"
#include "util/periods.h"
#include "util/random.h"

namespace {

using ::testing::HasSubstr;
using util::AppConfig;

// Each test runs in a fresh directory of its own, which is the working
// directory while the test runs; "exe" inside it stands for the directory of
// the executable.
class ConfigTest : public ::testing::Test {
 protected:
  // Saves the working directory, creates a unique temporary directory with an "exe" subdirectory,
  // and changes into it. It then seeds the random source with 42.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vireo-config-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so tmpl then holds the real name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    ASSERT_EQ(::mkdir("exe", 0777), 0);
    util::Init(42);
  }
  // Clears any period clock a test set, then moves back out of the directory before deleting it.
  void TearDown() override {
    util::SetPeriodClock(nullptr);
    (void)::chdir(old_cwd_.c_str());
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }

  // Binary mode writes the text byte for byte.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }

  // Loads the text as config.json5 of the working directory.
  util::Result<AppConfig> Load(const std::string& text) {
    // The file sits in the working directory, and an empty name means a search, so this copy is
    // found before any in exe.
    Write("config.json5", text);
    return util::LoadConfig("", dir_ + "/exe");
  }

  std::string dir_;
  std::string old_cwd_;
};

// A configuration that passes the loader, with extra keys after its own
// (a later key replaces an earlier one of the same name).
std::string Valid(const std::string& extra = "") {
  // The extra keys come after the required ones, so under the later-key rule they override them.
  // JSON5 allows the trailing comma left when extra is empty.
  return "{\n  C1: 'USD', C2: 'JPY',\n  C1InitFunds: 1000, C2InitFunds: 0,\n"
         "  StdBuyAmount: 100, StdSellAmount: 50,\n" +
         extra + "\n}\n";
}

// ---- the decoder's key and type rules as they apply to AppConfig ----

struct KeyCase {
  const char* name;
  std::string text;
  // Runs on the decoded config only when loading succeeded.
  std::function<void(const AppConfig&)> check;
};

TEST_F(ConfigTest, KeyRules) {
  const KeyCase cases[] = {
      {"lower-case key", "{ C1: 'USD', c1initfunds: 7, C2InitFunds: 0, StdBuyAmount: 1, StdSellAmount: 1 }",
       [](const AppConfig& c) { EXPECT_EQ(c.InitFundsC1, 7); }},
      {"any letter case", Valid("POPULATIONSIZE: 12, simulationname: 'x'"),
       [](const AppConfig& c) {
         EXPECT_EQ(c.PopulationSize, 12);
         EXPECT_EQ(c.SimulationName, "x");
       }},
      {"later key wins (exact first)", Valid("LoopCount: 4, loopcount: 3"),
       [](const AppConfig& c) { EXPECT_EQ(c.LoopCount, 3); }},
      {"later key wins (exact last)", Valid("loopcount: 3, LoopCount: 4"),
       [](const AppConfig& c) { EXPECT_EQ(c.LoopCount, 4); }},
      {"later key wins (a key repeated around another case)", Valid("LoopCount: 1, loopcount: 2, LoopCount: 3"),
       [](const AppConfig& c) { EXPECT_EQ(c.LoopCount, 3); }},
      {"unknown keys ignored", Valid("NoSuchKey: [1, 2], Another: {a: 1}"),
       [](const AppConfig& c) { EXPECT_EQ(c.C1, "USD"); }},
      {"null leaves a field", Valid("PopulationSize: null, DtStart: null, Trace: null"),
       [](const AppConfig& c) {
         // A null value leaves each field at its default: zero, a zero time, false.
         EXPECT_EQ(c.PopulationSize, 0);
         EXPECT_TRUE(c.DtStart.IsZero());
         EXPECT_FALSE(c.Trace);
       }},
      {"0 funds count as given", Valid("C1InitFunds: 0, C2InitFunds: 0"),
       [](const AppConfig& c) {
         // An explicit 0 counts as given. Leaving the funds out, or giving null, fails in
         // LoaderChecks.
         EXPECT_EQ(c.InitFundsC1, 0);
         EXPECT_EQ(c.InitFundsC2, 0);
       }},
      {"JSON5 syntax", Valid("// a comment\n TopInvestorCount: 0x10, StopLoss: .25, /* c */ 'Trace': true,"),
       [](const AppConfig& c) {
         // 0x10 is read as 16, and .25 as 0.25.
         EXPECT_EQ(c.TopInvestorCount, 16);
         EXPECT_EQ(c.StopLoss, 0.25);
         EXPECT_TRUE(c.Trace);
       }},
      {"records and lists",
       Valid("TopInvestors: [{name: 'Ann', dna: 'D1'}, {Name: 'Bob', DNA: 'D2'}], CustomRow: [{Col: 'A', Val: 'B'}],"
             "Profitability: {enabled: true, weight: 1, locked: true}"),
       [](const AppConfig& c) {
         // Field names inside nested records are matched in any letter case too.
         ASSERT_EQ(c.TopInvestors.size(), 2u);
         EXPECT_EQ(c.TopInvestors[0].Name, "Ann");
         EXPECT_EQ(c.TopInvestors[1].DNA, "D2");
         ASSERT_EQ(c.CustomRow.size(), 1u);
         EXPECT_EQ(c.CustomRow[0].Val, "B");
         EXPECT_TRUE(c.Profitability.Enabled);
         // One locked part, so one lock counted, whatever NumFitnessLocks the file might give.
         EXPECT_EQ(c.NumFitnessLocks, 1);
       }},
      {"dates", Valid("DtStart: '2024-3-5', DtStop: \"03/29/2024\", TradingTime: '2024-03-05T07:30:00+02:00'"),
       [](const AppConfig& c) {
         // A date with one-digit month and day is accepted and stored as midnight UTC.
         EXPECT_EQ(c.DtStart.Format("2006-01-02 15:04:05 MST"), "2024-03-05 00:00:00 UTC");
         EXPECT_EQ(c.DtStop.Format("2006-01-02"), "2024-03-29");
         // 07:30 at +02:00 is 05:30 UTC.
         EXPECT_EQ(c.TradingTime.UTC().Format("2006-01-02T15:04:05Z07:00"), "2024-03-05T05:30:00Z");
       }},
      {"crucible spans given directly",
       Valid("CrucibleSpans: [{DtStart: '2024-01-01T00:00:00Z', DtStop: '2024-02-01T12:00:00.5Z'}]"),
       [](const AppConfig& c) {
         ASSERT_EQ(c.CrucibleSpans.size(), 1u);
         // The half second is kept: .5 is 500 ms.
         EXPECT_EQ(c.CrucibleSpans[0].DtStop.Format("2006-01-02 15:04:05.000"), "2024-02-01 12:00:00.500");
       }},
      {"GenDur given under its own name", Valid("GenDur: {Years: 1, Weeks: 2}"),
       [](const AppConfig& c) {
         ASSERT_TRUE(c.GenDur.has_value());
         EXPECT_EQ(c.GenDur->Years, 1);
         EXPECT_EQ(c.GenDur->Weeks, 2);
       }},
  };
  // Each case overwrites the same config.json5 in the test's directory.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [cfg, err] = Load(tc.text);
    ASSERT_FALSE(err) << err.Message();
    tc.check(cfg);
  }
}

struct ErrCase {
  const char* name;
  std::string text;
  // The error need only contain each part, in any order.
  std::vector<std::string> parts;  // each must be in the error text
};

// The messages show two decoding passes. Most keys fail "into cfg", while MaxInf and the period
// keys fail "into fcfg", and each message names the key or its dotted path.
TEST_F(ConfigTest, DecodeErrorsNameTheKey) {
  const ErrCase cases[] = {
      {"text for an integer", Valid("PopulationSize: 'ten'"),
       {"failed to unmarshal config data into cfg: ", "PopulationSize", "string"}},
      {"fraction for an integer", Valid("LoopCount: 1.5"), {"into cfg: ", "LoopCount"}},
      {"exponent for an integer", Valid("Generations: 1e3"), {"into cfg: ", "Generations"}},
      {"number for a boolean", Valid("Trace: 1"), {"into cfg: ", "Trace"}},
      {"number for a text", Valid("C1: 5"), {"into cfg: ", "C1"}},
      {"nested field", Valid("Consistency: {Weight: 'x'}"), {"into cfg: ", "Consistency.Weight"}},
      {"bad trading day", Valid("TradingDays: {Monday: 'yes'}"), {"into cfg: ", "TradingDays"}},
      {"unreadable date", Valid("DtStart: 'someday'"), {"into cfg: ", "DtStart", "date could not be decoded"}},
      {"number as a date", Valid("DtStop: 20240101"), {"into cfg: ", "DtStop", "date could not be decoded"}},
      {"plain time not RFC 3339", Valid("DtSettle: '2024-01-01'"), {"into cfg: ", "DtSettle"}},
      {"plain time not a text", Valid("TradingTime: 5"), {"into cfg: ", "TradingTime"}},
      {"second decoding: MaxInf", Valid("MaxInf: 'x'"), {"failed to unmarshal config data into fcfg: ", "MaxInf"}},
      {"second decoding: period", Valid("SimulationPeriod: {Duration: 3}"),
       {"into fcfg: ", "SimulationPeriod.Duration"}},
      {"second decoding: period date", Valid("SimulationPeriod: {DtStop: 'x'}"),
       {"into fcfg: ", "SimulationPeriod.DtStop", "date could not be decoded"}},
      {"second decoding: crucible index", Valid("CruciblePeriods: [{Index: 1.5}]"), {"into fcfg: ", "Index"}},
      {"malformed JSON5", "{\n  C1: 'USD',\n  C2 'JPY'\n}\n", {"failed to unmarshal config data into cfg: ", "line 3"}},
      {"not an object", "[1, 2]", {"failed to unmarshal config data into cfg: "}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [cfg, err] = Load(tc.text);
    ASSERT_TRUE(err);
    for (const auto& p : tc.parts) EXPECT_THAT(err.Message(), HasSubstr(p));
    // A rejected file gives back a config with no recorded file name, so nothing of it was
    // applied.
    EXPECT_TRUE(cfg.ConfigFilename.empty()) << "a rejected file must not be half-applied";
  }
}

TEST_F(ConfigTest, MalformedFileNamesLineAndColumn) {
  auto [cfg, err] = Load("{\n  C1: 'USD',\n  C2 'JPY'\n}\n");
  ASSERT_TRUE(err);
  // The line and column are given as "line N, column M:" before the parser's own text.
  EXPECT_THAT(err.Message(), ::testing::MatchesRegex("failed to unmarshal config data into cfg: line 3, column [0-9]+: .*"));
}

// ---- the loader's messages, in order ----

TEST_F(ConfigTest, LoaderChecks) {
  // Has the other required keys but neither funds key, so each case adds only what it tests.
  const std::string noFunds = "C1: 'USD', StdBuyAmount: 1, StdSellAmount: 1";
  // Messages are compared exactly, so each case shows which check fails first. In "StdBuyAmount:
  // -1, StdSellAmount: -1", for example, the buy check is reported and the sell check is not.
  const struct {
    std::string text;
    const char* want;
  } cases[] = {
      {"{" + noFunds + "}",
       "required values missing: neither C1InitFunds nor C2InitFunds were specified in the config file"},
      {"{" + noFunds + ", C1InitFunds: null, C2InitFunds: null}",
       "required values missing: neither C1InitFunds nor C2InitFunds were specified in the config file"},
      {"{" + noFunds + ", C2InitFunds: 1}", "required value missing: C1InitFunds was not specified in the config file"},
      {"{" + noFunds + ", C1InitFunds: 1}", "required value missing: C2InitFunds was not specified in the config file"},
      {Valid("StdBuyAmount: 0"), "stdBuyAmount must be greater than 0.0"},
      {Valid("StdBuyAmount: -1, StdSellAmount: -1"), "stdBuyAmount must be greater than 0.0"},
      {Valid("StdSellAmount: 0"), "stdSellAmount cannot be less than 0.0"},
      {Valid("C1BuyPercent: 0.5, StdBuyAmount: 100"),
       "cannot specify both C1BuyPercent and StdBuyAmount in the config file. You must choose one or the other"},
      {Valid("C2SellPercent: 0.5, StdSellAmount: 100"),
       "cannot specify both C2SellPercent and StdSellAmount in the config file. You must choose one or the other"},
      {Valid("C1BuyPercent: 1.01, StdBuyAmount: 0"), "StdBuyPercent must be between 0.0 and 1.0"},
      {Valid("C1BuyPercent: -0.1, StdBuyAmount: 0"), "StdBuyPercent must be between 0.0 and 1.0"},
      {Valid("C2SellPercent: 2, StdSellAmount: 0"), "StdSellPercent must be between 0.0 and 1.0"},
      // A percentage switched on in the file without C1BuyPercent is checked too.
      {Valid("BuyIsPct: true, StdBuyPercent: 3, StdBuyAmount: 0"), "StdBuyPercent must be between 0.0 and 1.0"},
      {Valid("GenDurSpec: '2 X'"), "invalid GenDurSpec specification: 2 X"},
      {Valid("GenDurSpec: '1 D 2 D'"), "invalid GenDurSpec specification: 1 D 2 D"},
      // The lifetime text is checked before the funds.
      {"{GenDurSpec: '3'}", "invalid GenDurSpec specification: 3"},
      // Lifetimes whose calendar arithmetic would overflow.
      {Valid("GenDurSpec: '2147483647 W'"),
       "GenDurSpec 2147483647 W: a generation lifetime is limited to 10000 years"},
      {Valid("GenDurSpec: '2147483647 Y'"),
       "GenDurSpec 2147483647 Y: a generation lifetime is limited to 10000 years"},
      {Valid("GenDurSpec: '1 Y -2147483647 D'"),
       "GenDurSpec 1 Y -2147483647 D: a generation lifetime is limited to 10000 years"},
      // Numbers that are not finite pass no range check: each is refused by its key.
      {Valid("C1InitFunds: NaN"), "C1InitFunds must be a finite number, current value is: NaN"},
      {Valid("C1InitFunds: -Infinity"), "C1InitFunds must be a finite number, current value is: -Inf"},
      {Valid("C2InitFunds: 1e400"), "C2InitFunds must be a finite number, current value is: +Inf"},
      {Valid("StdBuyAmount: NaN"), "StdBuyAmount must be a finite number, current value is: NaN"},
      {Valid("StdSellAmount: Infinity"), "StdSellAmount must be a finite number, current value is: +Inf"},
      {Valid("C1BuyPercent: NaN, StdBuyAmount: 0"), "C1BuyPercent must be a finite number, current value is: NaN"},
      {Valid("C2SellPercent: NaN, StdSellAmount: 0"), "C2SellPercent must be a finite number, current value is: NaN"},
      {Valid("BuyIsPct: true, StdBuyPercent: NaN, StdBuyAmount: 0"),
       "StdBuyPercent must be a finite number, current value is: NaN"},
      {Valid("TxnFee: NaN"), "TxnFee must be a finite number, current value is: NaN"},
      {Valid("TxnFeeFactor: NaN"), "TxnFeeFactor must be a finite number, current value is: NaN"},
      {Valid("StopLoss: -Infinity"), "StopLoss must be a finite number, current value is: -Inf"},
      {Valid("StdDevVariationFactor: NaN"), "StdDevVariationFactor must be a finite number, current value is: NaN"},
      {Valid("PreserveElitePct: NaN"), "PreserveElitePct must be a finite number, current value is: NaN"},
      {Valid("Correctness: {Enabled: true, Weight: NaN}"),
       "Correctness.Weight must be a finite number, current value is: NaN"},
      {Valid("C1InitFunds: -1"), "C1InitFunds cannot be less than 0.0"},
      {Valid("C2InitFunds: -0.5"), "C2InitFunds cannot be less than 0.0"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto [cfg, err] = Load(tc.text);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), tc.want);
    // After any loader error, even C1 is empty.
    EXPECT_TRUE(cfg.C1.empty()) << "a rejected file must not be half-applied";
  }
}

TEST_F(ConfigTest, BuyAndSellSettings) {
  // The base's amounts are overridden with 0 to avoid the both-given error. A sell percentage of 0
  // still sets SellIsPct, and C1BuyPercent is copied into StdBuyPercent.
  auto [a, err] = Load(Valid("C1BuyPercent: 1.0, StdBuyAmount: 0, C2SellPercent: 0, StdSellAmount: 0"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(a.BuyIsPct);
  EXPECT_EQ(a.StdBuyPercent, 1.0);
  EXPECT_TRUE(a.SellIsPct);
  EXPECT_EQ(a.StdSellPercent, 0.0);

  // With only amounts given, neither percentage flag is set.
  auto [b, err2] = Load(Valid());
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_FALSE(b.BuyIsPct);
  EXPECT_FALSE(b.SellIsPct);
  EXPECT_EQ(b.StdBuyAmount, 100);
  EXPECT_EQ(b.StdSellAmount, 50);
}

// ---- defaults and derived fields ----

TEST_F(ConfigTest, DefaultsAndDerivedFields) {
  // Several keys here are overridden by the loader. InitFundsC1 comes from C1InitFunds, not its
  // own key. DtSettle is set to DtStop, the mask to 127, the lock count to 0, and the file name to
  // the one loaded.
  auto [c, err] = Load(Valid(
      "C1InitFunds: 1500.5, C2InitFunds: 20, InitFundsC1: 99, DtStop: '2024-06-30', DtSettle: '2020-01-01T00:00:00Z',"
      "GenDurSpec: '1 Y 2 M', PopulationSize: 500, LoopCount: 3, Generations: 7, TradingDaysMask: 5,"
      "NumFitnessLocks: 9, ConfigFilename: 'other.json5'"));
  ASSERT_FALSE(err) << err.Message();
  // Fields that are not given take their defaults: 10, 365, 0.1 and 5.
  EXPECT_EQ(c.TopInvestorCount, 10);
  EXPECT_EQ(c.HoldWindowStatsLookBack, 365);
  EXPECT_EQ(c.StdDevVariationFactor, 0.1);
  EXPECT_EQ(c.GracePeriodDays, 5);
  EXPECT_EQ(c.InitFundsC1, 1500.5);
  EXPECT_EQ(c.InitFundsC2, 20);
  EXPECT_TRUE(c.DtSettle.Equal(c.DtStop));
  ASSERT_TRUE(c.GenDur.has_value());
  // "1 Y 2 M" becomes 1 year and 2 months, and the other two parts 0.
  EXPECT_EQ(*c.GenDur, (util::GenerationDuration{1, 2, 0, 0}));
  EXPECT_EQ(c.PopulationSize, 500);
  EXPECT_EQ(c.LoopCount, 3);
  EXPECT_EQ(c.Generations, 7);
  // The mask comes from TradingDays alone; with none given, all seven days are on.
  EXPECT_EQ(c.TradingDaysMask, 127);
  EXPECT_EQ(c.NumFitnessLocks, 0);
  // The key cannot name another file: the loaded one is recorded.
  EXPECT_EQ(c.ConfigFilename, "config.json5");

  // Negative counts are reset to their defaults, but a negative factor and a negative grace period
  // are kept as given.
  auto [d, err2] = Load(Valid("TopInvestorCount: -3, HoldWindowStatsLookBack: -1, StdDevVariationFactor: -0.2,"
                              "GracePeriodDays: -1"));
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(d.TopInvestorCount, 10);
  EXPECT_EQ(d.HoldWindowStatsLookBack, 365);
  EXPECT_EQ(d.StdDevVariationFactor, -0.2);
  EXPECT_EQ(d.GracePeriodDays, -1);
  // Without GenDurSpec or GenDur, no lifetime is set.
  EXPECT_FALSE(d.GenDur.has_value());

  // Positive values are kept unchanged.
  auto [e, err3] =
      Load(Valid("TopInvestorCount: 7, HoldWindowStatsLookBack: 30, StdDevVariationFactor: 0.5, GracePeriodDays: 2"));
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(e.TopInvestorCount, 7);
  EXPECT_EQ(e.HoldWindowStatsLookBack, 30);
  EXPECT_EQ(e.StdDevVariationFactor, 0.5);
  EXPECT_EQ(e.GracePeriodDays, 2);
}

TEST_F(ConfigTest, SingleInvestorModes) {
  for (const char* mode : {"CrucibleMode", "SingleInvestorMode"}) {
    SCOPED_TRACE(mode);
    // Either mode forces population, loops and generations to 1, whatever the file says.
    auto [c, err] = Load(Valid(std::string(mode) + ": true, PopulationSize: 500, LoopCount: 4, Generations: 9"));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.PopulationSize, 1);
    EXPECT_EQ(c.LoopCount, 1);
    EXPECT_EQ(c.Generations, 1);
  }
}

TEST_F(ConfigTest, DatesAsWritten) {
  auto [c, err] = Load(Valid("DtStart: 'today', DtStop: null"));
  ASSERT_FALSE(err) << err.Message();
  // "today" resolves to the UTC date of the current moment.
  EXPECT_TRUE(c.DtStart.Equal(util::UTCDate(util::Time::Now())));
  EXPECT_TRUE(c.DtStop.IsZero());
}

// ---- fitness weights ----

TEST_F(ConfigTest, FitnessWeights) {
  // Builds a fitness part as JSON5 text; %t writes true or false, and %v the number.
  const auto part = [](bool on, double w, bool locked = false) {
    return util::Sprintf("{Enabled: %t, Weight: %v, Locked: %t}", on, w, locked);
  };
  {
    // Weights 2, 1 and 1 sum to 4, giving 0.5, 0.25 and 0.25; one part is locked.
    auto [c, err] = Load(Valid("Profitability: " + part(true, 2) + ", Correctness: " + part(true, 1) +
                               ", Consistency: " + part(true, 1, true)));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.Profitability.Weight, 0.5);
    EXPECT_EQ(c.Correctness.Weight, 0.25);
    EXPECT_EQ(c.Consistency.Weight, 0.25);
    EXPECT_EQ(c.NumFitnessLocks, 1);
  }
  {
    // The disabled part gets weight 0. The enabled 3 and 1 sum to 4, giving 0.75 and 0.25.
    auto [c, err] = Load(Valid("Profitability: " + part(true, 3) + ", Correctness: " + part(false, 5, true) +
                               ", Consistency: " + part(true, 1, true)));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.Profitability.Weight, 0.75);
    EXPECT_EQ(c.Correctness.Weight, 0);
    EXPECT_FALSE(c.Correctness.Enabled);
    EXPECT_EQ(c.Consistency.Weight, 0.25);
    EXPECT_EQ(c.NumFitnessLocks, 2) << "locked parts count, enabled or not";
  }
  {
    // Nothing enabled: three random weights from the seeded source.
    util::Init(7);
    // The triple drawn after seeding with 7 is the one the loader must draw, since the source is
    // seeded with 7 again before loading.
    auto want = util::RandomTriple();
    util::Init(7);
    auto [c, err] = Load(Valid("Correctness: " + part(false, 5)));
    ASSERT_FALSE(err) << err.Message();
    // With no part enabled, all three are switched on and the random weights sum to 1, within
    // 1e-12.
    EXPECT_TRUE(c.Profitability.Enabled && c.Correctness.Enabled && c.Consistency.Enabled);
    EXPECT_EQ(c.Profitability.Weight, want[0]);
    EXPECT_EQ(c.Correctness.Weight, want[1]);
    EXPECT_EQ(c.Consistency.Weight, want[2]);
    EXPECT_NEAR(c.Profitability.Weight + c.Correctness.Weight + c.Consistency.Weight, 1.0, 1e-12);
  }
  {
    // Negative weights are divided like any other.
    auto [c, err] = Load(Valid("Profitability: " + part(true, -1) + ", Correctness: " + part(true, 3)));
    // -1 and 3 sum to 2, giving -0.5 and 1.5; the part left out does not count.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.Profitability.Weight, -0.5);
    EXPECT_EQ(c.Correctness.Weight, 1.5);
  }
}

// ---- the trading-day mask ----

TEST(TradingDays, Bitmask) {
  // The bits run from Sunday = 1 to Saturday = 64. For example, Monday to Friday give 2+4+8+16+32
  // = 62. Names are matched in exact case, false and unknown entries add nothing, and with no day
  // recognized the result is 127.
  const struct {
    std::map<std::string, bool> days;
    int64_t want;
  } cases[] = {
      {{}, 127},
      {{{"Saturday", true}}, 64},
      {{{"Sunday", true}, {"Monday", true}}, 3},
      {{{"Monday", true}, {"Tuesday", true}, {"Wednesday", true}, {"Thursday", true}, {"Friday", true}}, 62},
      {{{"monday", true}}, 127},
      {{{"monday", true}, {"Friday", true}}, 32},
      {{{"Friday", false}, {"Noday", true}}, 127},
      {{{"Wednesday", true}, {"Thursday", false}}, 8},
  };
  for (const auto& tc : cases) EXPECT_EQ(util::tradingDaysToBitmask(tc.days), tc.want);
}

TEST_F(ConfigTest, TradingDaysFromTheFile) {
  // The key "tradingdays" matches in any case, but the day names inside do not. "sunday" adds
  // nothing, and Monday is false, leaving Saturday alone: 64.
  auto [c, err] = Load(Valid("tradingdays: {Saturday: true, sunday: true, Monday: false}"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(c.TradingDaysMask, 64);
}

// ---- periods ----

TEST_F(ConfigTest, Periods) {
  // Relative endings are resolved against this fixed local time, 2024-03-15 10:30.
  util::SetPeriodClock([] { return util::Time::Date(2024, 3, 15, 10, 30, 0, 0, util::Location::Local()); });
  // A one-year period ending on the stop date moves the start from 2020-01-01 to 2023-03-01. Spans
  // follow list order, not Index. "lastmonthend" with "1m" gives 2024-02-01 to 2024-02-29, and the
  // empty entry gives a zero span.
  auto [c, err] = Load(Valid(
      "DtStart: '2020-01-01', DtStop: '2024-02-29', SimulationPeriod: {Duration: '1y'},"
      "CruciblePeriods: [{Index: 9, Ending: 'lastmonthend', Duration: '1m'}, {Index: 1, DtStart: '2023-01-02', "
      "DtStop: '2023-03-31'}, {}]"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(c.DtStart.Format("2006-01-02"), "2023-03-01");
  EXPECT_EQ(c.DtStop.Format("2006-01-02"), "2024-02-29");
  ASSERT_EQ(c.CrucibleSpans.size(), 3u);
  EXPECT_EQ(c.CrucibleSpans[0].DtStop.Format("2006-01-02"), "2024-02-29");
  EXPECT_EQ(c.CrucibleSpans[0].DtStart.Format("2006-01-02"), "2024-02-01");
  EXPECT_EQ(c.CrucibleSpans[1].DtStart.Format("2006-01-02"), "2023-01-02");
  EXPECT_EQ(c.CrucibleSpans[1].DtStop.Format("2006-01-02"), "2023-03-31");
  EXPECT_TRUE(c.CrucibleSpans[2].DtStart.IsZero() && c.CrucibleSpans[2].DtStop.IsZero());
  // DtSettle keeps the stop date as the file wrote it.
  EXPECT_EQ(c.DtSettle.Format("2006-01-02"), "2024-02-29");

  // Ending "today" sets the stop to the clock's moment, ignoring the period's own DtStop. DtSettle
  // still takes the file's DtStop.
  auto [d, err2] = Load(Valid("DtStop: '2024-01-31', SimulationPeriod: {Ending: 'today', DtStop: '2020-01-01'}"));
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(d.DtStop.Format("2006-01-02 15:04"), "2024-03-15 10:30");
  EXPECT_EQ(d.DtSettle.Format("2006-01-02"), "2024-01-31");
}

// ---- the search for the file ----

TEST_F(ConfigTest, SearchOrder) {
  // The exe directory's file alone is found and recorded by its full path.
  Write("exe/config.json5", Valid("SimulationName: 'exe'"));
  {
    auto [c, err] = util::LoadConfig("", dir_ + "/exe");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.SimulationName, "exe");
    EXPECT_EQ(c.ConfigFilename, dir_ + "/exe/config.json5");
  }
  // A file in the working directory wins over the exe one and is recorded by its relative name.
  Write("config.json5", Valid("SimulationName: 'cwd'"));
  {
    auto [c, err] = util::LoadConfig("", dir_ + "/exe");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.SimulationName, "cwd");
    EXPECT_EQ(c.ConfigFilename, "config.json5");
  }
  Write("other.json5", Valid("SimulationName: 'named'"));
  {
    auto [c, err] = util::LoadConfig("other.json5", dir_ + "/exe");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(c.SimulationName, "named");
    EXPECT_EQ(c.ConfigFilename, "other.json5");
  }
  {
    // A given name is used only where it points.
    auto [c, err] = util::LoadConfig("missing.json5", dir_ + "/exe");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "no configuration file was found");
    EXPECT_TRUE(c.SimulationName.empty());
  }
}

TEST_F(ConfigTest, NoFileAnywhere) {
  auto [c, err] = util::LoadConfig("", dir_ + "/exe");
  ASSERT_TRUE(err);
  // With no name and no file, the message names both places searched.
  EXPECT_EQ(err.Message(), "no configuration file was found in the current directory or the executable directory");
}

TEST_F(ConfigTest, DefaultSearchOfThePrograms) {
  // The programs' form looks up the executable's directory itself (the test
  // binaries' directory holds no config.json5).
  {
    // The one-argument form finds the executable's directory itself.
    auto [c, err] = util::LoadConfig("");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "no configuration file was found in the current directory or the executable directory");
  }
  Write("config.json5", Valid("SimulationName: 'cwd'"));
  auto [c, err] = util::LoadConfig("");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(c.SimulationName, "cwd");
  // On success, LoadConfigOrDie returns the config it loaded.
  AppConfig d = util::LoadConfigOrDie("");
  EXPECT_EQ(d.SimulationName, "cwd");
}

TEST_F(ConfigTest, UnreadableFile) {
  // A directory named config.json5 is found but cannot be read, giving a read error, not a
  // not-found one.
  ASSERT_EQ(::mkdir("config.json5", 0777), 0);
  auto [c, err] = util::LoadConfig("", dir_ + "/exe");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("failed to read config file: "));
}

TEST_F(ConfigTest, Fixture) {
  // The reference file beside the tests holds every key of the file.
  auto [c, err] = util::LoadConfig(std::string(VIREO_FIXTURES_DIR) + "/config/full.json5", dir_ + "/exe");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(c.C1, "USD");
  EXPECT_EQ(c.C2, "JPY");
  EXPECT_EQ(c.PopulationSize, 40);
  EXPECT_EQ(c.TradingDaysMask, 62);
  EXPECT_TRUE(c.BuyIsPct);
  EXPECT_FALSE(c.SellIsPct);
  EXPECT_EQ(c.TopInvestors.size(), 2u);
  // ValidateConfig gives a false error when the config passes.
  EXPECT_FALSE(util::ValidateConfig(c));
}

TEST_F(ConfigTest, SampleConfigLoadsAndValidates) {
  auto [c, err] = util::LoadConfig(std::string(VIREO_SOURCE_DIR) + "/config.json5", dir_ + "/exe");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(util::ValidateConfig(c)) << util::ValidateConfig(c).Message();
  EXPECT_EQ(c.DBSource, "CSV");
}

// ---- ValidateConfig ----

TEST(ValidateConfig, Messages) {
  // A config that passes ValidateConfig; each case changes only what it tests.
  const auto base = [] {
    AppConfig c;
    c.MinInfluencers = 2;
    c.MaxInfluencers = 5;
    c.MutationRate = 5;
    c.DBSource = "CSV";
    c.PopulationSize = 10;
    return c;
  };
  const struct {
    const char* name;
    std::function<void(AppConfig&)> change;
    // Compared with Message(), which gives "" when validation passes.
    const char* want;  // "" when it passes
  } cases[] = {
      {"valid", [](AppConfig&) {}, ""},
      {"SQL", [](AppConfig& c) { c.DBSource = "SQL"; }, ""},
      {"min equal to max", [](AppConfig& c) { c.MinInfluencers = 5; }, ""},
      {"only min 0 passes", [](AppConfig& c) { c.MinInfluencers = 0; }, ""},
      // The run cannot draw a count from an empty range.
      {"min above max", [](AppConfig& c) { c.MinInfluencers = 9; },
       "MinInfluencers (9) cannot be greater than MaxInfluencers (5)"},
      {"only max 0", [](AppConfig& c) { c.MaxInfluencers = 0; },
       "MinInfluencers (2) cannot be greater than MaxInfluencers (0)"},
      {"negative min", [](AppConfig& c) { c.MinInfluencers = -1; },
       "MinInfluencers cannot be less than 0, current value is: -1"},
      {"population 1", [](AppConfig& c) { c.PopulationSize = 1; }, ""},
      {"population 0", [](AppConfig& c) { c.PopulationSize = 0; },
       "PopulationSize must be at least 1, current value is: 0"},
      {"population -5", [](AppConfig& c) { c.PopulationSize = -5; },
       "PopulationSize must be at least 1, current value is: -5"},
      {"generations 0", [](AppConfig& c) { c.Generations = 0; }, ""},
      {"negative generations", [](AppConfig& c) { c.Generations = -1; },
       "Generations cannot be less than 0, current value is: -1"},
      {"negative loops", [](AppConfig& c) { c.LoopCount = -2; },
       "LoopCount cannot be less than 0, current value is: -2"},
      {"as many top investors as investors",
       [](AppConfig& c) {
         // Gen0Elites allows as many TopInvestors as the population.
         c.Gen0Elites = true;
         c.PopulationSize = 2;
         c.TopInvestors.resize(2);
       },
       ""},
      {"more top investors than investors",
       [](AppConfig& c) {
         c.Gen0Elites = true;
         c.PopulationSize = 2;
         c.TopInvestors.resize(3);
       },
       "with Gen0Elites, the 3 TopInvestors cannot be more than PopulationSize (2)"},
      {"more top investors without Gen0Elites",
       [](AppConfig& c) {
         // Without Gen0Elites, the TopInvestors count is not checked.
         c.PopulationSize = 2;
         c.TopInvestors.resize(3);
       },
       ""},
      {"worker pool 1024", [](AppConfig& c) { c.WorkerPoolSize = 1024; }, ""},
      {"worker pool below 0 lets the engine choose", [](AppConfig& c) { c.WorkerPoolSize = -1; }, ""},
      {"worker pool 100000", [](AppConfig& c) { c.WorkerPoolSize = 100000; },
       "WorkerPoolSize must be at most 1024, current value is: 100000"},
      {"worker pool INT64_MAX", [](AppConfig& c) { c.WorkerPoolSize = INT64_MAX; },
       "WorkerPoolSize must be at most 1024, current value is: 9223372036854775807"},
      {"rate bounds 1", [](AppConfig& c) { c.MutationRate = 1; }, ""},
      {"rate bounds 100", [](AppConfig& c) { c.MutationRate = 100; }, ""},
      {"both modes",
       [](AppConfig& c) {
         // The rate 0 also fails here; the modes message shows that check comes first.
         c.SingleInvestorMode = c.CrucibleMode = true;
         c.MutationRate = 0;
       },
       "SingleInvestorMode and CrucibleMode cannot both be set to true in the same config file"},
      {"no influencers",
       [](AppConfig& c) {
         // DBSource "x" also fails; the influencers message is reported first.
         c.MinInfluencers = c.MaxInfluencers = 0;
         c.DBSource = "x";
       },
       "** Configuration Error **  MinInfluencers and MaxInfluencers are either missing or both set to 0"},
      {"rate 0",
       [](AppConfig& c) {
         // The empty DBSource also fails; the rate is reported first.
         c.MutationRate = 0;
         c.DBSource = "";
       },
       "mutation rate must be in the range 1 - 100, current value is: 0"},
      {"rate 101", [](AppConfig& c) { c.MutationRate = 101; },
       "mutation rate must be in the range 1 - 100, current value is: 101"},
      {"lower-case source", [](AppConfig& c) { c.DBSource = "csv"; }, "unrecognized DBSource: csv"},
      {"empty source", [](AppConfig& c) { c.DBSource = ""; }, "unrecognized DBSource: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from a fresh base config.
    AppConfig c = base();
    tc.change(c);
    EXPECT_EQ(util::ValidateConfig(c).Message(), tc.want);
  }
}

// ---- report file names ----

TEST(GenerateFName, Table) {
  // The timestamp is added to the name only in archive mode, a non-empty directory is joined with
  // "/", and ".csv" is always appended.
  const struct {
    const char* dir;
    const char* stamp;
    bool archive;
    const char* base;
    const char* want;
  } cases[] = {
      {"", "", false, "simstats", "simstats.csv"},
      {"", "20240315T103000", false, "simstats", "simstats.csv"},
      {"", "20240315T103000", true, "finrep", "finrep20240315T103000.csv"},
      {"arch/20240315T103000", "20240315T103000", true, "crep", "arch/20240315T103000/crep20240315T103000.csv"},
      {"reports", "", false, "trace-abc", "reports/trace-abc.csv"},
  };
  for (const auto& tc : cases) {
    AppConfig c;
    c.ReportDirectory = tc.dir;
    c.ReportTimestamp = tc.stamp;
    c.ArchiveMode = tc.archive;
    EXPECT_EQ(c.GenerateFName(tc.base), tc.want);
  }
}

// ---- CustomDate and plain times ----

TEST(CustomDate, RawValues) {
  // The raw value is JSON text, quotes included. "null" leaves the time unchanged with no error,
  // and an unreadable date leaves an error.
  util::Time t = util::Time::Date(2001, 2, 3);
  EXPECT_FALSE(util::UnmarshalCustomDate("null", t));
  EXPECT_EQ(t.Format("2006-01-02"), "2001-02-03");
  EXPECT_FALSE(util::UnmarshalCustomDate("\"2024-03-05\"", t));
  EXPECT_EQ(t.Format("2006-01-02"), "2024-03-05");
  EXPECT_EQ(util::UnmarshalCustomDate("\"soon\"", t).Message(), "date could not be decoded");
}

// ---- the fatal ends ----

TEST_F(ConfigTest, LoadConfigOrDieEndsWithStatusOne) {
  // The pattern needs the fatal banner line, then the read error, then the file name and a working
  // directory that starts with "/".
  EXPECT_EXIT(util::LoadConfigOrDie("missing.json5"), ::testing::ExitedWithCode(1),
              "\\*\\*\\*\\* FATAL ERROR \\*\\*\\*\\*[^\n]*\n[^\n]*failed to read config file: no configuration file was found\n"
              "configuration file looked for: missing.json5, in the working directory /");
}

// dup2 inside the block redirects standard output into standard error, the stream the pattern
// reads, for the child process only. After that, a valid config with population 1 returns normally
// in the test process itself.
TEST(ValidateConfigOrExit, PrintsAndExitsWithOne) {
  AppConfig c;
  c.MinInfluencers = 1;
  c.MaxInfluencers = 1;
  c.MutationRate = 5;
  c.DBSource = "csv";
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the message goes to standard output
        util::ValidateConfigOrExit(c);
      },
      ::testing::ExitedWithCode(1),
      "^\\*\\*\\* Configuration Error \\*\\*\\*  unrecognized DBSource: csv\nPlease fix errors in the simulator "
      "configuration file, config.json5, and try again\n$");
  c.DBSource = "CSV";
  c.PopulationSize = 1;
  util::ValidateConfigOrExit(c);  // returns
}

}  // namespace
