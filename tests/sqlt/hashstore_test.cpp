/*
 * Tests sqlt's hash store against a scratch SQLite file in a fresh temporary directory for each
 * test. DB opens the file, CreateSchema makes the hashes table, and CheckAndInsertHash both
 * answers whether a hash was entered before and enters it. The tests count rows through a
 * read-only connection of their own, so they see only what has been committed. Elite hashes skip
 * both the check and the insert. Batches group inserts into one commit, and a forked child that
 * dies inside a batch shows that committed rows survive.
 */
#include "sqlt/hashstore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Both are shaped like 64-character hex digests, but the store takes any text, as
// ValuesAreBoundNotSpliced shows.
const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class HashStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in the string's own buffer, so tmpl then names the
    // created directory, which TearDown removes with everything in it.
    std::string tmpl = (fs::temp_directory_path() / "vireo-hash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/vireo_sim_test.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Rows of the table, read through a connection of the test's own.
  int rows(const std::string& hash = "") {
    sqlite3* db = nullptr;
    // A separate read-only connection sees only committed rows, so during an open batch it reports
    // the state at the last commit.
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // An empty hash counts every row, so the empty text cannot be counted on its own;
    // ValuesAreBoundNotSpliced checks it through the total instead.
    const char* sql = hash.empty() ? "SELECT COUNT(*) FROM hashes" : "SELECT COUNT(*) FROM hashes WHERE hash = ?";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (!hash.empty()) sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
    // Stays -1 when the query yields no row.
    int n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  void openWithSchema(sqlt::DB& db) {
    // Open and CreateSchema return a util::Error that tests false on success.
    ASSERT_FALSE(db.Open(path_));
    ASSERT_FALSE(sqlt::CreateSchema(db));
  }

  std::string dir_, path_;
};

TEST_F(HashStoreTest, NewThenSeen) {
  sqlt::DB db;
  openWithSchema(db);
  EXPECT_TRUE(fs::exists(path_));

  // The first call on a hash enters it and reports false; the second finds it and reports true
  // without adding a row.
  auto [seen, err] = sqlt::CheckAndInsertHash(db, kHashA, false);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(seen);
  EXPECT_EQ(rows(), 1);

  auto [again, err2] = sqlt::CheckAndInsertHash(db, kHashA, false);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_TRUE(again);
  EXPECT_EQ(rows(), 1);

  auto [other, err3] = sqlt::CheckAndInsertHash(db, kHashB, false);
  ASSERT_FALSE(err3);
  EXPECT_FALSE(other);
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(rows(kHashB), 1);
}

TEST_F(HashStoreTest, ElitesAreNotCheckedNorEntered) {
  sqlt::DB db;
  openWithSchema(db);
  auto [seen, err] = sqlt::CheckAndInsertHash(db, kHashA, true);
  ASSERT_FALSE(err);
  EXPECT_FALSE(seen);
  EXPECT_EQ(rows(), 0);

  // Without the flag it is entered, and found after that.
  EXPECT_FALSE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
  // An elite already in the table is still not reported as seen.
  auto [elite, err2] = sqlt::CheckAndInsertHash(db, kHashA, true);
  ASSERT_FALSE(err2);
  EXPECT_FALSE(elite);
  EXPECT_EQ(rows(), 1);
}

TEST_F(HashStoreTest, CreateSchemaAgainKeepsTheRows) {
  {
    sqlt::DB db;
    openWithSchema(db);
    EXPECT_FALSE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
    // CreateSchema on a file whose table already exists keeps its rows.
    EXPECT_FALSE(sqlt::CreateSchema(db));
    EXPECT_TRUE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
    ASSERT_FALSE(db.Close());
    EXPECT_FALSE(db.IsOpen());
    EXPECT_FALSE(db.Close());  // closing twice is no error
  }
  sqlt::DB db;
  openWithSchema(db);
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
}

TEST_F(HashStoreTest, ValuesAreBoundNotSpliced) {
  sqlt::DB db;
  openWithSchema(db);
  // Spliced into the SQL, the quote would end the literal; bound as a parameter, the whole text is
  // stored as one row.
  const std::string tricky = "x'); DROP TABLE hashes; --";
  EXPECT_FALSE(sqlt::CheckAndInsertHash(db, tricky, false).value);
  EXPECT_TRUE(sqlt::CheckAndInsertHash(db, tricky, false).value);
  EXPECT_EQ(rows(tricky), 1);
  // The empty text is a value like any other.
  EXPECT_FALSE(sqlt::CheckAndInsertHash(db, "", false).value);
  EXPECT_TRUE(sqlt::CheckAndInsertHash(db, "", false).value);
  EXPECT_EQ(rows(), 2);
}

TEST_F(HashStoreTest, WithoutTheTableTheCheckFailsAndChangesNothing) {
  sqlt::DB db;
  ASSERT_FALSE(db.Open(path_));
  auto [seen, err] = sqlt::CheckAndInsertHash(db, kHashA, false);
  ASSERT_TRUE(err);
  // The message is SQLite's own text for the missing table.
  EXPECT_EQ(err.Message(), "no such table: hashes");
  EXPECT_FALSE(seen);
  // Once the table exists the same handle works.
  ASSERT_FALSE(sqlt::CreateSchema(db));
  auto [seen2, err2] = sqlt::CheckAndInsertHash(db, kHashA, false);
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_FALSE(seen2);
  EXPECT_EQ(rows(), 1);
}

TEST_F(HashStoreTest, AFileThatCannotBeCreatedIsReported) {
  sqlt::DB db;
  // Fails because the parent directories do not exist; the message starts with "open <path>: ".
  util::Error err = db.Open(dir_ + "/no/such/dir/x.db");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("open " + dir_ + "/no/such/dir/x.db: ", 0), 0u) << err.Message();
  EXPECT_FALSE(db.IsOpen());
  // On a handle that never opened, CreateSchema and the non-elite check both return an error.
  EXPECT_TRUE(sqlt::CreateSchema(db));
  EXPECT_TRUE(sqlt::CheckAndInsertHash(db, kHashA, false).err);
  // An elite needs no database at all.
  EXPECT_FALSE(sqlt::CheckAndInsertHash(db, kHashA, true).err);
}

