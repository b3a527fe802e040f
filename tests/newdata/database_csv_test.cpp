// The CSV database file: header and cell rules, rolling statistics, the ratio
// pass, sorting, and the failure paths of the loader.
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "newdata/csvdb_testutil.h"
#include "support/sanitizer.h"
#include <gmock/gmock.h>

#include "util/format.h"
#include "util/files.h"
#include "util/log.h"

using namespace newdata;
using csvdbtest::Day;
using csvdbtest::Store;

namespace {

// Each death test below runs `Load` in a child process. This fixture sets the style before each
// test, so the child re-executes the test binary and builds its own `Store` and scratch directory
// instead of forking with the parent's state.
class CsvLoad : public ::testing::Test {
 protected:
  // Under the "threadsafe" style the child reruns the test from its start up to the death
  // statement. Any setup done before `EXPECT_EXIT` (writing files, clearing strings) is therefore
  // repeated in the child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// ---- Cells --------------------------------------------------------------------

struct CellCase {
  // Input handed to `ParseCellFloat` unchanged.
  const char* text;
  // Whether parsing is expected to succeed; `value` is only checked when this is true.
  bool ok;
  double value;  // NaN: expect NaN
};

// From the cases: commas are dropped before parsing ("1,,0" gives 10) and signed infinity
// spellings are accepted, but NaN is accepted only unsigned. Whitespace, hex and stray characters
// are rejected. Underflow to zero is an error unless the text is exactly zero ("0e-400"), while
// subnormals such as 1e-310 pass.
TEST(CsvCells, NumberRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CellCase cases[] = {
      {"1,234.5", true, 1234.5}, {"-3", true, -3},        {"+2.5", true, 2.5},
      {"1e3", true, 1000},       {"1E-2", true, 0.01},    {".5", true, 0.5},
      {"5.", true, 5},           {"1,,0", true, 10},      {"Inf", true, inf},
      {"+inf", true, inf},       {"-Infinity", true, -inf}, {"INFINITY", true, inf},
      {"NaN", true, nan},        {"nan", true, nan},      {"0", true, 0},
      {"1e-400", false, 0},      {" 12", false, 0},       {"12 ", false, 0},
      {" ", false, 0},           {"", false, 0},          {"abc", false, 0},
      {"1.2.3", false, 0},       {"--1", false, 0},       {"1e", false, 0},
      {"e5", false, 0},          {"0x10", false, 0},      {"1e400", false, 0},
      {"+nan", false, 0},        {"infin", false, 0},     {".", false, 0},
      {"1_000", false, 0},       {",", false, 0},         {"0e-400", true, 0},
      {"1e-310", true, 1e-310},
  };
  // Whether an error came back is compared first. The value is read only when success was expected
  // and actually happened.
  for (const auto& c : cases) {
    auto [v, err] = ParseCellFloat(c.text);
    EXPECT_EQ(!err, c.ok) << c.text << ": " << err.Message();
    if (!c.ok || err) continue;
    // NaN never compares equal to itself, so it needs its own check.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << c.text;
    else
      EXPECT_EQ(v, c.value) << c.text;
  }
  // The message quotes the text after commas are removed, as the "-1,e-400" check shows with
  // "-1e-400".
  EXPECT_EQ(ParseCellFloat("abc").err.Message(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParseCellFloat("1e400").err.Message(), "parsing \"1e400\": value out of range");
  // Below the smallest double is as far out of range as above the largest.
  EXPECT_EQ(ParseCellFloat("-1,e-400").err.Message(), "parsing \"-1e-400\": value out of range");
}

// The 1<<20 digits plus a trailing 'x' make one invalid cell. The error must quote only
// `util::Excerpt` of it, never the whole megabyte.
TEST(CsvCells, ErrorsQuoteAnExcerptOfAHugeCell) {
  const std::string big(1 << 20, '1');
  const std::string quoted = "\"" + util::Excerpt(big + "x") + "\"";
  EXPECT_EQ(ParseCellFloat(big + "x").err.Message(), "parsing " + quoted + ": invalid syntax");
}

// Only the complete three-byte UTF-8 byte order mark is stripped. A two-byte prefix of it is
// returned untouched.
TEST(CsvCells, ByteOrderMark) {
  EXPECT_EQ(HandleUTF8FileChars("\xEF\xBB\xBF" "Date"), "Date");
  EXPECT_EQ(HandleUTF8FileChars("\xEF\xBB\xBF"), "");
  EXPECT_EQ(HandleUTF8FileChars("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(HandleUTF8FileChars("Date"), "Date");
}

// ---- Column kinds and base names ---------------------------------------------

TEST(CsvColumns, Kinds) {
  // Kinds as `ColumnKind` gives them for C1 USD and C2 JPY: 0 for the pair prefix with something
  // after it, 2 for other C1-prefixed names (USDJPY included), 3 for C2-prefixed names, and 1 for
  // the rest. The case-sensitive "usdGDP" falls in the rest.
  struct {
    const char* name;
    int kind;
  } cases[] = {
      {"USDJPYEXClose", 0}, {"USDJPYX", 0}, {"USDJPY", 2},  {"USDGDP", 2}, {"JPYGDP", 3},
      {"EURGDP", 1},        {"USD", 1},     {"JPY", 1},     {"VIX", 1},    {"JPYUSDEXClose", 3},
      {"usdGDP", 1},        {"USDX", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnKind("USD", "JPY", c.name), c.kind) << c.name;
}

// A suffix is returned only when both the C1 and the C2 column with it exist; Date, pair columns,
// EURGDP and the unpartnered JPYVIX add nothing. The third call shows the result is in first-seen
// order.
TEST(CsvColumns, BaseStrings) {
  EXPECT_EQ(processBaseStrings({"Date", "USDGDP", "JPYGDP", "USDJPYEXClose", "EURGDP"}, "USD", "JPY"),
            std::vector<std::string>{"GDP"});
  EXPECT_TRUE(processBaseStrings({"USDJPYEXClose"}, "USD", "JPY").empty());
  EXPECT_EQ(processBaseStrings({"USDCPI", "JPYCPI", "USDGDP", "JPYGDP", "JPYVIX"}, "USD", "JPY"),
            (std::vector<std::string>{"CPI", "GDP"}));
}

// ---- Rolling statistics --------------------------------------------------------

TEST(CsvStats, AddValueWindowOfThree) {
  // Each `AddValue` returns the statistics of the window after that value is added.
  RollingStats rs = NewRollingStats(3);
  auto s1 = rs.AddValue(1), s2 = rs.AddValue(2), s3 = rs.AddValue(3), s4 = rs.AddValue(4);
  // Statistics stay invalid until the window holds three values.
  EXPECT_FALSE(s1.statsValid);
  EXPECT_FALSE(s2.statsValid);
  EXPECT_TRUE(s3.statsValid);
  // The window is 1,2,3: the mean is 2 and the variance ((1-2)²+0+(3-2)²)/3 = 2/3. The variance
  // divides by the window size, not by size minus one.
  EXPECT_DOUBLE_EQ(s3.mean, 2);
  EXPECT_DOUBLE_EQ(s3.stdDevSquared, 2.0 / 3);
  // After 4 evicts 1, the window is 2,3,4: the mean is 3 and the variance is again 2/3.
  EXPECT_DOUBLE_EQ(s4.mean, 3);
  EXPECT_DOUBLE_EQ(s4.stdDevSquared, 2.0 / 3);
  // `Values` lists the current window oldest first.
  EXPECT_EQ(rs.Values(), (std::vector<double>{2, 3, 4}));
  // A window size of 0 is raised to 1.
  EXPECT_EQ(NewRollingStats(0).WindowSize, 1);
}

// The side files are header-only, so only the CSV text decides what is stored here.
TEST_F(CsvLoad, OwnStatisticsSkipEmptyCells) {
  Store s("USD", "JPY", 3);
  s.WriteAll(
      "Date,VIX,USDGDP\n"
      "2021-03-01,1,5\n"
      "2021-03-02,2,6\n"
      "2021-03-03,,7\n"
      "2021-03-04,3,8\n"
      "2021-03-05,4,9\n");
  ASSERT_FALSE(s.Load());
  auto& c = s.csv();
  int vix = c.ColumnIndex("VIX"), gdp = c.ColumnIndex("USDGDP");
  EXPECT_FALSE(c.Cell(0, vix)->StatsValid);
  EXPECT_FALSE(c.Cell(1, vix)->StatsValid);
  // An empty cell yields no `MetricInfo` at all and does not enter the window. The window on day 4
  // is therefore 1,2,3, not a window with a gap.
  EXPECT_EQ(c.Cell(2, vix), nullptr);
  const MetricInfo* d4 = c.Cell(3, vix);
  ASSERT_TRUE(d4);
  EXPECT_TRUE(d4->StatsValid);
  EXPECT_DOUBLE_EQ(d4->Mean, 2);
  EXPECT_DOUBLE_EQ(d4->StdDevSquared, 2.0 / 3);
  EXPECT_DOUBLE_EQ(c.Cell(4, vix)->Mean, 3);
  EXPECT_DOUBLE_EQ(c.Cell(4, vix)->StdDevSquared, 2.0 / 3);
  // A C1 column without a C2 partner keeps no statistics.
  for (int d = 0; d < 5; d++) {
    EXPECT_FALSE(c.Cell(d, gdp)->StatsValid);
    EXPECT_EQ(c.Cell(d, gdp)->Mean, 0);
  }
  EXPECT_EQ(c.Cell(4, gdp)->Value, 9);
  // With the minimal side files the cell carries `MSID` 0 and `ID` 0.
  EXPECT_EQ(c.Cell(4, gdp)->MSID, 0);
  EXPECT_EQ(c.Cell(4, gdp)->ID, 0);
}

// The loader computes each window's statistics in one batch; they must equal
// those of AddValue bit for bit.
TEST_F(CsvLoad, BatchStatisticsEqualAddValue) {
  // Fixed seeds make the generated files and values the same on every run.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1000, 1000);
  // Windows range from 1 to 40 over 75 records, so even the largest window gives 36 days with
  // valid statistics.
  for (int window : {1, 2, 5, 9, 17, 40}) {
    std::string text = "Date,VIX\n";
    std::vector<double> vals;
    util::Time t = Day(2000, 1, 1);
    for (int i = 0; i < 75; i++) {
      // Every seventh value is scaled by 1e6. Mixing magnitudes this way means any change in
      // summation order would show in the low bits, which the exact `ASSERT_EQ` checks below would
      // catch.
      double v = u(rng) * (i % 7 == 0 ? 1e6 : 1);
      vals.push_back(v);
      // `%v` must write each double so that it parses back to the same bits; the exact `Value`
      // check relies on it.
      text += util::Sprintf("%s,%v\n", t.AddDate(0, 0, i).Format("2006-01-02"), v);
    }
    Store s("USD", "JPY", window);
    s.WriteAll(text);
    ASSERT_FALSE(s.Load());
    RollingStats rs = NewRollingStats(window);
    int col = s.csv().ColumnIndex("VIX");
    for (int i = 0; i < 75; i++) {
      auto st = rs.AddValue(vals[i]);
      const MetricInfo* mi = s.csv().Cell(i, col);
      ASSERT_TRUE(mi);
      ASSERT_EQ(mi->Value, vals[i]);
      ASSERT_EQ(mi->StatsValid, st.statsValid) << window << " " << i;
      ASSERT_EQ(mi->Mean, st.mean) << window << " " << i;
      ASSERT_EQ(mi->StdDevSquared, st.stdDevSquared) << window << " " << i;
    }
  }
}

// A file large enough to be loaded on several threads gives the same values and
// statistics as the one-value-at-a-time reference, and reports the first bad
// cell in file order.
std::string LargeFile(int records, std::vector<std::array<double, 4>>& vals) {
  // The header repeats VIX. The left VIX cell is v[0]*10, or empty on every seventh record, and
  // the right one is v[0]. USDGDP/JPYGDP form a ratio pair and OIL is a plain column.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.5, 2);
  std::string text = "Date,VIX,USDGDP,JPYGDP,VIX,OIL\n";
  util::Time t = Day(1900, 1, 1);
  for (int i = 0; i < records; i++) {
    std::array<double, 4> v = {u(rng), u(rng), u(rng), u(rng)};
    vals.push_back(v);
    // Every seventh record leaves the left VIX cell empty.
    text += util::Sprintf("%s,%s,%v,%v,%v,%v\n", t.AddDate(0, 0, i).Format("2006-01-02"),
                          i % 7 == 0 ? std::string() : util::Sprintf("%v", v[0] * 10), v[1], v[2], v[0], v[3]);
  }
  return text;
}

// 60000 records is the size the comment above calls large enough for the threaded loader. A window
// of 30 keeps most days valid.
TEST_F(CsvLoad, LargeFileMatchesTheReference) {
  std::vector<std::array<double, 4>> vals;
  Store s("USD", "JPY", 30);
  s.WriteAll(LargeFile(60000, vals));
  ASSERT_FALSE(s.Load());
  auto& c = s.csv();
  ASSERT_EQ(c.NumDays(), 60000);
  // These three reference windows are fed one value at a time in file order, to compare with what
  // the loader computed.
  RollingStats vix = NewRollingStats(30), oil = NewRollingStats(30), ratio = NewRollingStats(30);
  int cv = c.ColumnIndex("VIX"), co = c.ColumnIndex("OIL"), cu = c.ColumnIndex("USDGDP");
  for (int i = 0; i < 60000; i++) {
    // The left VIX cell enters the window before the right one, matching column order, and only
    // when it is not empty. The right cell's value is the one stored.
    if (i % 7 != 0) vix.AddValue(vals[i][0] * 10);
    auto sv = vix.AddValue(vals[i][0]);
    auto so = oil.AddValue(vals[i][3]);
    // USDGDP's statistics come from the USDGDP/JPYGDP ratio series, while its `Value` stays the
    // raw C1 cell, as the check below shows.
    auto sr = ratio.AddValue(vals[i][1] / vals[i][2]);
    const MetricInfo* mv = c.Cell(i, cv);
    ASSERT_EQ(mv->Value, vals[i][0]);
    ASSERT_EQ(mv->StatsValid, sv.statsValid) << i;
    ASSERT_EQ(mv->Mean, sv.mean) << i;
    ASSERT_EQ(mv->StdDevSquared, sv.stdDevSquared) << i;
    ASSERT_EQ(c.Cell(i, co)->Mean, so.mean) << i;
    ASSERT_EQ(c.Cell(i, co)->StdDevSquared, so.stdDevSquared) << i;
    ASSERT_EQ(c.Cell(i, cu)->Value, vals[i][1]);
    ASSERT_EQ(c.Cell(i, cu)->Mean, sr.mean) << i;
    ASSERT_EQ(c.Cell(i, cu)->StdDevSquared, sr.stdDevSquared) << i;
  }
}

TEST_F(CsvLoad, LargeFileReportsTheFirstBadCell) {
  std::vector<std::array<double, 4>> vals;
  std::string text = LargeFile(60000, vals);
  // A bad date near the end and a bad number in the first half: the number is
  // met first.
  size_t late = text.rfind("\n", text.size() - 200);
  // `rfind` from 200 bytes before the end finds the start of a late record. Its first four
  // characters, the year, become "20x5", so that date cannot be decoded.
  text.replace(late + 1, 4, "20x5");
  // The first comma after the newline found past one third of the text ends that record's date.
  // The '#' goes at the start of the left VIX cell, making it an invalid float even where that
  // cell was empty.
  size_t early = text.find('\n', text.size() / 3);
  size_t comma = text.find(',', early);
  text.insert(comma + 1, "#");
  Store s("USD", "JPY", 30);
  s.WriteAll(text);
  // A bad number aborts the process. Only that report, not the later bad date, is expected,
  // because the first bad cell in file order is the one reported.
  EXPECT_EXIT(s.Load(), ::testing::ExitedWithCode(util::kAbortStatus),
              ::testing::HasSubstr("invalid float value: \"#"));
  Store d("USD", "JPY", 30);
  // Seed 11 regenerates the same text, now with only the bad date. `vals` grows again here, but it
  // is not read afterwards.
  std::string dated = LargeFile(60000, vals);
  dated.replace(dated.rfind("\n", dated.size() - 200) + 1, 4, "20x5");
  d.WriteAll(dated);
  util::Error err;
  // A bad date is not fatal: a line is printed and the error returned.
  std::string out = csvdbtest::CaptureOut([&] { err = d.Load(); });
  EXPECT_EQ(err.Message(), "date could not be decoded");
  EXPECT_THAT(out, ::testing::StartsWith("*** ERROR *** on line "));
}

// Day 2 has no JPYGDP cell, so the ratio series is 5, 3 and 8e7. With a window of 2, day 3 is the
// first valid one.
TEST_F(CsvLoad, RatioPass) {
  Store s("USD", "JPY", 2);
  s.WriteAll(
      "Date,USDGDP,JPYGDP,USDJPYEXClose\n"
      "2021-03-01,10,2,100\n"
      "2021-03-02,12,,101\n"  // no JPY value: not part of the ratio series
      "2021-03-03,9,3,102\n"
      "2021-03-04,8,0,103\n");
  std::string out;
  // Nothing is printed when every ratio is valid. The `ASSERT` inside the lambda can only end the
  // lambda, not the test.
  out = csvdbtest::CaptureOut([&] { ASSERT_FALSE(s.Load()); });
  EXPECT_EQ(out, "");
  auto& c = s.csv();
  int u = c.ColumnIndex("USDGDP"), j = c.ColumnIndex("JPYGDP"), x = c.ColumnIndex("USDJPYEXClose");
  // Ratios: 5 (day 1), 3 (day 3), 8/1e-7 (day 4).
  EXPECT_FALSE(c.Cell(0, u)->StatsValid);
  EXPECT_FALSE(c.Cell(1, u)->StatsValid);
  const MetricInfo* d3 = c.Cell(2, u);
  // The window on day 3 is 5,3: the mean is 4 and the variance ((5-4)²+(3-4)²)/2 = 1.
  EXPECT_TRUE(d3->StatsValid);
  EXPECT_EQ(d3->Value, 9);
  EXPECT_DOUBLE_EQ(d3->Mean, 4);
  EXPECT_DOUBLE_EQ(d3->StdDevSquared, 1);
  const MetricInfo* d4 = c.Cell(3, u);
  // A C2 value of 0 is replaced by 1e-7 in the denominator, so day 4's ratio is 8e7 rather than
  // infinity. Its window is then 3 and 8e7.
  double r4 = 8 / 0.0000001;
  double m = (3 + r4) / 2;
  EXPECT_EQ(d4->Value, 8);
  EXPECT_DOUBLE_EQ(d4->Mean, m);
  EXPECT_DOUBLE_EQ(d4->StdDevSquared, ((3 - m) * (3 - m) + (r4 - m) * (r4 - m)) / 2);
  // The JPYGDP cell is null on day 2. Neither the C2 column nor the pair column keeps statistics.
  for (int d = 0; d < 4; d++) {
    if (c.Cell(d, j)) {
      EXPECT_FALSE(c.Cell(d, j)->StatsValid);
    }
    EXPECT_FALSE(c.Cell(d, x)->StatsValid);
  }
}

// With a window of 1, inf/2 and NaN/1 each give a non-finite ratio. Each is reported and loading
// still succeeds; the expected text fixes the order and form of these messages.
TEST_F(CsvLoad, InvalidRatioIsReportedAndLoadingGoesOn) {
  Store s("USD", "JPY", 1);
  s.WriteAll(
      "Date,USDGDP,JPYGDP\n"
      "2021-03-01,inf,2\n"
      "2021-03-02,NaN,1\n");
  std::string out = csvdbtest::CaptureOut([&] { ASSERT_FALSE(s.Load()); });
  EXPECT_EQ(out,
            "Invalid ratio: C1 = +Inf, C2 = 2.000000\n"
            "invalid mean/stdDevSquared value: \"USDGDP\"\n"
            "Invalid ratio: C1 = NaN, C2 = 1.000000\n"
            "invalid mean/stdDevSquared value: \"USDGDP\"\n"
            "invalid stdDevSquared value: \"USDGDP\"\n"
            "invalid stdDevSquared value: \"USDGDP\"\n");
}

// The byte order mark is stripped and spaces are removed both inside and around names: "USD GDP"
// becomes USDGDP and " VIX " becomes VIX.
TEST_F(CsvLoad, HeaderRules) {
  Store s;
  s.WriteAll("\xEF\xBB\xBF" "Date,USD GDP, VIX ,VIX\n2021-03-01,1,2,\n2021-03-02,1,3,4\n");
  ASSERT_FALSE(s.Load());
  auto& c = s.csv();
  EXPECT_EQ(c.ColIdx, (std::vector<std::string>{"Date", "USDGDP", "VIX", "VIX"}));
  EXPECT_EQ(c.CSVMap.at("VIX"), 3);  // the right-hand position
  EXPECT_EQ(c.CSVMap.at("USDGDP"), 1);
  // `NumMetricFields` counts every header field, Date included. `NumColumns` counts distinct
  // metrics: USDGDP and VIX.
  EXPECT_EQ(c.NumMetricFields, 4);
  EXPECT_EQ(c.NumColumns(), 2);
  int vix = c.ColumnIndex("VIX");
  // A repeated name feeds one metric: the right-hand non-empty cell is stored.
  EXPECT_EQ(c.Cell(0, vix)->Value, 2);
  EXPECT_EQ(c.Cell(1, vix)->Value, 4);
  // Both cells enter the window (size 3): 2, 3, 4.
  EXPECT_TRUE(c.Cell(1, vix)->StatsValid);
  // Day 1 adds only 2, and day 2 adds 3 then 4. The window 2,3,4 has a mean of 3.
  EXPECT_DOUBLE_EQ(c.Cell(1, vix)->Mean, 3);
  // `DBFname` is the path given to `Load`, and `DBPath` is its directory.
  EXPECT_EQ(c.DBFname, s.dir.File("vireodb.csv"));
  EXPECT_EQ(c.DBPath, s.dir.path());
}

// Quotes around header names and cells are removed after the byte order mark. The date is read
// month first: 3/7/2021 is March 7.
TEST_F(CsvLoad, ByteOrderMarkBeforeAQuotedHeader) {
  Store s;
  s.WriteAll("\xEF\xBB\xBF\"Date\",\"VIX\"\n\"3/7/2021\",1.5\n");
  ASSERT_FALSE(s.Load());
  EXPECT_EQ(s.csv().ColIdx, (std::vector<std::string>{"Date", "VIX"}));
  EXPECT_TRUE(s.csv().DtStart.Equal(Day(2021, 3, 7)));
}

TEST_F(CsvLoad, DescendingFileIsSortedWithStatisticsInFileOrder) {
  Store s("USD", "JPY", 2);
  s.WriteAll(
      "Date,VIX\n"
      "2021-03-03,30\n"
      "2021-03-02,20\n"
      "2021-03-01,10\n");
  ASSERT_FALSE(s.Load());
  auto& c = s.csv();
  // Rows are sorted ascending, so `DtStart` and `DtStop` follow the dates, not file order.
  EXPECT_TRUE(c.DtStart.Equal(Day(2021, 3, 1)));
  EXPECT_TRUE(c.DtStop.Equal(Day(2021, 3, 3)));
  int vix = c.ColumnIndex("VIX");
  EXPECT_EQ(c.Cell(0, vix)->Value, 10);
  EXPECT_DOUBLE_EQ(c.Cell(0, vix)->Mean, 15);  // window of 20 then 10
  EXPECT_DOUBLE_EQ(c.Cell(1, vix)->Mean, 25);  // window of 30 then 20
  EXPECT_FALSE(c.Cell(2, vix)->StatsValid);    // first in the file
}

// Month 13 cannot be decoded.
TEST_F(CsvLoad, BadDateReturnsTheParserError) {
  Store s;
  s.WriteAll("Date,VIX\n2021-03-01,1\n2021-13-01,2\n");
  util::Error err;
  std::string out = csvdbtest::CaptureOut([&] { err = s.Load(); });
  EXPECT_EQ(err.Message(), "date could not be decoded");
  EXPECT_EQ(out, "*** ERROR *** on line 2, date = \"2021-13-01\"date could not be decoded\n");
  // No days are kept after a date error.
  EXPECT_EQ(s.csv().NumDays(), 0);
}

// A header with no records and an empty file are told apart in the message.
TEST_F(CsvLoad, NoDataRecordsIsAnError) {
  Store s;
  s.WriteAll("Date,VIX\n");
  util::Error err = s.Load();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("holds no data records"), std::string::npos) << err.Message();
  Store e;
  e.WriteAll("");
  err = e.Load();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("holds no header record"), std::string::npos) << err.Message();
}

// A day whose cells are all empty still counts as a day. `Select` gives a record with no fields,
// not a missing record.
TEST_F(CsvLoad, DayWithoutValuesIsKept) {
  Store s;
  s.WriteAll("Date,VIX\n2021-03-01,1\n2021-03-02,\n");
  ASSERT_FALSE(s.Load());
  EXPECT_EQ(s.csv().NumDays(), 2);
  auto [rec, err] = s.db->Select(Day(2021, 3, 2), {csvdbtest::Sel("VIX")});
  ASSERT_TRUE(rec.has_value());
  EXPECT_TRUE(rec->Fields.empty());
}

TEST_F(CsvLoad, DateColumnAloneGivesDaysWithoutValues) {
  // Out of date order, so that the sort moves rows of an empty table too.
  Store s;
  // Only the Date column is present, so each row has zero metric cells.
  s.WriteAll("Date\n2021-03-02\n2021-03-01\n");
  ASSERT_FALSE(s.Load());
  EXPECT_EQ(s.csv().NumDays(), 2);
  EXPECT_TRUE(s.csv().DtStart.Equal(Day(2021, 3, 1)));
  EXPECT_TRUE(s.csv().DtStop.Equal(Day(2021, 3, 2)));
  auto [rec, err] = s.db->Select(Day(2021, 3, 2), {csvdbtest::Sel("VIX")});
  ASSERT_TRUE(rec.has_value());
  EXPECT_TRUE(rec->Fields.empty());
}

// The first header field is matched exactly: case differs in "date", and "Date " keeps its
// trailing space, although other names are trimmed. Either way the load aborts.
TEST_F(CsvLoad, HeaderNotDateAborts) {
  for (const char* first : {"date", "Date "}) {
    Store s;
    s.WriteAll(std::string(first) + ",VIX\n2021-03-01,1\n");
    // The death test runs in a new process with a scratch directory of its own.
    std::string pattern = "Problem with [^ ]*/csvdb-test\\.[^/]+/vireodb\\.csv, column 1 is labelled \"" +
                          std::string(first) + "\", it should be \"Date\"";
    // `[^ ]*` stands for the system temporary directory, and `csvdb-test.` with its random suffix
    // for the child's own `TempDir`.
    EXPECT_EXIT(s.Load(), ::testing::ExitedWithCode(util::kAbortStatus), ::testing::ContainsRegex(pattern));
  }
}

// A leading space makes the cell invalid, and the abort message embeds the parser's error.
TEST_F(CsvLoad, BadNumberAborts) {
  Store s;
  s.WriteAll("Date,VIX\n2021-03-01, 12\n");
  EXPECT_EXIT(s.Load(), ::testing::ExitedWithCode(util::kAbortStatus),
              ::testing::HasSubstr("invalid float value: \" 12\", err = parsing \" 12\": invalid syntax"));
}

TEST_F(CsvLoad, HugeBadCellsAreQuotedInPart) {
  const std::string big(1 << 20, '5');
  const std::string quoted = "\"" + util::Excerpt(big + "x") + "\"";
  // Keeping the whole message under four excerpts' length shows the megabyte cell was not copied
  // in anywhere.
  auto shortMessage = ::testing::AllOf(
      ::testing::HasSubstr("invalid float value: " + quoted + ", err = parsing " + quoted + ": invalid syntax"),
      ::testing::Truly([](const std::string& err) { return err.size() < 4 * util::kExcerptBytes; }));
  Store s;
  s.WriteAll("Date,VIX\n2021-03-01," + big + "x\n");
  EXPECT_EXIT(s.Load(), ::testing::ExitedWithCode(util::kAbortStatus), shortMessage);
  // A huge bad date is a returned error, printed with only an excerpt.
  Store d;
  d.WriteAll("Date,VIX\n" + big + "x,1\n");
  util::Error err;
  std::string out = csvdbtest::CaptureOut([&] { err = d.Load(); });
  EXPECT_EQ(out, "*** ERROR *** on line 1, date = " + quoted + "date could not be decoded\n");
  // A huge first header name aborts, again quoting only an excerpt.
  Store h;
  h.WriteAll(big + ",VIX\n2021-03-01,1\n");
  EXPECT_EXIT(
      h.Load(), ::testing::ExitedWithCode(util::kAbortStatus),
      ::testing::AllOf(::testing::HasSubstr("column 1 is labelled \"" + util::Excerpt(big) + "\", it should be"),
                       ::testing::Truly([](const std::string& e) { return e.size() < 4 * util::kExcerptBytes; })));
}

// A named file that is absent exits with status 1, not `kAbortStatus`. Standard output is sent to
// standard error first, because that is where the death test looks.
TEST_F(CsvLoad, MissingNamedFileExitsWithStatusOne) {
  Store s;
  s.WriteAll("Date,VIX\n2021-03-01,1\n");
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        (void)s.Load(s.dir.File("nothere.csv"));
      },
      ::testing::ExitedWithCode(1),
      ::testing::ContainsRegex("open [^ ]*/csvdb-test\\.[^/]+/nothere\\.csv: no such file or directory"));
}

// The third line has three fields against a two-field header.
TEST_F(CsvLoad, BadCsvExitsWithStatusOne) {
  Store s;
  s.WriteAll("Date,VIX\n2021-03-01,1\n2021-03-02,1,2\n");
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        (void)s.Load();
      },
      ::testing::ExitedWithCode(1),
      ::testing::ContainsRegex("Error reading [^ ]*/csvdb-test\\.[^/]+/vireodb\\.csv: record on line 3: wrong number of "
                               "fields"));
}

