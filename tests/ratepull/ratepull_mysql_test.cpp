// ratepull run as a program over the fake service and the private MariaDB
// server: a first run inserts, a second verifies, a changed value is reported
// and corrected with -F; failed fetches, -metric and bad command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "newdata/database.h"
#include "support/fake_te_server.h"
#include "support/fixed_reply_server.h"
#include "support/program_cases.h"
#include "support/program_run.h"
#include "support/summary.h"
#include "support/tool_store.h"
#include "util/format.h"
#include "util/json5.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeTE;
using testsupport::Outcome;
using testsupport::Summary;
using util::Time;

// The key put into the working directory. Run splits it at any of '-', ':', '&', '#' and space,
// and checks that neither the whole key nor any piece of four or more characters reaches standard
// output or standard error.
constexpr const char* kKey = "FAKEKEY-91c2:topsecret";
// The program under test is built into the directory that VIREO_BIN_DIR names.
const std::string kBin = std::string(VIREO_BIN_DIR) + "/ratepull";
// Holds markets.json and indicators.json, which the fake service's default handler serves.
const std::string kFixtures = std::string(VIREO_FIXTURES_DIR) + "/ratepull";

// Shorthand for the day keys that ToolStore::Stored looks records up by.
Time Day(int y, int m, int d) { return Time::Date(y, m, d); }

// A scratch store, the fake service serving the fixture replies, and a
// working directory with extres.json5 and config.json5.
struct Rig {
  // The constructor fills this scratch store first. If Fill fails, the test is marked failed but
  // construction goes on.
  testsupport::ToolStore store;
  FakeTE te;
  // Written into the working directory, and searched for in every output by Run.
  std::string key;
  // Removed whole by the destructor.
  fs::path dir;
  // Parsed market records. SetClose edits them in place, so the next market reply carries the
  // changed close.
  util::Json markets;
  // Served unchanged for any request under /historical/country/.
  std::string indicators;
  // Passed to the program as VIREO_TE_BASEURL. A test may point it at another server before a run.
  std::string endpoint;
  // Passed as VIREO_TE_TIMEOUT. ExpectHostileCases sets it anew for each case.
  std::string replyDeadline = "10s";

  // The store is filled before the work directory is made, because the directory is built from the
  // scratch database's name.
  explicit Rig(std::string apiKey = kKey) : key(std::move(apiKey)) {
    if (auto e = store.Fill()) ADD_FAILURE() << e.Message();
    dir = testsupport::MakeToolWorkDir("ratepull", store.scratch.Name(), key);
    markets = util::ParseJSON5(testsupport::ReadFile(kFixtures + "/markets.json")).value;
    indicators = testsupport::ReadFile(kFixtures + "/indicators.json");
    endpoint = te.URL();
    // Answers requests from the fixtures. Tests that Push replies get those first, as the
    // failing-fetch cases show.
    te.Default = [this](const std::string& target) {
      FakeTE::Reply r;
      // rfind with position 0 matches only at the start, so this is a prefix test.
      if (target.rfind("/historical/country/", 0) == 0) {
        r.body = indicators;
        return r;
      }
      // The market reply holds the asked symbols' elements.
      const std::string prefix = "/markets/historical/";
      // Takes the symbol list between the prefix and '?'. For "/markets/historical/A,B?c=k" that
      // gives "A,B". With no '?', find gives npos and substr runs to the end.
      std::string list = target.substr(prefix.size(), target.find('?') - prefix.size());
      std::set<std::string> asked;
      // Splits the list at commas. For "A,B": b=0, e=1 gives "A"; b=2, e=3 gives "B"; then b=4 is
      // past the size, 3, and the loop stops. Using <= lets an empty list or a trailing comma add
      // an empty name.
      for (size_t b = 0, e; b <= list.size(); b = e + 1) {
        e = list.find(',', b);
        if (e == std::string::npos) e = list.size();
        asked.insert(list.substr(b, e - b));
      }
      util::Json out = util::Json::array();
      // Keeps the fixture order, and returns only the records whose Symbol was asked for.
      for (const auto& el : markets)
        if (asked.count(el["Symbol"].get<std::string>())) out.push_back(el);
      r.body = out.dump();
      return r;
    };
  }
  ~Rig() { fs::remove_all(dir); }

