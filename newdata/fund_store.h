// The records of the API server's fund tables, as the SQL store's operations
// read and write them (DatabaseSQL, newdata/fund_store.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/datetime.h"

namespace newdata {

// One row of Funds.
struct Fund {
  int64_t FundID = 0;
  std::string FundName;
  util::Time StartDate;      // UTC
  std::string BaseCurrency;  // three letters
  int64_t GID = 0;           // the group that runs the fund
  std::string Description;   // "" for a stored NULL
};

// One row of FundCurrencies.
struct FundCurrency {
  int64_t FundID = 0;
  std::string CurrencyCode;
  double Balance = 0;
  double OpeningBalance = 0;
};

// One row of FundTransactions.
struct FundTransaction {
  int64_t TxnID = 0;
  int64_t FundID = 0;
  util::Time DtTransaction;     // UTC
  std::string TransactionType;  // "Buy", "Sell" or "Hold"
  std::string FromCurrency;
  std::string ToCurrency;
  double AmountFrom = 0;
  double AmountTo = 0;
  double ExchangeRate = 0;
  double TransactionFee = 0;
  std::optional<int64_t> ExecutedByDID;  // absent is stored as NULL
};

}  // namespace newdata
