// The "SQL" back end of Database: the econometric data read from the MySQL
// database "vireo", one query at a time.
//
// Tables it reads: Locales, MISubclasses (the catalogue), MetricsSources,
// MetricSourcesMapping, ExchangeRate (the closes of currency pairs, metric
// "EXClose") and the shard tables "Metrics_<bucket>_<decade>" of every other
// metric's daily values (bucket: GetMetricBucketCore of the metric's own name;
// decade: the year with its last digit set to 0).
//
// SQLInit loads the small caches once: the catalogue, the locales, the first and
// last dates, the metric sources and their mappings. Afterwards they are
// read-only, and Select may run on any number of threads: each query takes a
// connection of its own from the shared pool DB, and the bucket cache has a lock
// of its own. Unlike the CSV back end it keeps no values, computes no rolling
// statistics and counts no misses.
//
// Every value of a statement is bound as a parameter; the only name spliced
// into a statement text is a shard table name that the program computed
// (ShardTableName), and database names are written as quoted identifiers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/dna_store.h"
#include "newdata/fund_store.h"
#include "newdata/mysql.h"
#include "util/datetime.h"
#include "util/error.h"

namespace util {
struct ExternalResources;
}

namespace newdata {

// One row of Locales.
struct Locale {
  int64_t LID = 0;
  std::string Name;
  std::string Currency;
  std::string Country;
  std::string Description;
};

// One row of MetricSourcesMapping: provider MSID calls metric MID MetricName.
struct MSMapping {
  int MSID = 0;
  int MID = 0;
  std::string MetricName;
};

// One stored metric row, as Select reads it and the write side writes it.
struct MetricRecord {
  int64_t MEID = 0;  // the row id (XID for an exchange rate)
  util::Time Date;
  int MID = 0;
  int LID = 0;
  int LID2 = 0;
  int MSID = 0;
  MetricInfo MetricValue;
};

// Connections the store's pool opens at most.
inline constexpr int kSQLStoreMaxConnections = 32;

// The store's first and last dates when Metrics_0_2020 holds no row.
util::Time DefaultSQLStartDate();  // 2020-01-01 00:00:00 UTC
util::Time DefaultSQLStopDate();   // 2023-12-31 23:59:59 UTC

// Runs one statement on a connection of its own to the store's server (the
// host, port and account that the resources give for their Env) with no
// database chosen, and closes it.
util::Error ExecOnStoreServer(const util::ExternalResources& er, const std::string& stmt);

// A pool of one connection to the store's server with no database chosen.
util::Result<std::shared_ptr<SQLPool>> OpenStoreServer(const util::ExternalResources& er);

// The number of tables that the database holds on the store's server, 0 for
// one that is not there.
util::Result<int64_t> TablesOnStoreServer(const util::ExternalResources& er, const std::string& database);

class DatabaseSQL {
 public:
  DatabaseSQL() = default;
  DatabaseSQL(const DatabaseSQL&) = delete;
  DatabaseSQL& operator=(const DatabaseSQL&) = delete;

  std::shared_ptr<SQLPool> DB;                        // shared by every thread
  std::string Name = "vireo";                         // the database's name
  int BucketCount = GlobalSQLSettings.BucketCount;    // shard buckets, 7
  MetricBucketCache MetricIDCache;                    // metric name -> bucket
  std::map<std::string, Locale, std::less<>> LocaleCache;  // by Currency
  std::vector<MetricsSource> MetricSrcCache;          // rows of MetricsSources, server order
  Database* ParentDB = nullptr;                       // the owning facade
  util::Time DtStart;                                 // first date of the store
  util::Time DtStop;                                  // last date of the store
  int64_t InsertCount = 0;                            // rows inserted by the write side
  int64_t UpdateCount = 0;                            // rows updated by the write side
  int64_t PresentCount = 0;                           // inserts that found the same value stored
  // For the tests only: the inserts that follow a look-up for their row
  // (CreateDNA, a group save's AddGroupMembers) are each made once more just
  // before, as a save beside this one would make them between the look-up
  // and the insert, so that the insert always finds its row taken. Set
  // before any thread uses the store.
  bool InsertBesideForTest = false;
  // False for a program that only reads the store: Open then makes no
  // database, and a store that is not on the server fails it.
  bool CreateMissing = true;