  // Runs the program in the working directory with the given flags. The lambda sets the
  // environment the program reads.
  Outcome Run(std::vector<std::string> args, unsigned timeout = 90) {
    // Copies are taken so that the lambda captures plain values rather than this. A later change
    // to endpoint or replyDeadline only affects later runs.
    const std::string db = store.scratch.Name(), url = endpoint, deadline = replyDeadline;
    Outcome o = testsupport::RunProgram(kBin, dir, std::move(args), timeout, [db, url, deadline] {
      ::setenv("VIREO_TE_BASEURL", url.c_str(), 1);
      ::setenv("VIREO_SQL_DATABASE", db.c_str(), 1);
      // Waits short enough that no case takes more than a moment.
      ::setenv("VIREO_TE_RETRY_PAUSE", "10ms", 1);
      ::setenv("VIREO_TE_BATCH_PAUSE", "10ms", 1);
      ::setenv("VIREO_TE_TIMEOUT", deadline.c_str(), 1);
    });
    // Neither secret may reach any output, nor any piece of the key.
    std::vector<std::string> secrets = {key, testsupport::MySQLTestParams().password};
    // Adds each piece of four or more characters. For the key "ab-cdef": b=0, e=2 gives "ab",
    // which is too short; b=3, e=7 gives "cdef", which is added; then b=8 ends the loop.
    for (size_t b = 0, e; b < key.size(); b = e + 1) {
      e = std::min(key.find_first_of("-:&# ", b), key.size());
      if (e - b >= 4) secrets.push_back(key.substr(b, e - b));
    }
    for (const std::string& secret : secrets) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
      EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
    }
    // Nor can a text of the service move the cursor or colour the terminal.
    EXPECT_EQ(o.out.find_first_of("\r\x1b"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find_first_of("\r\x1b"), std::string::npos) << o.err;
    return o;
  }

  // The date is matched in the fixtures' dd/mm/yyyy form. A pair that matches no record leaves the
  // markets unchanged.
  void SetClose(const std::string& symbol, const std::string& date, double close) {
    for (auto& el : markets)
      if (el["Symbol"] == symbol && el["Date"] == date) el["Close"] = close;
  }
};

// The January 2024 window that most runs use.
const std::vector<std::string> kJanuary = {"-d1", "2024-01-01", "-d2", "2024-01-31"};

// Returns a copy of a with more appended, so kJanuary itself is never changed.
std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<std::string> more) {
  a.insert(a.end(), more);
  return a;
}

