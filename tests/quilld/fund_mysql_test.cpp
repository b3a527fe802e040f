// The fund commands of quilld over HTTP: SaveFund, SaveFundCurrency, GetFund
// and SearchFunds against a store with two groups.
#include <gtest/gtest.h>

#include "apps/quilld/quilld.h"
#include "quilld/quilld_server.h"
#include "util/jsonwire.h"

namespace {

using quilldtest::ErrorBody;
using quilldtest::Post;
using quilldtest::Send;
using quilldtest::RunCases;

// Builds a SaveFund request body. Only the name goes through util::Quote, so it arrives as a JSON
// string with its own quotes and escapes. The dates, code and description are pasted raw between
// quotes, which lets the StartDate cases send malformed dates. The description defaults to empty,
// so every update built here also sets it to "".
std::string FundBody(int64_t id, const std::string& name, const std::string& start, const std::string& base, int64_t gid,
                     const std::string& desc = "") {
  return util::Sprintf(
      "{\"FundID\": %d, \"FundName\": %s, \"StartDate\": \"%s\", \"BaseCurrency\": \"%s\", \"GID\": %d, "
      "\"Description\": \"%s\"}",
      id, util::Quote(name), start, base, gid, desc);
}

// The SaveFund success reply as the server writes it: compact keys, IsNewFund true for a creation
// and false for an update, and the closing line feed that every expected reply here carries.
std::string Saved(int64_t id, bool created) {
  return util::Sprintf("{\"Status\":\"success\",\"FundID\":%d,\"IsNewFund\":%t}\n", id, created);
}

// A fund object in the server's compact form. The name and description are pasted unescaped, so it
// only suits names with no quote or backslash. Replies are compared against these strings byte for
// byte.
std::string Fund(int64_t id, const std::string& name, const std::string& start, const std::string& base, int64_t gid,
                 const std::string& desc) {
  return util::Sprintf(
      "{\"FundID\":%d,\"FundName\":\"%s\",\"StartDate\":\"%s\",\"BaseCurrency\":\"%s\",\"GID\":%d,"
      "\"Description\":\"%s\"}",
      id, name, start, base, gid, desc);
}

// GetFund's reply: the fund's keys after "Status", then "Currencies".
std::string GotFund(const std::string& fund, const std::string& currencies) {
  // Drops the first and last characters of fund, its braces, so its keys sit between Status and
  // Currencies. For example, Fund(2, ...) with "null" gives
  // {"Status":"success","FundID":2,...,"Description":"","Currencies":null} and a line feed. fund
  // must be one object in braces.
  return "{\"Status\":\"success\"," + fund.substr(1, fund.size() - 2) + ",\"Currencies\":" + currencies + "}\n";
}

// The SaveFundCurrency success reply. code is the code the reply is expected to carry, which is
// the code as stored rather than as sent.
std::string Holding(int64_t id, const std::string& code, bool created) {
  return util::Sprintf("{\"FundID\":%d,\"CurrencyCode\":\"%s\",\"Status\":\"success\",\"IsNewFundCurrency\":%t}\n", id,
                       code, created);
}

// GetFund's reply for one fund.
std::string Fetch(quilldtest::Bench& bench, int64_t id) {
  // Keeps only the body. A failed lookup still shows, because its error body equals no expected
  // fund reply.
  return Post(bench.port(), "/v1/GetFund", util::Sprintf("{\"FundID\": %d}", id)).body;
}

// The store the cases read.
void Seed(quilldtest::Bench& bench) {
  // Seeds the two groups. The cases use GIDs 1 and 2 for them and take 77, 99 and 2^32 + 1 as
  // groups that do not exist.
  ASSERT_TRUE(bench.store().Exec("INSERT INTO InvestorGroups (GroupName) VALUES ('g1'), ('g2')").err.ok());
}

// A prefix of an error reply, for messages that go on with parser or driver text not known in
// advance. The cases that use it set their last field to true.
std::string ErrorStart(const char* reason, const std::string& msg) {
  std::string b = ErrorBody(reason, msg);
  return b.substr(0, b.size() - 3);  // without the closing quote, brace and line end
}

// Each body passes every check before the one it fails, so the expected messages show the order:
// decoding, FundName, GID, then BaseCurrency. The second GID case shows that GID is judged before
// an empty BaseCurrency. StartDate errors come from decoding rather than a later check.
void SaveFundChecksInOrder(quilldtest::Bench& bench) {
  RunCases(bench.port(), {
                       {"POST", "/v1/SaveFund", "", 400, ErrorStart("Bad Request", "Invalid JSON: "), true},
                       {"POST", "/v1/SaveFund", "{\"FundName\": 7}", 400,
                        ErrorStart("Bad Request", "Invalid JSON: cannot decode number into field \\\"FundName\\\""), true},
                       {"POST", "/v1/SaveFund", "{\"FundName\": \"\", \"GID\": 0}", 400,
                        ErrorBody("Bad Request", "FundName cannot be empty")},
                       {"POST", "/v1/SaveFund", "{\"FundName\": \"A\", \"GID\": 0, \"BaseCurrency\": \"\"}", 400,
                        ErrorBody("Bad Request", "GID must be a positive integer")},
                       {"POST", "/v1/SaveFund", "{\"FundName\": \"A\", \"GID\": -1, \"BaseCurrency\": \"USD\"}", 400,
                        ErrorBody("Bad Request", "GID must be a positive integer")},
                       {"POST", "/v1/SaveFund", "{\"FundName\": \"A\", \"GID\": 1}", 400,
                        ErrorBody("Bad Request", "BaseCurrency cannot be empty")},
                       // Start dates that are not RFC 3339 texts.
                       {"POST", "/v1/SaveFund", FundBody(0, "A", "2024-03-01", "USD", 1), 400,
                        ErrorStart("Bad Request", "Invalid JSON: field \\\"StartDate\\\": "), true},
                       {"POST", "/v1/SaveFund", FundBody(0, "A", "2024-03-01 10:20:30", "USD", 1), 400,
                        ErrorStart("Bad Request", "Invalid JSON: field \\\"StartDate\\\": "), true},
                       {"POST", "/v1/SaveFund", "{\"FundName\": \"A\", \"GID\": 1, \"BaseCurrency\": \"USD\", \"StartDate\": 5}", 400,
                        ErrorStart("Bad Request", "Invalid JSON: cannot decode number into field \\\"StartDate\\\""), true},
                   });
  // No refused request may leave a row behind.
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM Funds"), 0);
}

// Creations, updates and the error mapping, in order: each step sees the
// funds of the ones before.
void SaveFundCreatesAndUpdates(quilldtest::Bench& bench) {
  // The cases share the store. Alpha and Beta Alpha Fund take FundIDs 1 and 2, which the updates
  // then name. 4294967297 is 2^32 + 1: cut to its low 32 bits it would be 1, an existing fund or
  // group, so the 404 and Invalid GID replies show the full 64-bit value is used. "alpha" clashing
  // with "Alpha" shows that case is ignored. Repeating an identical update is still a success with
  // IsNewFund false.
  RunCases(bench.port(), {
                       {"POST", "/v1/SaveFund", FundBody(0, "Alpha", "2024-03-01T10:20:30Z", "USD", 1, "first"), 200, Saved(1, true)},
                       {"POST", "/v1/SaveFund", FundBody(0, "Beta Alpha Fund", "2024-03-01T10:20:30.987654321+02:00", "EUR", 2), 200,
                        Saved(2, true)},
                       // The unique name under the column's collation; a group that does not exist.
                       {"POST", "/v1/SaveFund", FundBody(0, "alpha", "2024-03-01T10:20:30Z", "USD", 1), 409,
                        ErrorBody("Conflict", "Duplicate FundName: alpha")},
                       {"POST", "/v1/SaveFund", FundBody(0, "Gamma", "2024-03-01T10:20:30Z", "USD", 99), 400,
                        ErrorBody("Bad Request", "Invalid GID: 99")},
                       // A code too long for its column is the client's to mend.
                       {"POST", "/v1/SaveFund", FundBody(0, "Gamma", "2024-03-01T10:20:30Z", "USDX", 1), 400,
                        ErrorBody("Bad Request", "BaseCurrency must be at most 3 characters")},
                       // Updates: all five fields, the FundID kept.
                       {"POST", "/v1/SaveFund", FundBody(1, "Alpha", "2025-01-02T03:04:05Z", "JPY", 2), 200, Saved(1, false)},
                       {"POST", "/v1/SaveFund", FundBody(1, "Alpha", "2025-01-02T03:04:05Z", "JPY", 2), 200, Saved(1, false)},
                       {"POST", "/v1/SaveFund", FundBody(2, "Alpha", "2024-03-01T10:20:30Z", "EUR", 2), 409,
                        ErrorBody("Conflict", "Duplicate FundName: Alpha")},
                       {"POST", "/v1/SaveFund", FundBody(2, "Beta Alpha Fund", "2024-03-01T10:20:30Z", "EUR", 77), 400,
                        ErrorBody("Bad Request", "Invalid GID: 77")},
                       // A FundID that no row has: nothing to update.
                       {"POST", "/v1/SaveFund", FundBody(999, "Omega", "2024-03-01T10:20:30Z", "USD", 1), 404,
                        ErrorBody("Not Found", "Fund with FundID 999 not found")},
                       {"POST", "/v1/SaveFund", FundBody(-3, "Omega", "2024-03-01T10:20:30Z", "USD", 1), 404,
                        ErrorBody("Not Found", "Fund with FundID -3 not found")},
                       {"POST", "/v1/SaveFund", FundBody(4294967297, "Omega", "2024-03-01T10:20:30Z", "USD", 1), 404,
                        ErrorBody("Not Found", "Fund with FundID 4294967297 not found")},
                       {"POST", "/v1/SaveFund", FundBody(0, "Omega", "2024-03-01T10:20:30Z", "USD", 4294967297), 400,
                        ErrorBody("Bad Request", "Invalid GID: 4294967297")},
                   });
  // Only the two creations survive. Every conflict, bad group and unknown FundID left the table as
  // it was.
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM Funds"), 2);
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM Funds WHERE FundName = 'Omega'"), 0);
  // The update replaced all of fund 1. The "first" description is gone, since FundBody sent "",
  // and GID is now 2. With no holdings, Currencies reads null, not an empty array.
  EXPECT_EQ(Fetch(bench, 1), GotFund(Fund(1, "Alpha", "2025-01-02T03:04:05Z", "JPY", 2, ""), "null"));
}

// Start dates in RFC 3339, with and without fractions and zones: stored as
// UTC to the second (the column keeps no fraction) and answered so.
void StartDates(quilldtest::Bench& bench) {
  // Each pair is a StartDate as sent and as GetFund returns it.
  struct Date {
    std::string in, out;
  } dates[] = {
      {"2024-03-01T10:20:30Z", "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30.25Z", "2024-03-01T10:20:30Z"},
      {"2024-03-01T10:20:30.999999999Z", "2024-03-01T10:20:30Z"},
      {"2024-03-01T23:30:00-02:00", "2024-03-02T01:30:00Z"},
      {"2024-03-01T00:10:00.5+01:00", "2024-02-29T23:10:00Z"},
  };
  // Each fund gets its own name, Dated 0 to Dated 4, so the unique-name rule never refuses one.
  // Conversion examples: 23:30 at -02:00 adds two hours and crosses into 2 March. 00:10:00.5 at
  // +01:00 goes back one hour to 29 February, 2024 being a leap year, and the half second is
  // dropped.
  int i = 0;
  for (const Date& d : dates) {
    const std::string name = util::Sprintf("Dated %d", i++);
    auto r = Post(bench.port(), "/v1/SaveFund", FundBody(0, name, d.in, "USD", 1));
    ASSERT_EQ(r.status, 200) << d.in << " " << r.body;
    // The FundID is read from the reply, as earlier creations already hold the low ids.
    auto [j, err] = util::ParseJSONRequest(r.body);
    ASSERT_TRUE(err.ok());
    const int64_t id = j["FundID"].get<int64_t>();
    // Description is empty and there are no holdings, so the expected reply ends with Currencies
    // null.
    EXPECT_EQ(Fetch(bench, id), GotFund(Fund(id, name, d.out, "USD", 1, ""), "null")) << d.in;
  }
  // The second fund of the creations above, with its fraction and zone.
  EXPECT_EQ(Fetch(bench, 2), GotFund(Fund(2, "Beta Alpha Fund", "2024-03-01T08:20:30Z", "EUR", 2, ""), "null"));
}

// Checks run in the order decode, FundID, CurrencyCode, Balance, OpeningBalance, since each body
// has only later fields wrong. The save with "usd" updates the USD holding, so codes match
// whatever their case. Its OpeningBalance of 5 does not stick: the final read shows 100. The
// lower-case keys case shows field names are matched regardless of case, and an absent
// OpeningBalance reads back as 0.
void SaveFundCurrency(quilldtest::Bench& bench) {
  RunCases(bench.port(), {
                       {"POST", "/v1/SaveFundCurrency", "[", 400, ErrorStart("Bad Request", "Invalid JSON: "), true},
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 0, \"Balance\": -1}", 400,
                        ErrorBody("Bad Request", "FundID must be a positive integer")},
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 1, \"Balance\": -1}", 400,
                        ErrorBody("Bad Request", "CurrencyCode cannot be empty")},
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"USD\", \"Balance\": -1}", 400,
                        ErrorBody("Bad Request", "Balance cannot be negative")},
                       {"POST", "/v1/SaveFundCurrency",
                        "{\"FundID\": 1, \"CurrencyCode\": \"USD\", \"Balance\": 1, \"OpeningBalance\": -0.5}", 400,
                        ErrorBody("Bad Request", "OpeningBalance cannot be negative")},
                       // A new holding, then its balance only; the stored code answers.
                       {"POST", "/v1/SaveFundCurrency",
                        "{\"FundID\": 1, \"CurrencyCode\": \"USD\", \"Balance\": 100.5, \"OpeningBalance\": 100}", 200,
                        Holding(1, "USD", true)},
                       {"POST", "/v1/SaveFundCurrency",
                        "{\"FundID\": 1, \"CurrencyCode\": \"usd\", \"Balance\": 90, \"OpeningBalance\": 5}", 200,
                        Holding(1, "USD", false)},
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"USD\", \"Balance\": 90}", 200,
                        Holding(1, "USD", false)},
                       {"POST", "/v1/SaveFundCurrency", "{\"fundid\": 1, \"currencycode\": \"JPY\", \"balance\": 0}", 200,
                        Holding(1, "JPY", true)},
                       // A fund that does not exist; a code too long for its column.
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 999, \"CurrencyCode\": \"USD\", \"Balance\": 1}", 400,
                        ErrorBody("Bad Request", "Invalid FundID in context: FundID: 999, CurrencyCode: USD")},
                       // Past 32 bits: no fund, though cut to 32 bits it would be fund 1.
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 4294967297, \"CurrencyCode\": \"USD\", \"Balance\": 1}",
                        400, ErrorBody("Bad Request", "Invalid FundID in context: FundID: 4294967297, CurrencyCode: USD")},
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"EURO\", \"Balance\": 1}", 400,
                        ErrorBody("Bad Request", "CurrencyCode must be at most 3 characters")},
                   });
  // Reads fund 1 back. USD carries the balance of its last save (90) and its first opening balance
  // (100), and JPY carries zeros.
  auto r = Post(bench.port(), "/v1/GetFund", "{\"FundID\": 1}");
  auto [j, err] = util::ParseJSONRequest(r.body);
  ASSERT_TRUE(err.ok() && j["Currencies"].is_array()) << r.body;
  ASSERT_EQ(j["Currencies"].size(), 2u) << r.body;
  const std::string usd = "{\"FundID\":1,\"CurrencyCode\":\"USD\",\"Balance\":90,\"OpeningBalance\":100}";
  const std::string jpy = "{\"FundID\":1,\"CurrencyCode\":\"JPY\",\"Balance\":0,\"OpeningBalance\":0}";
  const std::string fund = Fund(1, "Alpha", "2025-01-02T03:04:05Z", "JPY", 2, "");
  // The order of the holdings is not set by these cases, so either order passes.
  EXPECT_TRUE(r.body == GotFund(fund, "[" + usd + "," + jpy + "]") || r.body == GotFund(fund, "[" + jpy + "," + usd + "]"))
      << r.body;
}

