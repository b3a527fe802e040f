// Reading the rows of a statement: what a whole read costs the server, what
// an early stop leaves behind, and how an error while the rows arrive is told
// from the statement's own.
#include <gtest/gtest.h>

#include "newdata/mysql.h"
#include "newdata/store_ops.h"
#include "support/mysql_test_env.h"

namespace newdata {
namespace {

using testsupport::ScratchDatabase;

// The statement resets that the server has seen on the (one) connection.
int64_t Resets(SQLPool& pool) {
  auto [row, err] = pool.QueryRow(
      "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'COM_STMT_RESET'");
  EXPECT_TRUE(err.ok()) << err.Message();
  int64_t n = -1;
  EXPECT_TRUE(row.Scan(&n).ok());
  return n;
}

TEST(StatementRows, AWholeReadNeedsNoResetAnEarlyStopGetsOne) {
  ScratchDatabase db("rows");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  auto pool = db.Pool(1);
  ASSERT_TRUE(pool->Exec("CREATE TABLE T (ID INT PRIMARY KEY)").err.ok());
  ASSERT_TRUE(pool->Exec("INSERT INTO T VALUES (1), (2), (3)").err.ok());

  const int64_t before = Resets(*pool);
  for (int i = 0; i < 5; ++i) {
    auto [rows, err] = pool->Query("SELECT ID FROM T WHERE ID >= ? ORDER BY ID", {1});
    ASSERT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(rows.size(), 3u);
    auto [row, rerr] = pool->QueryRow("SELECT COUNT(*) FROM T");
    ASSERT_TRUE(rerr.ok()) << rerr.Message();
  }
  EXPECT_EQ(Resets(*pool), before);

  // A caller that stops after one row: the statement is reset, and the same
  // statement then reads all its rows again on the same connection.
  int seen = 0;
  util::Error stop = pool->QueryEach("SELECT ID FROM T WHERE ID >= ? ORDER BY ID", {1}, [&seen](const SQLRow&) {
    ++seen;
    return util::Error::New("enough");
  });
  EXPECT_EQ(stop.Message(), "enough");
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(Resets(*pool), before + 1);
  auto [rows, err] = pool->Query("SELECT ID FROM T WHERE ID >= ? ORDER BY ID", {1});
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(rows.size(), 3u);
  int64_t last = 0;
  EXPECT_TRUE(rows[2].Scan(&last).ok());
  EXPECT_EQ(last, 3);
}

TEST(StatementRows, AnErrorWhileTheRowsArriveTakesItsOwnPrefix) {
  ScratchDatabase db("rowerr");
  ASSERT_TRUE(db.Err().ok()) << db.Err().Message();
  auto pool = db.Pool(1);
  ASSERT_TRUE(pool->Exec("CREATE TABLE A (K INT PRIMARY KEY)").err.ok());
  ASSERT_TRUE(pool->Exec("CREATE TABLE B (K INT, V INT)").err.ok());
  ASSERT_TRUE(pool->Exec("INSERT INTO A VALUES (1), (2)").err.ok());
  ASSERT_TRUE(pool->Exec("INSERT INTO B VALUES (1, 10), (2, 20), (2, 21)").err.ok());

  auto scan = [](const SQLRow& row, int64_t& v) { return row.Scan(&v); };
  struct Case {
    std::string query;
    std::string prefix;  // of the error; empty: no error
  } cases[] = {
      // The server sends the first row, then fails on the second.
      {"SELECT (SELECT V FROM B WHERE B.K = A.K) FROM A ORDER BY A.K", "Op rows: "},
      {"SELECT K FROM NoSuchTable", "Op: "},
      {"SELECT 'x' FROM A", "Op scan: "},
      {"SELECT K FROM A ORDER BY K", ""},
  };
  for (const Case& c : cases) {
    auto [vals, err] = storeops::readAll<int64_t>(pool.get(), c.query, {}, "Op: %w", "Op scan: %w", "Op rows: %w", scan);
    if (c.prefix.empty()) {
      EXPECT_TRUE(err.ok()) << err.Message();
      EXPECT_EQ(vals.size(), 2u);
      continue;
    }
    EXPECT_EQ(err.Message().rfind(c.prefix, 0), 0u) << c.query << ": " << err.Message();
    EXPECT_TRUE(vals.empty());
  }
  // The connection serves the next statement after each of them.
  EXPECT_TRUE(pool->Query("SELECT K FROM A").err.ok());
}

}  // namespace
}  // namespace newdata
