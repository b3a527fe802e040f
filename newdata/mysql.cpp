/*
 * Wraps the MySQL C client in a pool of connections and in transactions. SQLPool::Impl hands out
 * Conn objects under a mutex. Run prepares a statement (cached per connection), binds its SQLArg
 * arguments, executes it and streams each result row as SQLValue cells into a RowSink callback.
 * The pool-level Do tries once more on a fresh connection when the first was lost before the
 * statement could have taken effect, or before any row was handed out. SQLTx holds one connection
 * from Begin until Commit, Rollback or its destructor, and remembers when the server has undone
 * its work. ScanValue overloads narrow values into C++ destinations, and a NULL is an error unless
 * the destination is an optional.
 */
#include "newdata/mysql.h"

#include <mysql.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "util/format.h"
#include "util/numbers.h"

namespace newdata {

namespace {

// The session settings of every connection: strict checks of the values written,
// and UTC for anything the server computes from the clock.
constexpr const char* kSessionInit =
    "SET SESSION sql_mode='STRICT_ALL_TABLES,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
    "ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION', time_zone='+00:00'";

// kErrUnsupportedPS makes Run fall back to the text protocol. The other codes are matched against
// ServerErrno() to class a failure as a lost connection or as commands out of sync.
constexpr int kErrUnsupportedPS = 1295;   // statement not supported by the prepared protocol
constexpr int kErrConnectionKilled = 1927;
constexpr int kErrServerLostExtended = 2055;
constexpr int kErrCommandsOutOfSync = 2014;

// True for the errors after which the connection cannot carry another command. On these, Do
// discards the connection and may retry, SQLTx marks itself broken, and Ping and Begin try once
// more.
bool isConnectionLost(int n) {
  return n == kErrServerGone || n == kErrServerLost || n == kErrServerLostExtended || n == kErrConnectionKilled;
}

// "Error 1146 (42S02): Table 'x.y' doesn't exist", with the number kept.
util::Error serverError(unsigned int no, const char* sqlstate, const char* msg) {
  // A null sqlstate falls back to "HY000", and a null or empty message to "unknown error", so the
  // text always has all three parts. The number is also attached with WithServerErrno, so callers
  // class a failure by number rather than by parsing the text.
  std::string text = util::Sprintf("Error %d (%s): %s", static_cast<int>(no), sqlstate ? sqlstate : "HY000",
                                   msg && *msg ? msg : "unknown error");
  return util::Error::New(std::move(text)).WithServerErrno(static_cast<int>(no));
}

// The connection handle and a statement handle keep separate error state, so a failure reported by
// a mysql_stmt_* call must be read with stmtError.
util::Error connError(MYSQL* m) { return serverError(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }
util::Error stmtError(MYSQL_STMT* s) {
  return serverError(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

// call_once runs mysql_library_init at most once per process. Its status is kept, so a failed init
// is reported to every later caller instead of being retried.
std::once_flag g_lib_once;
int g_lib_status = 0;

// 2006-01-02, 2006-01-02 15:04:05 or 2006-01-02 15:04:05.999999 as a UTC time.
bool parseDateTime(std::string_view s, util::Time& out) {
  // Reads exactly n decimal digits starting at pos into v. It returns false if the text is too
  // short or any character is not a digit; for example, text whose characters 5 and 6 are "03"
  // sets mo to 3.
  auto num = [&](size_t pos, size_t n, int& v) {
    if (pos + n > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, se = 0, ns = 0;
  // The date part is fixed width, so a three-digit year or a one-digit month is rejected. num(0,
  // 4) succeeding proves at least 4 characters, and the size check comes before s[4] and s[7] are
  // read.
  if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return false;
  if (s.size() > 10) {
    // A time part needs all 19 characters, and either a space or 'T' is accepted as the separator.
    if (s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) ||
        s[16] != ':' || !num(17, 2, se))
      return false;
    if (s.size() > 19) {
      // A dot must be followed by 1 to 9 digits. A length of 20 is a bare dot, and a length over
      // 29 is more than nine digits.
      if (s[19] != '.' || s.size() == 20 || s.size() > 29) return false;
      int frac = 0, digits = static_cast<int>(s.size()) - 20;
      if (!num(20, digits, frac)) return false;
      ns = frac;
      // Pads the fraction to nine digits to get nanoseconds. ".5" gives frac 5, multiplied by 10
      // eight times to 500000000, and ".123456" gives 123456000.
      for (int i = digits; i < 9; ++i) ns *= 10;
    }
  }
  // Only the range of each field is checked, so day 31 passes for every month, and year 0000 is
  // not refused here.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  out = util::Time::Date(y, mo, d, h, mi, se, ns, util::Location::UTC());
  return true;
}

util::Time fromMysqlTime(const MYSQL_TIME& t) {
  // MySQL's zero date becomes the zero Time instead of an impossible calendar date. A TIME column
  // is excluded because its zero is a real duration.
  if (t.year == 0 && t.month == 0 && t.day == 0 && t.time_type != MYSQL_TIMESTAMP_TIME) {
    return util::Time();  // the zero date: the unset date
  }
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    // A TIME column: a duration on the unset date.
    int64_t secs = static_cast<int64_t>(t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    util::Duration d = secs * util::Second + static_cast<int64_t>(t.second_part) * util::Microsecond;
    // neg marks a negative TIME; the duration is applied to the zero Time, so callers read the
    // result as an offset from it.
    return util::Time().Add(t.neg ? -d : d);
  }
  return util::Time::Date(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day),
                          static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second),
                          static_cast<int>(t.second_part) * 1000, util::Location::UTC());
}

util::Error toMysqlTime(const util::Time& in, MYSQL_TIME& t) {
  // Arguments are written in UTC because kSessionInit sets every session's time_zone to +00:00. A
  // time in another location is therefore converted, not sent with its local wall clock.
  util::Time u = in.UTC();
  // Only years 1 through 9999 are written; the error names the time as the caller gave it, not its
  // UTC form.
  if (u.Year() < 1 || u.Year() > 9999) {
    return util::Errorf("date-time %v is out of the server's range", in);
  }
  // Zeroing clears neg and every field not set below.
  std::memset(&t, 0, sizeof t);
  t.year = static_cast<unsigned>(u.Year());
  t.month = static_cast<unsigned>(u.Month());
  t.day = static_cast<unsigned>(u.Day());
  t.hour = static_cast<unsigned>(u.Hour());
  t.minute = static_cast<unsigned>(u.Minute());
  t.second = static_cast<unsigned>(u.Second());
  // Nanoseconds are truncated to microseconds, not rounded: 1999 ns becomes 1 µs.
  t.second_part = static_cast<unsigned long>(u.Nanosecond() / 1000);
  // Every time argument is sent as a DATETIME, whatever type its column has.
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return {};
}

// Names of the kinds, used in conversion errors; "value" covers a Kind outside the listed cases.
const char* kindName(SQLValue::Kind k) {
  switch (k) {
    case SQLValue::Kind::Null: return "NULL";
    case SQLValue::Kind::Int: return "integer";
    case SQLValue::Kind::Double: return "float64";
    case SQLValue::Kind::Text: return "text";
    case SQLValue::Kind::Time: return "date-time";
  }
  return "value";
}

util::Error nullError(const char* target) { return util::Errorf("converting NULL to %s is unsupported", target); }

// Used for non-optional destinations. A conversion error passes through, NULL becomes an error
// naming target, and *out is written only on success.
template <class T>
util::Error scanPlain(const util::Result<std::optional<T>>& r, const char* target, T* out) {
  if (r.err) return r.err;
  if (!r.value) return nullError(target);
  *out = *r.value;
  return {};
}

// Used for optional destinations, where NULL is not an error: assigning an empty r.value resets
// *out.
template <class T>
util::Error scanOptional(const util::Result<std::optional<T>>& r, std::optional<T>* out) {
  if (r.err) return r.err;
  *out = r.value;
  return {};
}

}  // namespace

// ---- Settings and helpers --------------------------------------------------

std::string SQLParams::Address() const { return util::Sprintf("%s:%d", host, port); }

// Gives user@host:port/database and leaves out the password.
std::string FormatValue(const SQLParams& p) {
  return util::Sprintf("%s@%s:%d/%s", p.user, p.host, p.port, p.database);
}

util::Error MySQLLibraryInit() {
  std::call_once(g_lib_once, [] { g_lib_status = mysql_library_init(0, nullptr, nullptr); });
  if (g_lib_status != 0) return util::Errorf("mysql client library failed to initialise (%d)", g_lib_status);
  return {};
}

// Encloses name in backticks and doubles any backtick inside it, so a`b becomes `a``b`.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

// Reads the timeout from the environment variable named by kIOTimeoutEnv when it is set.
int DefaultIOTimeoutSeconds() {
  const char* v = std::getenv(kIOTimeoutEnv);
  if (!v) return kDefaultIOTimeoutSeconds;
  std::optional<int64_t> n = util::TryFromCharsInt64(v);
  // The variable counts only when it parses as an integer from 1 to 86400 seconds. "0", "abc" and
  // "100000" all fall back to kDefaultIOTimeoutSeconds.
  if (n && *n >= 1 && *n <= 86400) return static_cast<int>(*n);
  return kDefaultIOTimeoutSeconds;
}

// Marked WithNotFound so callers can tell an empty result from a failure; QueryRow returns it when
// no row came back.
util::Error ErrNoRows() { return util::Error::New("sql: no rows in result set").WithNotFound(); }

// ---- Values ----------------------------------------------------------------

SQLValue SQLValue::OfInt(int64_t v) {
  // Each factory starts from a default SQLValue, which columnValue and textValue also return for
  // NULL, and then sets the kind and its one matching field.
  SQLValue x;
  x.kind_ = Kind::Int;
  x.i_ = v;
  return x;
}
SQLValue SQLValue::OfDouble(double v) {
  SQLValue x;
  x.kind_ = Kind::Double;
  x.d_ = v;
  return x;
}
SQLValue SQLValue::OfText(std::string v) {
  SQLValue x;
  x.kind_ = Kind::Text;
  x.s_ = std::move(v);
  return x;
}
SQLValue SQLValue::OfTime(util::Time v) {
  SQLValue x;
  x.kind_ = Kind::Time;
  x.t_ = v;
  return x;
}

// NULL gives an empty optional with no error, so a caller can tell NULL (no value, no err) from a
// failed conversion (err set).
util::Result<std::optional<int64_t>> SQLValue::Int() const {
  switch (kind_) {
    case Kind::Null: return {};
    case Kind::Int: return {i_, {}};
    case Kind::Double:
      // A double converts only when the round trip through int64 is exact: 3.0 gives 3, and 3.5 is
      // an error.
      if (d_ == static_cast<double>(static_cast<int64_t>(d_))) return {static_cast<int64_t>(d_), {}};
      return {std::nullopt, util::Errorf("converting %v to an integer loses its fraction", d_)};
    case Kind::Text: {
      // Integer syntax is parsed first, which keeps full int64 precision. Only when that fails is
      // the text read as a double, so "12.000000" gives 12 and "12.5" is an error.
      if (std::optional<int64_t> v = util::TryFromCharsInt64(s_)) return {*v, {}};
      // DECIMAL texts such as "12.000000" that hold an integral value.
      std::optional<double> d = util::TryStrtod(s_);
      if (d && *d == static_cast<double>(static_cast<int64_t>(*d))) return {static_cast<int64_t>(*d), {}};
      return {std::nullopt, util::Errorf("converting text %q to an integer: invalid syntax", util::Excerpt(s_))};
    }
    case Kind::Time: break;
  }
  return {std::nullopt, util::Errorf("converting %s to an integer is unsupported", kindName(kind_))};
}

util::Result<std::optional<double>> SQLValue::Double() const {
  switch (kind_) {
    case Kind::Null: return {};
    // An int64 above 2^53 can lose low digits in this conversion without any error.
    case Kind::Int: return {static_cast<double>(i_), {}};
    case Kind::Double: return {d_, {}};
    case Kind::Text: {
      if (std::optional<double> v = util::TryStrtod(s_)) return {*v, {}};
      return {std::nullopt, util::Errorf("converting text %q to a float64: invalid syntax", util::Excerpt(s_))};
    }
    case Kind::Time: break;
  }
  return {std::nullopt, util::Errorf("converting %s to a float64 is unsupported", kindName(kind_))};
}

util::Result<std::optional<std::string>> SQLValue::Text() const {
  switch (kind_) {
    case Kind::Null: return {};
    case Kind::Int: return {util::Sprintf("%d", i_), {}};
    case Kind::Double: return {util::Sprintf("%v", d_), {}};
    case Kind::Text: return {s_, {}};
    case Kind::Time: return {t_.Format("2006-01-02 15:04:05.999999"), {}};
  }
  return {};
}

// Only the Time and Text kinds convert; text must use a layout parseDateTime accepts, and numbers
// are refused.
util::Result<std::optional<util::Time>> SQLValue::Time() const {
  switch (kind_) {
    case Kind::Null: return {};
    case Kind::Time: return {t_, {}};
    case Kind::Text: {
      util::Time t;
      if (parseDateTime(s_, t)) return {t, {}};
      return {std::nullopt, util::Errorf("converting text %q to a date-time: invalid syntax", util::Excerpt(s_))};
    }
    default: break;
  }
  return {std::nullopt, util::Errorf("converting %s to a date-time is unsupported", kindName(kind_))};
}

util::Error ScanValue(const SQLValue& v, int64_t* out) { return scanPlain(v.Int(), "int64", out); }
// Narrows through int64 and checks the int32 bounds, so 3000000000 is an error rather than a
// wrapped negative number.
util::Error ScanValue(const SQLValue& v, int* out) {
  int64_t x = 0;
  if (auto e = scanPlain(v.Int(), "int", &x)) return e;
  if (x < INT32_MIN || x > INT32_MAX) return util::Errorf("value %d out of range for int", x);
  *out = static_cast<int>(x);
  return {};
}
util::Error ScanValue(const SQLValue& v, uint8_t* out) {
  int64_t x = 0;
  if (auto e = scanPlain(v.Int(), "uint8", &x)) return e;
  // Only 0 through 255 fit, so both -1 and 256 are errors.
  if (x < 0 || x > 255) return util::Errorf("value %d out of range for uint8", x);
  *out = static_cast<uint8_t>(x);
  return {};
}
util::Error ScanValue(const SQLValue& v, bool* out) {
  int64_t x = 0;
  if (auto e = scanPlain(v.Int(), "bool", &x)) return e;
  *out = x != 0;
  return {};
}
util::Error ScanValue(const SQLValue& v, double* out) { return scanPlain(v.Double(), "float64", out); }
util::Error ScanValue(const SQLValue& v, std::string* out) { return scanPlain(v.Text(), "string", out); }
util::Error ScanValue(const SQLValue& v, util::Time* out) { return scanPlain(v.Time(), "date-time", out); }
util::Error ScanValue(const SQLValue& v, std::optional<int64_t>* out) { return scanOptional(v.Int(), out); }
// Applies the same range check as the int overload, but NULL resets *out instead of failing.
util::Error ScanValue(const SQLValue& v, std::optional<int>* out) {
  std::optional<int64_t> x;
  if (auto e = scanOptional(v.Int(), &x)) return e;
  if (x && (*x < INT32_MIN || *x > INT32_MAX)) return util::Errorf("value %d out of range for int", *x);
  if (x) {
    *out = static_cast<int>(*x);
  } else {
    out->reset();
  }
  return {};
}
util::Error ScanValue(const SQLValue& v, std::optional<double>* out) { return scanOptional(v.Double(), out); }
util::Error ScanValue(const SQLValue& v, std::optional<std::string>* out) { return scanOptional(v.Text(), out); }
util::Error ScanValue(const SQLValue& v, std::optional<util::Time>* out) { return scanOptional(v.Time(), out); }

// Returns a function-static empty string when the row has no names or i is past them, so the
// returned reference always stays valid.
const std::string& SQLRow::Name(size_t i) const {
  static const std::string empty;
  return names_ && i < names_->size() ? (*names_)[i] : empty;
}

util::Error SQLRow::scanError(size_t i, const util::Error& cause) const {
  return util::Errorf("sql: Scan error on column index %d, name %q: %w", static_cast<int>(i), Name(i), cause);
}

// The message puts the row's column count first and the requested count second.
util::Error SQLRow::scanCountError(size_t want) const {
  return util::Errorf("sql: expected %d destination arguments in Scan, not %d", static_cast<int>(values_.size()),
                      static_cast<int>(want));
}

// ---- Connections -----------------------------------------------------------

namespace {

// Owns the MYSQL handle and every MYSQL_STMT in lru. The destructor closes the statements before
// the handle they were prepared on.
struct Conn {
  MYSQL* m = nullptr;
  // Prepared statements of this connection, by their text, newest first.
  std::list<std::pair<std::string, MYSQL_STMT*>> lru;
  // The keys are string_views into the strings held by lru nodes. An entry must therefore leave
  // stmts before its node leaves lru, and every erase below keeps that order.
  std::unordered_map<std::string_view, std::list<std::pair<std::string, MYSQL_STMT*>>::iterator> stmts;

  ~Conn() {
    for (auto& [q, s] : lru) mysql_stmt_close(s);
    if (m) mysql_close(m);
  }

  // True when the server has closed this idle connection (or sent something
  // unasked, which only a closing server does): its socket is readable.
  bool Dead() const {
    my_socket fd = mysql_get_socket(m);
    // A negative socket means the handle has no usable connection.
    if (fd < 0) return true;
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    // A zero timeout makes this a non-blocking check. Both r == 1 (readable, hung up or errored)
    // and r == -1 (poll failed) count as dead; only 0, nothing pending, keeps the connection.
    int r = poll(&p, 1, 0);
    return r != 0;
  }

  // Scans by handle because callers hold the handle, not the query text. It does nothing if s is
  // not cached.
  void Forget(MYSQL_STMT* s) {
    for (auto it = lru.begin(); it != lru.end(); ++it) {
      if (it->second == s) {
        stmts.erase(it->first);
        mysql_stmt_close(s);
        lru.erase(it);
        return;
      }
    }
  }
};

// How one run of a statement on one connection ended.
struct RunOutcome {
  // An empty err is success. Do and SQLTx read the flags to decide whether to discard the
  // connection and whether to retry.
  util::Error err;
  bool lost = false;       // the connection is gone; it must not be reused
  bool broken = false;     // the connection is in an unknown state; discard it
  bool sent = false;       // the statement may have reached the server's execution
  bool delivered = false;  // rows were handed to the caller
  bool reading = false;    // the statement ran and its rows were being read
};

// Result column buffers of a prepared statement.
struct ResultColumn {
  // as picks which of i, d, t or buf the column's bind points at. length, is_null and error are
  // written by the client library on each fetch.
  enum class As { Int, Double, Text, Time } as = As::Text;
  long long i = 0;
  double d = 0;
  MYSQL_TIME t{};
  std::string buf;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

void prepareColumn(const MYSQL_FIELD& f, ResultColumn& c, MYSQL_BIND& b) {
  // Every integer type, signed or unsigned, is fetched into one long long, and is_unsigned records
  // how to read its bits.
  std::memset(&b, 0, sizeof b);
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      c.as = ResultColumn::As::Int;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.i;
      b.is_unsigned = (f.flags & UNSIGNED_FLAG) ? 1 : 0;
      break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      c.as = ResultColumn::As::Double;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.d;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      c.as = ResultColumn::As::Time;
      // The bind keeps the column's own temporal type rather than one common type, and the
      // MYSQL_TIME is read by fromMysqlTime.
      b.buffer_type = f.type;
      b.buffer = &c.t;
      b.buffer_length = sizeof c.t;
      break;
    default: {
      c.as = ResultColumn::As::Text;
      // Every other type is fetched as text. The first buffer is the declared length plus one,
      // capped at 1024 bytes: a length of 40 gets 41 bytes, while 0 or anything from 1024 up gets
      // 1024. A longer value is caught as truncation and read again by refetchTruncated.
      size_t n = f.length > 0 && f.length < 1024 ? f.length + 1 : 1024;
      c.buf.assign(n, '\0');
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.buf.data();
      b.buffer_length = static_cast<unsigned long>(c.buf.size());
      break;
    }
  }
  // All three status pointers are set for every kind, so NULL and truncation are reported for each
  // column.
  b.length = &c.length;
  b.is_null = &c.is_null;
  b.error = &c.error;
}

SQLValue columnValue(const ResultColumn& c, const MYSQL_BIND& b) {
  if (c.is_null) return SQLValue();
  switch (c.as) {
    case ResultColumn::As::Int:
      // An unsigned BIGINT above INT64_MAX cannot be an int64, so it is returned as decimal text.
      // 18446744073709551615 arrives as c.i == -1 and comes out as the text
      // "18446744073709551615".
      if (b.is_unsigned && static_cast<unsigned long long>(c.i) > static_cast<unsigned long long>(INT64_MAX)) {
        return SQLValue::OfText(util::Sprintf("%d", static_cast<unsigned long long>(c.i)));
      }
      return SQLValue::OfInt(c.i);
    case ResultColumn::As::Double: return SQLValue::OfDouble(c.d);
    case ResultColumn::As::Time: return SQLValue::OfTime(fromMysqlTime(c.t));
    // length is the value's full length, and after refetchTruncated the buffer holds all of it.
    case ResultColumn::As::Text: return SQLValue::OfText(std::string(c.buf.data(), c.length));
  }
  return SQLValue();
}

// A value of a text-protocol result, typed by its column.
SQLValue textValue(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  // In the text protocol a null data pointer is SQL NULL; an empty string is not.
  if (!data) return SQLValue();
  std::string_view s(data, len);
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: {
      // A value that does not parse, such as an unsigned BIGINT above INT64_MAX, falls through and
      // is kept as text, as columnValue does.
      if (std::optional<int64_t> v = util::TryFromCharsInt64(s)) return SQLValue::OfInt(*v);
      break;
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: {
      if (std::optional<double> v = util::TryStrtod(s)) return SQLValue::OfDouble(*v);
      break;
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: {
      util::Time t;
      // Zero dates, with or without a time part, become the zero Time as in fromMysqlTime, since
      // parseDateTime would reject month 0.
      if (s.substr(0, 10) == "0000-00-00") return SQLValue::OfTime(util::Time());
      if (parseDateTime(s, t)) return SQLValue::OfTime(t);
      break;
    }
    default: break;
  }
  // TIME columns, unlisted types and any value that failed its typed parse come back as text.
  return SQLValue::OfText(std::string(s));
}

using RowSink = std::function<util::Error(const SQLRow&)>;

// The argument buffers of one run of a prepared statement: binds[i] points
// into the others, so they stay where they are until the statement has run.
struct ArgBinds {
  std::vector<MYSQL_BIND> binds;
  std::vector<MYSQL_TIME> times;
  std::vector<long long> ints;
  std::vector<double> doubles;
  std::vector<unsigned long> lengths;
};

// Checks the argument count against the statement's and fills the buffers;
// false (with out.err) when they do not fit.
bool bindArgs(MYSQL_STMT* s, const SQLArgs& args, ArgBinds& ab, RunOutcome& out) {
  // The count comes from the prepared statement, so a mismatch is reported before anything is sent
  // to run.
  unsigned long want = mysql_stmt_param_count(s);
  if (want != args.size()) {
    out.err = util::Errorf("sql: expected %d arguments, got %d", static_cast<int>(want),
                           static_cast<int>(args.size()));
    return false;
  }
  // All vectors are sized once, before any address is taken. Resizing them later would move the
  // elements that binds[i] points at.
  ab.binds.resize(args.size());
  ab.times.resize(args.size());
  ab.ints.resize(args.size());
  ab.doubles.resize(args.size());
  ab.lengths.resize(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = ab.binds[i];
    std::memset(&b, 0, sizeof b);
    const SQLArg& a = args[i];
    switch (a.kind()) {
      // NULL needs no buffer; the MYSQL_TYPE_NULL type alone sends it.
      case SQLArg::Kind::Null: b.buffer_type = MYSQL_TYPE_NULL; break;
      case SQLArg::Kind::Int:
        ab.ints[i] = a.i();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ab.ints[i];
        break;
      case SQLArg::Kind::Double:
        ab.doubles[i] = a.d();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &ab.doubles[i];
        break;
      case SQLArg::Kind::Text:
        ab.lengths[i] = static_cast<unsigned long>(a.s().size());
        b.buffer_type = MYSQL_TYPE_STRING;
        // Text is bound in place without copying, so args must stay alive and unchanged until the
        // statement has run.
        b.buffer = const_cast<char*>(a.s().data());
        b.buffer_length = ab.lengths[i];
        b.length = &ab.lengths[i];
        break;
      case SQLArg::Kind::Time:
        // Arguments are numbered from 1 in this error, so the first argument is "argument 1".
        if (util::Error e = toMysqlTime(a.t(), ab.times[i])) {
          out.err = util::Errorf("sql: argument %d: %w", static_cast<int>(i + 1), e);
          return false;
        }
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &ab.times[i];
        b.buffer_length = sizeof(MYSQL_TIME);
        break;
    }
  }
  return true;
}

// Hands the arguments to the statement and runs it; a statement that failed
// here leaves c's cache, so the next run prepares it afresh.
bool execute(Conn& c, MYSQL_STMT* s, ArgBinds& ab, RunOutcome& out) {
  // A statement without parameters skips the bind. A failure here evicts the statement, so a retry
  // or a later call prepares it afresh.
  if (!ab.binds.empty() && mysql_stmt_bind_param(s, ab.binds.data()) != 0) {
    out.err = stmtError(s);
    c.Forget(s);
    return false;
  }
  if (mysql_stmt_execute(s) != 0) {
    out.err = stmtError(s);
    // "Server has gone away" means the request could not be written: the
    // statement never reached the server. Any other failure may come after it
    // ran.
    out.sent = out.err.ServerErrno() != kErrServerGone;
    c.Forget(s);
    return false;
  }
  out.sent = true;
  return true;
}

// A statement that ran and gives no rows: its counts, or the error that kept
// its result metadata away.
void noRows(MYSQL_STMT* s, SQLExecResult* res, RunOutcome& out) {
  // After execute, a null result metadata means either no result set (errno 0) or a failure. A
  // failure leaves the connection's state unknown, so it is marked broken.
  if (mysql_stmt_errno(s) != 0) {
    out.err = stmtError(s);
    out.broken = true;
    return;
  }
  if (res) {
    // Connect sets CLIENT_FOUND_ROWS, so RowsAffected counts matched rows: an UPDATE that changes
    // no values still reports the rows it matched.
    res->RowsAffected = static_cast<int64_t>(mysql_stmt_affected_rows(s));
    res->LastInsertId = static_cast<int64_t>(mysql_stmt_insert_id(s));
  }
}

// The result buffers of a statement's rows: binds[i] points into cols[i].
struct ResultBinds {
  // Shared by every SQLRow built from this run, so the column names are stored once per result.
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  std::vector<ResultColumn> cols;
  std::vector<MYSQL_BIND> binds;
};

// Sets up a buffer per column of meta (which it frees) and binds them.
bool bindResult(MYSQL_STMT* s, MYSQL_RES* meta, ResultBinds& rb, RunOutcome& out) {
  // Names are copied into rb.names before meta is freed, because fields points into meta.
  unsigned int n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  rb.cols.resize(n);
  rb.binds.resize(n);
  for (unsigned int i = 0; i < n; ++i) {
    rb.names->emplace_back(fields[i].name ? fields[i].name : "");
    prepareColumn(fields[i], rb.cols[i], rb.binds[i]);
  }
  mysql_free_result(meta);
  if (mysql_stmt_bind_result(s, rb.binds.data()) != 0) {
    out.err = stmtError(s);
    // The statement has run but its result cannot be read, so the connection is marked broken and
    // discarded.
    out.broken = true;
    return false;
  }
  return true;
}

// The text columns of the row just fetched that did not fit their buffers,
// fetched again into buffers of their length. The result is bound again only
// once all of them are: binding it makes the statement forget the row just
// fetched, and a second long column of the row would read as NULL.
bool refetchTruncated(MYSQL_STMT* s, ResultBinds& rb, RunOutcome& out) {
  bool grown = false;
  for (unsigned int i = 0; i < rb.cols.size(); ++i) {
    ResultColumn& col = rb.cols[i];
    // The library sets error on a column whose value did not fit its buffer; only text columns are
    // read again.
    if (!col.error || col.as != ResultColumn::As::Text) continue;
    // length holds the value's full length, so length + 1 bytes hold it: a 3000-byte value that
    // overflowed a 1024-byte buffer gets a 3001-byte one.
    col.buf.assign(col.length + 1, '\0');
    // The copy keeps the column's type and its length, null and error pointers; only the buffer
    // and its size change for this one-column read.
    MYSQL_BIND b = rb.binds[i];
    b.buffer = col.buf.data();
    b.buffer_length = static_cast<unsigned long>(col.buf.size());
    if (mysql_stmt_fetch_column(s, &b, i, 0) != 0) {
      out.err = stmtError(s);
      return false;
    }
    // Later rows reuse the larger buffer.
    rb.binds[i].buffer = col.buf.data();
    rb.binds[i].buffer_length = static_cast<unsigned long>(col.buf.size());
    grown = true;
  }
  if (grown && mysql_stmt_bind_result(s, rb.binds.data()) != 0) out.err = stmtError(s);
  return !out.err;
}

// Reads the rows of the statement, each handed to sink (when there is one)
// until it fails; true when the read reached the end of the result.
bool fetchRows(MYSQL_STMT* s, ResultBinds& rb, const RowSink* sink, RunOutcome& out) {
  // reading is set before the first fetch, so any failure from here on is known to have come after
  // the statement ran.
  out.reading = true;
  const size_t n = rb.cols.size();
  for (;;) {
    int r = mysql_stmt_fetch(s);
    // mysql_stmt_fetch returns 0 for a row, 1 for an error, MYSQL_NO_DATA at the end and
    // MYSQL_DATA_TRUNCATED when a column overflowed its buffer.
    if (r == MYSQL_NO_DATA) return true;
    if (r == 1) {
      out.err = stmtError(s);
      return false;
    }
    if (r == MYSQL_DATA_TRUNCATED && !refetchTruncated(s, rb, out)) return false;
    // Without a sink, as for Exec of a row-returning statement, rows are still fetched so the
    // result is drained.
    if (!sink) continue;
    std::vector<SQLValue> vals;
    vals.reserve(n);
    for (size_t i = 0; i < n; ++i) vals.push_back(columnValue(rb.cols[i], rb.binds[i]));
    // delivered is set before the sink runs, so even a row the sink rejects counts as handed out
    // and stops Do from retrying.
    out.delivered = true;
    out.err = (*sink)(SQLRow(std::move(vals), rb.names));
    if (out.err) return false;
  }
}

// A statement read to its end is ready to run again as it stands. One
// stopped early has its rows read off and is reset on the server: a round
// trip that a whole read, the common case, never pays.
void finishRead(MYSQL_STMT* s, bool drained, RunOutcome& out) {
  // A failure of either step leaves the statement unusable, so the connection is discarded. An
  // earlier error, such as the sink's, is kept in preference.
  if (mysql_stmt_free_result(s) != 0 || (!drained && mysql_stmt_reset(s) != 0)) {
    if (!out.err) out.err = stmtError(s);
    out.broken = true;
  }
}

// Every row of a query that run hands to the sink it is given.
template <class Run>
util::Result<std::vector<SQLRow>> allRows(Run run) {
  // Do retries only when no row was delivered, so rows never mixes rows from a failed first
  // attempt. On error the collected rows are dropped and only the error is returned.
  std::vector<SQLRow> rows;
  RowSink sink = [&rows](const SQLRow& r) {
    rows.push_back(r);
    return util::Error();
  };
  if (util::Error err = run(&sink)) return {{}, err};
  return {std::move(rows), {}};
}

// The first row of such a query; ErrNoRows() when there is none.
template <class Run>
util::Result<SQLRow> firstRow(Run run) {
  std::optional<SQLRow> first;
  RowSink sink = [&first](const SQLRow& r) {
    // Later rows are read and ignored. The sink keeps returning success, so fetchRows drains the
    // result and avoids the reset that finishRead needs after an early stop. A query with several
    // rows returns the first without an error.
    if (!first) first = r;
    return util::Error();
  };
  if (util::Error err = run(&sink)) return {{}, err};
  if (!first) return {{}, ErrNoRows()};
  return {std::move(*first), {}};
}

}  // namespace

// Pool state, guarded by mu. cv wakes callers waiting in Acquire when a connection is released, a
// slot frees up or the pool closes.
struct SQLPool::Impl {
  SQLParams params;
  SQLPoolOptions opts;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Conn>> idle;
  int open = 0;    // idle + in use + being opened
  int in_use = 0;
  bool closed = false;

  util::Error Connect(std::unique_ptr<Conn>& out) {
    auto c = std::make_unique<Conn>();
    c->m = mysql_init(nullptr);
    if (!c->m) return util::Errorf("mysql %s: out of memory", params.Address());
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    // A connect timeout of zero or less becomes 10 seconds.
    unsigned int timeout = static_cast<unsigned int>(opts.ConnectTimeoutSeconds > 0 ? opts.ConnectTimeoutSeconds : 10);
    // Open has made IOTimeoutSeconds positive, so every read and write wait is bounded.
    unsigned int io = static_cast<unsigned int>(opts.IOTimeoutSeconds);
    my_bool off = 0;
    mysql_options(c->m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(c->m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(c->m, MYSQL_OPT_READ_TIMEOUT, &io);
    mysql_options(c->m, MYSQL_OPT_WRITE_TIMEOUT, &io);
    // Reconnecting is off, so a lost connection surfaces as an error for Do and SQLTx to classify.
    mysql_options(c->m, MYSQL_OPT_RECONNECT, &off);
    mysql_options(c->m, MYSQL_OPT_LOCAL_INFILE, &off);
    mysql_options(c->m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // kSessionInit runs on every connect, so each connection gets the same sql_mode and the UTC
    // time zone.
    mysql_options(c->m, MYSQL_INIT_COMMAND, kSessionInit);
    // An empty database name connects without selecting a database.
    const char* db = params.database.empty() ? nullptr : params.database.c_str();
    if (!mysql_real_connect(c->m, params.host.c_str(), params.user.c_str(), params.password.c_str(), db,
                            static_cast<unsigned int>(params.port), nullptr, CLIENT_FOUND_ROWS)) {
      util::Error cause = connError(c->m);
      return util::Errorf("cannot connect to the mysql server at %s as %q: %w", params.Address(), params.user,
                          cause);
    }
    out = std::move(c);
    return {};
  }

  // Takes the most recently released idle connection first, and drops one whose socket shows the
  // server closed it. With nothing idle and fewer than MaxOpen open, it reserves a slot under the
  // lock and connects outside it, so a slow connect does not block other callers. Otherwise it
  // waits on cv.
  util::Error Acquire(std::unique_ptr<Conn>& out) {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      if (closed) return util::Error::New("sql: database is closed");
      if (!idle.empty()) {
        std::unique_ptr<Conn> c = std::move(idle.back());
        idle.pop_back();
        // in_use is raised before unlocking, so the counts stay consistent while Dead() runs
        // without the lock.
        ++in_use;
        lk.unlock();
        if (!c->Dead()) {
          out = std::move(c);
          return {};
        }
        c.reset();  // closed by the server while idle: open a fresh one below
        lk.lock();
        // Both counts are handed back for the dropped connection.
        --in_use;
        --open;
        continue;
      }
      if (open < opts.MaxOpen) {
        ++open;
        ++in_use;
        lk.unlock();
        util::Error err = Connect(out);
        if (err) {
          lk.lock();
          --open;
          --in_use;
          // The freed slot may let a waiter open a connection, so one waiter is woken.
          cv.notify_one();
        }
        return err;
      }
      // Woken by Release, a failed connect or Close; closed is checked again at the top of the
      // loop.
      cv.wait(lk);
    }
  }

  // discard closes the connection outside the lock and frees its slot. A connection released after
  // Close is also closed rather than kept idle.
  void Release(std::unique_ptr<Conn> c, bool discard) {
    std::unique_lock<std::mutex> lk(mu);
    --in_use;
    if (discard || closed) {
      --open;
      lk.unlock();
      c.reset();
    } else {
      idle.push_back(std::move(c));
      lk.unlock();
    }
    cv.notify_one();
  }

  // The prepared statement of query on c, from its cache or newly prepared.
  MYSQL_STMT* Prepare(Conn& c, std::string_view query, RunOutcome& out) {
    // A cache hit moves its node to the front with splice, which keeps the iterator stored in
    // stmts valid.
    auto it = c.stmts.find(query);
    if (it != c.stmts.end()) {
      c.lru.splice(c.lru.begin(), c.lru, it->second);
      return it->second->second;
    }
    MYSQL_STMT* s = mysql_stmt_init(c.m);
    if (!s) {
      out.err = connError(c.m);
      out.broken = true;
      return nullptr;
    }
    // A failed prepare closes the handle but does not mark the connection broken. Run tells
    // kErrUnsupportedPS apart from the other failures.
    if (mysql_stmt_prepare(s, query.data(), static_cast<unsigned long>(query.size())) != 0) {
      out.err = stmtError(s);
      mysql_stmt_close(s);
      return nullptr;
    }
    c.lru.emplace_front(std::string(query), s);
    // The map key views the string inside the list node, not query, which belongs to the caller.
    c.stmts[c.lru.front().first] = c.lru.begin();
    // At least one statement is kept even when StatementCache is 0 or negative, because the newest
    // one is about to be used. With StatementCache 2, a third query evicts the least recently used
    // one.
    while (static_cast<int>(c.lru.size()) > std::max(1, opts.StatementCache)) {
      auto last = std::prev(c.lru.end());
      c.stmts.erase(last->first);
      mysql_stmt_close(last->second);
      c.lru.erase(last);
    }
    return s;
  }

  // Runs a statement without arguments through the text protocol, for the
  // statements that cannot be prepared.
  void RunText(Conn& c, std::string_view query, const RowSink* sink, SQLExecResult* res, RunOutcome& out) {
    // sent is set up front, since a text query may have reached the server even when the call
    // reports an error.
    out.sent = true;
    if (mysql_real_query(c.m, query.data(), static_cast<unsigned long>(query.size())) != 0) {
      out.err = connError(c.m);
      return;
    }
    // use_result streams the rows from the server instead of buffering the whole result.
    MYSQL_RES* r = mysql_use_result(c.m);
    if (!r) {
      // No result with a non-zero field count means the result set could not be read; a field
      // count of zero is a statement without rows.
      if (mysql_field_count(c.m) != 0) {
        out.err = connError(c.m);
        out.broken = true;
        return;
      }
      if (res) {
        res->RowsAffected = static_cast<int64_t>(mysql_affected_rows(c.m));
        res->LastInsertId = static_cast<int64_t>(mysql_insert_id(c.m));
      }
      return;
    }
    unsigned int n = mysql_num_fields(r);
    MYSQL_FIELD* fields = mysql_fetch_fields(r);
    auto names = std::make_shared<std::vector<std::string>>();
    for (unsigned int i = 0; i < n; ++i) names->emplace_back(fields[i].name ? fields[i].name : "");
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
      unsigned long* lens = mysql_fetch_lengths(r);
      std::vector<SQLValue> vals;
      vals.reserve(n);
      for (unsigned int i = 0; i < n; ++i) vals.push_back(textValue(fields[i], row[i], lens[i]));
      // After the sink fails, the loop keeps fetching and dropping rows: a streamed result must be
      // read to its end before the connection can run anything else.
      if (sink && !out.err) {
        out.delivered = true;
        out.err = (*sink)(SQLRow(std::move(vals), names));
      }
    }
    // mysql_fetch_row returns null both at the end and on an error, and errno tells the two apart.
    if (!out.err && mysql_errno(c.m) != 0) out.err = connError(c.m);
    mysql_free_result(r);
  }

  void Run(Conn& c, std::string_view query, const SQLArgs& args, const RowSink* sink, SQLExecResult* res,
           RunOutcome& out) {
    MYSQL_STMT* s = Prepare(c, query, out);
    if (!s) {
      // The fallback applies only without arguments, since the text path takes no parameters; with
      // arguments the prepare error is returned.
      if (out.err.ServerErrno() == kErrUnsupportedPS && args.empty()) {
        out.err = {};
        RunText(c, query, sink, res, out);
      }
      return;
    }
    ArgBinds ab;
    // ab lives in this frame until the statement has run and its rows have been read.
    if (!bindArgs(s, args, ab, out) || !execute(c, s, ab, out)) return;
    MYSQL_RES* meta = mysql_stmt_result_metadata(s);
    if (!meta) {
      noRows(s, res, out);
      return;
    }
    ResultBinds rb;
    if (!bindResult(s, meta, rb, out)) return;
    const bool drained = fetchRows(s, rb, sink, out);
    finishRead(s, drained, out);
  }

  // One statement, with one more try on a fresh connection when the first was
  // lost before it could have run (or, for a query, before any row was handed
  // out).
  util::Error Do(std::string_view query, const SQLArgs& args, const RowSink* sink, SQLExecResult* res,
                 bool* whileReading = nullptr) {
    util::Error lostBefore;
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<Conn> c;
      if (util::Error err = Acquire(c)) {
        if (!lostBefore) return err;
        return util::Errorf("mysql %s: %s; retry failed: %w", params.Address(), lostBefore.Message(), err);
      }
      RunOutcome out;
      Run(*c, query, args, sink, res, out);
      // whileReading tells the caller that the error came after the rows had started to be read.
      if (whileReading) *whileReading = out.err && out.reading;
      int no = out.err.ServerErrno();
      out.lost = out.err && isConnectionLost(no);
      // Out-of-sync commands leave the connection's protocol state unknown, so it is discarded,
      // but the error is returned without a retry.
      if (out.err && no == kErrCommandsOutOfSync) out.broken = true;
      Release(std::move(c), out.lost || out.broken);
      if (!out.lost) return out.err;
      // A retry needs the first attempt and no delivered row. With a sink, a statement that may
      // have reached the server is still run again; without one (Exec), only a statement that
      // never reached it is. An INSERT whose execute fails with kErrServerGone is retried, but one
      // lost while awaiting its answer is not.
      bool retry = attempt == 0 && !out.delivered && (sink || !out.sent);
      if (!retry) return util::Errorf("mysql %s: %w", params.Address(), out.err);
      lostBefore = out.err;
    }
  }
};

SQLPool::SQLPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing twice is harmless, since the second call finds idle empty.
SQLPool::~SQLPool() { Close(); }

util::Result<std::shared_ptr<SQLPool>> SQLPool::Open(const SQLParams& params, SQLPoolOptions opts) {
  if (util::Error e = MySQLLibraryInit()) return {nullptr, e};
  if (params.host.empty()) return {nullptr, util::Error::New("mysql: no server host given")};
  if (params.port <= 0 || params.port > 65535) {
    return {nullptr, util::Errorf("mysql: bad server port %d", params.port)};
  }
  // MaxOpen below 1 is raised to 1, so Acquire can always open some connection.
  if (opts.MaxOpen < 1) opts.MaxOpen = 1;
  if (opts.IOTimeoutSeconds <= 0) opts.IOTimeoutSeconds = DefaultIOTimeoutSeconds();
  // The variable bounds the log-in too: a server that accepts and never
  // answers is given up after the same time.
  if (std::getenv(kIOTimeoutEnv)) opts.ConnectTimeoutSeconds = std::min(opts.ConnectTimeoutSeconds, DefaultIOTimeoutSeconds());
  auto impl = std::make_unique<Impl>();
  impl->params = params;
  impl->opts = opts;
  return {std::shared_ptr<SQLPool>(new SQLPool(std::move(impl))), {}};
}

util::Error SQLPool::Ping() {
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Conn> c;
    if (util::Error err = impl_->Acquire(c)) return err;
    // A failed ping discards the connection. A lost-connection error on the first attempt, such as
    // from an idle connection the server dropped that Dead() missed, is tried once more.
    if (mysql_ping(c->m) == 0) {
      impl_->Release(std::move(c), false);
      return {};
    }
    util::Error err = connError(c->m);
    impl_->Release(std::move(c), true);
    if (attempt > 0 || !isConnectionLost(err.ServerErrno())) {
      return util::Errorf("mysql %s: %w", impl_->params.Address(), err);
    }
  }
}

util::Result<SQLExecResult> SQLPool::Exec(std::string_view query, const SQLArgs& args) {
  SQLExecResult res;
  // No sink is given, so the rows of a row-returning statement are read and dropped.
  util::Error err = impl_->Do(query, args, nullptr, &res);
  if (err) return {{}, err};
  return {res, {}};
}

util::Result<std::vector<SQLRow>> SQLPool::Query(std::string_view query, const SQLArgs& args) {
  return allRows([&](const RowSink* sink) { return impl_->Do(query, args, sink, nullptr); });
}

util::Error SQLPool::QueryEach(std::string_view query, const SQLArgs& args,
                               const std::function<util::Error(const SQLRow&)>& fn, bool* whileReading) {
  // fn sees rows as they are fetched. Once fn has seen a row, a lost connection is not retried, so
  // fn is never handed rows from two attempts.
  return impl_->Do(query, args, &fn, nullptr, whileReading);
}

util::Error SQLPool::ExecOnOneConnection(const std::vector<std::string>& statements,
                                         const std::function<util::Error(size_t, const util::Error&)>& each) {
  // Statements run in order on one connection without retries, so session state set by one
  // statement is seen by the next. each receives every statement's error and decides whether to
  // stop; returning an empty error continues past a failure.
  std::unique_ptr<Conn> c;
  if (util::Error err = impl_->Acquire(c)) return err;
  util::Error err;
  for (size_t i = 0; i < statements.size(); ++i) {
    RunOutcome out;
    SQLExecResult res;
    impl_->Run(*c, statements[i], {}, nullptr, &res, out);
    err = each ? each(i, out.err) : out.err;
    if (err) break;
  }
  // The connection is always discarded afterwards, so session state changed by these statements
  // never reaches a later user of the pool.
  impl_->Release(std::move(c), true);
  return err;
}

util::Result<std::string> SQLPool::QuoteText(std::string_view text) {
  std::unique_ptr<Conn> c;
  if (util::Error err = impl_->Acquire(c)) return {"", err};
  // Escaping at most doubles each byte, plus a terminating NUL, giving 2n + 1 bytes. A connection
  // is borrowed because the escaping follows the connection's character set.
  std::string buf(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(c->m, buf.data(), text.data(), static_cast<unsigned long>(text.size()));
  impl_->Release(std::move(c), false);
  // An unsigned long of -1 is the library's error return.
  if (n == static_cast<unsigned long>(-1)) return {"", util::Error::New("mysql: text cannot be escaped")};
  buf.resize(n);
  return {"'" + buf + "'", {}};
}

util::Result<SQLRow> SQLPool::QueryRow(std::string_view query, const SQLArgs& args) {
  return firstRow([&](const RowSink* sink) { return impl_->Do(query, args, sink, nullptr); });
}

// Holds one connection for the whole transaction. pool is not owned, so the pool must outlive the
// transaction.
struct SQLTx::Impl {
  SQLPool::Impl* pool = nullptr;
  std::unique_ptr<Conn> c;
  bool ended = false;
  bool broken = false;  // the connection is gone or in doubt: closed, never reused
  util::Error undone;   // the server has rolled the whole transaction back

  util::Error Do(std::string_view query, const SQLArgs& args, const RowSink* sink, SQLExecResult* res,
                 bool* whileReading = nullptr) {
    if (ended) return util::Error::New("sql: the transaction has ended");
    // Once undone is set, every later statement fails with it, so no work continues in a
    // transaction the server already rolled back.
    if (undone) return util::Errorf("sql: the transaction was rolled back: %w", undone);
    RunOutcome out;
    pool->Run(*c, query, args, sink, res, out);
    if (whileReading) *whileReading = out.err && out.reading;
    if (!out.err) return {};
    const int no = out.err.ServerErrno();
    // A lost or out-of-sync connection, or one that Run left broken, ends the transaction. There
    // is no retry here, because the earlier statements of the transaction went with the
    // connection.
    if (isConnectionLost(no) || no == kErrCommandsOutOfSync || out.broken) {
      broken = true;
      undone = out.err;
      return util::Errorf("mysql %s: %w", pool->params.Address(), out.err);
    }
    // A deadlock makes the server roll back the whole transaction, so later statements and Commit
    // report it, while the connection stays usable.
    if (no == kErrLockDeadlock) undone = out.err;
    return out.err;
  }

  // COMMIT or ROLLBACK, and the connection back to the pool.
  util::Error End(const char* statement) {
    // Only the first End runs a statement, so the destructor's ROLLBACK after a Commit does
    // nothing.
    if (ended) return {};
    ended = true;
    util::Error err;
    // A broken connection skips the statement; closing it ends the transaction on the server.
    if (!broken) {
      RunOutcome out;
      pool->RunText(*c, statement, nullptr, nullptr, out);
      err = out.err;
      // A failed COMMIT or ROLLBACK leaves the outcome unknown, so the connection is discarded.
      if (err) broken = true;
    }
    pool->Release(std::move(c), broken);
    return err;
  }
};

SQLTx::SQLTx(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A rollback that fails leaves the connection closed, which ends the
// transaction on the server all the same.
SQLTx::~SQLTx() { (void)impl_->End("ROLLBACK"); }

util::Result<SQLExecResult> SQLTx::Exec(std::string_view query, const SQLArgs& args) {
  SQLExecResult res;
  if (util::Error err = impl_->Do(query, args, nullptr, &res)) return {{}, err};
  return {res, {}};
}

util::Result<std::vector<SQLRow>> SQLTx::Query(std::string_view query, const SQLArgs& args) {
  return allRows([&](const RowSink* sink) { return impl_->Do(query, args, sink, nullptr); });
}

util::Error SQLTx::QueryEach(std::string_view query, const SQLArgs& args,
                             const std::function<util::Error(const SQLRow&)>& fn, bool* whileReading) {
  return impl_->Do(query, args, &fn, nullptr, whileReading);
}

util::Result<SQLRow> SQLTx::QueryRow(std::string_view query, const SQLArgs& args) {
  return firstRow([&](const RowSink* sink) { return impl_->Do(query, args, sink, nullptr); });
}

util::Error SQLTx::Commit() {
  // A transaction the server undid reports that error from Commit instead of success, and its
  // connection still goes back through End.
  if (impl_->undone) {
    util::Error err = impl_->undone;
    (void)impl_->End("ROLLBACK");  // already undone by the server
    return err;
  }
  if (impl_->ended) return util::Error::New("sql: the transaction has ended");
  return impl_->End("COMMIT");
}

util::Error SQLTx::Rollback() { return impl_->End("ROLLBACK"); }

util::Result<std::unique_ptr<SQLTx>> SQLPool::Begin() {
  // An idle connection that the server dropped is found only by using it:
  // one more try on a fresh one, since nothing has run yet.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Conn> c;
    if (util::Error err = impl_->Acquire(c)) return {nullptr, err};
    RunOutcome out;
    // READ COMMITTED without a scope applies only to the next transaction, so it has to run before
    // START TRANSACTION on the same connection.
    impl_->RunText(*c, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED", nullptr, nullptr, out);
    if (!out.err) impl_->RunText(*c, "START TRANSACTION", nullptr, nullptr, out);
    if (!out.err) {
      auto tx = std::make_unique<SQLTx::Impl>();
      tx->pool = impl_.get();
      tx->c = std::move(c);
      return {std::unique_ptr<SQLTx>(new SQLTx(std::move(tx))), {}};
    }
    // A failed start discards the connection, since the isolation setting may still be pending on
    // it.
    impl_->Release(std::move(c), true);
    if (attempt > 0 || !isConnectionLost(out.err.ServerErrno())) {
      return {nullptr, util::Errorf("mysql %s: %w", impl_->params.Address(), out.err)};
    }
  }
}

std::string SQLPool::Address() const { return impl_->params.Address(); }
const std::string& SQLPool::Database() const { return impl_->params.database; }
int SQLPool::MaxOpen() const { return impl_->opts.MaxOpen; }

int SQLPool::OpenCount() const {
  // Read under mu because Acquire and Release change it.
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->open;
}

int SQLPool::InUseCount() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->in_use;
}

void SQLPool::Close() {
  // Idle connections are moved out under the lock and destroyed outside it, when idle goes out of
  // scope. Connections in use are closed by Release, which sees closed.
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->closed = true;
    idle.swap(impl_->idle);
    impl_->open -= static_cast<int>(idle.size());
  }
  // Wakes every waiter in Acquire, so each one sees closed and returns an error.
  impl_->cv.notify_all();
}

}  // namespace newdata
