// The MySQL client layer of the SQL store, over MariaDB Connector/C.
//
// SQLPool is one handle that every thread of a program shares. Each statement
// takes a connection of its own from the pool (opening one when none is idle and
// the cap allows, else waiting until one is given back), runs as a prepared
// statement with every value bound, and gives the connection back. A
// transaction (Begin, SQLTx) holds one connection for all of its statements.
//
// Connections are opened over TCP with CLIENT_FOUND_ROWS (an UPDATE reports the
// rows it matched), the utf8mb4 character set, a strict sql_mode and the session
// time zone UTC, and with read and write time-outs (SQLPoolOptions), so that a
// server that stalls ends a statement with an error instead of holding the
// program. Date-time values are UTC both ways: a util::Time argument is
// sent as its UTC date and time, and a DATETIME column is read as a UTC time.
//
// A connection that the server has closed (server gone away, 2006; lost during a
// query, 2013) is replaced and the statement tried once more, as long as that
// cannot run it twice: a query is retried when no row of it has been handed out
// yet; an Exec only when the statement never reached the server.
//
// Failures carry the server's error number (util::Error::ServerErrno); a
// QueryRow that finds nothing gives an error for which NotFound() holds. Error
// texts name the server's host and port, never the password.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"
#include "util/error.h"

namespace newdata {

// Connection settings as separate values. No single text holds them all, so the
// password never travels in a string that could be logged.
struct SQLParams {
  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  int port = 3306;
  std::string database;  // empty: connect without choosing a database

  // "host:port", for messages.
  std::string Address() const;
};

// %v of SQLParams: "user@host:port/database"; the password is never shown.
std::string FormatValue(const SQLParams& p);

// Server error numbers the callers test for.
inline constexpr int kErrDupEntry = 1062;          // duplicate key
inline constexpr int kErrNoReferencedRow = 1452;   // foreign key row missing
inline constexpr int kErrBadDB = 1049;             // unknown database
inline constexpr int kErrNoSuchTable = 1146;       // table does not exist
inline constexpr int kErrAccessDenied = 1045;      // login refused
inline constexpr int kErrServerGone = 2006;        // server has gone away
inline constexpr int kErrServerLost = 2013;        // lost connection during query
inline constexpr int kErrLockDeadlock = 1213;      // deadlock; the server rolled the transaction back

// Initialises the client library. Programs call it first thing in main, before
// any thread starts; it is also called (once, safely) by SQLPool::Open.
util::Error MySQLLibraryInit();

// A name as a back-quoted identifier, inner back quotes doubled: my`db gives
// `my``db`. For the few statements that must name a database or table.
std::string QuoteIdentifier(std::string_view name);

// One value bound to a "?" of a statement.
class SQLArg {
 public:
  enum class Kind { Null, Int, Double, Text, Time };