// Every cell is held as a whole record, empty or not: 8 MB of commas need
// several hundred MB, more than the process may take.
TEST_F(CsvLoad, AFileThatDoesNotFitInMemoryExitsWithStatusOne) {
  // The test relies on an address-space limit, which a sanitizer's shadow memory would exceed.
  if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  std::string text = "Date";
  // There are 2000 metric columns and 4000 rows of empty cells: 8 million cells.
  for (int c = 0; c < 2000; ++c) text += ",M" + std::to_string(c);
  text += "\n";
  const std::string empty = std::string(2000, ',') + "\n";
  for (int d = 0; d < 4000; ++d) text += "2021-03-01" + empty;
  Store s;
  s.WriteAll(text);
  // The text is released before the child measures itself. Under the "threadsafe" style the child
  // runs these lines too, so its VmSize no longer holds the 8 MB string.
  text.clear();
  text.shrink_to_fit();
  // VmSize is in kB: kb<<10 turns it into bytes, and 160u<<20 adds 160 MiB. Loading must then fail
  // with the out-of-memory message alone.
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        // What the process holds now, and 160 MB more.
        std::ifstream status("/proc/self/status");
        size_t kb = 0;
        for (std::string line; std::getline(status, line);)
          if (line.rfind("VmSize:", 0) == 0) kb = std::stoul(line.substr(7));
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = (kb << 10) + (160u << 20);
        ::setrlimit(RLIMIT_AS, &lim);
        (void)s.Load();
      },
      ::testing::ExitedWithCode(1),
      ::testing::ContainsRegex("^Error reading [^ ]*/csvdb-test\\.[^/]+/vireodb\\.csv: the file does not fit in "
                               "memory\n$"));
}