// "{}" leaves FundID at zero and "\"1\"" is a string, so the two fail at different stages: the
// value check and decoding. Fund 2 has no holdings, so its Currencies is null.
void GetFund(quilldtest::Bench& bench) {
  RunCases(bench.port(), {
                       {"POST", "/v1/GetFund", "", 400, ErrorStart("Bad Request", "Invalid JSON: "), true},
                       {"POST", "/v1/GetFund", "{\"FundID\": \"1\"}", 400, ErrorStart("Bad Request", "Invalid JSON: cannot decode"),
                        true},
                       {"POST", "/v1/GetFund", "{}", 400, ErrorBody("Bad Request", "FundID must be a positive integer")},
                       {"POST", "/v1/GetFund", "{\"FundID\": -1}", 400, ErrorBody("Bad Request", "FundID must be a positive integer")},
                       {"POST", "/v1/GetFund", "{\"FundID\": 999}", 404, ErrorBody("Not Found", "Fund with FundID 999 not found")},
                       {"POST", "/v1/GetFund", "{\"FundID\": 4294967297}", 404,
                        ErrorBody("Not Found", "Fund with FundID 4294967297 not found")},
                       {"POST", "/v1/GetFund", "{\"FundID\": 2}", 200,
                        GotFund(Fund(2, "Beta Alpha Fund", "2024-03-01T08:20:30Z", "EUR", 2, ""), "null")},
                   });
  // quilld.err gathers the server's log for the whole run, so some lines come from earlier steps.
  // The FundID 1 line with 2 currencies comes from the read at the end of SaveFundCurrency. The
  // HandleFundCurrencyError and MySQL lines come from its FundID 999 save. This step must
  // therefore follow SaveFundCurrency.
  const std::string log = testsupport::ReadFile(bench.work() / "quilld.err");
  for (const char* line : {"GetFund handler invoked", "GetFund: Retrieved FundID 999 from request",
                           "GetFund: Invalid FundID -1", "GetFund: Fund with FundID 999 not found",
                           "GetFund: Successfully retrieved FundID 2 with 0 currencies",
                           "GetFund: Successfully retrieved FundID 1 with 2 currencies",
                           "GetFund: Failed to decode request body: ",
                           "HandleFundCurrencyError called with error: CreateFundCurrency: ",
                           "Detected MySQL error with Number: 1452, Message: Cannot add or update a child row"}) {
    // Each line need only occur somewhere in the log; their order is not checked.
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Twelve Bulk funds and one O'Brien fund go straight into the store, not through the server, and
// take FundIDs after those already made. None of them contains "Alpha", so the Alpha searches
// still see only funds 1 and 2.
void SearchFunds(quilldtest::Bench& bench) {
  newdata::SQLPool& db = bench.store();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(db.Exec("INSERT INTO Funds (FundName, StartDate, BaseCurrency, GID) VALUES (?, '2024-01-01', 'USD', 1)",
                        {util::Sprintf("Bulk %02d", i)})
                    .err.ok());
  }
  // The doubled quote is SQL's escape, so the stored name is O'Brien 50%, and Description is
  // stored as NULL.
  ASSERT_TRUE(db.Exec("INSERT INTO Funds (FundName, StartDate, BaseCurrency, GID, Description) VALUES "
                      "('O''Brien 50%', '2024-01-01', 'USD', 1, NULL)")
                  .err.ok());
  const std::string alpha = Fund(1, "Alpha", "2025-01-02T03:04:05Z", "JPY", 2, "");
  const std::string beta = Fund(2, "Beta Alpha Fund", "2024-03-01T08:20:30Z", "EUR", 2, "");
  // These three bodies are the only error replies the searches below expect.
  const std::string badOffset = ErrorBody("Bad Request", "Invalid 'offset' parameter: must be a non-negative integer");
  const std::string badMaxCount = ErrorBody("Bad Request", "Invalid 'maxCount' parameter: must be a positive integer");
  const std::string missing = ErrorBody("Bad Request", "Missing 'query' parameter");
  // Queries are sent as written, already percent-encoded. %2B is a literal plus, so offset=%2B1 is
  // read as 1. An offset of 4294967296, which is 2^32, gives no rows rather than wrapping to 0.
  // 99999999999999999999 is past int64 and is refused, while a huge maxCount is accepted. The
  // second query is "alpha" between non-ASCII spaces and a tab, which are trimmed like plain
  // spaces. When both parameters are bad, offset is the one reported.
  struct Search {
    std::string query;
    int status;
    std::string reply;
  } searches[] = {
      {"?query=Alpha", 200, "[" + alpha + "," + beta + "]\n"},
      {"?query=%E3%80%80alpha%C2%A0%09", 200, "[" + alpha + "," + beta + "]\n"},
      {"?query=Alpha&maxCount=1", 200, "[" + alpha + "]\n"},
      {"?query=Alpha&offset=1&maxCount=5", 200, "[" + beta + "]\n"},
      {"?query=Alpha&offset=%2B1", 200, "[" + beta + "]\n"},
      {"?query=Alpha&offset=&maxCount=", 200, "[" + alpha + "," + beta + "]\n"},
      {"?query=Alpha&maxCount=99999999999", 200, "[" + alpha + "," + beta + "]\n"},
      {"?query=Alpha&offset=2", 200, "null\n"},
      {"?query=Alpha&offset=4294967296", 200, "null\n"},
      {"?query=zzz", 200, "null\n"},
      {"?query=Alpha&offset=x", 400, badOffset},
      {"?query=Alpha&offset=-1", 400, badOffset},
      {"?query=Alpha&offset=1.0", 400, badOffset},
      {"?query=Alpha&offset=99999999999999999999", 400, badOffset},
      {"?query=Alpha&maxCount=0", 400, badMaxCount},
      {"?query=Alpha&maxCount=-2", 400, badMaxCount},
      {"?query=Alpha&offset=+1", 400, badOffset},  // " 1"
      {"?query=Alpha&maxCount=%205", 400, badMaxCount},
      {"?query=Alpha&offset=x&maxCount=0", 400, badOffset},
      {"", 400, missing},
      {"?query=", 400, missing},
      {"?query=%20%E3%80%80", 400, missing},
  };
  // Every reply, error or not, must be JSON whose body equals the expected one. An empty result is
  // the text null.
  for (const Search& s : searches) {
    auto r = Send(bench.port(), "GET", "/v1/SearchFunds" + s.query);
    EXPECT_EQ(r.status, s.status) << s.query;
    EXPECT_EQ(r.type, "application/json") << s.query;
    EXPECT_EQ(r.body, s.reply) << s.query;
  }
  // A quote is a character of the text; a stored NULL description reads "".
  {
    // %20 is a space, so the query is O'Brien 50, and exactly one fund must match.
    auto r = Send(bench.port(), "GET", "/v1/SearchFunds?query=O'Brien%2050");
    auto [j, err] = util::ParseJSONRequest(r.body);
    ASSERT_TRUE(err.ok() && j.is_array() && j.size() == 1) << r.body;
    EXPECT_EQ(j[0]["FundName"], "O'Brien 50%");
    EXPECT_EQ(j[0]["Description"], "");
    // A plain date stored without a time reads back as midnight UTC.
    EXPECT_EQ(j[0]["StartDate"], "2024-01-01T00:00:00Z");
  }
  // Without maxCount at most 10, in FundID order; any method.
  for (const char* method : {"GET", "POST", "PUT"}) {
    auto r = Send(bench.port(), method, "/v1/SearchFunds?query=Bulk");
    auto [j, err] = util::ParseJSONRequest(r.body);
    ASSERT_TRUE(err.ok() && j.is_array()) << r.body;
    ASSERT_EQ(j.size(), 10u) << method;
    for (size_t i = 0; i < j.size(); ++i) EXPECT_EQ(j[i]["FundName"], util::Sprintf("Bulk %02d", static_cast<int>(i)));
  }
  // With maxCount 20 all 12 Bulk funds come back, so the 10 above was a default cap, not the size
  // of the data.
  auto [j, err] = util::ParseJSONRequest(Send(bench.port(), "GET", "/v1/SearchFunds?query=Bulk&maxCount=20").body);
  ASSERT_TRUE(err.ok() && j.is_array());
  EXPECT_EQ(j.size(), 12u);
}

// The store's server gone: each command's failure text; back again: answers.
// Runs last: it stops the server that the others read.
void StoreGone(quilldtest::Bench& bench) {
  // With the database stopped, each command fails at its first store call, and the message names
  // that call. SaveFund with FundID 0 fails in CreateFund but with FundID 1 in ReadFund, so an
  // update reads the fund first. SaveFundCurrency begins with ReadFundCurrency.
  ASSERT_TRUE(bench.mysql().Stop().ok());
  RunCases(bench.port(), {
                       {"POST", "/v1/SaveFund", FundBody(0, "Zeta", "2024-03-01T10:20:30Z", "USD", 1), 500,
                        ErrorStart("Internal Server Error", "Failed to Zeta Fund: CreateFund: "), true},
                       {"POST", "/v1/SaveFund", FundBody(1, "Alpha", "2024-03-01T10:20:30Z", "USD", 1), 500,
                        ErrorStart("Internal Server Error", "Failed to Alpha Fund: ReadFund: "), true},
                       {"POST", "/v1/GetFund", "{\"FundID\": 7}", 500,
                        ErrorStart("Internal Server Error", "Failed to FundID: 7 Fund: ReadFund: "), true},
                       {"POST", "/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"USD\", \"Balance\": 1}", 500,
                        ErrorStart("Internal Server Error", "Failed to handle FundCurrency: ReadFundCurrency: "), true},
                   });
  // SearchFunds is checked outside RunCases. rfind at position 0 only tests that the body begins
  // with the prefix.
  auto r = Send(bench.port(), "GET", "/v1/SearchFunds?query=Alpha");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.rfind(ErrorStart("Internal Server Error", "Failed to retrieve Funds: "), 0), 0u) << r.body;
  // Once the store is back, the same quilld process answers again without being restarted.
  ASSERT_TRUE(bench.mysql().Start().ok());
  EXPECT_EQ(Post(bench.port(), "/v1/GetFund", "{\"FundID\": 1}").status, 200);
}

