// What quilld makes of the texts that clients send: command names in any case
// of any script, tokens too long to quote, texts that try to write log lines
// of their own, code points past Unicode's end, names that the request gives
// for a new DNA, an offset below zero, and values longer than their columns.
#include <gtest/gtest.h>

#include <sstream>

#include "newdata/schema.h"
#include "quilld/quilld_server.h"

namespace {

using quilldtest::Dna;
using quilldtest::ErrorBody;
using quilldtest::Post;
using quilldtest::Reply;
using quilldtest::Send;

std::string Saved(int64_t did) {
  return util::Sprintf("{\"RequestIndex\":0,\"Status\":\"success\",\"Message\":\"\",\"DID\":%d}\n", did);
}

TEST(QuilldRequestTexts, NamesTokensLogLinesAndOffsets) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();

  // Command names match under Unicode's simple case folding: a long s is an s,
  // a sharp s is no pair of them.
  const std::string body = "{\"DNAString\": " + util::Quote(Dna("Ann", "Bee", -9)) + "}";
  struct NameCase {
    std::string path;
    int status;
    std::string reply;
  } names[] = {
      {"/v1/%C5%BFaveDNA", 200, Saved(1)},
      {"/v1/SAVEDNA", 200, Saved(1)},
      {"/v1/Sa%E2%84%AAeDNA", 404, "Command not recognized\n"},  // a Kelvin sign is a k
      {"/v1/%C3%9FaveDNA", 404, "Command not recognized\n"},
  };
  for (const NameCase& c : names) {
    Reply r = Send(port, "POST", c.path, body);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.reply) << c.path;
  }

  // A bad token of 100,000 bytes is quoted by its start only, in the reply
  // and in the log.
  const std::string longToken = "{\"GID\": \"" + std::string(100000, 'a');
  Reply r = Post(port, "/v1/GetGroupMembers", longToken);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("{\"Status\":\"error\",\"Error\":\"Bad Request\",\"Message\":\"Invalid request payload: ", 0), 0u)
      << r.body.substr(0, 200);
  EXPECT_LT(r.body.size(), 1000u);
  EXPECT_NE(r.body.find("(100001 bytes)"), std::string::npos) << r.body.substr(0, 400);
  r = Post(port, "/v1/SaveDNA", longToken);
  EXPECT_EQ(r.body, ErrorBody("Bad Request", "invalid request payload"));

  // A negative offset is refused before the store.
  r = Post(port, "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": -1, \"Count\": 5}");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, ErrorBody("Bad Request", "Offset must not be negative"));

  // A DNA string whose error quotes a line end and a forged fatal line: the
  // log keeps it on the handler's own line.
  r = Post(port, "/v1/SaveDNA",
           "{\"DNAString\": \"{Investor;Influencers=[{x\\n2026/01/01 00:00:00 **** FATAL ERROR ****\\r\\u0085}]}\"}");
  EXPECT_EQ(r.status, 500) << r.body;

  // A new DNA saved with FLAGS 1 takes the request's names; a code point past
  // U+10FFFF reads as one U+FFFD per byte.
  r = Post(port, "/v1/SaveDNA",
           "{\"DNAString\": " + util::Quote(Dna("Kim", "Lee", -14)) +
               ", \"FirstName\": \"Req\xf4\x90\x80\x80\", \"LastName\": \"Last\", \"FLAGS\": 1}");
  ASSERT_EQ(r.status, 200) << r.body;
  auto [row, err] = bench.store().QueryRow("SELECT FirstName, LastName FROM DNA WHERE DID = 2");
  std::string first, last;
  ASSERT_TRUE(err.ok() && row.Scan(&first, &last).ok()) << err.Message();
  EXPECT_EQ(first, "Req\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(last, "Last");

  // Every line of the log is one of the server's own: none longer than a
  // quoted excerpt allows, none that a request began.
  std::istringstream log(testsupport::ReadFile(bench.work() / "quilld.err"));
  std::string line;
  int fatal = 0, lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    EXPECT_LT(line.size(), 2000u) << line.substr(0, 200);
    EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    if (line.find("**** FATAL ERROR ****") == std::string::npos) continue;
    ++fatal;
    EXPECT_NE(line.find("SaveDNA failed during processing: "), std::string::npos) << line;
    EXPECT_NE(line.find("{x\\n2026/01/01 00:00:00 **** FATAL ERROR ****\\r\\u0085}"), std::string::npos) << line;
  }
  EXPECT_GT(lines, 5);
  EXPECT_EQ(fatal, 1);
}

