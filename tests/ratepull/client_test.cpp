// The Trading Economics client against a fake service on loopback: batches and
// pauses, the retry rule, reply decoding, the request addresses, the
// long-address warning, the endpoint setting and the key mask.
#include <gtest/gtest.h>

#include <chrono>

#include "apps/ratepull/ratepull.h"
#include "support/fake_te_server.h"
#include "util/format.h"

namespace ratepull {
namespace {

using testsupport::FakeTE;
using Reply = FakeTE::Reply;
using util::Time;

constexpr const char* kKey = "FAKEKEY-7f3a:secret";

// A calendar day from Time::Date, used for window ends and for the dates expected on decoded
// records.
Time Day(int y, int m, int d) { return Time::Date(y, m, d); }

// Builds n tethers, the i-th named M<i> with the two-digit symbol S<ii>:CUR. Symbols(14) thus runs
// from S00:CUR to S13:CUR. These symbols appear in the request addresses, and replies must echo
// them for a record to be kept.
std::vector<Tether> Symbols(int n) {
  std::vector<Tether> out;
  for (int i = 0; i < n; ++i) out.push_back({util::Sprintf("M%d", i), util::Sprintf("S%02d:CUR", i)});
  return out;
}

// One reply element in the forex shape the client decodes: date written day first, fixed Open,
// High and Low, and the given Close.
std::string ForexElement(const std::string& symbol, const std::string& date, double close) {
  return util::Sprintf(R"({"Symbol":"%s","Date":"%s","Open":1,"High":2,"Low":0.5,"Close":%v})", symbol, date, close);
}

// A client aimed at the fake, whose pauses are recorded instead of slept.
struct Client {
  explicit Client(FakeTE& te) {
    app.Endpoint = te.URL();
    app.APIKey = kKey;
    app.countries = {"Australia", "Japan", "United States"};
    app.ReadTimeout = 10 * util::Second;  // lowered where a case waits for it to pass
    app.MaxReplyBody = 4096;
    // Each pause is stored as whole seconds, in call order. The cases expect 1 after each
    // successful batch and 5 before each retried attempt.
    app.Sleep = [this](util::Duration d) { pauses.push_back(d / util::Second); };
  }
  RatePull app;
  std::vector<int64_t> pauses;  // seconds
};

// Fails, showing the text, if the key's first part appears anywhere in it.
void ExpectNoKey(const std::string& text) { EXPECT_EQ(text.find("FAKEKEY"), std::string::npos) << text; }

// Each case queues replies on a fresh fake, runs one forex fetch, and checks calls, counted
// errors, recorded pauses and kept records. For "4 drops, then a reply": five calls, four errors,
// four 5 s pauses, then a 1 s pause after the good batch. For "5 drops": five calls but only four
// pauses, since no pause follows the last failed attempt.
TEST(Client, MarketRequestsBatchesRetriesAndReplies) {
  const std::string ok1 = "[" + ForexElement("S00:CUR", "31/12/2024", 1.5) + "]";
  const std::string ok14 = "[" + ForexElement("S13:CUR", "31/12/2024", 1.5) + "]";
  struct Case {
    const char* what;
    int handles;
    std::vector<Reply> replies;
    std::string err;  // start of the error; empty: success
    int64_t calls, errs;
    std::vector<int64_t> pauses;
    size_t records;
  };
  // Per the case names, Drop and Hang stand for a request that fails in transport and one that
  // never answers.
  const Reply drop{.kind = Reply::Drop};
  // A 500 counts as an error and is retried: one such reply followed by a good one gives two
  // calls, one error and pauses {5, 1}.
  const Reply err500{.status = 500, .body = "Internal error", .type = "text/plain"};
  const Reply hang{.kind = Reply::Hang};
  // Batches hold at most 13 handles: 13 make one request, 14 make two. A 403 or a 302 ends at once
  // with no retry. A 200 that fails to decode counts no HTTP error and is not retried. "[" + 4094
  // spaces + "]" is exactly 4096 bytes and is accepted, while one more space is refused on all
  // five attempts. When a later batch fails, the records of earlier batches are dropped.
  const std::vector<Case> cases = {
      {"13 handles: one request", 13, {{.body = ok1}}, "", 1, 0, {1}, 1},
      {"14 handles: two requests", 14, {{.body = ok1}, {.body = ok14}}, "", 2, 0, {1, 1}, 2},
      {"no handles: nothing", 0, {}, "", 0, 0, {}, 0},
      {"4 drops, then a reply", 1, {drop, drop, drop, drop, {.body = ok1}}, "", 5, 4, {5, 5, 5, 5, 1}, 1},
      {"5 drops", 1, {drop, drop, drop, drop, drop}, "error making request: GET \"", 5, 5, {5, 5, 5, 5}, 0},
      {"a request that never answers", 1, {hang, hang, hang, hang, hang}, "error making request: GET \"", 5, 5,
       {5, 5, 5, 5}, 0},
      {"a 500, then a reply", 1, {err500, {.body = ok1}}, "", 2, 1, {5, 1}, 1},
      {"a 429, then a reply", 1, {{.status = 429, .body = "slow down"}, {.body = ok1}}, "", 2, 1, {5, 1}, 1},
      {"five 500s, the last one's status and body given", 1, {err500, err500, err500, err500, err500},
       "error making request: GET \"", 5, 5, {5, 5, 5, 5}, 0},
      {"a 500 with an empty list is no data", 1, std::vector<Reply>(5, {.status = 500, .body = "[]"}),
       "error making request: GET \"", 5, 5, {5, 5, 5, 5}, 0},
      {"a 403 is not asked again", 1, {{.status = 403, .body = "Wrong credentials.", .type = "text/plain"}},
       "error making request: GET \"", 1, 1, {}, 0},
      {"a 302 with a valid list is not used", 1, {{.status = 302, .body = ok1}}, "error making request: GET \"", 1, 1,
       {}, 0},
      {"an error object with 200", 1, {{.body = R"({"Message":"No Access"})"}},
       "error unmarshaling response: cannot decode object", 1, 0, {}, 0},
      {"a body above the bound", 1, std::vector<Reply>(5, {.body = "[" + std::string(5000, ' ') + "]"}),
       "error making request: GET \"", 5, 5, {5, 5, 5, 5}, 0},
      {"a body exactly at the bound", 1, {{.body = "[" + std::string(4094, ' ') + "]"}}, "", 1, 0, {1}, 0},
      {"a body one byte above the bound", 1, std::vector<Reply>(5, {.body = "[" + std::string(4095, ' ') + "]"}),
       "error making request: GET \"", 5, 5, {5, 5, 5, 5}, 0},
      {"null", 1, {{.body = "null"}}, "", 1, 0, {1}, 0},
      {"a date written year first", 1, {{.body = "[" + ForexElement("S00:CUR", "2024-12-31", 1) + "]"}},
       "error unmarshaling response: cannot parse \"2024-12-31\"", 1, 0, {}, 0},
      {"a failed second batch returns nothing", 14, {{.body = ok1}, {.body = "oops"}},
       "error unmarshaling response: ", 2, 0, {1}, 0},
  };
  // Each case gets its own fake, so queued replies and recorded targets never carry over between
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTE te;
    for (const Reply& r : c.replies) te.Push(r);
    Client cl(te);
    for (const Reply& r : c.replies) {
      if (r.kind == Reply::Hang) cl.app.ReadTimeout = 300 * util::Millisecond;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto [recs, err] = cl.app.FetchForexRates(Day(2024, 12, 1), Day(2024, 12, 31), Symbols(c.handles));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(10));  // pauses are recorded, time-outs bounded
    if (c.err.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      // Only the start of the message is compared; the rest holds the fake's address and details
      // that vary.
      EXPECT_EQ(err.Message().substr(0, c.err.size()), c.err) << err.Message();
      // On any error no records are returned, not even those of batches that had already
      // succeeded.
      EXPECT_TRUE(recs.empty());
    }
    ExpectNoKey(err.Message());
    EXPECT_EQ(recs.size(), c.records);
    EXPECT_EQ(cl.app.HTTPGetCalls, c.calls);
    EXPECT_EQ(cl.app.HTTPGetErrs, c.errs);
    EXPECT_EQ(cl.pauses, c.pauses);
    // One target is expected per counted call, including calls that were dropped or hung.
    EXPECT_EQ(te.Targets().size(), static_cast<size_t>(c.calls));
  }
}

// The fake is shared by both clients. The first uses up the five drops, and cl2's two batches get
// the two "[]" replies, so targets accumulate to seven in all.
TEST(Client, MarketAddressAndMaskedTransportError) {
  FakeTE te;
  for (int i = 0; i < 5; ++i) te.Push({.kind = Reply::Drop});
  te.Push({.body = "[]"});
  te.Push({.body = "[]"});
  Client cl(te);
  auto [recs, err] = cl.app.FetchForexRates(Day(2024, 1, 2), Day(2024, 1, 31), Symbols(1));
  // The raw address carries the key as the c parameter, the window as yyyy-mm-dd dates in d1 and
  // d2, and f=json.
  const std::string target = "/markets/historical/S00:CUR?c=FAKEKEY-7f3a:secret&d1=2024-01-02&d2=2024-01-31&f=json";
  ASSERT_FALSE(te.Targets().empty());
  EXPECT_EQ(te.Targets()[0], target);
  // In the error the key's value is replaced by ***, and the rest of the address is left as sent.
  const std::string masked = "/markets/historical/S00:CUR?c=***&d1=2024-01-02&d2=2024-01-31&f=json";
  EXPECT_NE(err.Message().find("GET \"" + te.URL() + masked + "\": "), std::string::npos) << err.Message();
  ExpectNoKey(err.Message());

  // 14 handles: 13 joined by commas, then the last alone, in list order.
  Client cl2(te);
  // Targets 5 and 6 are cl2's two batches; the first five belong to the first client's attempts.
  auto [r2, e2] = cl2.app.FetchForexRates(Day(2024, 1, 2), Day(2024, 1, 31), Symbols(14));
  ASSERT_TRUE(e2.ok()) << e2.Message();
  auto t = te.Targets();
  ASSERT_EQ(t.size(), 7u);
  std::string joined;
  // Builds "S00:CUR,S01:CUR,…,S12:CUR", the 13 handles of the first batch joined by commas in list
  // order.
  for (int i = 0; i < 13; ++i) joined += util::Sprintf("%sS%02d:CUR", i ? "," : "", i);
  EXPECT_EQ(t[5].substr(0, t[5].find('?')), "/markets/historical/" + joined);
  EXPECT_EQ(t[6].substr(0, t[6].find('?')), "/markets/historical/S13:CUR");
}

// A status other than 2xx is an error that gives the status and the start of
// the body, each failed attempt is told on standard error as it happens, and
// the key shows in neither.
TEST(Client, StatusErrorsAndAttemptsAreTold) {
  FakeTE te;
  // Two 503s with the key in their body: the body excerpt in each attempt line must show it as
  // ***.
  for (int i = 0; i < 2; ++i) te.Push({.status = 503, .body = "busy " + std::string(kKey), .type = "text/plain"});
  // A 318-byte body: the 18 bytes of "Wrong credentials." plus 300 dots. A 403 is not retried, so
  // this third reply ends the fetch.
  te.Push({.status = 403, .body = "Wrong credentials." + std::string(300, '.'), .type = "text/plain"});
  Client cl(te);
  testing::internal::CaptureStderr();
  auto [recs, err] = cl.app.FetchForexRates(Day(2024, 1, 2), Day(2024, 1, 31), Symbols(1));
  const std::string errOut = testing::internal::GetCapturedStderr();
  const std::string address = "GET \"" + te.URL() + "/markets/historical/S00:CUR?c=***&d1=2024-01-02&d2=2024-01-31&f=json\"";
  // The excerpt keeps the first 256 bytes (18 + 238 dots), then "..." and the full size of 318
  // bytes.
  EXPECT_EQ(err.Message(), "error making request: " + address + ": 403 Forbidden: \"Wrong credentials." +
                               std::string(238, '.') + "... (318 bytes)\"");
  // Only the attempts that are retried are printed; the final 403 appears in the returned error
  // instead.
  EXPECT_EQ(errOut, "attempt 1 of 5 failed: " + address + ": 503 Service Unavailable: \"busy ***\"; retrying in 5s\n" +
                        "attempt 2 of 5 failed: " + address + ": 503 Service Unavailable: \"busy ***\"; retrying in 5s\n");
  EXPECT_EQ(cl.app.HTTPGetCalls, 3);
  EXPECT_EQ(cl.app.HTTPGetErrs, 3);
  ExpectNoKey(errOut);

  // A body above the bound is given up as it comes, and says so.
  FakeTE big;
  // No reply is queued, so the Default serves this request. Its 100002-byte body is far above the
  // 4096 bound.
  big.Default = [](const std::string&) { return Reply{.body = "[" + std::string(100000, ' ') + "]"}; };
  Client cb(big);
  testing::internal::CaptureStderr();
  auto [r2, e2] = cb.app.FetchForexRates(Day(2024, 1, 2), Day(2024, 1, 31), Symbols(1));
  testing::internal::GetCapturedStderr();
  // The error names the bound the body went past instead of a decoding failure.
  EXPECT_NE(e2.Message().find("\": the reply's body is larger than 4096 bytes"), std::string::npos) << e2.Message();
}

// Replies are strict JSON, and a record is stored only when it was asked
// for, lies in the window and holds a finite value: every other one is
// reported by its symbol and date and left out.
TEST(Client, OnlyUsableRecordsAreKept) {
  struct Case {
    const char* what;
    std::string body;
    std::string err;  // start of the error; empty: success
    size_t kept;
    std::string out;  // the standard output, exactly
  };
  // A valid element dated 2 January 2024, the first day of the window every case uses.
  const std::string ok = ForexElement("S00:CUR", "02/01/2024", 1.5);
  // Cases that break strict JSON fail the whole reply and keep nothing. A fault in one record only
  // prints a refusal line with the symbol and a yyyy-mm-dd date, and the other records are still
  // kept. The window includes both of its ends, and an echoed key in a refused symbol is shown
  // masked.
  std::vector<Case> cases = {
      {"NaN", R"([{"Symbol":"S00:CUR","Date":"02/01/2024","Close":NaN}])", "error unmarshaling response: invalid JSON",
       0, ""},
      {"Infinity", R"([{"Symbol":"S00:CUR","Date":"02/01/2024","Close":Infinity}])",
       "error unmarshaling response: invalid JSON", 0, ""},
      {"a comment", "[" + ok + " /* x */]", "error unmarshaling response: invalid JSON", 0, ""},
      {"a hex number", R"([{"Symbol":"S00:CUR","Date":"02/01/2024","Close":0x10}])",
       "error unmarshaling response: invalid JSON", 0, ""},
      {"a bare key", R"([{Symbol:"S00:CUR","Date":"02/01/2024","Close":1}])",
       "error unmarshaling response: invalid JSON", 0, ""},
      {"a syntax error in text that a terminal would obey", "[\"\xc2\x9b" "2J\x7f\x01\"]",
       "error unmarshaling response: invalid JSON at byte 8: syntax error while parsing value - invalid string: "
       "control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"\\u009b2J\\x7f<U+0001>'",
       0, ""},
      {"no Close", "[" + ok + R"(,{"Symbol":"S00:CUR","Date":"13/01/2024"}])", "", 1,
       "Record refused, nothing stored: S00:CUR for 2024-01-13: \"Close\" is missing\n"},
      {"a null Close", R"([{"Symbol":"S00:CUR","Date":"13/01/2024","Close":null}])", "", 0,
       "Record refused, nothing stored: S00:CUR for 2024-01-13: \"Close\" is null\n"},
      {"a Close too large for a double", R"([{"Symbol":"S00:CUR","Date":"13/01/2024","Close":1e999}])",
       "error unmarshaling response: invalid JSON: number overflow parsing '1e999'", 0, ""},
      {"dates outside the window",
       "[" + ForexElement("S00:CUR", "31/12/9999", 999) + "," + ForexElement("S00:CUR", "01/01/1970", 1) + "," +
           ForexElement("S00:CUR", "01/01/2024", 1) + "," + ForexElement("S00:CUR", "01/02/2024", 1) + "]",
       "", 0,
       "Record refused, nothing stored: S00:CUR for 9999-12-31: outside the window 2024-01-02 - 2024-01-31\n"
       "Record refused, nothing stored: S00:CUR for 1970-01-01: outside the window 2024-01-02 - 2024-01-31\n"
       "Record refused, nothing stored: S00:CUR for 2024-01-01: outside the window 2024-01-02 - 2024-01-31\n"
       "Record refused, nothing stored: S00:CUR for 2024-02-01: outside the window 2024-01-02 - 2024-01-31\n"},
      {"the window's own ends",
       "[" + ForexElement("S00:CUR", "02/01/2024", 1) + "," + ForexElement("S00:CUR", "31/01/2024", 1) + "]", "", 2,
       ""},
      {"a symbol not asked for", "[" + ok + "," + ForexElement("EURUSD:CUR", "02/01/2024", 1) + "]", "", 1,
       "Record refused, nothing stored: EURUSD:CUR for 2024-01-02: not asked for\n"},
      {"a symbol that echoes the request",
       "[" + ForexElement("/markets/historical/S00:CUR?c=" + std::string(kKey) + "&d1=x", "02/01/2024", 1) + "]", "", 0,
       "Record refused, nothing stored: /markets/historical/S00:CUR?c=***&d1=x for 2024-01-02: not asked for\n"},
  };
  // Refusals past the first ten are counted in one line.
  for (int n : {10, 11}) {
    // For n = 11, eleven EURUSD elements dated 02 to 12 January are each refused as not asked for.
    // Only ten refusal lines are printed, then a count line for the rest. The valid element
    // appended at the end keeps one record.
    std::string body = "[", out;
    for (int d = 1; d <= n; ++d) {
      // The dates start at d + 1 so the first one is 02/01, the window's first day, and none is
      // refused for its date.
      body += (d > 1 ? "," : "") + ForexElement("EURUSD:CUR", util::Sprintf("%02d/01/2024", d + 1), 1);
      if (d <= 10) {
        out += util::Sprintf("Record refused, nothing stored: EURUSD:CUR for 2024-01-%02d: not asked for\n", d + 1);
      }
    }
    if (n > 10) out += "Records refused, nothing stored: 1 more, not shown\n";
    cases.push_back({n == 10 ? "ten refusals" : "eleven refusals", body + "," + ok + "]", "", 1, out});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTE te;
    te.Push({.body = c.body});
    Client cl(te);
    testing::internal::CaptureStdout();
    auto [recs, err] = cl.app.FetchForexRates(Day(2024, 1, 2), Day(2024, 1, 31), Symbols(1));
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.err.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
    } else {
      EXPECT_EQ(err.Message().substr(0, c.err.size()), c.err) << err.Message();
    }
    EXPECT_EQ(recs.size(), c.kept);
    EXPECT_EQ(out, c.out);
  }

