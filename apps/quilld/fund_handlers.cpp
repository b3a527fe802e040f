// SaveFund, SaveFundCurrency, GetFund and SearchFunds, and the two operations
// that turn the fund store's errors into replies.
#include "net/http_server.h"

#include <climits>

#include "apps/quilld/column_fit.h"
#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/request_body.h"
#include "net/messages.h"
#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "util/format.h"
#include "util/numbers.h"
#include "util/log.h"
#include "util/text.h"

namespace quilld {

namespace {

// The server's own message of the error that carries the server's error
// number, without the "Error N (state): " that the store puts before it.
std::string serverMessage(const util::Error& err) {
  util::Error e = err;
  while (e.Cause() && e.Cause().ServerErrno() != 0) e = e.Cause();
  const std::string& text = e.Message();
  // Only a message that starts with "Error " and contains "): " is cut, just after the first "):
  // "; any other message is returned whole.
  if (text.rfind("Error ", 0) == 0) {
    if (size_t p = text.find("): "); p != std::string::npos) return text.substr(p + 3);
  }
  return text;
}

// A query parameter that must be a decimal integer of at least min, or absent
// (def). The store counts in int: larger values select the same rows as its
// largest.
bool queryInt(const net::Request& req, const char* key, int64_t min, int def, int& out) {
  // An absent parameter and an empty one both arrive as empty text here, and both take the
  // default.
  const std::string text = req.get_param_value(key);
  out = def;
  if (text.empty()) return true;
  std::optional<int64_t> v = util::TryDecimalInt64(text);
  // Non-decimal text, or a value below min, is rejected. out already holds def then, but every
  // caller answers 400 instead.
  if (!v || *v < min) return false;
  // Clamps to int, so 5000000000 becomes 2147483647.
  out = *v > INT_MAX ? INT_MAX : static_cast<int>(*v);
  return true;
}

}  // namespace

// Chooses the reply by the server error number alone: a duplicate entry gives 409, a missing
// referenced row gives 400 naming the GID, and anything else gives 500. GetFund passes 0 for the
// GID because it has none.
void HandleFundError(net::Response& res, const util::Error& err, const std::string& context, int64_t gid) {
  // The context is the client's own text (a fund name), of any length.
  const std::string quoted = util::Excerpt(context);
  switch (err.ServerErrno()) {
    case newdata::kErrDupEntry: return WriteErrorResponse(res, 409, "Duplicate FundName: " + quoted);
    case newdata::kErrNoReferencedRow: return WriteErrorResponse(res, 400, util::Sprintf("Invalid GID: %d", gid));
    // The excerpted context fills the verb's place, so the text reads "Failed to <context> Fund:
    // <error>".
    default: return WriteErrorResponse(res, 500, util::Sprintf("Failed to %s Fund: %v", quoted, err));
  }
}

// Checks in order. A server error number is tried first: a duplicate gives 409, a missing fund
// gives 400, and others are logged. Then not-found gives 404, and everything else gives 500.
void HandleFundCurrencyError(net::Response& res, const util::Error& err, int64_t fundID, const std::string& code) {
  const std::string context = util::Sprintf("FundID: %d, CurrencyCode: %s", fundID, util::Excerpt(code));
  util::LogTextf("HandleFundCurrencyError called with error: %v", err);
  if (const int n = err.ServerErrno(); n != 0) {
    const std::string text = serverMessage(err);
    util::LogTextf("Detected MySQL error with Number: %d, Message: %s", n, text);
    if (n == newdata::kErrDupEntry) {
      const std::string msg = util::Sprintf("Duplicate CurrencyCode: %s for FundID: %d", util::Excerpt(code), fundID);
      util::LogTextf("Error: %s, Details: %v", msg, err);
      return WriteErrorResponse(res, 409, msg);
    }
    if (n == newdata::kErrNoReferencedRow) {
      const std::string msg = "Invalid FundID in context: " + context;
      util::LogTextf("Error: %s, Details: %v", msg, err);
      return WriteErrorResponse(res, 400, msg);
    }
    // An unhandled number falls through to the not-found and 500 cases below.
    util::LogTextf("Unhandled MySQL error Number: %d, Message: %s", n, text);
  }
  if (err.NotFound()) {
    const std::string msg = "FundCurrency not found: " + context;
    util::LogTextf("Error: %s, Details: %v", msg, err);
    return WriteErrorResponse(res, 404, msg);
  }
  const std::string msg = util::Sprintf("Failed to handle FundCurrency: %v", err);
  util::LogTextf("Error: %s", msg);
  WriteErrorResponse(res, 500, msg);
}

// Checks the whole body before any store call: a non-empty name and currency, a positive GID, and
// values within the column widths. A FundID of 0 creates a fund; any other FundID updates that
// fund.
void SaveFund(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::SaveFundRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) return WriteDecodeError(res, e, util::Sprintf("Invalid JSON: %v", e));
  if (r.FundName.empty()) return WriteErrorResponse(res, 400, "FundName cannot be empty");
  if (r.GID <= 0) return WriteErrorResponse(res, 400, "GID must be a positive integer");
  if (r.BaseCurrency.empty()) return WriteErrorResponse(res, 400, "BaseCurrency cannot be empty");
  // TooLong gives empty text for a value that fits, and the first non-empty message is sent.
  for (const std::string& msg : {TooLong("FundName", r.FundName, newdata::kFundNameChars),
                                 TooLong("BaseCurrency", r.BaseCurrency, newdata::kCurrencyCodeChars),
                                 TooLong("Description", r.Description, newdata::kDescriptionChars)}) {
    if (!msg.empty()) return WriteErrorResponse(res, 400, msg);
  }
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  const newdata::Fund f{r.FundID, r.FundName, r.StartDate, r.BaseCurrency, r.GID, r.Description};
  // Starts as the reply for an update of the given FundID. The create branch replaces the id and
  // sets IsNewFund.
  net::SaveFundResponse out{"success", r.FundID, false};
  if (r.FundID == 0) {
    auto [id, err] = sql.CreateFund(f);
    // Through HandleFundError, a duplicate FundName gives 409 and an unknown GID gives 400.
    if (err) return HandleFundError(res, err, r.FundName, r.GID);
    out.FundID = id;
    out.IsNewFund = true;
  } else {
    // An update of no row would change nothing and still report success, so
    // the fund must exist first. No command deletes funds, so it still does
    // when the update runs.
    auto [stored, rerr] = sql.ReadFund(r.FundID);
    if (rerr) return HandleFundError(res, rerr, r.FundName, r.GID);
    if (!stored) return WriteErrorResponse(res, 404, util::Sprintf("Fund with FundID %d not found", r.FundID));
    if (util::Error err = sql.UpdateFund(f)) return HandleFundError(res, err, r.FundName, r.GID);
  }
  WriteReply(res, out);
}