TEST(RatepullProgram, InsertsThenVerifiesThenReportsAndCorrects) {
  // One Rig serves all five runs, so each run sees the store the previous run left.
  Rig rig;
  // First run: every value is new.
  Outcome o = rig.Run(kJanuary);
  // ASSERT stops the test here, so the exact-output checks below never run on a failed run.
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // Compares the progress lines before the summary. If "Program Started" is missing, find gives
  // npos and the whole output is compared.
  EXPECT_EQ(o.out.substr(0, o.out.find("Program Started")),
            "Found 3 forex, 2 indicators\nUpdating Indicators...\nUpdating Foreign Exchange Rates...\n");
  // The summary: 14 lines, in this order.
  const std::vector<std::pair<std::string, std::string>> summary = {
      {"Update time period", "2024-01-01 - 2024-01-31"},
      {"Total HTTP calls", "2"},
      {"Total HTTP errors", "0"},
      {"Total countries", "3"},
      {"Total indicators", "2"},
      {"Total forex", "3"},
      {"Total SQL inserts", "9"},
      {"Total SQL updates", "0"},
      {"Verified Correct", "0"},
      {"Miscompared", "0"},
      {"Corrected", "0"},
  };
  for (const auto& [label, value] : summary) EXPECT_EQ(Summary(o.out, label), value) << label;
  const std::string tail = o.out.substr(o.out.find("Program Started"));
  // From "Program Started" on, the output must hold exactly 14 newline-terminated lines.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 14);
  // The character before "Program Finished" must be a newline, so that label starts its own line.
  EXPECT_EQ(tail.substr(tail.find("Program Finished") - 1, 1), "\n");
  EXPECT_NE(tail.find("\nElapsed time.........: "), std::string::npos);
  // One indicator request covers every country and indicator, and one market request covers every
  // symbol. This matches "Total HTTP calls" 2.
  const auto targets = rig.te.Targets();
  ASSERT_EQ(targets.size(), 2u);
  // The indicator query puts f=json before the key, and encodes spaces as %20.
  EXPECT_EQ(targets[0],
            "/historical/country/Australia,Japan,United%20States/indicator/GDP%20Growth%20Rate,Unemployment%20Rate/"
            "2024-01-01/2024-01-31?f=json&c=" + std::string(kKey));
  // The market query puts the key first, then d1, d2 and f.
  EXPECT_EQ(targets[1], "/markets/historical/XAUUSD:CUR,USDJPY:CUR,AUDUSD:CUR?c=" + std::string(kKey) +
                            "&d1=2024-01-01&d2=2024-01-31&f=json");
  // The stored values are compared exactly against the fixture closes.
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.9513);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 3), "AUDUSDEXClose"), 0.67123);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 3), "Gold"), 2041.55);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 15), "JPYGDP"), -0.7);
  // Stored at midnight although the service gave 12:30.
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 18), "AUDUnemployment"), 3.9);

  // Second run: all nine found and verified, nothing written.
  o = rig.Run(kJanuary);
  // The nine records inserted by the first run are all found again, so inserts drop to 0.
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "0");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "9");

  // A close moved beyond the tolerance is reported, one within it is not;
  // without -F nothing changes.
  rig.SetClose("USDJPY:CUR", "02/01/2024", 141.9613);
  rig.SetClose("USDJPY:CUR", "03/01/2024", 143.2815);
  o = rig.Run(kJanuary);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The record shows four decimals, while the API side shows the service's close to two decimals,
  // here 141.96.
  EXPECT_NE(o.out.find("*** MISCOMPARE - FOREX VALUE ***\n"
                       "    Rec:  Date = 2024-01-02 00:00:00 +0000 UTC, f.Metric = USDJPYEXClose, "
                       "rec.Fields[f.Metric] = 141.9513\n"
                       "    API:  Date = 2024-01-02 00:00:00 +0000 UTC, i = 0, forex[i].Close = 141.96\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(Summary(o.out, "Miscompared"), "1");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "8");
  EXPECT_EQ(Summary(o.out, "Total SQL updates"), "0");
  // Without -F, the stored value stays the old one.
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.9513);

  // -F writes the service's value over it.
  o = rig.Run(With(kJanuary, {"-F", "-verbose"}));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Summary(o.out, "Corrected"), "1");
  EXPECT_EQ(Summary(o.out, "Total SQL updates"), "1");
  // Only the moved close is rewritten. The other one is still counted as verified.
  EXPECT_NE(o.out.find("2024-01-02 - USDJPY:CUR: 141.9613 || SQL Record miscompare\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("2024-01-03 - USDJPY:CUR: 143.2815 || SQL Record values matched, verified\n"),
            std::string::npos);
  EXPECT_NE(o.out.find("Indicators:\n  0. GDP Growth Rate\n  1. Unemployment Rate\nForex:\n  0. XAUUSD:CUR\n"),
            std::string::npos);
  // The stored value is now the service's, so the next plain run verifies all nine and reports no
  // miscompare.
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.9613);
  o = rig.Run(kJanuary);
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "9");
  EXPECT_EQ(Summary(o.out, "Miscompared"), "0");
}