// n copies of a text.
std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(QuilldRequestTexts, ValuesLongerThanTheirColumns) {
  quilldtest::Bench bench;
  bench.Start();
  ASSERT_FALSE(HasFatalFailure());
  const int port = bench.port();

  // The bounds are the columns' as the store has them.
  struct Column {
    const char* table;
    const char* column;
    size_t chars;
  } columns[] = {
      {"DNA", "DNAString", newdata::kDNAStringChars},         {"DNA", "FirstName", newdata::kPersonNameChars},
      {"DNA", "LastName", newdata::kPersonNameChars},          {"DNA", "BirthCertificate", newdata::kBirthCertificateChars},
      {"InvestorGroups", "GroupName", newdata::kGroupNameChars}, {"InvestorGroups", "Description", newdata::kDescriptionChars},
      {"Funds", "FundName", newdata::kFundNameChars},           {"Funds", "BaseCurrency", newdata::kCurrencyCodeChars},
      {"Funds", "Description", newdata::kDescriptionChars},     {"FundCurrencies", "CurrencyCode", newdata::kCurrencyCodeChars},
  };
  for (const Column& c : columns) {
    EXPECT_EQ(bench.Count(util::Sprintf("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE "
                                        "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '%s' AND COLUMN_NAME = '%s'",
                                        c.table, c.column)),
              static_cast<int64_t>(c.chars))
        << c.table << "." << c.column;
  }
  for (const char* column : {"Balance", "OpeningBalance"}) {
    EXPECT_EQ(bench.Count(util::Sprintf("SELECT NUMERIC_PRECISION - NUMERIC_SCALE FROM information_schema.COLUMNS WHERE "
                                        "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'FundCurrencies' AND COLUMN_NAME = '%s'",
                                        column)),
              14)
        << column;
  }

  // A value too long for its column is the client's: 400 naming the field
  // and its bound. Characters count, not bytes.
  const std::string n65 = times(65, "n"), e64 = times(64, "\xC3\xA9");
  const std::string longFirst = util::Quote(Dna(n65, "Bee", -9)), longLast = util::Quote(Dna("Ann", n65, -10));
  const std::string fund = "\"StartDate\": \"2024-03-01T10:20:30Z\", \"GID\": 1";
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string reply;  // the reply whole, or its start when start is set
    bool start = false;
  } cases[] = {
      {"/v1/SaveDNAGroup", "{\"Name\": \"" + n65 + "\"}", 400, ErrorBody("Bad Request", "Name must be at most 64 characters")},
      {"/v1/SaveDNAGroup", "{\"Name\": \"g\", \"Description\": \"" + times(256, "d") + "\"}", 400,
       ErrorBody("Bad Request", "Description must be at most 255 characters")},
      {"/v1/SaveDNAGroup", "{\"Name\": \"" + e64 + "\", \"Description\": \"" + times(255, "\xC3\xBC") + "\"}", 200,
       "{\"Status\":\"success\",\"GID\":1,\"IsNewGroup\":true", true},
      {"/v1/SaveDNA", "{\"DNAString\": " + longFirst + ", \"FirstName\": \"" + n65 + "\", \"FLAGS\": 1}", 400,
       ErrorBody("Bad Request", "FirstName must be at most 64 characters")},
      {"/v1/SaveDNA", "{\"DNAString\": " + longFirst + ", \"LastName\": \"" + n65 + "\", \"FLAGS\": 1}", 400,
       ErrorBody("Bad Request", "LastName must be at most 64 characters")},
      {"/v1/SaveDNA", "{\"DNAString\": " + longFirst + "}", 400,
       ErrorBody("Bad Request", "the DNA string's FirstName must be at most 64 characters")},
      // The request's names stand for the DNA string's.
      {"/v1/SaveDNA", "{\"DNAString\": " + longFirst + ", \"FirstName\": \"" + e64 + "\", \"FLAGS\": 1}", 200, Saved(1)},
      {"/v1/SaveDNABatch", "[{\"DNAString\": " + longLast + "}]", 200,
       "[{\"RequestIndex\":0,\"Status\":\"error\",\"Message\":\"the DNA string's LastName must be at most 64 "
       "characters\",\"DID\":0}]\n"},
      {"/v1/SaveDNAGroup", "{\"Name\": \"g2\", \"DNAStrings\": [" + longLast + "]}", 200,
       "{\"Status\":\"success\",\"GID\":2,\"IsNewGroup\":true,\"DNAResults\":[{\"DID\":0,\"DNAString\":" + longLast +
           ",\"Result\":\"error: the DNA string's LastName must be at most 64 characters\"}],\"Count\":0}\n"},
      {"/v1/SaveFund", "{\"FundName\": \"" + times(129, "f") + "\", \"BaseCurrency\": \"USD\", " + fund + "}", 400,
       ErrorBody("Bad Request", "FundName must be at most 128 characters")},
      {"/v1/SaveFund", "{\"FundName\": \"F\", \"BaseCurrency\": \"USDX\", " + fund + "}", 400,
       ErrorBody("Bad Request", "BaseCurrency must be at most 3 characters")},
      {"/v1/SaveFund", "{\"FundName\": \"F\", \"BaseCurrency\": \"USD\", \"Description\": \"" + times(256, "d") + "\", " + fund + "}",
       400, ErrorBody("Bad Request", "Description must be at most 255 characters")},
      {"/v1/SaveFund", "{\"FundName\": \"" + times(128, "\xC3\xA9") + "\", \"BaseCurrency\": \"\xC2\xA5\xC2\xA5\xC2\xA5\", " + fund + "}",
       200, "{\"Status\":\"success\",\"FundID\":1,\"IsNewFund\":true}\n"},
      {"/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"EURO\", \"Balance\": 1}", 400,
       ErrorBody("Bad Request", "CurrencyCode must be at most 3 characters")},
      {"/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"EUR\", \"Balance\": 1e15}", 400,
       ErrorBody("Bad Request", "Balance must be less than 100000000000000")},
      {"/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"EUR\", \"Balance\": 1, \"OpeningBalance\": 1e14}", 400,
       ErrorBody("Bad Request", "OpeningBalance must be less than 100000000000000")},
      {"/v1/SaveFundCurrency", "{\"FundID\": 1, \"CurrencyCode\": \"EUR\", \"Balance\": 99999999999999.98}", 200,
       "{\"FundID\":1,\"CurrencyCode\":\"EUR\",\"Status\":\"success\",\"IsNewFundCurrency\":true}\n"},
  };
  for (const Case& c : cases) {
    Reply r = Post(port, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 60) << ": " << r.body.substr(0, 300);
    if (c.start) {
      EXPECT_EQ(r.body.rfind(c.reply, 0), 0u) << c.path << ": " << r.body.substr(0, 300);
    } else {
      EXPECT_EQ(r.body, c.reply) << c.path << " " << c.body.substr(0, 60);
    }
  }
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM DNA"), 1);
  EXPECT_EQ(bench.Count("SELECT COUNT(*) FROM InvestorGroups"), 2);
}

}  // namespace