// Updates the balance of an existing holding. Otherwise it creates the holding, provided the fund
// holds fewer than kMaxFundCurrencies currencies.
void SaveFundCurrency(App& a, const net::Request& req, net::Response& res, const std::string&) {
  net::SaveFundCurrencyRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) return WriteDecodeError(res, e, util::Sprintf("Invalid JSON: %v", e));
  if (r.FundID <= 0) return WriteErrorResponse(res, 400, "FundID must be a positive integer");
  if (r.CurrencyCode.empty()) return WriteErrorResponse(res, 400, "CurrencyCode cannot be empty");
  if (r.Balance < 0) return WriteErrorResponse(res, 400, "Balance cannot be negative");
  if (r.OpeningBalance < 0) return WriteErrorResponse(res, 400, "OpeningBalance cannot be negative");
  for (const std::string& msg : {TooLong("CurrencyCode", r.CurrencyCode, newdata::kCurrencyCodeChars),
                                 TooLarge("Balance", r.Balance), TooLarge("OpeningBalance", r.OpeningBalance)}) {
    if (!msg.empty()) return WriteErrorResponse(res, 400, msg);
  }
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  auto [stored, rerr] = sql.ReadFundCurrency(r.FundID, r.CurrencyCode);
  if (rerr) return HandleFundCurrencyError(res, rerr, r.FundID, r.CurrencyCode);
  // update writes the reply itself, either an error or success with IsNew false, so every caller
  // returns right after it.
  auto update = [&](newdata::FundCurrency& held) {
    // Only the balance changes: the opening balance is the holding's own.
    held.Balance = r.Balance;
    if (util::Error err = sql.UpdateFundCurrency(held)) return HandleFundCurrencyError(res, err, r.FundID, r.CurrencyCode);
    WriteReply(res, net::SaveFundCurrencyResponse{held.FundID, held.CurrencyCode, "success", false});
  };
  if (stored) return update(*stored);
  // A fund's reply (GetFund) lists every holding: their number is bounded
  // where they are made. Requests at once may each find room for one more.
  auto [holdings, cerr] = sql.CountFundCurrencies(r.FundID);
  if (cerr) return HandleFundCurrencyError(res, cerr, r.FundID, r.CurrencyCode);
  if (holdings >= kMaxFundCurrencies) {
    return WriteErrorResponse(res, 400,
                              util::Sprintf("Fund %d holds %d currencies, as many as a fund may: no more can be added",
                                            r.FundID, holdings));
  }
  if (util::Error err = sql.CreateFundCurrency({r.FundID, r.CurrencyCode, r.Balance, r.OpeningBalance})) {
    // A request beside this one created the holding first: this one sets its
    // balance, as it would have coming after.
    if (err.HasServerErrno(newdata::kErrDupEntry)) {
      auto [again, aerr] = sql.ReadFundCurrency(r.FundID, r.CurrencyCode);
      // If the second read fails or finds nothing, the original create error is reported instead.
      if (!aerr && again) return update(*again);
    }
    return HandleFundCurrencyError(res, err, r.FundID, r.CurrencyCode);
  }
  // A created holding is answered with the request's own values and IsNew true.
  WriteReply(res, net::SaveFundCurrencyResponse{r.FundID, r.CurrencyCode, "success", true});
}