TEST(RatepullProgram, FailedFetchExitsOneWithoutSummary) {
  Rig rig;
  // A reply that is no list of records.
  rig.te.Push({.body = "Internal Server Error", .type = "text/plain"});
  Outcome o = rig.Run(With(kJanuary, {"-SI"}));
  EXPECT_EQ(o.status, 1);
  // The error goes to standard error, and only there.
  EXPECT_EQ(o.out.substr(o.out.find("Updating")), "Updating Foreign Exchange Rates...\n") << o.out;
  // rfind at position 0 makes this a prefix check on standard error.
  EXPECT_EQ(o.err.rfind("Error fetching forex rates: error unmarshaling response: ", 0), 0u) << o.err;

  // No service at all: five attempts, then the address with the key masked.
  {
    // This server is destroyed at the end of the block. Its address stays in endpoint with nothing
    // answering there.
    FakeTE gone;
    rig.endpoint = gone.URL();
  }
  // -SF skips forex, so the indicator request is the one that fails.
  o = rig.Run(With(kJanuary, {"-SF"}));
  EXPECT_EQ(o.status, 1);
  // Each message shows the request address with the key replaced by ***.
  const std::string address = "GET \"" + rig.endpoint +
                              "/historical/country/Australia,Japan,United%20States/indicator/"
                              "GDP%20Growth%20Rate,Unemployment%20Rate/2024-01-01/2024-01-31?f=json&c=***\": ";
  EXPECT_NE(o.err.find("\nError fetching indicators: error making request: " + address), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("Error"), std::string::npos) << o.out;
  // Each failed attempt is told as it happens, not only the last.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NE(o.err.find(util::Sprintf("attempt %d of 5 failed: %s", i, address)), std::string::npos) << o.err;
  }
  EXPECT_NE(o.err.find("; retrying in 10ms\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("attempt 5 of 5"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("Program Started"), std::string::npos);
  // Nothing was stored for that day.
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), std::nullopt);
}

TEST(RatepullProgram, CommandLines) {
  Rig rig;
  // Each case gives the arguments, the exit status, and text expected on standard output and on
  // standard error.
  testsupport::ExpectProgramCases(
      {
          {{"-metric", "Nope"}, 1, "Metric not found: Nope\n", ""},
          {With(kJanuary, {"-metric", "GDP"}), 0, "Found 0 forex, 1 indicators\nUpdating Indicators...\n", ""},
          {{"-SI", "-SF"}, 0, "Found 3 forex, 2 indicators\nUpdating Foreign Exchange Rates...\nProgram Started", ""},
          {{"-d1", "2024-01-01"}, 1, "", "Both d1 and d2 are required."},
          {{"-d1", "2024-13-45", "-d2", "2024-01-31"}, 1, "", "date could not be decoded"},
          {{"-d1", "2024-01-01", "-d2", "soon"}, 1, "", "date could not be decoded"},
          {{"-bogus"}, 2, "", "flag provided but not defined: -bogus"},
          {{"-h"}, 0, "", "Skip updates and verification of forex data"},
      },
      [&rig](const std::vector<std::string>& args) { return rig.Run(args); });
  // -metric GDP asked for that indicator only, and -SI -SF for nothing.
  const auto targets = rig.te.Targets();
  // Only the "-metric GDP" case reaches the service. "-metric Nope", the date and flag errors and
  // -h stop before any fetch. -SI -SF asks for nothing, and "-metric GDP" finds 0 forex.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("/indicator/GDP%20Growth%20Rate/"), std::string::npos);
}

using Reply = FakeTE::Reply;

// One case of a hostile or broken service: the forex requests' first replies,
// and what the run must end with.
struct HostileCase {
  // Label shown by SCOPED_TRACE.
  const char* what;
  // Pushed in order before the run. Replies past these come from the default handler.
  std::vector<Reply> replies;
  // Expected exit status of the run.
  int status;
  std::string out;               // standard output holds it
  std::vector<std::string> err;  // standard error holds each
  int64_t stored;    // exchange-rate rows stored afterwards
};