  // ---- Open (called by Database::Open) --------------------------------------

  // Creates the database named by DbName of the resources, when absent, on the
  // store's own server (the one the pool reaches for the resources' Env).
  util::Error EnsureDatabase(const util::ExternalResources& er);
  // Opens the pool on the database Name with the resources' connection settings
  // and pings the server; when the server does not know Name, creates that
  // empty database (with CreateMissing; else that is the error).
  util::Error OpenPool(const util::ExternalResources& er);
  // The same with the server given directly (its database is replaced by Name).
  util::Error OpenPoolWith(SQLParams server);

  // ---- Init (called by Database::Init once ParentDB is set) ----------------

  // The catalogue, the locales, an empty bucket cache, the first and last dates,
  // the metric sources and their mappings, in this order; stops at the first
  // error.
  util::Error SQLInit();
  util::Error LoadLocaleCache();
  util::Error GetMinMaxDates();
  util::Error LoadMetricsSourceCache();
  util::Error LoadMetricSourceMapFromSQL();
  // The rows of MISubclasses in server order, for the catalogue.
  util::Result<std::vector<MInfluencerSubclass>> QueryMISubclasses();

  // ---- Metric sources (newdata/sources_write.cpp) ---------------------------

  // InsertMetricsSource for each source in order. A failed insert is logged
  // ("Error inserting MetricsSource: %v") and the rest are still inserted; the
  // result is an error when any insert failed.
  util::Error WriteMetricsSourcesToSQL(const std::vector<MetricsSource>& sources);
  // A new row of MetricsSources with the source's URL and Name and the current
  // time as LastUpdate (the source's own MSID and LastUpdate are not used); the
  // id the server gave it.
  util::Result<int64_t> InsertMetricsSource(const MetricsSource& source);

  // ---- Administration (newdata/schema.cpp) ---------------------------------

  // The creation procedure: on one connection, the database Name, then the
  // statements of SchemaTableStatements; then the shard tables. The first
  // failing statement's error is returned (what ran stays); a failed shard
  // table ends the program ("Failed to process sharded tables: %v").
  util::Error CreateDatabaseTables();
  // SELECT, or ALL PRIVILEGES, on every table of Name to each user at
  // localhost in order, then FLUSH PRIVILEGES; the first failure ends it.
  // The accounts at host ("localhost" unless given).
  util::Error GrantReadAccess(const std::vector<std::string>& usernames, const std::string& host = "localhost");
  util::Error GrantFullAccess(const std::vector<std::string>& usernames, const std::string& host = "localhost");
  // Catalogue rows; the new row's id.
  util::Result<int64_t> InsertMInfluencerSubclass(const MInfluencerSubclass& m);
  util::Result<int64_t> InsertLocale(const Locale& l);
  util::Error WriteMetricSourceMapToSQL(int msid, int mid, const std::string& mapping);
  // The bucket of a text, through MetricIDCache (under its lock).
  int GetBucketForString(const std::string& s);
  // One selector per key of the record, the key split as a CSV column name.
  std::vector<FieldSelector> FieldSelectorsFromRecord(const EconometricsRecord& rec) const;

  // ---- DNA and investor groups (newdata/dna_store.cpp) ---------------------
  // Each is one statement (two for a group with its count; a list longer than
  // one statement may bind, a few) on the pool, every value bound. A read that finds no row gives an absent value and no error;
  // other failures carry the operation's prefix and keep the server's error
  // as the cause (its number, the no-rows mark).