// The catalogue is loaded by `Open`; `LoadCsvDB` then reads the CSV found relative to the working
// directory.
TEST_F(CsvLoad, DefaultPathBelowWorkingDirectory) {
  Store s;
  std::filesystem::create_directories(s.dir.File("data"));
  s.dir.Write("data/vireodb.csv", "Date,VIX\n1/2/2021,1\n");
  s.dir.Write("data/misubclasses.csv", csvdbtest::kMinimalCatalogue);
  s.dir.Write("data/metricssources.csv", csvdbtest::kMinimalSources);
  s.dir.Write("data/msm.csv", csvdbtest::kMinimalMSM);
  auto cwd = std::filesystem::current_path();
  // The relative path data/vireodb.csv is found only from inside the scratch directory.
  std::filesystem::current_path(s.dir.path());
  // The catalogue looks beside the program when no file was named, so load it
  // by hand first, then the rest the way CSVInit does.
  auto [d, err] = NewDatabase("CSV", s.cfg, s.extres);
  ASSERT_FALSE(err);
  ASSERT_FALSE(d->Open());
  util::Error lerr = d->CSVDB->LoadCsvDB();
  // The working directory is restored before the load result is asserted, so the check does not
  // run from inside the scratch directory.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(lerr);
  // The relative name is kept as found, and `DBPath` is its directory.
  EXPECT_EQ(d->CSVDB->DBFname, "data/vireodb.csv");
  EXPECT_EQ(d->CSVDB->DBPath, "data");
  EXPECT_TRUE(d->CSVDB->DtStart.Equal(Day(2021, 1, 2)));
}