// Nothing wrong is stored, nothing hangs, and the key shows in no output (Run
// checks every one).
void ExpectHostileCases(const std::vector<HostileCase>& cases) {
  // One Rig serves every case. The tables are emptied before each case, so the row count reflects
  // that case alone.
  Rig rig;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rig.store.pool().Exec("DELETE FROM ExchangeRate").err.ok());
    // Also empties the seven tables that ShardTableName gives for 0 to 6 with 2020.
    for (int b = 0; b < 7; ++b) ASSERT_TRUE(rig.store.pool().Exec("DELETE FROM " + newdata::ShardTableName(b, 2020)).err.ok());
    for (const Reply& r : c.replies) rig.te.Push(r);
    // Time enough for 64 MiB or any answer to come, however loaded the
    // machine; short where the deadline itself is the case.
    const Reply::Kind first = c.replies[0].kind;
    // With an endless body, the long deadline leaves the 64 MiB cap to end the reply. With a
    // trickling one, the 1s deadline is what ends it.
    rig.replyDeadline = first == Reply::Endless ? "30s" : first == Reply::Trickle ? "1s" : "10s";
    Outcome o = rig.Run(With(kJanuary, {"-SI"}));
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
    for (const std::string& e : c.err) EXPECT_NE(o.err.find(e), std::string::npos) << o.err;
    EXPECT_EQ(rig.store.Count("ExchangeRate"), c.stored);
    // Several cases send 999 for that day, and it must never be stored.
    EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose") == 999, false);
  }
}

TEST(RatepullProgram, HostileTransport) {
  // A bad transport reply once is retried, and the fixtures then give six inserts. A redirect is
  // not followed and its list is not stored. Five 500s exhaust every attempt, so the run exits 1.
  ExpectHostileCases({
      {"a body without end, once", {{.kind = Reply::Endless}}, 0, "Total SQL inserts....: 6\n",
       {"&f=json\": the reply's body is larger than 64 MiB; retrying in 10ms\n"}, 4},
      {"a reply that trickles, once", {{.kind = Reply::Trickle}}, 0, "Total SQL inserts....: 6\n",
       {"/markets/historical/XAUUSD:CUR,USDJPY:CUR,AUDUSD:CUR?c=***&d1=2024-01-01&d2=2024-01-31&f=json\": "
        "no complete reply within 1s; retrying in 10ms\n"},
       4},
      {"a redirect with a valid list", {{.status = 302, .body = R"([{"Symbol":"USDJPY:CUR","Date":"02/01/2024",)"
                                                             R"("Close":999}])"}},
       1, "", {"&f=json\": 302 Found: \"[{"}, 0},
      {"a 500 with an empty list", std::vector<Reply>(5, {.status = 500, .body = "[]"}), 1, "",
       {"attempt 4 of 5 failed: ", "&f=json\": 500 Internal Server Error: \"[]\"\n"}, 0},
      {"wrong credentials", {{.status = 403, .body = "Wrong credentials.", .type = "text/plain"}}, 1, "",
       {"&f=json\": 403 Forbidden: \"Wrong credentials.\"\n"}, 0},
  });
}