// Reads the fund, then at most kMaxFundCurrencies of its holdings, the same bound SaveFundCurrency
// checks before creating one.
void GetFund(App& a, const net::Request& req, net::Response& res, const std::string&) {
  util::LogTextLine("GetFund handler invoked");
  net::GetFundRequest r;
  if (util::Error e = DecodeBody(req.body, r, ChargeTo(res))) {
    util::LogTextf("GetFund: Failed to decode request body: %v", e);
    return WriteDecodeError(res, e, util::Sprintf("Invalid JSON: %v", e));
  }
  util::LogTextf("GetFund: Retrieved FundID %d from request", r.FundID);
  if (r.FundID <= 0) {
    util::LogTextf("GetFund: Invalid FundID %d", r.FundID);
    return WriteErrorResponse(res, 400, "FundID must be a positive integer");
  }
  newdata::DatabaseSQL& sql = *a.sdb->SQLDB;
  auto [fund, ferr] = sql.ReadFund(r.FundID);
  if (ferr) {
    util::LogTextf("GetFund: ReadFund error: %v", ferr);
    return HandleFundError(res, ferr, util::Sprintf("FundID: %d", r.FundID), 0);
  }
  if (!fund) {
    util::LogTextf("GetFund: Fund with FundID %d not found", r.FundID);
    return WriteErrorResponse(res, 404, util::Sprintf("Fund with FundID %d not found", r.FundID));
  }
  auto [currencies, cerr] = sql.GetFundCurrencies(r.FundID, kMaxFundCurrencies);
  if (cerr) {
    util::LogTextf("GetFund: GetFundCurrencies error: %v", cerr);
    return WriteErrorResponse(res, 500, util::Sprintf("Failed to retrieve FundCurrencies for FundID %d", r.FundID));
  }
  // The count is taken before the vector is moved into the reply, for the log line at the end.
  const int held = static_cast<int>(currencies.size());
  net::GetFundResponse out{"success",   fund->FundID, fund->FundName,   fund->StartDate, fund->BaseCurrency,
                           fund->GID,   fund->Description, std::nullopt};
  // Currencies stays null, rather than an empty list, when the fund holds none.
  if (!currencies.empty()) out.Currencies = std::move(currencies);
  WriteReply(res, out);
  util::LogTextf("GetFund: Successfully retrieved FundID %d with %d currencies", r.FundID, held);
}

// Requires a query that is non-blank after Unicode space is trimmed. offset defaults to 0 and
// maxCount to 10, and both are clamped to int by queryInt.
void SearchFunds(App& a, const net::Request& req, net::Response& res, const std::string&) {
  const std::string query(util::TrimUnicodeSpace(req.get_param_value("query")));
  if (query.empty()) return WriteErrorResponse(res, 400, "Missing 'query' parameter");
  int offset = 0, maxCount = 0;
  if (!queryInt(req, "offset", 0, 0, offset)) {
    return WriteErrorResponse(res, 400, "Invalid 'offset' parameter: must be a non-negative integer");
  }
  if (!queryInt(req, "maxCount", 1, 10, maxCount)) {
    return WriteErrorResponse(res, 400, "Invalid 'maxCount' parameter: must be a positive integer");
  }
  auto [funds, err] = a.sdb->SQLDB->SearchFunds(query, offset, maxCount);
  // The reply carries the store error's own message text after the fixed prefix.
  if (err) return WriteErrorResponse(res, 500, "Failed to retrieve Funds: " + err.Message());
  WriteReply(res, net::SearchFundsResponse{std::move(funds)});
}

}  // namespace quilld
