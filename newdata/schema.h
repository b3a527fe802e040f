// The statements that create the SQL store: the catalogue and exchange-rate
// tables, the tables of the API server's DNA, groups and funds, and the shard
// tables of metric values. DatabaseSQL::CreateDatabaseTables runs them
// (newdata/schema.cpp); they are here as texts so that tests and tools can
// see exactly what is created.
#pragma once

#include <string>
#include <vector>

// The collation of every table: case folds, trailing blanks count.
#define VIREO_COLLATION "utf8mb4_unicode_520_nopad_ci"
// The unique key of ExchangeRate on (LID, LID2, Date).
#define VIREO_RATE_KEY "uq_ExchangeRate_Day"

namespace newdata {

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