// A fund holds at most quilld::kMaxFundCurrencies currencies, so that its
// reply stays small whatever the store holds: the last one fits, one more is
// refused, a held one is still updated, and GetFund lists them all.
void HoldingsOfAFund(quilldtest::Bench& bench) {
  // A fresh fund, so its holdings are only the ones made here.
  auto r = Post(bench.port(), "/v1/SaveFund", FundBody(0, "Wide Fund", "2024-03-01T00:00:00Z", "USD", 1));
  ASSERT_EQ(r.status, 200) << r.body;
  auto [j, err] = util::ParseJSONRequest(r.body);
  ASSERT_TRUE(err.ok());
  const int64_t id = j["FundID"].get<int64_t>();
  // All but one of the codes "AAA" to "JJJ" (1,000 of them), in the store.
  ASSERT_EQ(quilld::kMaxFundCurrencies, 1000);
  // d counts 0 to 9. Three copies give every code of letters A to J, CHAR(65 + n) being the ASCII
  // letter n places after A. The WHERE keeps a*100 + b*10 + c below 999, which drops only 9,9,9,
  // that is JJJ. That gives 999 rows, one short of the limit.
  auto [m, merr] = bench.store().Exec(util::Sprintf(
      "INSERT INTO FundCurrencies (FundID, CurrencyCode, Balance) "
      "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 9) "
      "SELECT %d, CONCAT(CHAR(65 + a.n), CHAR(65 + b.n), CHAR(65 + c.n)), 1 FROM d a, d b, d c "
      "WHERE a.n * 100 + b.n * 10 + c.n < 999",
      id));
  ASSERT_TRUE(merr.ok()) << merr.Message();
  // Posts a holding with balance 2 for the wide fund.
  const auto save = [&](const char* code) {
    return Post(bench.port(), "/v1/SaveFundCurrency",
                util::Sprintf("{\"FundID\": %d, \"CurrencyCode\": \"%s\", \"Balance\": 2}", id, code));
  };
  // JJJ is the 1000th holding and is still accepted as new.
  EXPECT_EQ(save("JJJ").body, Holding(id, "JJJ", true));
  // KKK would be the 1001st, so it is refused with 400.
  r = save("KKK");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, ErrorBody("Bad Request", util::Sprintf("Fund %d holds 1000 currencies, as many as a fund may: no "
                                                          "more can be added", id)));
  // At the limit, an existing holding can still be updated.
  EXPECT_EQ(save("AAA").body, Holding(id, "AAA", false));
  auto [got, gerr] = util::ParseJSONRequest(Fetch(bench, id));
  ASSERT_TRUE(gerr.ok() && got["Currencies"].is_array());
  // All 1000 are listed, with AAA first and JJJ last.
  EXPECT_EQ(got["Currencies"].size(), 1000u);
  EXPECT_EQ(got["Currencies"][0]["CurrencyCode"], "AAA");
  EXPECT_EQ(got["Currencies"][999]["CurrencyCode"], "JJJ");
}

// One bench serves every step, run in this order. Each step reads rows its predecessors left, and
// StoreGone must come last.
TEST(Funds, OverHTTP) {
  quilldtest::Bench bench;
  bench.Start();
  // An ASSERT inside a helper only leaves that helper, so fatal failures of Start and Seed are
  // checked here before going on.
  ASSERT_FALSE(HasFatalFailure());
  Seed(bench);
  ASSERT_FALSE(HasFatalFailure());
  SaveFundChecksInOrder(bench);
  SaveFundCreatesAndUpdates(bench);
  StartDates(bench);
  SaveFundCurrency(bench);
  GetFund(bench);
  SearchFunds(bench);
  HoldingsOfAFund(bench);
  StoreGone(bench);
}

}  // namespace
