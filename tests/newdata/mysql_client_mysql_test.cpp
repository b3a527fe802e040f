// The MySQL client layer against the private test server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include "newdata/mysql.h"
#include "support/mysql_test_env.h"
#include "util/format.h"

namespace newdata {
namespace {

using testsupport::MySQLTestParams;
using testsupport::ScratchDatabase;

int64_t ConnectionID(SQLPool& pool) {
  auto [row, err] = pool.QueryRow("SELECT CONNECTION_ID()");
  EXPECT_TRUE(err.ok()) << err.Message();
  int64_t id = 0;
  EXPECT_TRUE(row.Scan(&id).ok());
  return id;
}

// Runs the basic statement cycle on a scratch database (create, parameterised insert, update,
// select by position and by column name), then checks the session settings that each pooled
// connection is expected to carry.
TEST(MySQLClient, CreateInsertUpdateSelect) {
  ScratchDatabase db("client");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  auto pool = db.Pool();
  ASSERT_TRUE(pool->Ping().ok());

  auto [r0, e0] = pool->Exec("CREATE TABLE T (ID INT PRIMARY KEY AUTO_INCREMENT, Name VARCHAR(20) NOT NULL)");
  ASSERT_TRUE(e0.ok()) << e0.Message();
  auto [r1, e1] = pool->Exec("INSERT INTO T (Name) VALUES (?)", {"alpha"});
  ASSERT_TRUE(e1.ok()) << e1.Message();
  // The table is new, so AUTO_INCREMENT starts at 1, and LastInsertId reports that key for the
  // single-row insert.
  EXPECT_EQ(r1.LastInsertId, 1);
  EXPECT_EQ(r1.RowsAffected, 1);
  // Two placeholders bound from two arguments insert both rows in one statement, so RowsAffected
  // is 2 (rows 2 and 3).
  auto [r2, e2] = pool->Exec("INSERT INTO T (Name) VALUES (?), (?)", {"beta", "gamma"});
  ASSERT_TRUE(e2.ok());
  EXPECT_EQ(r2.RowsAffected, 2);

  // An update that changes nothing still counts the row it matched.
  auto [r3, e3] = pool->Exec("UPDATE T SET Name = ? WHERE ID = ?", {"alpha", 1});
  ASSERT_TRUE(e3.ok());
  EXPECT_EQ(r3.RowsAffected, 1);

  // ID >= 2 matches rows 2 and 3 ("beta", "gamma"). ORDER BY ID makes rows[1] the one with ID 3.
  auto [rows, e4] = pool->Query("SELECT ID, Name FROM T WHERE ID >= ? ORDER BY ID", {2});
  ASSERT_TRUE(e4.ok()) << e4.Message();
  ASSERT_EQ(rows.size(), 2u);
  int id = 0;
  std::string name;
  ASSERT_TRUE(rows[1].Scan(&id, &name).ok());
  EXPECT_EQ(id, 3);
  EXPECT_EQ(name, "gamma");
  // Name(i) gives the column's name as written in the select list, counted from 0, so index 1 is
  // "Name".
  EXPECT_EQ(rows[1].Name(1), "Name");

  // The session settings of every connection.
  auto [s, e5] = pool->QueryRow("SELECT @@SESSION.sql_mode, @@SESSION.time_zone, @@SESSION.character_set_client");
  ASSERT_TRUE(e5.ok());
  std::string mode, tz, cs;
  ASSERT_TRUE(s.Scan(&mode, &tz, &cs).ok());
  // sql_mode is a comma-separated list of flags, so the check only requires that STRICT_ALL_TABLES
  // is among them.
  EXPECT_NE(mode.find("STRICT_ALL_TABLES"), std::string::npos) << mode;
  // The zone of +00:00 is what makes the DATETIME values in the next test read back in UTC.
  EXPECT_EQ(tz, "+00:00");
  EXPECT_EQ(cs, "utf8mb4");

  // Strict mode: a text that does not fit is refused, not cut.
  auto [r6, e6] = pool->Exec("INSERT INTO T (Name) VALUES (?)", {std::string(30, 'x')});
  EXPECT_EQ(e6.ServerErrno(), 1406) << e6.Message();
}

TEST(MySQLClient, RoundTripOfEveryKindWithNulls) {
  ScratchDatabase db("roundtrip");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  auto pool = db.Pool();
  auto [r0, e0] = pool->Exec(
      "CREATE TABLE V (ID INT PRIMARY KEY, I BIGINT NULL, D DOUBLE NULL, S TEXT NULL, T DATETIME(6) NULL, "
      "M DECIMAL(13,6) NULL, B TINYINT NULL)");
  ASSERT_TRUE(e0.ok()) << e0.Message();

  // An instant given in another zone is stored as its UTC date and time.
  util::Time t = util::Time::Date(2024, 2, 29, 23, 30, 15, 123456000, util::Location::Fixed(2 * 3600, "EET"));
  // Holds non-ASCII bytes, single quotes, a backslash and back-ticks, all of which must pass
  // through binding unaltered.
  std::string text = "caf\xc3\xa9 \xf0\x9f\x92\xb1 'quote' \\ `tick`";
  // The largest int64 checks that BIGINT keeps its full range and the value is never squeezed
  // through a double.
  int64_t big = std::numeric_limits<int64_t>::max();
  // 0.1 + 0.2 is not exactly 0.3, so any short decimal text on the way would break the exact
  // comparison below.
  double d = 0.1 + 0.2;
  std::optional<int64_t> noInt;
  // 12.5 is exact in DECIMAL(13,6), and true is stored in the TINYINT column.
  auto [r1, e1] = pool->Exec("INSERT INTO V VALUES (?, ?, ?, ?, ?, ?, ?)", {1, big, d, text, t, 12.5, true});
  ASSERT_TRUE(e1.ok()) << e1.Message();
  auto [r2, e2] = pool->Exec("INSERT INTO V VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {2, noInt, nullptr, SQLArg(nullptr), std::optional<util::Time>(), nullptr, nullptr});
  ASSERT_TRUE(e2.ok()) << e2.Message();
  // A default util::Time is the zero time. It is read back below and must still be IsZero.
  auto [r3, e3] = pool->Exec("INSERT INTO V (ID, T) VALUES (?, ?)", {3, util::Time()});
  ASSERT_TRUE(e3.ok()) << e3.Message();

  auto [row, e4] = pool->QueryRow("SELECT I, D, S, T, M, B FROM V WHERE ID = ?", {1});
  ASSERT_TRUE(e4.ok()) << e4.Message();
  int64_t gi = 0;
  double gd = 0, gm = 0;
  std::string gs;
  util::Time gt;
  bool gb = false;
  // Targets follow the select order. The DECIMAL column M is read into a double.
  ASSERT_TRUE(row.Scan(&gi, &gd, &gs, &gt, &gm, &gb).ok());
  EXPECT_EQ(gi, big);
  EXPECT_EQ(gd, d);  // exactly, not a rounded text
  EXPECT_EQ(gs, text);
  // Equal compares instants, so the different offsets do not matter. The next line shows the value
  // comes back in UTC.
  EXPECT_TRUE(gt.Equal(t)) << util::Sprintf("%v", gt);
  EXPECT_EQ(gt.Offset(), 0);
  EXPECT_EQ(gt.Format("2006-01-02 15:04:05.000000"), "2024-02-29 21:30:15.123456");
  EXPECT_EQ(gm, 12.5);
  EXPECT_TRUE(gb);

  // The same date-time read back through the stored text.
  auto [trow, e5] = pool->QueryRow("SELECT CAST(T AS CHAR) FROM V WHERE ID = 1");
  ASSERT_TRUE(e5.ok());
  std::string ttext;
  ASSERT_TRUE(trow.Scan(&ttext).ok());
  EXPECT_EQ(ttext, "2024-02-29 21:30:15.123456");

  // NULLs are absent values; a plain target refuses them and names the column.
  auto [nrow, e6] = pool->QueryRow("SELECT I, D, S, T, M, B FROM V WHERE ID = ?", {2});
  ASSERT_TRUE(e6.ok());
  // Each optional is preset to a value, so the check below proves that Scan empties them rather
  // than leaving them untouched.
  std::optional<int64_t> oi = 7;
  std::optional<double> od = 7, om = 7;
  std::optional<std::string> os = "x";
  std::optional<util::Time> ot = util::Time::Now();
  std::optional<int> ob = 1;
  ASSERT_TRUE(nrow.Scan(&oi, &od, &os, &ot, &om, &ob).ok());
  EXPECT_FALSE(oi || od || os || ot || om || ob);
  for (size_t col = 0; col < nrow.Size(); ++col) EXPECT_TRUE(nrow[col].IsNull());
  double plain = 0;
  int64_t i1 = 0;
  std::string s1;
  util::Time t1;
  int b1 = 0;
  // Plain targets refuse NULL. Scan stops at the first column, so the message names index 0 and
  // "I" with its int64 target.
  util::Error ne = nrow.Scan(&i1, &plain, &s1, &t1, &plain, &b1);
  ASSERT_FALSE(ne.ok());
  EXPECT_EQ(ne.Message(), "sql: Scan error on column index 0, name \"I\": converting NULL to int64 is unsupported");
  // A query of D alone makes D the failing column, to see the message for a double target.
  auto [drow, e7] = pool->QueryRow("SELECT D FROM V WHERE ID = 2");
  ASSERT_TRUE(e7.ok());
  util::Error de = drow.Scan(&plain);
  EXPECT_NE(de.Message().find("name \"D\": converting NULL to float64"), std::string::npos) << de.Message();

  // The unset date survives the trip.
  auto [zrow, e8] = pool->QueryRow("SELECT T FROM V WHERE ID = 3");
  ASSERT_TRUE(e8.ok());
  // zt is preset to the current time, so IsZero proves that Scan overwrote it with the stored zero
  // date.
  util::Time zt = util::Time::Now();
  ASSERT_TRUE(zrow.Scan(&zt).ok());
  EXPECT_TRUE(zt.IsZero()) << util::Sprintf("%v", zt);

  // A NULL bound in a comparison matches nothing, as SQL says.
  auto [none, e9] = pool->Query("SELECT ID FROM V WHERE I = ?", {nullptr});
  ASSERT_TRUE(e9.ok());
  EXPECT_TRUE(none.empty());

  // Long texts come back whole.
  std::string longText(60000, 'z');
  auto [lres, lerr] = pool->Exec("UPDATE V SET S = ? WHERE ID = 3", {longText});
  ASSERT_TRUE(lerr.ok()) << lerr.Message();
  auto [lrow, e10] = pool->QueryRow("SELECT S, ID FROM V WHERE ID = 3");
  ASSERT_TRUE(e10.ok());
  std::string got;
  int gid = 0;
  ASSERT_TRUE(lrow.Scan(&got, &gid).ok());
  EXPECT_EQ(got, longText);
  EXPECT_EQ(gid, 3);

  // Two long texts in each row, each row's longer than the last's: every one
  // whole, though the buffers that the first row outgrew are made anew.
  auto [pairs, e11] = pool->Query("SELECT REPEAT('x', 3000 * ID), ID, REPEAT('y', 5000 * ID) FROM V ORDER BY ID");
  ASSERT_TRUE(e11.ok()) << e11.Message();
  ASSERT_EQ(pairs.size(), 3u);
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::string x, y;
    int id = 0;
    ASSERT_TRUE(pairs[i].Scan(&x, &id, &y).ok()) << i;
    // ORDER BY ID makes index i hold ID i + 1, which drives the expected lengths.
    EXPECT_EQ(id, static_cast<int>(i + 1));
    EXPECT_EQ(x, std::string(3000 * (i + 1), 'x')) << i;
    EXPECT_EQ(y, std::string(5000 * (i + 1), 'y')) << i;
  }
}

// Checks that server failures carry their error number and text, that no-rows is told apart from
// them, and that the pool stays usable afterwards.
TEST(MySQLClient, ServerErrorNumbersAndNoRows) {
  ScratchDatabase db("errors");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  auto pool = db.Pool();
  ASSERT_TRUE(pool->Exec("CREATE TABLE P (ID INT PRIMARY KEY)").err.ok());
  ASSERT_TRUE(pool->Exec("CREATE TABLE C (ID INT PRIMARY KEY, PID INT NOT NULL, "
                         "FOREIGN KEY (PID) REFERENCES P(ID))")
                  .err.ok());
  ASSERT_TRUE(pool->Exec("INSERT INTO P VALUES (?)", {1}).err.ok());

  struct Case {
    const char* sql;
    SQLArgs args;
    int errnum;
    const char* text;
  } cases[] = {
      {"SELECT * FROM Missing WHERE ID = ?", {1}, kErrNoSuchTable, "doesn't exist"},
      {"INSERT INTO P VALUES (?)", {1}, kErrDupEntry, "Duplicate entry"},
      {"INSERT INTO C VALUES (?, ?)", {1, 99}, kErrNoReferencedRow, "foreign key constraint fails"},
      {"SELEKT 1", {}, 1064, "You have an error in your SQL syntax"},
  };
  // Each case must fail with exactly its number, seen both by ServerErrno and by HasServerErrno.
  // NotFound stays false because none of these is a no-rows outcome.
  for (const Case& c : cases) {
    auto [res, err] = pool->Exec(c.sql, c.args);
    ASSERT_FALSE(err.ok()) << c.sql;
    EXPECT_EQ(err.ServerErrno(), c.errnum) << err.Message();
    EXPECT_TRUE(err.HasServerErrno(c.errnum));
    EXPECT_NE(err.Message().find(c.text), std::string::npos) << err.Message();
    EXPECT_FALSE(err.NotFound());
  }
  // A wrong number of arguments is refused before anything runs.
  auto [ra, ea] = pool->Exec("INSERT INTO P VALUES (?)", {});
  // The placeholder count is checked on the client, and the message is exact.
  EXPECT_EQ(ea.Message(), "sql: expected 1 arguments, got 0");

  // The pool stays usable after every failure.
  auto [row, e1] = pool->QueryRow("SELECT ID FROM P WHERE ID = ?", {1});
  ASSERT_TRUE(e1.ok()) << e1.Message();

  auto [none, e2] = pool->QueryRow("SELECT ID FROM P WHERE ID = ?", {2});
  // QueryRow with no matching row reports NotFound with number 0, since the server raised nothing.
  ASSERT_FALSE(e2.ok());
  EXPECT_TRUE(e2.NotFound());
  EXPECT_EQ(e2.ServerErrno(), 0);
  EXPECT_EQ(e2.Message(), "sql: no rows in result set");
  // A wrapped no-rows outcome is still recognised.
  EXPECT_TRUE(util::Errorf("find: %w", e2).NotFound());
  // Query finds no rows without an error.
  auto [rows, e3] = pool->Query("SELECT ID FROM P WHERE ID = ?", {2});
  EXPECT_TRUE(e3.ok());
  EXPECT_TRUE(rows.empty());

  // An error of the row handler ends the query with it, and the connection
  // serves the next statement.
  int seen = 0;
  // The handler returns an error on its third row. With a thousand rows available, the stream is
  // cut off with most rows unread.
  util::Error stop = pool->QueryEach("SELECT seq FROM seq_1_to_1000", {}, [&](const SQLRow&) {
    return ++seen == 3 ? util::Error::New("enough") : util::Error();
  });
  EXPECT_EQ(stop.Message(), "enough");
  EXPECT_EQ(seen, 3);
  // This query succeeds only if the half-read result from the stopped stream no longer blocks the
  // connection.
  auto [cnt, e4] = pool->QueryRow("SELECT COUNT(*) FROM P");
  EXPECT_TRUE(e4.ok()) << e4.Message();
}

TEST(MySQLClient, PoolUnderManyThreadsKeepsItsCap) {
  ScratchDatabase db("pool");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  // The pool is capped at 4 connections, while 16 threads compete for them below.
  auto pool = db.Pool(4);
  ASSERT_TRUE(pool->Exec("CREATE TABLE N (ID INT PRIMARY KEY AUTO_INCREMENT, W INT NOT NULL, K INT NOT NULL)").err.ok());

  // 16 threads times 30 rounds gives 480 inserts. The totals at the end are checked against this.
  constexpr int kThreads = 16, kEach = 30;
  std::mutex mu;
  std::set<int64_t> connIDs;
  std::atomic<int> failures{0}, maxInUse{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < kThreads; ++w) {
    ts.emplace_back([&, w] {
      for (int k = 0; k < kEach; ++k) {
        // Each thread writes its own W, so after its k-th insert the count for W = w is k + 1,
        // whatever the other threads do.
        auto [res, err] = pool->Exec("INSERT INTO N (W, K) VALUES (?, ?)", {w, k});
        if (err || res.RowsAffected != 1) ++failures;
        auto [row, e2] = pool->QueryRow("SELECT CONNECTION_ID(), COUNT(*) FROM N WHERE W = ?", {w});
        int64_t id = 0, n = 0;
        // Errors and Scan results are tested as booleans, which are true on failure. A wrong count
        // is also a failure.
        if (e2 || row.Scan(&id, &n) || n != k + 1) ++failures;
        int inUse = pool->InUseCount();
        // Lock-free maximum. On a failed swap, compare_exchange_weak reloads m. The loop ends once
        // inUse is not above m or the swap succeeds.
        for (int m = maxInUse.load(); inUse > m && !maxInUse.compare_exchange_weak(m, inUse);) {
        }
        // std::set is not thread-safe, so the insert of the connection id is guarded.
        std::lock_guard<std::mutex> lk(mu);
        connIDs.insert(id);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  // No more than 4 distinct server connections ever served the queries, which matches the cap.
  EXPECT_LE(connIDs.size(), 4u);
  EXPECT_LE(maxInUse.load(), 4);
  EXPECT_LE(pool->OpenCount(), 4);
  // Once every thread has finished, each connection has gone back to the pool.
  EXPECT_EQ(pool->InUseCount(), 0);
  auto [row, err] = pool->QueryRow("SELECT COUNT(*), COUNT(DISTINCT ID) FROM N");
  int64_t total = 0, distinct = 0;
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(row.Scan(&total, &distinct).ok());
  EXPECT_EQ(total, kThreads * kEach);
  // COUNT(DISTINCT ID) equal to the total shows that no insert was lost or counted twice.
  EXPECT_EQ(distinct, kThreads * kEach);
}

// With MaxOpen 1, eight threads of ten queries each must queue for one connection. All 80 queries
// report the same id.
TEST(MySQLClient, CapOfOneMakesThreadsWaitForTheConnection) {
  auto [pool, err] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(err.ok());
  std::atomic<int> failures{0};
  std::mutex mu;
  std::set<int64_t> ids;
  std::vector<std::thread> ts;
  for (int w = 0; w < 8; ++w) {
    ts.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        auto [row, e] = pool->QueryRow("SELECT CONNECTION_ID()");
        int64_t id = 0;
        if (e || row.Scan(&id)) ++failures;
        std::lock_guard<std::mutex> lk(mu);
        ids.insert(id);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(pool->OpenCount(), 1);
}

// A connection killed while idle in the pool is dropped and replaced on next use, and this happens
// again for the replacement.
TEST(MySQLClient, IdleConnectionKilledByTheServerIsReplaced) {
  auto [pool, err] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(err.ok());
  auto [admin, aerr] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  int64_t first = ConnectionID(*pool);
  // The kill goes through a separate pool because the tested pool's only connection is the one
  // being killed.
  ASSERT_TRUE(admin->Exec(util::Sprintf("KILL %d", first)).err.ok());
  // Both kinds of statement go through on a new connection.
  auto [res, e1] = pool->Exec("DO 1");
  EXPECT_TRUE(e1.ok()) << e1.Message();
  int64_t second = ConnectionID(*pool);
  EXPECT_NE(second, first);
  // Killing the replacement too shows the replacement works every time, not just once.
  ASSERT_TRUE(admin->Exec(util::Sprintf("KILL %d", second)).err.ok());
  EXPECT_NE(ConnectionID(*pool), second);
  EXPECT_TRUE(pool->Ping().ok());
}

// A read interrupted by a lost connection is run once more on a new connection, and the caller
// sees only the second answer.
TEST(MySQLClient, QueryLostWhileRunningIsRetriedOnce) {
  auto [pool, err] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(err.ok());
  auto [admin, aerr] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  // The session variable lives on the first connection only: there the query
  // sleeps until it is killed; on the fresh connection of the retry it answers
  // at once.
  ASSERT_TRUE(pool->Exec("SET @armed = 1").err.ok());
  int64_t first = ConnectionID(*pool);
  util::Result<SQLRow> got;
  // On the first connection @armed is set, so this blocks in SLEEP(30) until the kill below.
  std::thread q([&] { got = pool->QueryRow("SELECT IF(@armed IS NULL, 0, SLEEP(30)), CONNECTION_ID()"); });
  // Waits until the admin pool sees the first connection in the sleep state. This makes the kill
  // land mid-query, not before it starts.
  ASSERT_NE(testsupport::WaitForConnectionState(*admin, "ID", first, "User sleep"), 0);
  ASSERT_TRUE(admin->Exec(util::Sprintf("KILL %d", first)).err.ok());
  q.join();
  ASSERT_TRUE(got.err.ok()) << got.err.Message();
  int64_t slept = -1, id = 0;
  ASSERT_TRUE(got.value.Scan(&slept, &id).ok());
  // 0 for the sleep column and a new id prove the answer came from the retried query on a fresh
  // session, where @armed is NULL.
  EXPECT_EQ(slept, 0);
  EXPECT_NE(id, first);
}

// Unlike a read, a write lost mid-run is reported to the caller and is not repeated.
TEST(MySQLClient, ExecLostWhileRunningIsNotRunTwice) {
  ScratchDatabase db("lostexec");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  auto pool = db.Pool(1);
  ASSERT_TRUE(pool->Exec("CREATE TABLE L (ID INT PRIMARY KEY AUTO_INCREMENT, X INT)").err.ok());
  ASSERT_TRUE(pool->Exec("SET @armed = 1").err.ok());
  int64_t first = ConnectionID(*pool);
  util::Result<SQLExecResult> got;
  std::thread q([&] {
    // Had this been retried on a new connection, @armed would be NULL there and a row with X = 0
    // would appear.
    got = pool->Exec("INSERT INTO L (X) SELECT IF(@armed IS NULL, 0, SLEEP(30))");
  });
  ASSERT_NE(testsupport::WaitForConnectionState(*db.Admin(), "ID", first, "User sleep"), 0);
  ASSERT_TRUE(db.Admin()->Exec(util::Sprintf("KILL %d", first)).err.ok());
  q.join();
  ASSERT_FALSE(got.err.ok());
  // The error carries the lost-connection number, and its message names the server address on the
  // loopback interface.
  EXPECT_TRUE(got.err.HasServerErrno(kErrServerLost)) << got.err.Message();
  EXPECT_NE(got.err.Message().find("127.0.0.1:"), std::string::npos) << got.err.Message();
  // No second insert ran on a new connection behind the caller's back.
  auto [row, e2] = pool->QueryRow("SELECT COUNT(*) FROM L WHERE X = 0");
  ASSERT_TRUE(e2.ok()) << e2.Message();
  int64_t n = -1;
  ASSERT_TRUE(row.Scan(&n).ok());
  EXPECT_EQ(n, 0);
}

// The rows of T as a text, "1,3", read on a connection of pool.
std::string Keys(SQLPool& pool) {
  // Reads through the pool, so outside any transaction it sees only committed rows.
  auto [rows, err] = pool.Query("SELECT K FROM T ORDER BY K");
  EXPECT_TRUE(err.ok()) << err.Message();
  std::string out;
  for (const auto& row : rows) {
    int64_t k = 0;
    EXPECT_TRUE(row.Scan(&k).ok());
    // Joins keys with commas, giving an empty string when T has no rows.
    out += (out.empty() ? "" : ",") + std::to_string(k);
  }
  return out;
}

// Covers isolation, statement-level undo, connection holding, commit and rollback on destruction,
// and deadlock handling of transactions.
TEST(MySQLClient, TransactionsAreWholeOnTheirOwnConnection) {
  ScratchDatabase db("tx");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  // Two connections: one held by a transaction, one for the other reads. The deadlock part needs
  // both for its two transactions.
  auto pool = db.Pool(2);
  ASSERT_TRUE(pool->Exec("CREATE TABLE T (K INT PRIMARY KEY) ENGINE=InnoDB").err.ok());
  {
    // Unseen by others until committed; a failed statement undoes only itself;
    // the connection is held to the end.
    auto [tx, err] = pool->Begin();
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_TRUE(tx->Exec("INSERT INTO T VALUES (1)").err.ok());
    // The duplicate fails alone. Key 1 from the statement before stays in the transaction, and key
    // 2 follows.
    EXPECT_TRUE(tx->Exec("INSERT INTO T VALUES (1)").err.HasServerErrno(kErrDupEntry));
    EXPECT_TRUE(tx->Exec("INSERT INTO T VALUES (2)").err.ok());
    EXPECT_EQ(pool->InUseCount(), 1);
    // Keys runs on the pool's second connection, which cannot see the uncommitted 1 and 2.
    EXPECT_EQ(Keys(*pool), "");
    // READ COMMITTED: a row that another connection commits after the
    // transaction's first read is seen by the next.
    auto count = [&tx] {
      auto [row, rerr] = tx->QueryRow("SELECT COUNT(*) FROM T");
      int64_t n = -1;
      EXPECT_TRUE(rerr.ok() && row.Scan(&n).ok());
      return n;
    };
    EXPECT_EQ(count(), 2);
    // This insert commits at once on the other connection. Under READ COMMITTED the next count
    // inside tx rises from 2 to 3.
    ASSERT_TRUE(pool->Exec("INSERT INTO T VALUES (9)").err.ok());
    EXPECT_EQ(count(), 3);
    // Commit hands the held connection back, so nothing is in use afterwards.
    EXPECT_TRUE(tx->Commit().ok());
    EXPECT_EQ(pool->InUseCount(), 0);
    EXPECT_EQ(Keys(*pool), "1,2,9");
    // A committed transaction refuses any further statement or commit.
    EXPECT_FALSE(tx->Exec("INSERT INTO T VALUES (3)").err.ok());
    EXPECT_FALSE(tx->Commit().ok());
  }
  {
    // Gone without a commit: rolled back.
    auto [tx, err] = pool->Begin();
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_TRUE(tx->Exec("INSERT INTO T VALUES (4)").err.ok());
  }
  EXPECT_EQ(pool->InUseCount(), 0);
  EXPECT_EQ(Keys(*pool), "1,2,9");
  {
    // A deadlock undoes the whole of the transaction that the server picks:
    // what it ran before is gone, and it runs nothing more.
    auto [a, aerr] = pool->Begin();
    auto [b, berr] = pool->Begin();
    ASSERT_TRUE(aerr.ok() && berr.ok());
    // a locks the row with K = 1 and b locks the row with K = 2, so each now holds what the other
    // will ask for.
    ASSERT_TRUE(a->Exec("UPDATE T SET K = 11 WHERE K = 1").err.ok());
    ASSERT_TRUE(b->Exec("UPDATE T SET K = 12 WHERE K = 2").err.ok());
    util::Error aSecond;
    // a's second update needs b's row and blocks, so it runs on its own thread.
    std::thread t([&] { aSecond = a->Exec("UPDATE T SET K = 22 WHERE K = 2").err; });
    // a waits for b's row.
    ASSERT_NE(testsupport::WaitForConnectionState(*db.Admin(), "DB", db.Name(), "Updating"), 0);
    util::Error bSecond = b->Exec("UPDATE T SET K = 21 WHERE K = 1").err;
    t.join();
    // A non-ok aSecond means the server chose a as the victim. Otherwise b lost.
    SQLTx& lost = aSecond ? *a : *b;
    SQLTx& won = aSecond ? *b : *a;
    const util::Error& why = aSecond ? aSecond : bSecond;
    EXPECT_TRUE(why.HasServerErrno(kErrLockDeadlock)) << why.Message();
    EXPECT_FALSE(aSecond && bSecond) << "both failed";
    // The losing transaction keeps reporting the deadlock on later statements and on commit, so
    // the insert of 5 never lands.
    util::Error after = lost.Exec("INSERT INTO T VALUES (5)").err;
    EXPECT_TRUE(after.HasServerErrno(kErrLockDeadlock)) << after.Message();
    EXPECT_TRUE(lost.Commit().HasServerErrno(kErrLockDeadlock));
    EXPECT_TRUE(won.Commit().ok());
    // If a lost, b's updates stand: 2 becomes 12 and 1 becomes 21. Otherwise a's stand: 1 becomes
    // 11 and 2 becomes 22. Keys are listed sorted.
    EXPECT_EQ(Keys(*pool), aSecond ? "9,12,21" : "9,11,22");
  }
  EXPECT_EQ(pool->InUseCount(), 0);
  EXPECT_EQ(Keys(*pool).find('5'), std::string::npos);
}

// Failed logins and unreachable servers must name the address and the server's reason, and never
// include the password.
TEST(MySQLClient, RefusedLoginAndAbsentServerGiveClearErrors) {
  SQLParams bad = MySQLTestParams();
  bad.password = "not-the-Secret-pw-9137";
  auto [pool, err] = SQLPool::Open(bad);
  ASSERT_TRUE(err.ok());  // nothing connects before the first use
  util::Error pe = pool->Ping();
  ASSERT_FALSE(pe.ok());
  EXPECT_EQ(pe.ServerErrno(), kErrAccessDenied);
  // The message gives host:port, so an operator can tell which server refused.
  EXPECT_NE(pe.Message().find(util::Sprintf("%s:%d", bad.host, bad.port)), std::string::npos) << pe.Message();
  EXPECT_NE(pe.Message().find("Access denied"), std::string::npos) << pe.Message();
  EXPECT_EQ(pe.Message().find(bad.password), std::string::npos) << pe.Message();
  // A connection that failed to log in is not counted as open.
  EXPECT_EQ(pool->OpenCount(), 0);
  auto [rows, qe] = pool->Query("SELECT 1");
  // A later query tries again and fails with the same refusal.
  EXPECT_EQ(qe.ServerErrno(), kErrAccessDenied);

  SQLParams down = MySQLTestParams();
  down.port = 1;  // nothing listens there
  auto [p2, e2] = SQLPool::Open(down);
  ASSERT_TRUE(e2.ok());
  util::Error de = p2->Ping();
  ASSERT_FALSE(de.ok());
  // The unreachable address appears with its port of 1.
  EXPECT_NE(de.Message().find(util::Sprintf("%s:1", down.host)), std::string::npos) << de.Message();
  EXPECT_EQ(de.Message().find(down.password), std::string::npos);

  // The unknown database of a connection is named so, for the store's Open.
  SQLParams nodb = MySQLTestParams("vireo_no_such_database_here");
  auto [p3, e3] = SQLPool::Open(nodb);
  util::Error ue = p3->Ping();
  EXPECT_EQ(ue.ServerErrno(), kErrBadDB);
  EXPECT_NE(ue.Message().find("Unknown database"), std::string::npos) << ue.Message();

  // The settings print without their password.
  std::string shown = util::Sprintf("%v", bad);
  // Parameters print as user@host:port/ followed by the database, with no place for the password.
  EXPECT_EQ(shown, util::Sprintf("%s@%s:%d/", bad.user, bad.host, bad.port));
}

// QuoteIdentifier wraps the name in back-ticks and doubles each back-tick inside. For example,
// "a`b" becomes "`a``b`" and two back-ticks become six. Other characters pass as they are.
TEST(MySQLClient, QuotedIdentifiers) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"vireo", "`vireo`"}, {"", "``"}, {"a`b", "`a``b`"}, {"``", "``````"}, {"x; DROP DATABASE y", "`x; DROP DATABASE y`"},
  };
  for (auto& c : cases) EXPECT_EQ(QuoteIdentifier(c.in), c.out);

  // A database whose name holds a back quote and a semicolon is created and
  // dropped under exactly that name.
  auto [admin, err] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 1});
  ASSERT_TRUE(err.ok());
  // The process id keeps concurrent runs apart. The back-tick and semicolon test the quoting on a
  // real server.
  std::string name = util::Sprintf("vireo_q`x;y_%d", static_cast<int>(getpid()));
  ASSERT_TRUE(admin->Exec("CREATE DATABASE IF NOT EXISTS " + QuoteIdentifier(name)).err.ok());
  // The name is bound as a parameter, so one match shows the stored name equals the unquoted
  // input.
  auto [rows, e2] = admin->Query("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
  ASSERT_TRUE(e2.ok());
  EXPECT_EQ(rows.size(), 1u);
  auto [res, e3] = admin->Exec("DROP DATABASE " + QuoteIdentifier(name));
  EXPECT_TRUE(e3.ok()) << e3.Message();
}

TEST(MySQLClient, ClosedPoolRefusesWork) {
  auto [pool, err] = SQLPool::Open(MySQLTestParams(), {.MaxOpen = 2});
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(pool->Ping().ok());
  // Ping opens a single connection, so connections are made on demand up to the cap of 2.
  EXPECT_EQ(pool->OpenCount(), 1);
  pool->Close();
  EXPECT_EQ(pool->OpenCount(), 0);
  // After Close, calls fail with this exact message instead of reconnecting.
  EXPECT_EQ(pool->Ping().Message(), "sql: database is closed");
}

}  // namespace
}  // namespace newdata
