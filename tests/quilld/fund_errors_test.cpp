// The replies that the fund commands make of the store's errors, for errors
// the store wraps as it does.
#include <gtest/gtest.h>
#include <httplib.h>

#include "apps/quilld/quilld.h"
#include "net/http_server.h"
#include "quilld/error_body.h"
#include "util/format.h"

namespace {

using quilldtest::ErrorBody;

// Builds an error in the MySQL driver's "Error N (23000): msg" form and carries N as the server
// errno, which the handlers branch on.
util::Error Server(int n, const std::string& msg) {
  return util::Error::New(util::Sprintf("Error %d (23000): %s", n, msg)).WithServerErrno(n);
}

// One expected reply: the store's error, the context passed to the handler, the status code and
// the exact JSON body.
struct Case {
  util::Error err;
  std::string context;
  int status;
  std::string reply;
};

TEST(HandleFundError, ByServerNumber) {
  // 1062 gives 409 naming the context as the fund name, and 1452 gives 400 naming the GID
  // argument, not the context. Any other number, or an error with none, gives 500 with "Failed to
  // <context> Fund: " and the whole wrapped message. The number is still found through the %w
  // wrapping.
  const Case cases[] = {
      {util::Errorf("CreateFund: %w", Server(1062, "Duplicate entry 'Alpha' for key 'FundName'")), "Alpha", 409,
       ErrorBody("Conflict", "Duplicate FundName: Alpha")},
      {util::Errorf("UpdateFund: %w", Server(1452, "Cannot add or update a child row")), "Alpha", 400,
       ErrorBody("Bad Request", "Invalid GID: 42")},
      {util::Errorf("CreateFund: %w", Server(1406, "Data too long")), "Alpha", 500,
       ErrorBody("Internal Server Error", "Failed to Alpha Fund: CreateFund: Error 1406 (23000): Data too long")},
      {util::Errorf("ReadFund: %w", util::Error::New("sql store is not open")), "FundID: 7", 500,
       ErrorBody("Internal Server Error", "Failed to FundID: 7 Fund: ReadFund: sql store is not open")},
  };
  for (const Case& c : cases) {
    net::Response res;
    // Only the 1452 case puts this GID of 42 into its reply.
    quilld::HandleFundError(res, c.err, c.context, 42);
    EXPECT_EQ(res.status, c.status) << c.err.Message();
    EXPECT_EQ(res.body, c.reply);
    // Every reply carries the JSON content type, whatever its status.
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  }
}

TEST(HandleFundCurrencyError, ByServerNumberThenNoRows) {
  // The context the handler builds from fund 7 and code USD, as it appears in the 400 and 404
  // replies.
  const std::string ctx = "FundID: 7, CurrencyCode: USD";
  struct HoldingCase {
    util::Error err;
    int64_t fund;
    std::string code;
    int status;
    std::string reply;
  };
  // The duplicate message is built from the fund and code arguments, not parsed from the store's
  // text. This shows in the -12/JPY and "US D" rows, whose entries say nothing of them. A
  // not-found flag gives 404 whether bare or wrapped, and 1406 falls past it to 500.
  const HoldingCase cases[] = {
      // The fund and the code as the request gave them.
      {util::Errorf("CreateFundCurrency: %w", Server(1062, "Duplicate entry '7-USD' for key 'PRIMARY'")), 7, "USD", 409,
       ErrorBody("Conflict", "Duplicate CurrencyCode: USD for FundID: 7")},
      {Server(1062, "Duplicate entry"), -12, "JPY", 409, ErrorBody("Conflict", "Duplicate CurrencyCode: JPY for FundID: -12")},
      {Server(1062, "Duplicate entry"), 7, "US D", 409, ErrorBody("Conflict", "Duplicate CurrencyCode: US D for FundID: 7")},
      {util::Errorf("CreateFundCurrency: %w", Server(1452, "Cannot add or update a child row")), 7, "USD", 400,
       ErrorBody("Bad Request", "Invalid FundID in context: " + ctx)},
      // No holding: the store's no-rows error, bare or wrapped; a number that
      // is not handled goes on to the same tests.
      {util::Error::New("sql: no rows in result set").WithNotFound(), 7, "USD", 404,
       ErrorBody("Not Found", "FundCurrency not found: " + ctx)},
      {util::Errorf("UpdateFundCurrency: %w", util::Error::New("sql: no rows").WithNotFound()), 7, "USD", 404,
       ErrorBody("Not Found", "FundCurrency not found: " + ctx)},
      {util::Errorf("CreateFundCurrency: %w", Server(1406, "Data too long")), 7, "USD", 500,
       ErrorBody("Internal Server Error",
                 "Failed to handle FundCurrency: CreateFundCurrency: Error 1406 (23000): Data too long")},
      {util::Error::New("connection refused"), 7, "USD", 500,
       ErrorBody("Internal Server Error", "Failed to handle FundCurrency: connection refused")},
  };
  for (const HoldingCase& c : cases) {
    net::Response res;
    quilld::HandleFundCurrencyError(res, c.err, c.fund, c.code);
    EXPECT_EQ(res.status, c.status) << c.err.Message();
    EXPECT_EQ(res.body, c.reply);
  }
  // A number that is not handled is logged as such before the tests that follow.
  testing::internal::CaptureStderr();
  net::Response res;
  quilld::HandleFundCurrencyError(res, util::Errorf("CreateFundCurrency: %w", Server(1406, "Data too long")), 7, "USD");
  const std::string log = testing::internal::GetCapturedStderr();
  // find lets other logged output surround the expected line.
  EXPECT_NE(log.find("Unhandled MySQL error Number: 1406, Message: Data too long\n"), std::string::npos) << log;
}

}  // namespace