  util::Result<int64_t> CreateDNA(const DNA& d);
  util::Result<std::optional<DNA>> ReadDNA(int64_t did);
  util::Error UpdateDNA(const DNA& d);  // the names and the birth certificate only
  util::Error DeleteDNA(int64_t did);
  util::Result<std::optional<DNA>> GetDNAByString(const std::string& core);
  util::Result<std::optional<DNA>> GetDNAByID(const std::string& id);
  // Rows whose ID is one of ids (each counted once); 0 for an empty list.
  util::Result<int> CountExistingDNA(const std::vector<std::string>& ids);
  util::Result<bool> DNAStringExists(const std::string& core);
  util::Result<bool> DNAIDExists(const std::string& id);

  util::Result<int64_t> CreateInvestorGroup(const InvestorGroup& g);
  util::Result<std::optional<InvestorGroup>> ReadInvestorGroup(int64_t gid);
  util::Error UpdateInvestorGroup(const InvestorGroup& g);
  util::Error DeleteInvestorGroup(int64_t gid);
  util::Result<GroupMembersResult> GetGroupMembers(int64_t gid);
  util::Error AddGroupMember(int64_t gid, int64_t did);
  util::Result<bool> GroupMemberExists(int64_t gid, int64_t did);
  // The DIDs of dids that are members of the group, in a few statements
  // however long the list.
  util::Result<std::set<int64_t>> GroupMembersAmong(int64_t gid, const std::vector<int64_t>& dids);
  // Every pair is inserted or none: one statement, or for a list longer than
  // one statement takes, several in one transaction.
  util::Error AddGroupMembers(int64_t gid, const std::vector<int64_t>& dids);
  util::Error RemoveGroupMember(int64_t gid, int64_t did);
  // Like AddGroupMembers, all of the list or none of it.
  util::Error DeleteGroupMembers(int64_t gid, const std::vector<int64_t>& dids);
  // Names LIKE pattern (its wildcards as given), at most limit (12 when <= 0);
  // absent when none matches.
  util::Result<std::optional<std::vector<std::string>>> SearchGroupsByName(const std::string& pattern, int limit);
  util::Result<std::optional<InvestorGroup>> GetGroupByName(const std::string& name);
  // A page of the group's members in the order of their DIDs, so that pages
  // asked one after another meet each member once: at most max rows from
  // offset on, beside the group's total. Each row goes to each (when given) as
  // it is read; an error of each ends the read, and is the result as it is.
  util::Result<DNAGroupResponse> FetchDNAGroupMembers(int64_t gid, int offset, int max,
                                                      const std::function<util::Error(const DNA&)>& each = nullptr);
  // A transaction for a group's row and memberships (GroupSave).
  util::Result<std::unique_ptr<GroupSave>> BeginGroupSave();

  // ---- Funds (newdata/fund_store.cpp) -----------------------------------------

  util::Result<int64_t> CreateFund(const Fund& f);
  util::Result<std::optional<Fund>> ReadFund(int64_t fundID);
  util::Error UpdateFund(const Fund& f);
  util::Error DeleteFund(int64_t fundID);
  util::Result<std::optional<Fund>> GetFundByName(const std::string& name);
  // By FundID; names LIKE %match% when match is not empty.
  util::Result<std::vector<Fund>> SearchFunds(const std::string& match, int offset, int maxCount);

  util::Error CreateFundCurrency(const FundCurrency& c);
  util::Result<std::optional<FundCurrency>> ReadFundCurrency(int64_t fundID, const std::string& code);
  // ErrNoRows() when the fund holds no such currency (matched rows decide, so
  // unchanged values are a success).
  util::Error UpdateFundCurrency(const FundCurrency& c);
  util::Error DeleteFundCurrency(int64_t fundID, const std::string& code);
  // The fund's holdings in the order of their codes, at most max of them
  // (all when max is 0).
  util::Result<std::vector<FundCurrency>> GetFundCurrencies(int64_t fundID, int max = 0);
  util::Result<int64_t> CountFundCurrencies(int64_t fundID);

