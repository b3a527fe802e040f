// The statements that create the SQL store: the catalogue and exchange-rate
// tables, the tables of the API server's DNA, groups and funds, and the shard
// tables of metric values. DatabaseSQL::CreateDatabaseTables runs them
// (newdata/schema.cpp); they are here as texts so that tests and tools can
// see exactly what is created.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The collation of every table: case folds, trailing blanks count.
#define VIREO_COLLATION "utf8mb4_unicode_520_nopad_ci"
// The unique key of ExchangeRate on (LID, LID2, Date).
#define VIREO_RATE_KEY "uq_ExchangeRate_Day"

namespace newdata {

// The sizes of the columns that take what clients send, as the statements
// below create them: texts in characters (a longer one the server refuses
// with "Data too long"), and the bound that a DECIMAL(18,4) amount stays
// below (FundCurrencies.Balance and OpeningBalance).
inline constexpr size_t kDNAStringChars = 8192;         // DNA.DNAString, the core
inline constexpr size_t kPersonNameChars = 64;          // DNA.FirstName, DNA.LastName
inline constexpr size_t kBirthCertificateChars = 2048;  // DNA.BirthCertificate
inline constexpr size_t kGroupNameChars = 64;           // InvestorGroups.GroupName
inline constexpr size_t kDescriptionChars = 255;        // InvestorGroups and Funds .Description
inline constexpr size_t kFundNameChars = 128;           // Funds.FundName
inline constexpr size_t kCurrencyCodeChars = 3;         // Funds.BaseCurrency, FundCurrencies.CurrencyCode
inline constexpr double kAmountBound = 1e14;

// The 12 table statements of the creation procedure, in its order, after
// "CREATE DATABASE IF NOT EXISTS" and "USE": the drop of Locales, then
// Locales, MISubclasses, MetricsSources, ExchangeRate, MetricSourcesMapping,
// DNA, InvestorGroups, InvestorGroupMembers, Funds, FundCurrencies and
// FundTransactions.
const std::vector<std::string>& SchemaTableStatements();

// The creation of one shard table "Metrics_<bucket>_<decade>" when absent.
std::string ShardTableStatement(int bucket, int decade);
// The unique key of a shard table on (MID, LID, Date): one value per metric,
// locale and day.
std::string ShardKeyName(const std::string& table);

}  // namespace newdata
