// The creation procedure of the SQL store and its administration: grants, the
// drop of the database and the catalogue inserts.
#include "newdata/schema.h"

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "newdata/store_name.h"
#include "util/extres.h"
#include "util/format.h"
#include "util/log.h"

namespace newdata {

namespace {

constexpr const char* kNotForCSV = "this operation is net yet supported for CSV databases";

// Every table's character set and collation, rather than the server's
// defaults: utf8mb4_general_ci weighs every character outside the Basic
// Multilingual Plane alike (a group "crew😎" would replace "crew😀"), while
// this collation tells every such character apart and still folds letter case
// ("alpha" and "Alpha" remain one name). Its NO PAD form keeps trailing
// blanks: under PAD SPACE "a " would find, and overwrite, the group "a".
#define VIREO_TABLE_OPTIONS " DEFAULT CHARSET=utf8mb4 COLLATE=" VIREO_COLLATION

}  // namespace

// The fixed schema statements, built once on the first call and handed out by reference. They
// carry no USE, so they must run after the database has been chosen on the same connection, as
// CreateDatabaseTables does. Their order matters: Locales, MISubclasses and MetricsSources come
// before the tables whose foreign keys name them, and DNA and InvestorGroups before the member,
// fund and transaction tables. The first statement drops any existing Locales table.
const std::vector<std::string>& SchemaTableStatements() {
  static const std::vector<std::string> stmts = {
      "DROP TABLE IF EXISTS Locales",
      "CREATE TABLE Locales ("
      " LID INT NOT NULL AUTO_INCREMENT,"
      " Name VARCHAR(80) NOT NULL,"
      " Country VARCHAR(80) NOT NULL,"
      " Currency VARCHAR(80) NOT NULL,"
      " Description TEXT NULL,"
      " PRIMARY KEY (LID))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE MISubclasses ("
      " MID INT NOT NULL AUTO_INCREMENT,"
      " Name VARCHAR(128) NOT NULL,"
      " Metric VARCHAR(80) NOT NULL,"
      " Subclass VARCHAR(80) NOT NULL,"
      " LocaleType TINYINT NOT NULL,"
      " MetricType TINYINT NOT NULL,"
      " Predictor TINYINT NOT NULL,"
      " MinDelta1 INT NOT NULL,"
      " MaxDelta1 INT NOT NULL,"
      " MinDelta2 INT NOT NULL,"
      " MaxDelta2 INT NOT NULL,"
      " FitnessW1 DECIMAL(13,6) NOT NULL,"
      " FitnessW2 DECIMAL(13,6) NOT NULL,"
      " PRIMARY KEY (MID))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE IF NOT EXISTS MetricsSources ("
      " MSID INT NOT NULL AUTO_INCREMENT,"
      " LastUpdate DATETIME NOT NULL,"
      " URL VARCHAR(255) NOT NULL,"
      " Name VARCHAR(80) NOT NULL,"
      " PRIMARY KEY (MSID))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE IF NOT EXISTS ExchangeRate ("
      " XID INT NOT NULL AUTO_INCREMENT,"
      " Date DATETIME NOT NULL,"
      " LID INT NOT NULL,"
      " LID2 INT NOT NULL,"
      " MSID INT NOT NULL,"
      " EXClose DOUBLE NOT NULL,"
      " PRIMARY KEY (XID),"
      // One close per pair and day, whoever writes at the same time; the key
      // also serves the look-ups by pair and day range.
      " UNIQUE KEY " VIREO_RATE_KEY " (LID, LID2, Date),"
      " INDEX idx_ExchangeRate_Date (Date),"
      " CONSTRAINT fk_ExchangeRate_Locales1 FOREIGN KEY (LID) REFERENCES Locales (LID),"
      " CONSTRAINT fk_ExchangeRate_Locales2 FOREIGN KEY (LID2) REFERENCES Locales (LID),"
      " CONSTRAINT fk_ExchangeRate_MetricsSources FOREIGN KEY (MSID) REFERENCES MetricsSources (MSID))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE IF NOT EXISTS MetricSourcesMapping ("
      " MSID INT NOT NULL,"
      " MID INT NOT NULL,"
      " MetricName VARCHAR(80) NOT NULL,"
      " CONSTRAINT fk_MetricSourcesMapping_MetricsSources FOREIGN KEY (MSID) REFERENCES MetricsSources (MSID),"
      " CONSTRAINT fk_MetricSourcesMapping_Metrics FOREIGN KEY (MID) REFERENCES MISubclasses (MID))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE DNA ("
      " DID BIGINT NOT NULL AUTO_INCREMENT,"
      " ID VARCHAR(64) NOT NULL,"
      " DNAString VARCHAR(8192) NOT NULL,"
      " FirstName VARCHAR(64) NOT NULL DEFAULT '',"
      " LastName VARCHAR(64) NOT NULL DEFAULT '',"
      " BirthCertificate VARCHAR(2048) NOT NULL DEFAULT '',"
      " PRIMARY KEY (DID),"
      " UNIQUE (ID),"
      // SaveDNA and the existence checks look a DNA up by its core, which is
      // too long to index whole: its first 255 characters narrow the look-up
      // to a row or two, and the comparison of the whole column stays as it was.
      " INDEX (DNAString(255)))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE InvestorGroups ("
      " GID BIGINT NOT NULL AUTO_INCREMENT,"
      " GroupName VARCHAR(64) NOT NULL,"
      " Description VARCHAR(255) NOT NULL DEFAULT '',"
      " PRIMARY KEY (GID),"
      " UNIQUE (GroupName))"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE InvestorGroupMembers ("
      " GID BIGINT NOT NULL,"
      " DID BIGINT NOT NULL,"
      " PRIMARY KEY (GID, DID),"
      " FOREIGN KEY (GID) REFERENCES InvestorGroups (GID) ON DELETE CASCADE,"
      " FOREIGN KEY (DID) REFERENCES DNA (DID) ON DELETE CASCADE)"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE Funds ("
      " FundID BIGINT NOT NULL AUTO_INCREMENT,"
      " FundName VARCHAR(128) NOT NULL,"
      " StartDate DATETIME NOT NULL,"
      " BaseCurrency VARCHAR(3) NOT NULL,"
      " GID BIGINT NOT NULL,"
      " Description VARCHAR(255) NULL DEFAULT '',"
      " PRIMARY KEY (FundID),"
      " UNIQUE (FundName),"
      " FOREIGN KEY (GID) REFERENCES InvestorGroups (GID) ON DELETE CASCADE)"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE FundCurrencies ("
      " FundID BIGINT NOT NULL,"
      " CurrencyCode VARCHAR(3) NOT NULL,"
      " Balance DECIMAL(18,4) NOT NULL DEFAULT 0,"
      " OpeningBalance DECIMAL(18,4) NOT NULL DEFAULT 0,"
      " PRIMARY KEY (FundID, CurrencyCode),"
      " FOREIGN KEY (FundID) REFERENCES Funds (FundID) ON DELETE CASCADE)"
      VIREO_TABLE_OPTIONS,
      "CREATE TABLE FundTransactions ("
      " TxnID BIGINT NOT NULL AUTO_INCREMENT,"
      " FundID BIGINT NOT NULL,"
      " DtTransaction DATETIME NOT NULL,"
      " TransactionType ENUM('Buy','Sell','Hold') NOT NULL,"
      " FromCurrency VARCHAR(3) NOT NULL,"
      " ToCurrency VARCHAR(3) NOT NULL,"
      " AmountFrom DECIMAL(18,4) NOT NULL,"
      " AmountTo DECIMAL(18,4) NOT NULL,"
      " ExchangeRate DECIMAL(18,6) NOT NULL,"
      " TransactionFee DECIMAL(18,4) NOT NULL DEFAULT 0,"
      " ExecutedByDID BIGINT NULL,"
      " PRIMARY KEY (TxnID),"
      " FOREIGN KEY (FundID) REFERENCES Funds (FundID) ON DELETE CASCADE,"
      " FOREIGN KEY (ExecutedByDID) REFERENCES DNA (DID) ON DELETE SET NULL)"
      VIREO_TABLE_OPTIONS,
  };
  return stmts;
}

// The unique key name of a shard table: "Metrics_3_2010" gives "uq_Metrics_3_2010_Day".
// ShardTableStatement names its key through this function.
std::string ShardKeyName(const std::string& table) { return "uq_" + table + "_Day"; }

// One shard of the metrics data, named by bucket and decade: bucket 3 and decade 2010 give
// Metrics_3_2010. IF NOT EXISTS lets it run again over shards that already exist. Date is
// DATETIME(6) and keeps microseconds; the other tables' DATETIME columns keep whole seconds. The
// unique key allows one value per metric, locale and instant. The foreign keys need MISubclasses,
// Locales and MetricsSources to exist first. A NULL MSID is not checked against MetricsSources.
std::string ShardTableStatement(int bucket, int decade) {
  const std::string t = util::Sprintf("Metrics_%d_%d", bucket, decade);
  return "CREATE TABLE IF NOT EXISTS " + t +
         " ("
         " MEID INT NOT NULL AUTO_INCREMENT,"
         " Date DATETIME(6) NOT NULL,"
         " MID INT NOT NULL,"
         " LID INT NOT NULL,"
         " MSID INT NULL,"
         " MetricValue DOUBLE NULL,"
         " PRIMARY KEY (MEID),"
         " UNIQUE KEY " + ShardKeyName(t) + " (MID, LID, Date),"
         " INDEX idx_" + t + "_Date (Date),"
         " CONSTRAINT fk_" + t + "_MISubclasses FOREIGN KEY (MID) REFERENCES MISubclasses (MID),"
         " CONSTRAINT fk_" + t + "_Locales FOREIGN KEY (LID) REFERENCES Locales (LID),"
         " CONSTRAINT fk_" + t + "_MetricsSources FOREIGN KEY (MSID) REFERENCES MetricsSources (MSID))"
         VIREO_TABLE_OPTIONS;
}

// ---- DatabaseSQL -----------------------------------------------------------

util::Error DatabaseSQL::CreateDatabaseTables() {
  // A handle that was never opened ends here, before any statement reaches the server.
  if (!DB) return util::Error::New("sql store is not open");
  // When the name fails the check for the store role, that error is returned as it is and nothing
  // is created.
  if (util::Error e = CheckDatabaseToOpen(Name, DatabaseRole::kStore)) return e;
  // USE binds only the connection it runs on, so the whole procedure runs on
  // one connection.
  std::vector<std::string> stmts = {"CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(Name),
                                    "USE " + QuoteIdentifier(Name)};
  // The schema statements follow CREATE DATABASE and USE in one list, so the schema's statement i
  // is entry i+2 of stmts.
  const auto& tables = SchemaTableStatements();
  stmts.insert(stmts.end(), tables.begin(), tables.end());
  // The first failure ends the run. Statements that ran before it keep their effect, because
  // nothing here undoes them.
  if (util::Error err = DB->ExecOnOneConnection(stmts)) return err;
  // The shards are created in a second run. ExecOnOneConnection closes its connection afterwards,
  // so the USE above does not carry over, and createShardedTables issues its own. The bucket count
  // comes from the global settings.
  if (util::Error err = createShardedTables(GlobalSQLSettings.BucketCount, true)) {
    util::LogFatalf("Failed to process sharded tables: %v", err);
  }
  return {};
}

// Builds one CREATE for each of numShards buckets in each of the decades 2000, 2010 and 2020. With
// 4 buckets that gives 12 tables, ordered by decade: Metrics_0_2000 to Metrics_3_2000, then 2010,
// then 2020. tables and stmts grow in step, so stmts[i] creates tables[i-1] for every i of at
// least 1. When numShards is 0 or less, only the USE is built.
util::Error DatabaseSQL::createShardedTables(int numShards, bool executeSQL) {
  std::vector<std::string> tables;
  // The USE goes first so that every shard table lands in the store's database
  // on the connection that runs them, whatever database the pool is on.
  std::vector<std::string> stmts = {"USE " + QuoteIdentifier(Name)};
  for (int decade : {2000, 2010, 2020}) {
    for (int bucket = 0; bucket < numShards; ++bucket) {
      tables.push_back(util::Sprintf("Metrics_%d_%d", bucket, decade));
      stmts.push_back(ShardTableStatement(bucket, decade));
    }
  }
  // With executeSQL false the statements are built but never sent, and the result is always
  // success.
  if (!executeSQL) return {};
  // Gets the outcome of each statement in turn. Index 0 is the USE, and its error passes through
  // unchanged. Any later index maps back to its table name: a failed CREATE ends the run with an
  // error that names the table, and a success is printed.
  return DB->ExecOnOneConnection(stmts, [&tables](size_t i, const util::Error& err) -> util::Error {
    if (i == 0) return err;
    const std::string& table = tables[i - 1];
    if (err) return util::Errorf("failed to create table %s: %v", table, err);
    util::Printf("Table %s created successfully.\n", table);
    return {};
  });
}

// Grants privilege on every table of the store's database to each user at host, then flushes
// privileges once. The host is quoted once, before the loop. Its quoting error is only looked at
// inside the loop, so with no users only the FLUSH runs.
util::Error DatabaseSQL::grant(const std::vector<std::string>& usernames, const std::string& host,
                               const char* privilege, const char* failure) {
  if (!DB) return util::Error::New("sql store is not open");
  // GRANT takes no parameters: the account and its host are quoted by the
  // server's own escaping, the database as an identifier.
  auto [quotedHost, herr] = DB->QuoteText(host);
  for (const std::string& user : usernames) {
    auto [quoted, qerr] = DB->QuoteText(user);
    // A quoting error of the user comes before one of the host, and either one skips that user's
    // GRANT. A failure ends the loop, and the users granted before it keep their grants.
    util::Error err = qerr ? qerr : herr;
    if (!err) {
      // For example, privilege SELECT, database sales, user bob and host % give GRANT SELECT ON
      // `sales`.* TO 'bob'@'%', with the quotes added by the server's escaping.
      err = DB->Exec(util::Sprintf("GRANT %s ON %s.* TO %s@%s", privilege, QuoteIdentifier(Name), quoted, quotedHost))
                .err;
    }
    // failure is the format text, filled with the user's name and then the cause.
    if (err) return util::Errorf(failure, user, err);
  }
  if (auto [res, err] = DB->Exec("FLUSH PRIVILEGES"); err) return util::Errorf("failed to flush privileges: %v", err);
  return {};
}

util::Error DatabaseSQL::GrantReadAccess(const std::vector<std::string>& usernames, const std::string& host) {
  // Read access only: SELECT on the store's database.
  return grant(usernames, host, "SELECT", "failed to grant read access to %s: %v");
}

util::Error DatabaseSQL::GrantFullAccess(const std::vector<std::string>& usernames, const std::string& host) {
  // Every privilege, but only on the store's database and not on the whole server.
  return grant(usernames, host, "ALL PRIVILEGES", "failed to grant privileges to %s: %v");
}

// Inserts one MISubclasses row and returns its auto-increment MID, taken from LastInsertId. The
// column list is not in table order: LocaleType and Predictor come before Subclass, and MetricType
// is last. The arguments follow the column list, so the two must change together. LocaleType and
// Predictor are bound as int. On failure the id is 0.
util::Result<int64_t> DatabaseSQL::InsertMInfluencerSubclass(const MInfluencerSubclass& m) {
  if (!DB) return {0, util::Error::New("sql store is not open")};
  auto [res, err] = DB->Exec(
      "INSERT INTO MISubclasses (Name, Metric, LocaleType, Predictor, Subclass, MinDelta1, MaxDelta1, MinDelta2, "
      "MaxDelta2, FitnessW1, FitnessW2, MetricType) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {m.Name, m.Metric, static_cast<int>(m.LocaleType), static_cast<int>(m.Predictor), m.Subclass, m.MinDelta1,
       m.MaxDelta1, m.MinDelta2, m.MaxDelta2, m.FitnessW1, m.FitnessW2, m.MetricType});
  if (err) return {0, err};
  return {res.LastInsertId, {}};
}

util::Result<int64_t> DatabaseSQL::InsertLocale(const Locale& l) {
  if (!DB) return {0, util::Error::New("sql store is not open")};
  // Currency comes before Country in both the column list and the arguments. The result is the new
  // LID.
  auto [res, err] = DB->Exec("INSERT INTO Locales(Name, Currency, Country, Description) VALUES(?, ?, ?, ?)",
                             {l.Name, l.Currency, l.Country, l.Description});
  if (err) return {0, err};
  return {res.LastInsertId, {}};
}

// Adds one mapping row. The table has no unique key, so the same triple can be stored more than
// once. An msid or mid with no matching row fails on the foreign key with kErrNoReferencedRow.
util::Error DatabaseSQL::WriteMetricSourceMapToSQL(int msid, int mid, const std::string& mapping) {
  if (!DB) return util::Error::New("sql store is not open");
  auto [res, err] =
      DB->Exec("INSERT INTO MetricSourcesMapping (MSID, MID, MetricName) VALUES (?,?,?)", {msid, mid, mapping});
  if (err) return util::Errorf("SaveMSMapping failed: %w", err);
  return {};
}

// The result is whatever MetricIDCache.Get gives for s.
int DatabaseSQL::GetBucketForString(const std::string& s) { return MetricIDCache.Get(s); }

// Makes one selector per field, in the record's field order. Each selector is filled by
// FieldSelectorFromCSVColName from the field's name alone, and the field values are never read. An
// empty record gives an empty list.
std::vector<FieldSelector> DatabaseSQL::FieldSelectorsFromRecord(const EconometricsRecord& rec) const {
  std::vector<FieldSelector> out;
  out.reserve(rec.Fields.size());
  for (const auto& [name, value] : rec.Fields) {
    FieldSelector f;
    FieldSelectorFromCSVColName(name, f);
    out.push_back(std::move(f));
  }
  return out;
}

// ---- The facade ------------------------------------------------------------

util::Error Database::CreateDatabaseTables() {
  // CSV stores need no tables, so for them this succeeds without doing anything. A "SQL" type with
  // a null SQLDB gets the unknown-type error, as does any other type.
  if (Datatype == "CSV") return {};
  if (Datatype == "SQL" && SQLDB) return SQLDB->CreateDatabaseTables();
  return util::Errorf("unknown database type: %s", Datatype);
}

util::Error Database::DropDatabase() {
  if (Datatype == "CSV") return {};
  // Needs extres as well as SQLDB. The drop goes through ExecOnStoreServer, not the pool. With IF
  // EXISTS, dropping a database that does not exist succeeds.
  if (Datatype == "SQL" && SQLDB && extres) {
    return ExecOnStoreServer(*extres, "DROP DATABASE IF EXISTS " + QuoteIdentifier(extres->DbName));
  }
  return util::Errorf("unknown database type: %s", Datatype);
}

util::Error Database::LoadMetricSourcesMap() {
  // Each kind loads the map from its own storage. A CSV type without CSVDB gets the unknown-type
  // error.
  if (Datatype == "CSV" && CSVDB) return CSVDB->LoadMetricSourceMapFromCSV();
  if (Datatype == "SQL" && SQLDB) return SQLDB->LoadMetricSourceMapFromSQL();
  return util::Errorf("unknown database type: %s", Datatype);
}

util::Result<int64_t> Database::InsertMInfluencer(const MInfluencerSubclass& m) {
  // Inserts work only on SQL stores. A CSV store gets kNotForCSV, and as with every failure the id
  // is 0.
  if (Datatype == "CSV") return {0, util::Error::New(kNotForCSV)};
  if (Datatype == "SQL" && SQLDB) return SQLDB->InsertMInfluencerSubclass(m);
  return {0, util::Errorf("unknown database type: %s", Datatype)};
}

util::Result<int64_t> Database::InsertLocale(const Locale& l) {
  if (Datatype == "CSV") return {0, util::Error::New(kNotForCSV)};
  if (Datatype == "SQL" && SQLDB) return SQLDB->InsertLocale(l);
  return {0, util::Errorf("unknown database type: %s", Datatype)};
}

util::Result<int64_t> Database::InsertMetricsSource(const MetricsSource& s) {
  // Hands the source to SQLDB, whose insert is not in this file. Failures return an id of 0, like
  // the other inserts.
  if (Datatype == "CSV") return {0, util::Error::New(kNotForCSV)};
  if (Datatype == "SQL" && SQLDB) return SQLDB->InsertMetricsSource(s);
  return {0, util::Errorf("unknown database type: %s", Datatype)};
}

}  // namespace newdata