  // Indicators: a country or an indicator not asked for, a missing value.
  FakeTE te;
  // The value argument either carries the "Value" field with its trailing comma or is empty, which
  // leaves the field out.
  auto element = [](const char* country, const char* category, const char* value) {
    return util::Sprintf(R"({"Country":"%s","Category":"%s","DateTime":"2024-01-15T00:00:00",%s)"
                         R"("LastUpdate":"2024-01-16T00:00:00"})",
                         country, category, value);
  };
  // Lowercase "japan" is still kept, so countries are matched without regard to case. France is
  // not among the client's countries, CPI was not asked for, and the last element has no Value.
  // Each of these three is refused.
  te.Push({.body = "[" + element("japan", "GDP", R"("Value":1,)") + "," + element("France", "GDP", R"("Value":2,)") +
                   "," + element("Japan", "CPI", R"("Value":3,)") + "," + element("Japan", "GDP", "") + "]"});
  Client cl(te);
  testing::internal::CaptureStdout();
  // The pair gives a name and the category to fetch; only the category is matched against replies.
  auto [inds, err] = cl.app.FetchIndicators(Day(2024, 1, 1), Day(2024, 1, 31), {{"GDP", "GDP"}});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(inds.size(), 1u);
  EXPECT_EQ(inds[0].Value, 1);
  EXPECT_EQ(out,
            "Record refused, nothing stored: GDP (France) for 2024-01-15: not asked for\n"
            "Record refused, nothing stored: CPI (Japan) for 2024-01-15: not asked for\n"
            "Record refused, nothing stored: GDP (Japan) for 2024-01-15: \"Value\" is missing\n");
}