// Without a named file and without data/vireodb.csv below the working
// directory, the file beside the program is read; there is none beside the test.
TEST_F(CsvLoad, DefaultPathBesideTheProgram) {
  // The directory change happens only in the child, so the parent's working directory is
  // untouched.
  Store s;
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        std::filesystem::current_path(s.dir.path());
        auto made = NewDatabase("CSV", s.cfg, s.extres);
        (void)made.value->Open();
        (void)made.value->CSVDB->LoadCsvDB();
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("open " + util::GetExecutableDir().value + "/data/vireodb.csv: no such file or directory"));
}

// data/vireodb.csv that cannot be examined (data is a plain file) is fatal.
TEST_F(CsvLoad, DefaultPathThatCannotBeExamined) {
  // With "data" a plain file, looking for data/vireodb.csv fails with "not a directory", which is
  // fatal rather than a fallback to the program's directory.
  Store s;
  s.dir.Write("data", "not a directory");
  EXPECT_EXIT(
      {
        std::filesystem::current_path(s.dir.path());
        auto made = NewDatabase("CSV", s.cfg, s.extres);
        (void)made.value->Open();
        (void)made.value->CSVDB->LoadCsvDB();
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("**** FATAL ERROR ****"),
                       ::testing::HasSubstr("Error accessing data/vireodb.csv: stat data/vireodb.csv: not a directory")));
}

// `SetCSVFilename` sets `DBFname` on a CSV store. On a `Database` with no back end it does
// nothing, and `CSVDB` stays null.
TEST_F(CsvLoad, SetCSVFilenameOnlyTouchesACsvStore) {
  util::AppConfig cfg;
  util::ExternalResources ext;
  auto [d, err] = NewDatabase("CSV", cfg, ext);
  ASSERT_FALSE(err);
  d->SetCSVFilename("x/y.csv");
  EXPECT_EQ(d->CSVDB->DBFname, "x/y.csv");
  Database bare;  // no back end at all
  bare.SetCSVFilename("x/y.csv");
  EXPECT_FALSE(bare.CSVDB);
}

}  // namespace
