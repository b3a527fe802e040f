// What quilld makes of the texts that clients send: command names in any case
// of any script, tokens too long to quote, texts that try to write log lines
// of their own, code points past Unicode's end, names that the request gives
// for a new DNA, and an offset below zero.
#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