// The keys "symbol", "DATE" and "close" still decode, so key case is ignored. A null Open reads as
// 0, and unknown fields such as Extra are skipped.
TEST(Client, DecodesRepliesAsTheRecordsSay) {
  FakeTE te;
  te.Push({.body = R"([{"symbol":"USDJPY:CUR","DATE":"31/12/2024","close":157.2,"Open":null,"Extra":[1,2]},
                       {"Symbol":"AUDUSD:CUR","Date":"01/02/2024","Close":0.65}])"});
  te.Push({.body = R"([{"country":"United States","category":"GDP Growth Rate","datetime":"2024-03-28T12:30:00",
                        "value":3.4,"Frequency":"Quarterly","HistoricalDataSymbol":"GDP CQOQ",
                        "lastupdate":"2024-03-28T12:31:05"}])"});
  Client cl(te);
  auto [fx, err] = cl.app.FetchForexRates(Day(2024, 1, 1), Day(2024, 12, 31),
                                          {{"USDJPYEXClose", "USDJPY:CUR"}, {"AUDUSDEXClose", "AUDUSD:CUR"}});
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(fx.size(), 2u);
  EXPECT_EQ(fx[0].Symbol, "USDJPY:CUR");
  EXPECT_TRUE(fx[0].Date.Equal(Day(2024, 12, 31)));
  // The decoded date carries a zero offset, and the equality check above holds for it.
  EXPECT_EQ(fx[0].Date.Offset(), 0);
  EXPECT_EQ(fx[0].Close, 157.2);
  EXPECT_EQ(fx[0].Open, 0);
  // "01/02/2024" decodes as 1 February, because the date is read day first.
  EXPECT_TRUE(fx[1].Date.Equal(Day(2024, 2, 1)));  // day first

  // The second queued reply answers this request; its keys are also lowercase.
  auto [ind, ierr] = cl.app.FetchIndicators(Day(2024, 1, 1), Day(2024, 3, 31), {{"GDP", "GDP Growth Rate"}});
  ASSERT_TRUE(ierr.ok()) << ierr.Message();
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(ind[0].Country, "United States");
  EXPECT_EQ(ind[0].Category, "GDP Growth Rate");
  // The time of day in datetime and lastupdate is kept, not cut down to a date.
  EXPECT_TRUE(ind[0].DateTime.Equal(Time::Date(2024, 3, 28, 12, 30, 0)));
  EXPECT_TRUE(ind[0].LastUpdate.Equal(Time::Date(2024, 3, 28, 12, 31, 5)));
  EXPECT_EQ(ind[0].Value, 3.4);
  EXPECT_EQ(ind[0].HistoricalDataSymbol, "GDP CQOQ");
  // Countries joined by commas, blanks of the tail as %20, the key last.
  EXPECT_EQ(te.Targets()[1],
            "/historical/country/Australia,Japan,United%20States/indicator/GDP%20Growth%20Rate/2024-01-01/2024-03-31"
            "?f=json&c=FAKEKEY-7f3a:secret");
}