  SQLArg(std::nullptr_t) {}
  SQLArg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  SQLArg(int v) : kind_(Kind::Int), i_(v) {}
  SQLArg(long v) : kind_(Kind::Int), i_(v) {}
  SQLArg(long long v) : kind_(Kind::Int), i_(v) {}
  SQLArg(unsigned v) : kind_(Kind::Int), i_(v) {}
  SQLArg(unsigned long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  SQLArg(unsigned long long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  SQLArg(double v) : kind_(Kind::Double), d_(v) {}
  SQLArg(const char* v) : kind_(v ? Kind::Text : Kind::Null), s_(v ? v : "") {}
  SQLArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  SQLArg(const std::string& v) : kind_(Kind::Text), s_(v) {}
  SQLArg(const util::Time& v) : kind_(Kind::Time), t_(v) {}
  // An absent value is bound as NULL.
  template <class T>
  SQLArg(const std::optional<T>& v) {
    if (v) *this = SQLArg(*v);
  }

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  double d() const { return d_; }
  const std::string& s() const { return s_; }
  const util::Time& t() const { return t_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  util::Time t_;
};

using SQLArgs = std::vector<SQLArg>;

// One column value of a result row. DECIMAL columns and other texts are Text;
// DATETIME, DATE and TIMESTAMP columns are Time (UTC).
class SQLValue {
 public:
  enum class Kind { Null, Int, Double, Text, Time };

  SQLValue() = default;
  static SQLValue OfInt(int64_t v);
  static SQLValue OfDouble(double v);
  static SQLValue OfText(std::string v);
  static SQLValue OfTime(util::Time v);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // Conversions; NULL gives an absent value, a value that does not convert an
  // error. Int takes integers, integral reals and integer texts; Double takes
  // numbers and number texts (DECIMAL); Text takes anything; Time takes
  // date-times and texts of the form 2006-01-02[ 15:04:05[.999999]].
  util::Result<std::optional<int64_t>> Int() const;
  util::Result<std::optional<double>> Double() const;
  util::Result<std::optional<std::string>> Text() const;
  util::Result<std::optional<util::Time>> Time() const;

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  util::Time t_;
};

// Scan targets. A plain target needs a value and fails on NULL; an optional
// target takes NULL as absent.
util::Error ScanValue(const SQLValue& v, int64_t* out);
util::Error ScanValue(const SQLValue& v, int* out);
util::Error ScanValue(const SQLValue& v, uint8_t* out);
util::Error ScanValue(const SQLValue& v, bool* out);
util::Error ScanValue(const SQLValue& v, double* out);
util::Error ScanValue(const SQLValue& v, std::string* out);
util::Error ScanValue(const SQLValue& v, util::Time* out);
util::Error ScanValue(const SQLValue& v, std::optional<int64_t>* out);
util::Error ScanValue(const SQLValue& v, std::optional<int>* out);
util::Error ScanValue(const SQLValue& v, std::optional<double>* out);
util::Error ScanValue(const SQLValue& v, std::optional<std::string>* out);
util::Error ScanValue(const SQLValue& v, std::optional<util::Time>* out);

// One row of a result.
class SQLRow {
 public:
  SQLRow() = default;
  SQLRow(std::vector<SQLValue> values, std::shared_ptr<const std::vector<std::string>> names)
      : values_(std::move(values)), names_(std::move(names)) {}

  size_t Size() const { return values_.size(); }
  const SQLValue& operator[](size_t i) const { return values_[i]; }
  // The column's name as the server gave it ("" when unknown).
  const std::string& Name(size_t i) const;

  // Reads the columns, left to right, into the targets; there must be exactly
  // as many targets as columns. On failure the error names the column.
  template <class... T>
  util::Error Scan(T*... out) const {
    if (sizeof...(T) != values_.size()) return scanCountError(sizeof...(T));
    size_t i = 0;
    util::Error err;
    ((err ? void() : void(err = scanOne(i++, out))), ...);
    return err;
  }

 private:
  template <class T>
  util::Error scanOne(size_t i, T* out) const {
    util::Error e = ScanValue(values_[i], out);
    return e ? scanError(i, e) : e;
  }
  util::Error scanError(size_t i, const util::Error& cause) const;
  util::Error scanCountError(size_t want) const;

  std::vector<SQLValue> values_;
  std::shared_ptr<const std::vector<std::string>> names_;
};

// What a statement without a result set did.
struct SQLExecResult {
  int64_t LastInsertId = 0;  // auto-increment id of an inserted row
  int64_t RowsAffected = 0;  // rows changed; rows matched for an UPDATE
};

// The read and write time-out of every connection when SQLPoolOptions leaves
// it at 0: the value of this variable (whole seconds, at least 1), else
// kDefaultIOTimeoutSeconds. When set, the variable also caps the connect
// time-out (the wait for the server's greeting included).
inline constexpr const char* kIOTimeoutEnv = "VIREO_SQL_TIMEOUT";
inline constexpr int kDefaultIOTimeoutSeconds = 60;

struct SQLPoolOptions {
  int MaxOpen = 16;                 // connections open at once, at most (>= 1)
  int ConnectTimeoutSeconds = 10;
  // A server that stops answering in the middle of a statement (or of the
  // log-in) ends that statement with a lost-connection error after this long,
  // rather than holding the program until it resumes.
  int IOTimeoutSeconds = 0;         // 0: kIOTimeoutEnv, else kDefaultIOTimeoutSeconds
  int StatementCache = 64;          // prepared statements kept per connection
};

// The time-out that an IOTimeoutSeconds of 0 stands for.
int DefaultIOTimeoutSeconds();

// The "no rows" outcome of QueryRow (NotFound() holds for it).
util::Error ErrNoRows();

class SQLTx;

class SQLPool {
 public:
  // Makes a pool; no connection is opened until the first statement or Ping.
  static util::Result<std::shared_ptr<SQLPool>> Open(const SQLParams& params, SQLPoolOptions opts = {});

  ~SQLPool();
  SQLPool(const SQLPool&) = delete;
  SQLPool& operator=(const SQLPool&) = delete;

  // Makes sure a connection can be had and the server answers.
  util::Error Ping();

  // A statement without a result set.
  util::Result<SQLExecResult> Exec(std::string_view query, const SQLArgs& args = {});
  // Every row of a query.
  util::Result<std::vector<SQLRow>> Query(std::string_view query, const SQLArgs& args = {});
  // Hands each row to fn as it arrives; an error of fn ends the query with it.
  // On an error, *whileReading (when given) tells whether it came while the
  // rows were being read, after the statement itself had run.
  util::Error QueryEach(std::string_view query, const SQLArgs& args,
                        const std::function<util::Error(const SQLRow&)>& fn, bool* whileReading = nullptr);
  // The statements in order on one connection (for those whose effect stays
  // with the connection, such as USE), without the retry of Exec; the first
  // failure ends it with its error. With each, every statement's outcome goes
  // to each (its index and error), and what each returns ends the run when it
  // is an error. The connection is closed afterwards, so its state reaches no
  // other statement.
  util::Error ExecOnOneConnection(
      const std::vector<std::string>& statements,
      const std::function<util::Error(size_t index, const util::Error& err)>& each = nullptr);
  // A text as a single-quoted SQL literal, escaped by the server's own rules
  // for the connection's character set: for the few statements that take no
  // parameters (GRANT).
  util::Result<std::string> QuoteText(std::string_view text);

  // The first row of a query; ErrNoRows() when there is none.
  util::Result<SQLRow> QueryRow(std::string_view query, const SQLArgs& args = {});

  // A transaction on a connection of its own, held until it ends (see SQLTx).
  util::Result<std::unique_ptr<SQLTx>> Begin();

  // "host:port" of the server.
  std::string Address() const;
  const std::string& Database() const;
  int MaxOpen() const;
  // Connections open now (idle or in use), and of those in use.
  int OpenCount() const;
  int InUseCount() const;

  // Closes every idle connection and refuses further use.
  void Close();

  struct Impl;

 private:
  explicit SQLPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A transaction: its statements run in order on one connection that it holds
// from Begin until Commit or Rollback, so a thread that holds one must not wait
// for another connection of the same pool meanwhile (the pool may have none
// left to give). It reads at READ COMMITTED: each statement sees what other
// transactions have committed by then, so a duplicate key that a concurrent
// writer caused can be read back at once. A statement that fails undoes only
// itself and the transaction goes on, except on a deadlock (kErrLockDeadlock)
// or a lost connection, after which the server has undone all of it and every
// further statement fails. Nothing is tried twice. Ended neither way, the
// transaction is rolled back when it goes; a program that dies holding one
// leaves the server to roll it back. It must not outlive its pool.
class SQLTx {
 public:
  ~SQLTx();
  SQLTx(const SQLTx&) = delete;
  SQLTx& operator=(const SQLTx&) = delete;

  util::Result<SQLExecResult> Exec(std::string_view query, const SQLArgs& args = {});
  util::Result<std::vector<SQLRow>> Query(std::string_view query, const SQLArgs& args = {});
  util::Error QueryEach(std::string_view query, const SQLArgs& args,
                        const std::function<util::Error(const SQLRow&)>& fn, bool* whileReading = nullptr);
  util::Result<SQLRow> QueryRow(std::string_view query, const SQLArgs& args = {});

  util::Error Commit();
  util::Error Rollback();

  struct Impl;

 private:
  friend class SQLPool;
  explicit SQLTx(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace newdata