TEST(RatepullProgram, HostileReplies) {
  // A symbol holding a request path with the raw key, as though the service echoed the request.
  const std::string echo = "/markets/historical/XAUUSD:CUR?c=" + std::string(kKey) + "&d1=2024-01-01";
  auto echoed = [](const std::string& symbol) {
    return "{\"Symbol\":\"" + symbol + "\",\"Date\":\"02/01/2024\",\"Close\":1}";
  };
  // The refusal shows the echoed key as ***.
  const std::string refusedEcho = "Record refused, nothing stored: *** for 2024-01-02: not asked for\n";
  std::string manyRefused = "[";
  // Builds 25 records of an unasked symbol, dated 01 to 25 January. Only ten are listed, the last
  // dated 2024-01-10, and the remaining 15 are counted.
  for (int d = 1; d <= 25; ++d) {
    manyRefused += util::Sprintf(R"(%s{"Symbol":"EURUSD:CUR","Date":"%02d/01/2024","Close":1})", d > 1 ? "," : "", d);
  }
  manyRefused += "]";
  // NaN, comments, an underflowing number and an unparseable date fail the whole reply, so nothing
  // is stored. Missing, null, zero or negative closes, dates outside the window and unasked
  // symbols refuse just that record, and the rest are stored.
  ExpectHostileCases({
      {"a NaN close", {{.body = R"([{"Symbol":"USDJPY:CUR","Date":"02/01/2024","Close":NaN}])"}}, 1, "",
       {"Error fetching forex rates: error unmarshaling response: invalid JSON at byte "}, 0},
      {"a comment", {{.body = R"([/* */{"Symbol":"USDJPY:CUR","Date":"02/01/2024","Close":1}])"}}, 1, "",
       {"Error fetching forex rates: error unmarshaling response: invalid JSON at byte "}, 0},
      {"no close, a null close",
       {{.body = R"([{"Symbol":"USDJPY:CUR","Date":"13/01/2024"},{"Symbol":"AUDUSD:CUR","Date":"14/01/2024",)"
                 R"("Close":null},{"Symbol":"AUDUSD:CUR","Date":"15/01/2024","Close":0.7}])"}},
       0,
       "Record refused, nothing stored: USDJPY:CUR for 2024-01-13: \"Close\" is missing\n"
       "Record refused, nothing stored: AUDUSD:CUR for 2024-01-14: \"Close\" is null\n",
       {}, 1},
      {"a close that reads as 0", {{.body = R"([{"Symbol":"USDJPY:CUR","Date":"02/01/2024","Close":1e-400}])"}}, 1, "",
       {"Error fetching forex rates: error unmarshaling response: invalid JSON: number underflow parsing '1e-400'\n"},
       0},
      {"rates of 0 and below",
       {{.body = R"([{"Symbol":"USDJPY:CUR","Date":"02/01/2024","Close":0},)"
                 R"({"Symbol":"AUDUSD:CUR","Date":"03/01/2024","Close":-3},)"
                 R"({"Symbol":"AUDUSD:CUR","Date":"04/01/2024","Close":0.7}])"}},
       0,
       "Record refused, nothing stored: USDJPY:CUR for 2024-01-02: the exchange rate 0 is not above 0\n"
       "Record refused, nothing stored: AUDUSD:CUR for 2024-01-03: the exchange rate -3 is not above 0\n",
       {}, 1},
      {"dates outside the window, a symbol not asked for",
       {{.body = R"([{"Symbol":"USDJPY:CUR","Date":"31/12/9999","Close":999},)"
                 R"({"Symbol":"USDJPY:CUR","Date":"01/01/1970","Close":999},)"
                 R"({"Symbol":"EURUSD:CUR","Date":"02/01/2024","Close":999}])"}},
       0,
       "Record refused, nothing stored: USDJPY:CUR for 9999-12-31: outside the window 2024-01-01 - 2024-01-31\n"
       "Record refused, nothing stored: USDJPY:CUR for 1970-01-01: outside the window 2024-01-01 - 2024-01-31\n"
       "Record refused, nothing stored: EURUSD:CUR for 2024-01-02: not asked for\n",
       {}, 0},
      {"a symbol that echoes the request",
       {{.body = "[{\"Symbol\":\"" + echo + "\",\"Date\":\"02/01/2024\",\"Close\":1}]"}}, 0,
       "Record refused, nothing stored: /markets/historical/XAUUSD:CUR?c=***&d1=2024-01-01 for 2024-01-02: not asked "
       "for\n",
       {}, 0},
      {"a date that echoes the request",
       {{.body = "[{\"Symbol\":\"" + echo + "\",\"Date\":\"" + echo + "\",\"Close\":1}]"}}, 1, "",
       {"Error fetching forex rates: error unmarshaling response: cannot parse "
        "\"/markets/historical/XAUUSD:CUR?c=***&"},
       0},
      {"a symbol that forges lines and colours",
       {{.body = R"([{"Symbol":"EVIL\nTotal SQL inserts....: 999\n\u001b[31m","Date":"02/01/2024","Close":1}])"}}, 0,
       "Record refused, nothing stored: EVIL\\nTotal SQL inserts....: 999\\n\\x1b[31m for 2024-01-02: not asked for\n"
       "Program Started",
       {}, 0},
      {"symbols that echo the key in its other forms",
       {{.body = "[" + echoed("FAKEKEY-91c2%3Atopsecret") + "," + echoed("FAKEKEY-91c2%3atopsecret") + "," +
                 echoed("%46AKEKEY%2d91c2:top%73ecret") + "," + echoed("FAKEKEY-91c2\\u003atopsecret") + "," +
                 echoed("FAKEKEY-91c2\\\\u003Atopsecret") + "]"}},
       0, refusedEcho + refusedEcho + refusedEcho + refusedEcho + refusedEcho, {}, 0},
      {"an error page that echoes the key",
       {{.status = 403, .body = "no such key: FAKEKEY-91c2%3atopsecret or FAKEKEY-91c2\\u003Atopsecret",
         .type = "text/plain"}},
       1, "", {"&f=json\": 403 Forbidden: \"no such key: *** or ***\"\n"}, 0},
      {"an error page whose excerpt cuts the key it echoes",
       {{.status = 403, .body = std::string(240, '-') + kKey + " more", .type = "text/plain"}}, 1, "",
       {"&f=json\": 403 Forbidden: \"" + std::string(240, '-') + "***... (267 bytes)\"\n"}, 0},
      {"refused records past the first ten are only counted", {{.body = manyRefused}}, 0,
       "Record refused, nothing stored: EURUSD:CUR for 2024-01-10: not asked for\n"
       "Records refused, nothing stored: 15 more, not shown\nProgram Started",
       {}, 0},
  });
}

// The reason phrase of a status line is the service's text too.
TEST(RatepullProgram, ForgedReasonPhrase) {
  // The reason phrase carries a bare carriage return, an ESC byte and a percent-encoded form of
  // the key. Standard error must show the first two escaped and the key as ***.
  testsupport::FixedReplyServer forger(
      "HTTP/1.1 404 x\rFAKE 2026/01/01 **** FATAL **** FAKEKEY-91c2%3atopsecret \x1b[31m\r\n"
      "Content-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  Rig rig;
  rig.endpoint = forger.URL();
  Outcome o = rig.Run(With(kJanuary, {"-SI"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("&f=json\": 404 x\\rFAKE 2026/01/01 **** FATAL **** *** \\x1b[31m: \"no\"\n"), std::string::npos)
      << o.err;
}

// A key with characters that end a query value travels whole, and no piece
// of it shows (Run checks that).
TEST(RatepullProgram, KeyIsEscapedInTheQuery) {
  // '&', '#' and space would end the query value or start a fragment unless escaped.
  Rig rig("FAKEKEY-91c2:s3cret&amp1#frag2 tail3");
  const std::string sent = "c=FAKEKEY-91c2:s3cret%26amp1%23frag2%20tail3";
  // -SF leaves only the indicator request and -SI only the forex request, so each key position in
  // the query is covered.
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"-SF", "?f=json&c=***\": 403 Forbidden"}, {"-SI", "?c=***&d1=2024-01-01&d2=2024-01-31&f=json\": 403 Forbidden"}};
  for (const auto& [skip, masked] : runs) {
    SCOPED_TRACE(skip);
    // A 403 is queued before each run, so that run's single request fails.
    rig.te.Push({.status = 403, .body = "Wrong credentials.", .type = "text/plain"});
    Outcome o = rig.Run(With(kJanuary, {skip}));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(masked), std::string::npos) << o.err;
  }
  const auto targets = rig.te.Targets();
  ASSERT_EQ(targets.size(), 2u);
  // The key goes out percent-encoded, as %26, %23 and %20, in both query layouts.
  EXPECT_EQ(targets[0].substr(targets[0].find('?')), "?f=json&" + sent);
  EXPECT_EQ(targets[1].substr(targets[1].find('?')), "?" + sent + "&d1=2024-01-01&d2=2024-01-31&f=json");
}

// A key past ASCII that a reply gives back as the JSON escapes of its code
// points, in either hex case, as surrogate pairs above U+FFFF, or mixed with
// other forms, shows as *** like its other forms.
TEST(RatepullProgram, AKeyPastASCIIIsHiddenInItsJSONEscapes) {
  // The key holds non-ASCII letters and a code point above U+FFFF.
  Rig rig("cl\u00efent:s\u00ebcr\u00e9tk\u00e9y\U0001F600");
  // The escapes are lowercase, uppercase, one escape for every character, and a mix of
  // percent-encoded UTF-8 with escapes.
  const std::vector<std::string> echoes = {
      "cl\\u00efent:s\\u00ebcr\\u00e9tk\\u00e9y\\ud83d\\ude00",
      "cl\\u00EFent:s\\u00EBcr\\u00E9tk\\u00E9y\\uD83D\\uDE00",
      "\\u0063\\u006c\\u00ef\\u0065\\u006e\\u0074\\u003a\\u0073\\u00eb\\u0063\\u0072\\u00e9\\u0074"
      "\\u006b\\u00e9\\u0079\\ud83d\\ude00",
      "cl%C3%AFent:s\\u00ebcr%c3%a9tk\\u00E9y%F0%9F%98%80",
  };
  for (const std::string& echo : echoes) {
    SCOPED_TRACE(echo);
    rig.te.Push({.status = 403, .body = "no such key: " + echo + " here", .type = "text/plain"});
    Outcome o = rig.Run(With(kJanuary, {"-SI"}));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("403 Forbidden: \"no such key: *** here\"\n"), std::string::npos) << o.err;
  }
}

