// Day lookup of the CSV store over a file with real gaps, the miss accounting,
// the index API, and the side files metricssources.csv and msm.csv.
#include <gmock/gmock.h>

#include "newdata/csvdb_testutil.h"

using namespace newdata;
using csvdbtest::Day;
using csvdbtest::Sel;
using csvdbtest::Store;

namespace {

// The fixture: 12/16-12/20/2024, 12/23/2024, 1/2/2025, 1/3/2025 (the JPY
// columns empty on the last two days).
class GapStore : public ::testing::Test {
 protected:
  // The fixture file is loaded before every test; a failed load stops the test.
  void SetUp() override { ASSERT_FALSE(s.Load(csvdbtest::FixtureDir() + "/vireodb.csv")); }
  // USD and JPY are the first and second currencies and 3 the statistics window that
  // RatioStatisticsOverTheGaps relies on.
  Store s{"USD", "JPY", 3};
};

TEST_F(GapStore, LoadsTheFixture) {
  auto& c = s.csv();
  // Five days in the week of 12/16, then 12/23, 1/2 and 1/3 make eight days.
  EXPECT_EQ(c.NumDays(), 8);
  EXPECT_TRUE(c.DtStart.Equal(Day(2024, 12, 16)));
  EXPECT_TRUE(c.DtStop.Equal(Day(2025, 1, 3)));
  EXPECT_EQ(c.MetricSrcCache.size(), 2u);
  // Three catalogue entries and two sources come from the fixture directory's side files.
  EXPECT_EQ(s.db->Mim->MInfluencerSubclasses.size(), 3u);
  EXPECT_EQ(s.db->MSMap.at("freechange").at("EURGBPEXClose"), "EUR/GBP");
  EXPECT_EQ(s.db->MSMap.at("Trading").count("EUREXClose"), 0u);  // empty cell: no entry
  EXPECT_EQ(s.db->MSMap.at("Trading").at("GBPEXClose"), "GBP:CUR");
  // Loading alone records no missing metrics and counts no misses.
  EXPECT_TRUE(c.MissingData.empty());
  EXPECT_EQ(c.Nildata.load(), 0);
}

TEST_F(GapStore, SelectFindsTheStoredDayWhateverTheTime) {
  // The selector built from metric and two locales is keyed USDJPYEXClose; the time of day 14:30
  // does not change which day is found.
  auto [rec, err] = s.db->Select(util::Time::Date(2024, 12, 18, 14, 30), {Sel("EXClose", "USD", "JPY")});
  ASSERT_FALSE(err);
  ASSERT_TRUE(rec.has_value());
  EXPECT_TRUE(rec->Date.Equal(Day(2024, 12, 18)));
  ASSERT_EQ(rec->Fields.count("USDJPYEXClose"), 1u);
  EXPECT_DOUBLE_EQ(rec->Fields.at("USDJPYEXClose").Value, 153.73925);
  // Only the selected field is returned, not the whole day.
  EXPECT_EQ(rec->Fields.size(), 1u);
}

TEST_F(GapStore, SelectTakesTheCalendarDateInTheCallersZone) {
  // 01:00 on 12/19 at +09:00 is still 12/18 in UTC: the caller's date counts.
  util::Time t = util::Time::Date(2024, 12, 19, 1, 0, 0, 0, util::Location::Fixed(9 * 3600, "JST"));
  // A selector may also carry the full column name directly.
  auto [rec, err] = s.db->Select(t, {Sel("USDEUREXClose")});
  ASSERT_TRUE(rec.has_value());
  EXPECT_TRUE(rec->Date.Equal(Day(2024, 12, 19)));
}

TEST_F(GapStore, MissingDaysGiveNoRecordAndCountNothing) {
  // A weekend, a holiday, a day before the start, a day after the stop and a far-off date: each
  // gives no record and no error.
  for (util::Time t : {Day(2024, 12, 21), Day(2024, 12, 25), Day(2024, 12, 1), Day(2025, 1, 4), Day(1999, 1, 1)}) {
    auto [rec, err] = s.db->Select(t, {Sel("USDJPYEXClose")});
    EXPECT_FALSE(err);
    EXPECT_FALSE(rec.has_value()) << t.Format("2006-01-02");
    EXPECT_EQ(s.csv().DayIndex(t), -1);
    EXPECT_EQ(s.csv().DayIndexOfCivil(t.CivilDay()), -1);
  }
  // Days that are not stored are not counted as misses.
  EXPECT_EQ(s.csv().Nildata.load(), 0);
  EXPECT_TRUE(s.csv().MissingData.empty());
}

TEST_F(GapStore, MissingMetricsAreCountedAndNotedOnce) {
  auto& c = s.csv();
  // The first selector composes to USDJPYEXClose and the second to JPYGDP; the fixture has no
  // value for either on 1/2/2025.
  std::vector<FieldSelector> both = {Sel("EXClose", "USD", "JPY"), Sel("GDP", "JPY")};
  std::string out = csvdbtest::CaptureOut([&] {
    auto [rec, err] = s.db->Select(Day(2025, 1, 2), both);  // the day has neither
    ASSERT_TRUE(rec.has_value());
    EXPECT_TRUE(rec->Fields.empty());
    EXPECT_TRUE(rec->Date.Equal(Day(2025, 1, 2)));
  });
  EXPECT_EQ(c.Nildata.load(), 3);  // two misses and one empty result
  EXPECT_EQ(out,
            "Missing metric USDJPYEXClose, date = Jan 2, 2025\n"
            "Missing metric JPYGDP, date = Jan 2, 2025\n");
  // Later misses count but print nothing and keep the first date.
  out = csvdbtest::CaptureOut([&] {
    // JPY is missed again but USDEUREXClose is found, so the result is not empty and only the one
    // miss is counted, taking the count from 3 to 4.
    auto [rec, err] = s.db->Select(Day(2025, 1, 3), {Sel("EXClose", "USD", "JPY"), Sel("USDEUREXClose")});
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->Fields.size(), 1u);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(c.Nildata.load(), 4);
  // MissingData is keyed by the composed name and keeps the date of each metric's first miss.
  ASSERT_EQ(c.MissingData.size(), 2u);
  EXPECT_TRUE(c.MissingData.at("USDJPYEXClose").Equal(Day(2025, 1, 2)));
  EXPECT_TRUE(c.MissingData.at("JPYGDP").Equal(Day(2025, 1, 2)));
}

TEST_F(GapStore, SelectorsAreNotChangedAndFQnameWins) {
  std::vector<FieldSelector> fields = {Sel("EXClose", "USD", "EUR")};
  auto [rec, err] = s.db->Select(Day(2024, 12, 16), fields);
  // The composed key is not written back into the caller's selector.
  EXPECT_TRUE(fields[0].FQname.empty());
  ASSERT_EQ(rec->Fields.count("USDEUREXClose"), 1u);
  // A set FQname is the key, whatever the locales say.
  FieldSelector f = Sel("EXClose", "USD", "EUR");
  f.FQname = "EURGBPEXClose";
  auto [rec2, err2] = s.db->Select(Day(2024, 12, 16), {f});
  ASSERT_EQ(rec2->Fields.size(), 1u);
  // The value returned is the EURGBP column's, so the locales were ignored.
  EXPECT_DOUBLE_EQ(rec2->Fields.at("EURGBPEXClose").Value, 0.83011493);
}

TEST_F(GapStore, NoSelectorsGiveTheWholeDay) {
  auto [rec, err] = s.db->Select(Day(2025, 1, 3), {});
  ASSERT_TRUE(rec.has_value());
  // With no selectors, every column that has a value on the day is returned and no miss is
  // counted.
  EXPECT_EQ(rec->Fields.size(), 3u);  // the JPY columns are empty that day
  EXPECT_EQ(rec->Fields.count("USDEUREXClose"), 1u);
  EXPECT_EQ(s.csv().Nildata.load(), 0);
}

TEST_F(GapStore, IndexApiAgreesWithSelect) {
  auto& c = s.csv();
  // ResolveColumn gives col -1 for a name with no column.
  ColumnRef jpy = c.ResolveColumn("USDJPYEXClose"), eur = c.ResolveColumn("USDEUREXClose"),
            none = c.ResolveColumn("XYZ");
  EXPECT_GE(jpy.col, 0);
  EXPECT_EQ(none.col, -1);
  for (int d = 0; d < c.NumDays(); d++) {
    util::Time t = c.DayDate(d);
    // DayIndex ignores the time of day: the stored date plus five hours finds the same index.
    EXPECT_EQ(c.DayIndex(t.Add(5 * util::Hour)), d);
    EXPECT_EQ(c.DayIndexOfCivil(t.CivilDay()), d);
    auto [rec, err] = c.Select(t, {Sel("USDJPYEXClose")});
    // Cell returns null exactly where Select leaves the field out, and otherwise the same value
    // and variance.
    const MetricInfo* cell = c.Cell(d, jpy.col);
    EXPECT_EQ(cell != nullptr, rec->Fields.count("USDJPYEXClose") == 1);
    if (cell) {
      EXPECT_EQ(cell->Value, rec->Fields.at("USDJPYEXClose").Value);
      EXPECT_EQ(cell->StdDevSquared, rec->Fields.at("USDJPYEXClose").StdDevSquared);
    }
    // Present(d) holds a nonzero flag for each column with a value on day d.
    EXPECT_EQ(c.Present(d)[jpy.col] != 0, cell != nullptr);
  }
  // Lookup keeps Select's accounting.
  int64_t before = c.Nildata.load();
  const MetricInfo* out[3];
  ColumnRef cols[3] = {jpy, eur, none};
  // Lookup fills one slot per column and returns the day's index, 6 for 1/2/2025, counting from 0
  // on 12/16.
  std::string printed = csvdbtest::CaptureOut([&] { EXPECT_EQ(c.Lookup(Day(2025, 1, 2), cols, out), 6); });
  EXPECT_EQ(out[0], nullptr);
  ASSERT_NE(out[1], nullptr);
  EXPECT_DOUBLE_EQ(out[1]->Value, 0.96890482);
  EXPECT_EQ(out[2], nullptr);
  // JPY and XYZ are misses; EUR was found, so no empty result is added: two in all.
  EXPECT_EQ(c.Nildata.load(), before + 2);
  // USDJPYEXClose was first missed by the Selects above; XYZ is new.
  EXPECT_EQ(printed, "Missing metric XYZ, date = Jan 2, 2025\n");
  // A day not stored returns -1 and changes no count.
  EXPECT_EQ(c.Lookup(Day(2024, 12, 25), cols, out), -1);
  EXPECT_EQ(c.Nildata.load(), before + 2);
  ColumnRef only[1] = {none};
  // Day 0 with only the unknown column: one miss plus one empty result.
  EXPECT_EQ(c.Lookup(Day(2024, 12, 16), only, out), 0);
  EXPECT_EQ(c.Nildata.load(), before + 4);  // a miss and an empty result
}

TEST_F(GapStore, RatioStatisticsOverTheGaps) {
  // C1 USD, C2 JPY: the bases held for both are EUREXClose and GBPEXClose.
  auto& c = s.csv();
  // ColumnIndex gives the plain column number used by Cell.
  int ue = c.ColumnIndex("USDEUREXClose"), je = c.ColumnIndex("JPYEUREXClose");
  // The ratio of the third day with both values (12/18) is the first with
  // statistics over a window of 3.
  EXPECT_FALSE(c.Cell(1, ue)->StatsValid);
  const MetricInfo* d3 = c.Cell(2, ue);
  ASSERT_TRUE(d3->StatsValid);
  double r[3];
  // Each day's ratio is USD per EUR divided by JPY per EUR, for the first three days.
  for (int d = 0; d < 3; d++) r[d] = c.Cell(d, ue)->Value / c.Cell(d, je)->Value;
  double m = (r[0] + r[1] + r[2]) / 3;
  // Exact equality is expected: the mean of the three ratios, and the variance divided by 3 (the
  // window), not by 2.
  EXPECT_EQ(d3->Mean, m);
  EXPECT_EQ(d3->StdDevSquared, ((r[0] - m) * (r[0] - m) + (r[1] - m) * (r[1] - m) + (r[2] - m) * (r[2] - m)) / 3);
  // 1/2/2025 lacks the JPY value: no ratio, and the column keeps no statistics.
  EXPECT_FALSE(c.Cell(6, ue)->StatsValid);
  // The statistics go on the C1 column; the JPY column gets none even on a day where USD's are
  // valid.
  EXPECT_FALSE(c.Cell(2, je)->StatsValid);
  // EURGBPEXClose belongs to neither currency: statistics of its own.
  int eg = c.ColumnIndex("EURGBPEXClose");
  EXPECT_TRUE(c.Cell(2, eg)->StatsValid);
  // The JPY gaps do not affect it: its statistics are valid on the last day too.
  EXPECT_TRUE(c.Cell(7, eg)->StatsValid);
}

// ---- Side files ---------------------------------------------------------------

class SideFiles : public ::testing::Test {
 protected:
  void Write(const std::string& sources, const std::string& msm) {
    // Writes the database, the minimal catalogue and the given sources and msm texts into the
    // store's directory.
    s.WriteAll("Date,VIX\n2021-03-01,1\n", csvdbtest::kMinimalCatalogue, sources, msm);
  }
  Store s;
};

TEST_F(SideFiles, SourceColumnsInAnyOrder) {
  // Source columns are matched by header name in any order, and the extra Other column is skipped.
  Write("Name,URL,MSID,LastUpdate,Other\nAlpha Feed,http://a,7,03/05/2024,x\nBeta,http://b,-2,2024-01-31,y\n",
        "Metric,Alpha,Beta\nVIX,AVIX,\nGDP,,BGDP\n");
  ASSERT_FALSE(s.Load());
  auto& src = s.csv().MetricSrcCache;
  ASSERT_EQ(src.size(), 2u);
  // Sources are kept in file order, and negative MSIDs are accepted.
  EXPECT_EQ(src[0].MSID, 7);
  EXPECT_EQ(src[0].Name, "Alpha Feed");
  EXPECT_EQ(src[0].URL, "http://a");
  // LastUpdate is read in both MM/DD/YYYY and YYYY-MM-DD form.
  EXPECT_TRUE(src[0].LastUpdate.Equal(Day(2024, 3, 5)));
  EXPECT_EQ(src[1].MSID, -2);
  // The map key is the header field as written, not the source's full name.
  ASSERT_EQ(s.db->MSMap.count("Alpha"), 1u);
  EXPECT_EQ(s.db->MSMap.count("Alpha Feed"), 0u);
  // An empty msm cell adds no entry, so each provider maps only the metric it names.
  EXPECT_EQ(s.db->MSMap.at("Alpha"), (MetricSourceMap{{"VIX", "AVIX"}}));
  EXPECT_EQ(s.db->MSMap.at("Beta"), (MetricSourceMap{{"GDP", "BGDP"}}));
}

TEST_F(SideFiles, MSIDAtTheIntBounds) {
  Write("MSID,LastUpdate,URL,Name\n2147483647,2024-01-01,u,Alpha\n-2147483648,2024-01-01,v,Beta\n",
        csvdbtest::kMinimalMSM);
  ASSERT_FALSE(s.Load());
  ASSERT_EQ(s.csv().MetricSrcCache.size(), 2u);
  // Both ends of int are accepted as MSIDs.
  EXPECT_EQ(s.csv().MetricSrcCache[0].MSID, INT32_MAX);
  EXPECT_EQ(s.csv().MetricSrcCache[1].MSID, INT32_MIN);
}

TEST_F(SideFiles, ByteOrderMarks) {
  // metricssources.csv keeps the mark: "MSID" no longer matches. msm.csv drops it.
  Write("\xEF\xBB\xBFMSID,LastUpdate,URL,Name\n5,2024-01-01,u,Alpha\n", "\xEF\xBB\xBFMetric,Alpha\nVIX,A\n");
  ASSERT_FALSE(s.Load());
  // The marked header cell no longer matches "MSID", so that field stays 0 while the other columns
  // are still read.
  EXPECT_EQ(s.csv().MetricSrcCache.at(0).MSID, 0);
  EXPECT_EQ(s.csv().MetricSrcCache.at(0).Name, "Alpha");
  // The msm header is read past the mark, so the provider and metric still match.
  EXPECT_EQ(s.db->MSMap.at("Alpha").at("VIX"), "A");
}

struct SideCase {
  const char* name;
  const char* sources;
  const char* msm;
  const char* error;  // substring of the expected error
};

TEST_F(SideFiles, Failures) {
  // Each case names one source or msm problem and the substring its load error must contain;
  // 4294967297 (2^32 + 1) must be rejected, not wrapped to 1.
  const SideCase cases[] = {
      {"header only, then a provider", "MSID,LastUpdate,URL,Name\n", "Metric,Alpha\n",
       "could not find metric source: Alpha"},
      {"bad MSID", "MSID,LastUpdate,URL,Name\nx1,2024-01-01,u,A\n", "Metric\n",
       "error parsing MSID: parsing \"x1\": invalid syntax"},
      {"MSID above 32 bits", "MSID,LastUpdate,URL,Name\n4294967297,2024-01-01,u,A\n", "Metric\n",
       "error parsing MSID: parsing \"4294967297\": value out of range"},
      {"MSID one above int", "MSID,LastUpdate,URL,Name\n2147483648,2024-01-01,u,A\n", "Metric\n",
       "error parsing MSID: parsing \"2147483648\": value out of range"},
      {"MSID one below int", "MSID,LastUpdate,URL,Name\n-2147483649,2024-01-01,u,A\n", "Metric\n",
       "error parsing MSID: parsing \"-2147483649\": value out of range"},
      {"bad LastUpdate", "MSID,LastUpdate,URL,Name\n1,2024-02-30,u,A\n", "Metric\n",
       "error parsing LastUpdate: date could not be decoded"},
      {"first column", "MSID,LastUpdate,URL,Name\n1,2024-02-03,u,A\n", "Metrics,A\n",
       "first column must be 'Metric'"},
      {"short record", "MSID,LastUpdate,URL,Name\n1,2024-02-03,u,Alpha\n", "Metric,Alpha\nVIX\n",
       "wrong number of fields"},
      {"bad quoting", "MSID,LastUpdate,URL,Name\n1,2024-02-03,u\"x,Alpha\n", "Metric\n", "bare \""},
      {"empty sources file", "", "Metric\n", "EOF"},
  };
  for (const auto& c : cases) {
    // Each case gets its own store and directory, so one case's files cannot affect another.
    Store st;
    st.WriteAll("Date,VIX\n2021-03-01,1\n", csvdbtest::kMinimalCatalogue, c.sources, c.msm);
    util::Error err = st.Load();
    // The case name labels any failure.
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.Message(), ::testing::HasSubstr(c.error)) << c.name;
  }
}

// The sources file here is valid, so only the missing msm.csv can fail the load.
TEST_F(SideFiles, MissingFilesGiveTheOpenError) {
  Write(csvdbtest::kMinimalSources, csvdbtest::kMinimalMSM);
  std::remove(s.dir.File("msm.csv").c_str());
  util::Error err = s.Load();
  ASSERT_TRUE(err);
  // Unlike a missing catalogue, a missing msm.csv gives the bare open error with no line naming
  // the database file.
  EXPECT_EQ(err.Message(), "open " + s.dir.File("msm.csv") + ": no such file or directory");
  Store t;
  // Only the database text is given here; metricssources.csv is then removed to make its open
  // fail.
  t.WriteAll("Date,VIX\n2021-03-01,1\n");
  std::remove(t.dir.File("metricssources.csv").c_str());
  err = t.Load();
  EXPECT_EQ(err.Message(), "open " + t.dir.File("metricssources.csv") + ": no such file or directory");
}

}  // namespace