TEST_F(HashStoreTest, TheScratchFileIsTheOnlyFileAndGoesAway) {
  {
    sqlt::DB db;
    openWithSchema(db);
    EXPECT_EQ(db.Path(), path_);
    // A second Open on an open handle returns an error.
    EXPECT_TRUE(db.Open(path_)) << "already open";
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(sqlt::CheckAndInsertHash(db, std::to_string(i), false).value);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      (void)e;
      ++files;
    }
    // After 50 inserts the scratch file is the directory's only entry, so no journal file stays
    // beside it.
    EXPECT_EQ(files, 1) << "no journal beside the scratch file";
  }  // the destructor closes it
  EXPECT_EQ(rows(), 50);
  // Removing that one file must leave the directory empty.
  ASSERT_TRUE(fs::remove(path_));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(HashStoreTest, ABatchAnswersAsItGoesAndCommitsAtItsEnd) {
  sqlt::DB db;
  openWithSchema(db);
  EXPECT_FALSE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
  {
    sqlt::Batch batch(&db);
    EXPECT_FALSE(sqlt::CheckAndInsertHash(db, kHashB, false).value);
    EXPECT_TRUE(sqlt::CheckAndInsertHash(db, kHashB, false).value) << "seen within its own batch";
    EXPECT_TRUE(sqlt::CheckAndInsertHash(db, kHashA, false).value);
    // A failed insert inside the batch spoils neither it nor its earlier rows.
    EXPECT_FALSE(sqlt::CheckAndInsertHash(db, "c", false).value);
    // Another reader sees the last commit only.
    EXPECT_EQ(rows(), 1);
    // Commit makes kHashA's earlier row plus kHashB and "c" visible, three in all, which the count
    // after the scope confirms.
    EXPECT_FALSE(batch.Commit());
    EXPECT_FALSE(batch.Commit()) << "a second commit does nothing";
  }
  EXPECT_EQ(rows(), 3);
  // Closing commits a batch still open.
  ASSERT_FALSE(db.BeginBatch());
  EXPECT_FALSE(sqlt::CheckAndInsertHash(db, "d", false).value);
  // Close commits the batch still open, so "d" brings the count to 4.
  ASSERT_FALSE(db.Close());
  EXPECT_EQ(rows(), 4);
  // A batch of a closed or absent store is nothing.
  sqlt::Batch none(nullptr);
  EXPECT_FALSE(none.Commit());
  // BeginBatch on a closed handle fails, while EndBatch with no batch open returns no error.
  EXPECT_TRUE(db.BeginBatch());
  EXPECT_FALSE(db.EndBatch());
}

TEST_F(HashStoreTest, DyingInABatchKeepsWhatWasCommitted) {
  // The child does the store work and leaves by _exit, which skips destructors, so neither the
  // second batch's commit nor the close runs.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sqlt::DB db;
    // Exit status 2 marks a failed setup, which the parent's exit-status check catches.
    if (db.Open(path_) || sqlt::CreateSchema(db)) ::_exit(2);
    {
      sqlt::Batch first(&db);
      // These 3000 rows must be committed when first leaves scope, since the parent expects
      // exactly them.
      for (int i = 0; i < 3000; ++i) (void)sqlt::CheckAndInsertHash(db, "kept" + std::to_string(i), false);
    }
    (void)db.BeginBatch();
    // Enough rows to overflow the page cache, which must not spill them.
    for (int i = 0; i < 60000; ++i) (void)sqlt::CheckAndInsertHash(db, kHashB + std::to_string(i), false);
    ::_exit(0);  // dies without the commit or the close
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // None of the 60000 uncommitted rows may appear, only the 3000 from the first batch.
  EXPECT_EQ(rows(), 3000);
  EXPECT_EQ(rows("kept2999"), 1);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st2 = nullptr;
  // integrity_check answers with a single row reading "ok" when the file is sound.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st2, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st2), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st2, 0)), "ok");
  sqlite3_finalize(st2);
  sqlite3_close(raw);
}

TEST(HashStoreName, IsInTheWorkingDirectoryWithPidAndClock) {
  auto [a, err] = sqlt::GenerateDBFileName();
  ASSERT_FALSE(err) << err.Message();
  const std::string prefix = fs::current_path().string() + "/vireo_sim_" + std::to_string(::getpid()) + "_";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  // The name after the prefix is 19 digits and ".db"; two calls in a row must still give different
  // names.
  EXPECT_TRUE(std::regex_match(a.substr(prefix.size()), std::regex("[0-9]{19}\\.db"))) << a;
  auto [b, err2] = sqlt::GenerateDBFileName();
  ASSERT_FALSE(err2);
  EXPECT_NE(a, b);
}

}  // namespace