TEST(RatepullProgram, WindowsAndStores) {
  Rig rig;
  // The default window ends yesterday in local time and starts seven days before that.
  const util::Time stop = Time::Now().Local().AddDate(0, 0, -1);
  const std::string window = stop.AddDate(0, 0, -7).Format("2006-01-02") + " - " + stop.Format("2006-01-02");
  testsupport::ExpectProgramCases(
      {
          // -d2 alone is ignored: the default window.
          {{"-d2", "2024-01-31", "-SI", "-SF"}, 0, "Found 3 forex, 2 indicators\n", ""},
          {{"-d1", "2024-01-31", "-d2", "2024-01-01"}, 1, "",
           "the start date -d1 2024-01-31 is after the end date -d2 2024-01-01"},
      },
      [&rig](const std::vector<std::string>& args) { return rig.Run(args); });
  // With -d2 alone, the default window is used, and -SI -SF keeps the run from making any request.
  Outcome o = rig.Run({"-d2", "2024-01-31", "-SI", "-SF"});
  EXPECT_EQ(Summary(o.out, "Update time period"), window);
  EXPECT_TRUE(rig.te.Targets().empty());

  // The lists come from any source whose name holds "Trading Economics", but
  // an indicator's metric only from the map of the source of that exact name.
  ASSERT_TRUE(
      rig.store.pool().Exec("UPDATE MetricsSources SET Name = 'Trading Economics API' WHERE MSID = 3").err.ok());
  o = rig.Run(kJanuary);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error updating indicators: could not find internal metric name for GDP Growth Rate\n");
  EXPECT_EQ(o.out.find("Error"), std::string::npos) << o.out;
  o = rig.Run(With(kJanuary, {"-SI"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "6");

  // A store without the supplier's map.
  const size_t asked = rig.te.Targets().size();
  // With no source name containing "Trading Economics", the run stops before any request.
  ASSERT_TRUE(rig.store.pool().Exec("UPDATE MetricsSources SET Name = 'Other Feed' WHERE MSID = 3").err.ok());
  o = rig.Run(kJanuary);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("could not find Trading Economics supplier"), std::string::npos) << o.err;
  EXPECT_EQ(rig.te.Targets().size(), asked);
}

}  // namespace
