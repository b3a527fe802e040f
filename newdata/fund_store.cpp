// The SQL store's funds, fund currencies and fund transactions.
#include "newdata/database_sql.h"
#include "newdata/store_ops.h"
#include "util/format.h"

namespace newdata {

using namespace storeops;

namespace {

// Its column order is the order in which scanFund fills a Fund.
constexpr const char* kFundColumns = "SELECT FundID, FundName, StartDate, BaseCurrency, GID, Description FROM Funds";
// Its column order is the order in which scanCurrency fills a FundCurrency.
constexpr const char* kCurrencyColumns = "SELECT FundID, CurrencyCode, Balance, OpeningBalance FROM FundCurrencies";
// Its column order is the order in which scanTxn fills a FundTransaction; ExecutedByDID is scanned
// into an optional.
constexpr const char* kTxnColumns =
    "SELECT TxnID, FundID, DtTransaction, TransactionType, FromCurrency, ToCurrency, AmountFrom, AmountTo, "
    "ExchangeRate, TransactionFee, ExecutedByDID FROM FundTransactions";

util::Error scanFund(const SQLRow& row, Fund& f) {
  // Description is read into an optional, so a stored NULL becomes "".
  std::optional<std::string> desc;
  util::Error err = row.Scan(&f.FundID, &f.FundName, &f.StartDate, &f.BaseCurrency, &f.GID, &desc);
  // The description is set even when the scan failed; the error is still returned to the caller.
  f.Description = desc.value_or("");
  return err;
}

util::Error scanCurrency(const SQLRow& row, FundCurrency& c) {
  return row.Scan(&c.FundID, &c.CurrencyCode, &c.Balance, &c.OpeningBalance);
}

util::Error scanTxn(const SQLRow& row, FundTransaction& t) {
  return row.Scan(&t.TxnID, &t.FundID, &t.DtTransaction, &t.TransactionType, &t.FromCurrency, &t.ToCurrency,
                  &t.AmountFrom, &t.AmountTo, &t.ExchangeRate, &t.TransactionFee, &t.ExecutedByDID);
}

}  // namespace

// ---- Funds -----------------------------------------------------------------

util::Result<int64_t> DatabaseSQL::CreateFund(const Fund& f) {
  // FundID is not inserted; the server assigns it.
  return insertWrapped(DB.get(),
                       "INSERT INTO Funds (FundName, StartDate, BaseCurrency, GID, Description) VALUES (?, ?, ?, ?, ?)",
                       {f.FundName, f.StartDate, f.BaseCurrency, f.GID, f.Description}, "CreateFund");
}

util::Result<std::optional<Fund>> DatabaseSQL::ReadFund(int64_t fundID) {
  return readOne<Fund>(DB.get(), std::string(kFundColumns) + " WHERE FundID = ?", {fundID}, "ReadFund", scanFund);
}

util::Error DatabaseSQL::UpdateFund(const Fund& f) {
  // Every column except FundID is rewritten, including GID; FundID picks the row.
  return execWrapped(DB.get(),
                     "UPDATE Funds SET FundName = ?, StartDate = ?, BaseCurrency = ?, Description = ?, GID=? WHERE "
                     "FundID = ?",
                     {f.FundName, f.StartDate, f.BaseCurrency, f.Description, f.GID, f.FundID}, "UpdateFund");
}

util::Error DatabaseSQL::DeleteFund(int64_t fundID) {
  return execWrapped(DB.get(), "DELETE FROM Funds WHERE FundID = ?", {fundID}, "DeleteFund");
}

util::Result<std::optional<Fund>> DatabaseSQL::GetFundByName(const std::string& name) {
  // The name is matched exactly, as opposed to SearchFunds, which matches by LIKE.
  return readOne<Fund>(DB.get(), std::string(kFundColumns) + " WHERE FundName = ?", {name}, "GetFundByName",
                       scanFund);
}

util::Result<std::vector<Fund>> DatabaseSQL::SearchFunds(const std::string& match, int offset, int maxCount) {
  // An offset of -1 or a maxCount of 0 fails here, before any query runs.
  if (offset < 0 || maxCount < 1) {
    return {{},
            util::Errorf("received offset = %d and maxCount = %d. Offset must be non-negative and maxCount > 0", offset,
                         maxCount)};
  }
  // Checked here because this method calls DB directly rather than going through the shared
  // wrappers.
  if (!DB) return {{}, util::Error::New(kNotOpen)};
  std::string query = kFundColumns;
  SQLArgs args;
  // With match "Gold", the bound argument is "%Gold%", matching names that contain it anywhere; an
  // empty match adds no WHERE clause and lists every fund.
  if (!match.empty()) {
    query += " WHERE FundName LIKE ?";
    args.emplace_back("%" + match + "%");
  }
  // Paging by FundID keeps the pages stable; the limit and the offset are bound after any match
  // argument, in the order of the placeholders.
  query += " ORDER BY FundID ASC LIMIT ? OFFSET ?";
  args.emplace_back(maxCount);
  args.emplace_back(offset);
  std::vector<Fund> out;
  // A scan error stops the query, and the rows collected so far are discarded.
  util::Error err = DB->QueryEach(query, args, [&out](const SQLRow& row) {
    Fund f;
    if (util::Error e = scanFund(row, f)) return e;
    out.push_back(std::move(f));
    return util::Error();
  });
  if (err) return {{}, err};
  return {std::move(out), {}};
}

// ---- Fund currencies -------------------------------------------------------

util::Error DatabaseSQL::CreateFundCurrency(const FundCurrency& c) {
  // Uses execWrapped, so no generated id is returned; the row is addressed by FundID and
  // CurrencyCode in the other currency operations.
  return execWrapped(DB.get(),
                     "INSERT INTO FundCurrencies (FundID, CurrencyCode, Balance, OpeningBalance) VALUES (?, ?, ?, ?)",
                     {c.FundID, c.CurrencyCode, c.Balance, c.OpeningBalance}, "CreateFundCurrency");
}

util::Result<std::optional<FundCurrency>> DatabaseSQL::ReadFundCurrency(int64_t fundID, const std::string& code) {
  return readOne<FundCurrency>(DB.get(), std::string(kCurrencyColumns) + " WHERE FundID = ? AND CurrencyCode = ?",
                               {fundID, code}, "ReadFundCurrency", scanCurrency);
}

util::Error DatabaseSQL::UpdateFundCurrency(const FundCurrency& c) {
  // Calls Exec directly so that RowsAffected can be read.
  if (!DB) return util::Error::New(kNotOpen);
  auto [res, err] = DB->Exec("UPDATE FundCurrencies SET Balance = ?, OpeningBalance = ? WHERE FundID = ? AND CurrencyCode = ?",
                             {c.Balance, c.OpeningBalance, c.FundID, c.CurrencyCode});
  if (err) return err;
  // The connection counts matched rows, so unchanged values still count 1.
  if (res.RowsAffected == 0) return ErrNoRows();
  return {};
}

util::Error DatabaseSQL::DeleteFundCurrency(int64_t fundID, const std::string& code) {
  return execWrapped(DB.get(), "DELETE FROM FundCurrencies WHERE FundID = ? AND CurrencyCode = ?", {fundID, code},
                     "DeleteFundCurrency");
}

util::Result<std::vector<FundCurrency>> DatabaseSQL::GetFundCurrencies(int64_t fundID, int max) {
  // Ordered by code, so a limited read returns the first codes in that order.
  std::string query = std::string(kCurrencyColumns) + " WHERE FundID = ? ORDER BY CurrencyCode";
  // max 5 appends " LIMIT 5"; zero or a negative value reads every currency of the fund.
  if (max > 0) query += util::Sprintf(" LIMIT %d", max);
  return readAll<FundCurrency>(DB.get(), query, {fundID}, "GetFundCurrencies: %w", "GetFundCurrencies scan: %w",
                               "GetFundCurrencies rows: %w", scanCurrency);
}

util::Result<int64_t> DatabaseSQL::CountFundCurrencies(int64_t fundID) {
  auto [n, err] = countRows(DB.get(), "SELECT COUNT(*) FROM FundCurrencies WHERE FundID = ?", {fundID});
  // A failed count returns 0 with the error wrapped under the operation's name.
  if (err) return {0, util::Errorf("CountFundCurrencies: %w", err)};
  return {n, {}};
}

// ---- Fund transactions -----------------------------------------------------

util::Result<int64_t> DatabaseSQL::CreateFundTransaction(const FundTransaction& t) {
  // TxnID is not inserted; an absent ExecutedByDID is written as NULL.
  return insertWrapped(DB.get(),
                       "INSERT INTO FundTransactions (FundID, DtTransaction, TransactionType, FromCurrency, ToCurrency, "
                       "AmountFrom, AmountTo, ExchangeRate, TransactionFee, ExecutedByDID) VALUES (?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?)",
                       {t.FundID, t.DtTransaction, t.TransactionType, t.FromCurrency, t.ToCurrency, t.AmountFrom,
                        t.AmountTo, t.ExchangeRate, t.TransactionFee, t.ExecutedByDID},
                       "CreateFundTransaction");
}

util::Result<std::optional<FundTransaction>> DatabaseSQL::ReadFundTransaction(int64_t txnID) {
  return readOne<FundTransaction>(DB.get(), std::string(kTxnColumns) + " WHERE TxnID = ?", {txnID},
                                  "ReadFundTransaction", scanTxn);
}

util::Error DatabaseSQL::UpdateFundTransaction(const FundTransaction& t) {
  // FundID and DtTransaction keep their stored values; only the remaining fields change, and TxnID
  // picks the row.
  return execWrapped(DB.get(),
                     "UPDATE FundTransactions SET TransactionType = ?, FromCurrency = ?, ToCurrency = ?, AmountFrom = ?, "
                     "AmountTo = ?, ExchangeRate = ?, TransactionFee = ?, ExecutedByDID = ? WHERE TxnID = ?",
                     {t.TransactionType, t.FromCurrency, t.ToCurrency, t.AmountFrom, t.AmountTo, t.ExchangeRate,
                      t.TransactionFee, t.ExecutedByDID, t.TxnID},
                     "UpdateFundTransaction");
}

util::Error DatabaseSQL::DeleteFundTransaction(int64_t txnID) {
  return execWrapped(DB.get(), "DELETE FROM FundTransactions WHERE TxnID = ?", {txnID}, "DeleteFundTransaction");
}

util::Result<std::vector<FundTransaction>> DatabaseSQL::GetFundTransactions(int64_t fundID) {
  // Ordered oldest first by DtTransaction.
  return readAll<FundTransaction>(DB.get(), std::string(kTxnColumns) + " WHERE FundID = ? ORDER BY DtTransaction ASC",
                                  {fundID}, "GetFundTransactions: %w", "GetFundTransactions scan: %w", "GetFundTransactions rows: %w", scanTxn);
}

util::Result<std::vector<FundTransaction>> DatabaseSQL::GetFundTransactionByDate(int64_t fundID,
                                                                                 const std::string& start,
                                                                                 const std::string& end) {
  // BETWEEN includes both ends, so a transaction dated exactly at start or at end is returned.
  return readAll<FundTransaction>(
      DB.get(), std::string(kTxnColumns) + " WHERE FundID = ? AND DtTransaction BETWEEN ? AND ? ORDER BY DtTransaction ASC",
      {fundID, start, end}, "GetFundTransactionByDate: %w", "GetFundTransactionByDate scan: %w", "GetFundTransactionByDate rows: %w", scanTxn);
}

}  // namespace newdata
