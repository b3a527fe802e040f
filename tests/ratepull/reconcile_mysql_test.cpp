// The reconciliation of fetched values with the store: the tolerance, the
// metric of a symbol or an indicator, the report of a miscompare and its
// correction with -F.
#include <gtest/gtest.h>

#include "apps/ratepull/ratepull.h"
#include "support/tool_store.h"

namespace ratepull {
namespace {

using util::Time;

// Builds a date at midnight. The miscompare texts below print these dates as 00:00:00 +0000 UTC.
Time Day(int y, int m, int d) { return Time::Date(y, m, d); }

// Each rig is a fresh fixture store whose connection the RatePull app takes over. It starts with
// no rows, zero counters and source 3, so a case sees only what it adds.
struct Rig {
  testsupport::ToolStore store;
  RatePull app;
  Rig() {
    // Fill must come before OpenAndInit. A failure is recorded, but construction goes on, so the
    // later expectations report what follows from it.
    if (auto e = store.Fill()) ADD_FAILURE() << e.Message();
    if (auto e = store.OpenAndInit()) ADD_FAILURE() << e.Message();
    // After the move, the app owns the connection. Raw queries go through store.pool() instead.
    app.SQLDB = std::move(store.db);
    app.MSID = 3;
  }
  // Inserts one record with the single field key, under the app's MSID at the time of the call.
  // The ASSERT ends only this helper, not the calling test.
  void Put(const Time& d, const std::string& key, double v) {
    newdata::EconometricsRecord r;
    r.Date = d;
    r.Fields[key].Value = v;
    ASSERT_TRUE(app.SQLDB->Insert(r).ok());
  }
  // Returns nullopt on a select error, on a missing record or on a record without the field.
  // EXPECT_EQ against a double therefore fails visibly when the row is absent.
  std::optional<double> Stored(const Time& d, const std::string& key) {
    newdata::FieldSelector s;
    s.Metric = key;
    auto [rec, err] = app.SQLDB->Select(d, {s});
    if (err || !rec || !rec->Fields.count(key)) return std::nullopt;
    return rec->Fields.at(key).Value;
  }
  // Both counters are read from the inner database and add up over the rig's whole life, so later
  // checks in one test see cumulative totals.
  int64_t Inserts() const { return app.SQLDB->SQLDB->InsertCount; }
  int64_t Updates() const { return app.SQLDB->SQLDB->UpdateCount; }
};

// Only symbol, date and close are set. Every other ForexRate field keeps its default.
ForexRate Rate(std::string symbol, const Time& d, double close) {
  ForexRate r;
  r.Symbol = std::move(symbol);
  r.Date = d;
  r.Close = close;
  return r;
}

TEST(Reconcile, ForexToleranceReportAndCorrection) {
  struct Case {
    const char* what;
    double fetched;
    bool fix;
    int64_t verified, miscompared, corrected, updates;
    double after;
    int msid;             // the row's source afterwards
    const char* refusal;  // the output of a rate refused, else none
  };
  const std::vector<Case> cases = {
      {"difference 0.0050: verified", 1.2350, false, 1, 0, 0, 0, 1.23, 3, nullptr},
      {"difference 0.0052: miscompare", 1.2352, false, 0, 1, 0, 0, 1.23, 3, nullptr},
      // The row was stored under the default source; the run's own is 5.
      {"miscompare with -F: corrected, under the run's source", 1.2352, true, 0, 1, 1, 1, 1.2352, 5, nullptr},
      {"a rate below 0 with -F: refused, the stored one kept", -3, true, 0, 0, 0, 0, 1.23, 3,
       "Record refused, nothing stored: AUDUSD:CUR for 2024-01-02: the exchange rate -3 is not above 0\n"},
      {"a rate of 0 with -F", 0, true, 0, 0, 0, 0, 1.23, 3,
       "Record refused, nothing stored: AUDUSD:CUR for 2024-01-02: the exchange rate 0 is not above 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig per case keeps the counters, the single seeded row and its MSID from leaking
    // between cases.
    Rig rig;
    rig.Put(Day(2024, 1, 2), "AUDUSDEXClose", 1.23);
    rig.app.APIFixMiscompares = c.fix;
    // The source changes only after Put. The seeded row therefore carries 3, and only a correction
    // can rewrite it to 5.
    rig.app.MSID = 5;
    testing::internal::CaptureStdout();
    // The list names another metric for the symbol: two known currencies win.
    util::Error e = rig.app.UpdateForex({Rate("AUDUSD:CUR", Day(2024, 1, 2), c.fetched)}, {{"Other", "AUDUSD:CUR"}});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(e.ok()) << e.Message();
    EXPECT_EQ(rig.app.Verified, c.verified);
    EXPECT_EQ(rig.app.Miscompared, c.miscompared);
    EXPECT_EQ(rig.app.Corrected, c.corrected);
    EXPECT_EQ(rig.Updates(), c.updates);
    // The one insert is the seeded row. No case adds a row, not even a correction or a refusal.
    EXPECT_EQ(rig.Inserts(), 1);
    EXPECT_EQ(rig.Stored(Day(2024, 1, 2), "AUDUSDEXClose"), c.after);
    // Stored returns only values, so the row's source is read straight from the ExchangeRate
    // table.
    auto [row, err] = rig.store.pool().QueryRow("SELECT MSID FROM ExchangeRate");
    int msid = 0;
    ASSERT_TRUE(err.ok() && row.Scan(&msid).ok());
    EXPECT_EQ(msid, c.msid);
    // The expected block shows the fetched 1.2352 as 1.24 and the stored value as 1.23, which
    // means the report prints both to two decimal places.
    EXPECT_EQ(out, c.refusal ? c.refusal
                   : c.miscompared ? "*** MISCOMPARE - FOREX VALUE ***\n"
                                     "    Rec:  Date = 2024-01-02 00:00:00 +0000 UTC, f.Metric = AUDUSDEXClose, "
                                     "rec.Fields[f.Metric] = 1.23\n"
                                     "    API:  Date = 2024-01-02 00:00:00 +0000 UTC, i = 0, forex[i].Close = 1.24\n"
                                   : "");
  }
}

TEST(Reconcile, MetricOfEachSymbol) {
  Rig rig;
  // Verbose mode prints one line per rate with its value to four decimals and the outcome of the
  // lookup.
  rig.app.Verbose = true;
  // Both halves of a pair must be currencies: USD before a metal is no pair.
  const std::vector<Tether> list = {{"Gold", "XAUUSD:CUR"}, {"", "EMPTY:CUR"}, {"Gold", "USDXAU:CUR"}};
  testing::internal::CaptureStdout();
  // USDJPY is not in the list and still gets USDJPYEXClose, because both halves are currencies.
  // Both gold symbols go through the list to "Gold" on their own dates.
  util::Error e = rig.app.UpdateForex({Rate("USDJPY:CUR", Day(2024, 1, 2), 141.5),
                                       Rate("XAUUSD:CUR", Day(2024, 1, 2), 2058.96),
                                       Rate("USDXAU:CUR", Day(2024, 1, 4), 0.0005)},
                                      list);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(e.ok()) << e.Message();
  EXPECT_EQ(out,
            "2024-01-02 - USDJPY:CUR: 141.5000 || SQL Record not found, adding\n"
            "2024-01-02 - XAUUSD:CUR: 2058.9600 || SQL Record not found, adding\n"
            "2024-01-04 - USDXAU:CUR: 0.0005 || SQL Record not found, adding\n");
  EXPECT_EQ(rig.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.5);
  EXPECT_EQ(rig.Stored(Day(2024, 1, 2), "Gold"), 2058.96);
  EXPECT_EQ(rig.Stored(Day(2024, 1, 4), "Gold"), 0.0005);
  // All three rows were new, so nothing was compared.
  EXPECT_EQ(rig.app.Verified + rig.app.Miscompared, 0);

  struct Bad {
    const char* symbol;
    const char* err;
  };
  // A symbol missing from the list and a symbol listed with an empty metric fail with the same
  // message, so an empty metric counts as none.
  for (const Bad& b : {Bad{"ABCDEF:CUR", "could not find metric for ABCDEF:CUR"},
                       Bad{"EMPTY:CUR", "could not find metric for EMPTY:CUR"}}) {
    testing::internal::CaptureStdout();
    util::Error be = rig.app.UpdateForex({Rate(b.symbol, Day(2024, 1, 3), 1)}, list);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(be.Message(), b.err);
  }
  // Still the three inserts from above: neither failing symbol stored anything.
  EXPECT_EQ(rig.Inserts(), 3);
}

TEST(Reconcile, IndicatorsByCategoryAndCountry) {
  Rig rig;
  auto ind = [](std::string country, std::string category, Time t, double v) {
    Indicator i;
    i.Country = std::move(country);
    i.Category = std::move(category);
    i.DateTime = t;
    i.Value = v;
    return i;
  };
  const Time late = Time::Date(2024, 1, 25, 12, 30, 0);
  // A source of the run's own, not the store's default: the rows must carry it.
  rig.app.MSID = 5;
  testing::internal::CaptureStdout();
  // "UNITED STATES" here and "United States" below both resolve to USDGDP, so the country is
  // matched without regard to case. Narnia matches no country.
  util::Error e = rig.app.UpdateIndicators({ind("UNITED STATES", "GDP Growth Rate", late, 3.3),
                                            ind("Narnia", "Unemployment Rate", Day(2024, 1, 18), 4.5)});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(e.ok()) << e.Message();
  EXPECT_EQ(rig.Stored(Day(2024, 1, 25), "USDGDP"), 3.3);
  EXPECT_EQ(rig.Stored(Day(2024, 1, 18), "Unemployment"), 4.5);  // no locale: the bare metric
  // Reads the raw shard row for Unemployment's bucket in 2024. It expects LID 1 and the run's MSID
  // 5, not the store's default 3.
  auto [row, err] = rig.store.pool().QueryRow(
      "SELECT LID, MSID FROM " + newdata::ShardTableName(newdata::GetMetricBucketCore("Unemployment"), 2024));
  int lid = 0, msid = 0;
  ASSERT_TRUE(err.ok() && row.Scan(&lid, &msid).ok());
  EXPECT_EQ(lid, 1);
  EXPECT_EQ(msid, 5);

  // Again, the value at a time of day is found at its day: verified.
  testing::internal::CaptureStdout();
  // Verified becomes 1 and inserts stay at 2, so the repeated value neither adds a row nor counts
  // as a miscompare.
  e = rig.app.UpdateIndicators({ind("United States", "GDP Growth Rate", late, 3.3)});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(rig.app.Verified, 1);
  EXPECT_EQ(rig.Inserts(), 2);

  // A value that moved beyond the tolerance: reported, and with -F corrected.
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix);
    rig.app.APIFixMiscompares = fix;
    testing::internal::CaptureStdout();
    e = rig.app.UpdateIndicators({ind("United States", "GDP Growth Rate", late, 3.31)});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(e.ok()) << e.Message();
    EXPECT_EQ(out,
              "*** MISCOMPARE - INDICATOR VALUE ***\n"
              "    Rec:  Date = 2024-01-25 12:30:00 +0000 UTC, metric = USDGDP, rec.Fields[metric] = 3.3\n"
              "    API:  Date = 2024-01-25 12:30:00 +0000 UTC, i = 0, indicators[i].Value = 3.31\n");
    EXPECT_EQ(rig.Stored(Day(2024, 1, 25), "USDGDP"), fix ? 3.31 : 3.3);
    // Updates is cumulative across the two passes: 0 after the first, 1 after the second.
    EXPECT_EQ(rig.Updates(), fix ? 1 : 0);
  }
  // One miscompare per pass, but a correction only in the -F pass.
  EXPECT_EQ(rig.app.Miscompared, 2);
  EXPECT_EQ(rig.app.Corrected, 1);
  EXPECT_EQ(rig.Inserts(), 2);

  // An unknown category fails with a message that names the category.
  e = rig.app.UpdateIndicators({ind("Japan", "Consumer Confidence", late, 1)});
  EXPECT_EQ(e.Message(), "could not find internal metric name for Consumer Confidence");
}

}  // namespace
}  // namespace ratepull