// An indicator element must carry both DateTime and LastUpdate as full date-times and a numeric
// Value. Any failure is an unmarshaling error for the whole reply, and no record is kept.
TEST(Client, IndicatorElementsNeedBothDates) {
  struct Case {
    const char* what;
    std::string element;
    bool ok;
  };
  // "No such day" shows that an impossible date such as 30 February is refused rather than rolled
  // over. "A text for a value" shows that "3" is not taken as a number.
  const std::vector<Case> cases = {
      {"both dates", R"({"Country":"Japan","Category":"GDP","Value":1,"DateTime":"2024-01-31T00:00:00","LastUpdate":"2024-02-01T08:00:00"})", true},
      {"no LastUpdate", R"({"Country":"Japan","DateTime":"2024-01-31T00:00:00"})", false},
      {"empty DateTime", R"({"DateTime":"","LastUpdate":"2024-02-01T08:00:00"})", false},
      {"date only", R"({"DateTime":"2024-01-31","LastUpdate":"2024-02-01T08:00:00"})", false},
      {"no such day", R"({"DateTime":"2024-02-30T00:00:00","LastUpdate":"2024-02-01T08:00:00"})", false},
      {"a number for a date", R"({"DateTime":20240131,"LastUpdate":"2024-02-01T08:00:00"})", false},
      {"a text for a value", R"({"Value":"3","DateTime":"2024-01-31T00:00:00","LastUpdate":"2024-02-01T08:00:00"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTE te;
    te.Push({.body = "[" + c.element + "]"});
    Client cl(te);
    auto [ind, err] = cl.app.FetchIndicators(Day(2024, 1, 1), Day(2024, 1, 31), {{"GDP", "GDP"}});
    EXPECT_EQ(err.ok(), c.ok) << err.Message();
    if (!c.ok) {
      EXPECT_EQ(err.Message().rfind("error unmarshaling response: ", 0), 0u) << err.Message();
    }
    EXPECT_EQ(ind.size(), c.ok ? 1u : 0u);
  }
}

// The handle's length is chosen so that the full address is 2000 or 2001 characters. Only the
// longer one prints the warning on standard output, and both requests are still sent, giving two
// targets.
TEST(Client, LongAddressWarnsAndIsSentAllTheSame) {
  FakeTE te;
  Client cl(te);
  // The address without its indicator handle. The handle is all 'x', which needs no escaping, so
  // each character adds exactly one to the length.
  const std::string fixedPart = te.URL() + "/historical/country/Japan/indicator//2024-01-01/2024-01-31?f=json&c=" +
                                std::string(kKey);
  // A single country keeps the country part of the address fixed as "Japan".
  cl.app.countries = {"Japan"};
  for (size_t length : {size_t{2000}, size_t{2001}}) {
    SCOPED_TRACE(length);
    const std::string handle(length - fixedPart.size(), 'x');
    testing::internal::CaptureStdout();
    auto [ind, err] = cl.app.FetchIndicators(Day(2024, 1, 1), Day(2024, 1, 31), {{"M", handle}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(out, length > 2000 ? "The URL is too long now, it is 2001 characters long.\nwe need to break it up\n" : "");
  }
  EXPECT_EQ(te.Targets().size(), 2u);
}

// Per the cases: https is allowed to any host, with 443 as the default port. Plain http is allowed
// only to loopback (127.x.x.x, localhost, [::1]), with 80 as the default. Ports must lie between 1
// and 65535, a trailing slash on the base is dropped, and a query string or a missing scheme is
// refused.
TEST(Client, EndpointSetting) {
  struct Case {
    const char* text;
    bool ok;
    std::string origin, base;
  };
  const std::vector<Case> cases = {
      {"https://api.tradingeconomics.com", true, "https://api.tradingeconomics.com:443", ""},
      {"https://example.org:8443/te/v2/", true, "https://example.org:8443", "/te/v2"},
      {"http://127.0.0.1:5000", true, "http://127.0.0.1:5000", ""},
      {"http://localhost/base", true, "http://localhost:80", "/base"},
      {"http://[::1]:81", true, "http://[::1]:81", ""},
      {"http://example.org", false, "", ""},
      {"http://127.0.0.1.example.org", false, "", ""},
      {"http://10.0.0.1:80", false, "", ""},
      {"http://127.255.255.255:80", true, "http://127.255.255.255:80", ""},
      {"http://127.0.0.256", false, "", ""},
      {"ftp://127.0.0.1", false, "", ""},
      {"api.tradingeconomics.com", false, "", ""},
      {"https://host:99999", false, "", ""},
      {"http://127.0.0.1:0", false, "", ""},
      {"http://127.0.0.1:65535", true, "http://127.0.0.1:65535", ""},
      {"http://127.0.0.1:65536", false, "", ""},
      {"https://host/?c=1", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [ep, err] = ParseEndpoint(c.text);
    EXPECT_EQ(err.ok(), c.ok) << err.Message();
    if (c.ok) {
      EXPECT_EQ(ep.Origin(), c.origin);
      EXPECT_EQ(ep.base, c.base);
    }
  }
  // A refused endpoint makes no request and counts nothing.
  FakeTE te;
  Client cl(te);
  // An endpoint refused this way fails before any connection is made: no target is recorded and no
  // call is counted.
  cl.app.Endpoint = "http://example.org";
  auto [r, err] = cl.app.FetchForexRates(Day(2024, 1, 1), Day(2024, 1, 2), Symbols(1));
  EXPECT_NE(err.Message().find("plain http"), std::string::npos) << err.Message();
  EXPECT_EQ(cl.app.HTTPGetCalls, 0);
  EXPECT_TRUE(te.Targets().empty());
}

// Every c parameter in the query is masked, including empty and repeated ones. "cc" and a "c=" in
// the path are left alone, and a value ends at "&" or "#".
TEST(Client, MaskHidesEveryKeyParameter) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"https://h/p/X:CUR?c=abc:def&d1=2024-01-01&f=json", "https://h/p/X:CUR?c=***&d1=2024-01-01&f=json"},
      {"https://h/p?f=json&c=abc", "https://h/p?f=json&c=***"},
      {"https://h/p?cc=1&c=&c=2", "https://h/p?cc=1&c=***&c=***"},
      {"https://h/c=abc", "https://h/c=abc"},
      // The value ends at "#": the fragment after it stays readable.
      {"https://h/p?c=abc:def#top&d1=2024-01-01", "https://h/p?c=***#top&d1=2024-01-01"},
      {"https://h/p?f=json&c=k#", "https://h/p?f=json&c=***#"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskKey(c.in), c.out);
}

// Every form in which a reply may give the key back, and the output's own
// escaping of it, is hidden; a text that only looks like it is not.
TEST(Client, HideKeyHidesEveryFormOfTheKey) {
  // A key with characters that URL and JSON escaping change, so that each escaped form can be
  // tested.
  constexpr const char* key = "ab:Z/z?";
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"x ab:Z/z? y", "x *** y"},
      {"x ab%3AZ%2Fz%3F y", "x *** y"},
      {"x ab%3aZ%2fz%3f y", "x *** y"},
      {"x %61%62:%5A/%7a? y", "x *** y"},
      {"x ab\\u003aZ\\/z\\u003F y", "x *** y"},
      {"x ab\\\\u003AZ/z\\\\u003f y", "x *** y"},
      {"ab:Z/z?ab:Z/z?", "******"},
      {"x ab:Z/z y", "x ab:Z/z y"},
      {"x ab%3GZ/z? y", "x ab%3GZ/z? y"},
      {"x ab\\u003Z/z? y", "x ab\\u003Z/z? y"},
      {"https://h/p?c=ab%3AZ&d1=ab:Z/z?", "https://h/p?c=***&d1=***"},
      // A head of the key where an excerpt cut it, also inside an escape.
      {"x ab:Z... (300 bytes)", "x ***... (300 bytes)"},
      {"x ab%3... (300 bytes)", "x ***... (300 bytes)"},
      {"x ab\\\\u00... (300 bytes)", "x ***... (300 bytes)"},
      {"x ab:Z y... (300 bytes)", "x ab:Z y... (300 bytes)"},
      {"x ab:Z... more", "x ab:Z... more"},
  };
  for (const Case& c : cases) EXPECT_EQ(HideKey(c.in, key), c.out) << c.in;
  // A "+" standing for a blank, as in form encoding, also matches the key's space.
  EXPECT_EQ(HideKey("a blank as + in a form: k+y", "k y"), "a blank as + in a form: ***");
  // An empty key hides nothing, and the text comes back unchanged.
  EXPECT_EQ(HideKey("nothing to hide", ""), "nothing to hide");
  // Past ASCII: a letter's code point escaped, or its bytes; a surrogate pair;
  // the head of such a key where an excerpt cut it, also between the halves.
  constexpr const char* wide = "k\u00e9y\U0001F600";
  // Each form must begin with the hidden key: code-point escapes, UTF-8 bytes escaped or
  // percent-encoded, surrogate pairs in either case, and heads cut before the excerpt marker, even
  // between the two halves of a pair.
  for (const char* in : {"k\\u00e9y\\ud83d\\ude00", "k\\u00c3\\u00a9y\\uD83D\\uDE00", "k%c3%a9y\\u00f0\\u009f%98%80",
                         "k\\u00e9y\\ud83d... (300 bytes)", "k\\u00e9... (300 bytes)"}) {
    EXPECT_EQ(HideKey(std::string("x ") + in, wide).substr(0, 5), "x ***") << in;
  }
  // Differs from the key only in its last code unit, so nothing is hidden.
  EXPECT_EQ(HideKey("x k\\u00e9y\\ud83d\\ude01", wide), "x k\\u00e9y\\ud83d\\ude01");
}

}  // namespace
}  // namespace ratepull