  util::Result<int64_t> CreateFundTransaction(const FundTransaction& t);
  util::Result<std::optional<FundTransaction>> ReadFundTransaction(int64_t txnID);
  util::Error UpdateFundTransaction(const FundTransaction& t);
  util::Error DeleteFundTransaction(int64_t txnID);
  util::Result<std::vector<FundTransaction>> GetFundTransactions(int64_t fundID);
  // Rows whose DtTransaction lies between start and end (texts the server
  // compares), both included, by DtTransaction.
  util::Result<std::vector<FundTransaction>> GetFundTransactionByDate(int64_t fundID, const std::string& start,
                                                                      const std::string& end);

  // ---- Selectors ------------------------------------------------------------

  // Takes up to two known currency codes from the front of name into Locale
  // and Locale2; the rest is Metric. USDJPYEXClose gives USD, JPY, EXClose.
  // When f already has a Locale, one code at most is taken, into Locale2: the
  // metric EUREXClose of JPY gives JPY, EUR, EXClose.
  void FieldSelectorFromCSVColName(std::string_view name, FieldSelector& f) const;
  // LID and LID2 (1 for no locale, 0 for an unknown one) and MID (-1 for
  // EXClose, 0 for a metric the catalogue lacks).
  void FieldSelectorToSQL(FieldSelector& f) const;
  // BucketNumber, LID, LID2, MID and the shard Table of the metric on date.
  void GetShardInfo(const util::Time& date, FieldSelector& f);
  // The bucket of a metric's own name, cached.
  int GetMetricBucket(const std::string& metric) { return MetricIDCache.Get(metric); }

  // The requested metrics of the day of dt: one query per selector. The record
  // has Date dt itself and only the metrics found; a failed query gives no
  // record and the error. The caller's selectors are not changed.
  SelectResult Select(const util::Time& dt, const std::vector<FieldSelector>& fields);
  // What Select gives for each day from first (a midnight UTC) to last, in
  // order, through one query per selector and shard table instead of one per
  // selector and day. The first failed query gives no records and its error.
  util::Result<std::vector<EconometricsRecord>> SelectDays(const util::Time& first, const util::Time& last,
                                                           const std::vector<FieldSelector>& fields);

  // ---- Write side (newdata/metric_writer.cpp) -------------------------------
  //
  // One call at a time (the data tools run on one thread): the counters and
  // the set of unrecognised metrics are not guarded. Every row is stored at
  // midnight UTC of rec.Date's calendar day, the only instant Select matches.
  // A metric the catalogue lacks is reported once per process and skipped.
  // The first failing statement ends the call with the client's error.

  // One new row per recognised field; InsertCount counts each. The store
  // keeps one value per metric, locale (pair) and day: a field whose value
  // another writer stored meanwhile counts in PresentCount, and one whose
  // stored value differs fails with "%s on %s: the store holds %v, not %v"
  // and the duplicate-key errno (kErrDupEntry).
  util::Error Insert(const EconometricsRecord& rec);
  // Rewrites the stored row of every recognised field whose value differs
  // (the row key is the field's ID, or found by Select when that is 0).
  // A field without a stored row runs nothing and fails with "no stored row".
  // UpdateCount counts each statement that ran.
  util::Error Update(const EconometricsRecord& rec);

 private:
  friend struct TestAccess;

  // The shard tables of buckets 0 .. numShards-1 for the decades 2000, 2010
  // and 2020, each announced on standard output once created; nothing runs
  // unless executeSQL.
  util::Error createShardedTables(int numShards, bool executeSQL);
  util::Error grant(const std::vector<std::string>& usernames, const std::string& host, const char* privilege,
                    const char* failure);
  util::Error storedMeanwhile(const std::string& key, const MetricRecord& m);
  util::Result<bool> selectOne(const std::string& day, const util::Time& dt, FieldSelector v,
                               EconometricsRecord& rec);
};

}  // namespace newdata
