/*
 * Keeps a scratch SQLite file of hashes that answers "seen before?" for each hash and records the
 * new ones. A mutex in Impl guards the handle, the two kept statements and the batch depth. The
 * calls go in this order: Open, then CreateSchema, then CheckAndInsertHash. BeginBatch and
 * EndBatch group checks into one transaction, counted by depth, and Batch ties a batch to a scope.
 * Close finalises the statements, commits any open batch and closes the file.
 */
#include "sqlt/hashstore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <mutex>

#include "util/datetime.h"
#include "util/files.h"
#include "util/format.h"

namespace sqlt {

// A null db means the store is closed. mu is held by every member function that touches these
// fields.
struct DB::Impl {
  std::mutex mu;
  sqlite3* db = nullptr;
  std::string path;
  // The two statements of the check, prepared on first use and kept.
  sqlite3_stmt* exists = nullptr;
  sqlite3_stmt* insert = nullptr;
  // Counts nested BeginBatch calls. Only the outermost call issues BEGIN, and only the last
  // matching EndBatch issues COMMIT.
  int batchDepth = 0;

  // Kept statements must be finalised before sqlite3_close; otherwise the close fails with
  // SQLITE_BUSY.
  void finalize() {
    sqlite3_finalize(exists);
    sqlite3_finalize(insert);
    exists = nullptr;
    insert = nullptr;
  }
  util::Error lastError() const { return util::Error::New(db ? sqlite3_errmsg(db) : "database is not open"); }
};

namespace {

constexpr const char* kNotOpen = "database is not open";

// Prepares once: a statement that is already kept is reused as it is. On failure *out is reset to
// null, so the next call tries again.
util::Error prepare(sqlite3* db, const char* sql, sqlite3_stmt** out) {
  if (*out != nullptr) return util::Error();
  if (sqlite3_prepare_v2(db, sql, -1, out, nullptr) != SQLITE_OK) {
    util::Error e = util::Error::New(sqlite3_errmsg(db));
    sqlite3_finalize(*out);
    *out = nullptr;
    return e;
  }
  return util::Error();
}

// Makes a kept statement ready for its next use, whatever happened in this one.
struct StmtReset {
  sqlite3_stmt* s;
  // Runs on every return path, so the next check starts from a reset statement with no hash still
  // bound.
  ~StmtReset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

}  // namespace

DB::DB() : impl_(std::make_unique<Impl>()) {}

DB::~DB() {
  // Nobody is left to hear a failed close; a caller who cares closes first.
  if (impl_) (void)Close();
}

DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&& o) noexcept {
  if (this != &o) {
    // The target's old file is closed before it takes o's Impl. o is left with a null impl_, which
    // Open replaces with a fresh one.
    if (impl_) (void)Close();  // as in the destructor
    impl_ = std::move(o.impl_);
  }
  return *this;
}

util::Error DB::Open(const std::string& path) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (impl_->db != nullptr) return util::Error::New("database is already open");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may return a handle even when the open fails. The message comes from that handle when
    // there is one, and the handle is closed either way.
    util::Error e = util::Errorf("open %s: %s", path, std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close(db);
    return e;
  }
  // A scratch file: no syncs, the journal in memory. The first statement also
  // makes sure the file can really be written.
  char* msg = nullptr;
  rc = sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_spill=OFF;", nullptr,
                    nullptr, &msg);
  if (rc != SQLITE_OK) {
    util::Error e = util::Errorf("open %s: %s", path, std::string(msg ? msg : sqlite3_errstr(rc)));
    sqlite3_free(msg);
    sqlite3_close(db);
    return e;
  }
  impl_->db = db;
  impl_->path = path;
  return util::Error();
}

util::Error DB::Close() {
  if (!impl_) return util::Error();
  std::lock_guard<std::mutex> lk(impl_->mu);
  if (impl_->db == nullptr) return util::Error();
  impl_->finalize();
  // A batch still open is committed: its checks were answered as entered.
  util::Error commit;
  // If SQLite already rolled back by itself (autocommit is back on), there is nothing to commit.
  if (impl_->batchDepth > 0 && !sqlite3_get_autocommit(impl_->db)) {
    if (sqlite3_exec(impl_->db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) commit = impl_->lastError();
  }
  impl_->batchDepth = 0;
  int rc = sqlite3_close(impl_->db);
  // If the close fails, db stays set, so IsOpen still reports true; the commit error is returned
  // only after a successful close.
  if (rc != SQLITE_OK) return impl_->lastError();
  impl_->db = nullptr;
  return commit;
}

bool DB::IsOpen() const { return impl_ && impl_->db != nullptr; }

const std::string& DB::Path() const {
  static const std::string empty;
  // Returns an empty path for a moved-from DB.
  return impl_ ? impl_->path : empty;
}

namespace {

util::Error execSQL(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return util::Error();
  util::Error e = util::Error::New(msg ? msg : sqlite3_errstr(rc));
  sqlite3_free(msg);
  return e;
}

}  // namespace

util::Error DB::BeginBatch() {
  if (!IsOpen()) return util::Error::New(kNotOpen);
  std::lock_guard<std::mutex> lk(impl_->mu);
  // For example, two BeginBatch calls then two EndBatch calls issue one BEGIN, and one COMMIT on
  // the second EndBatch.
  if (impl_->batchDepth == 0) {
    if (util::Error e = execSQL(impl_->db, "BEGIN")) return e;
  }
  ++impl_->batchDepth;
  return util::Error();
}

util::Error DB::EndBatch() {
  if (!IsOpen()) return util::Error();
  std::lock_guard<std::mutex> lk(impl_->mu);
  // An EndBatch with no open batch does nothing, and an inner EndBatch only lowers the depth.
  if (impl_->batchDepth == 0 || --impl_->batchDepth > 0) return util::Error();
  // A failure the store could not undo by itself ended the transaction early.
  if (sqlite3_get_autocommit(impl_->db)) return util::Error::New("the batch was rolled back by an earlier error");
  if (util::Error e = execSQL(impl_->db, "COMMIT")) {
    // A transaction that cannot commit is given up, so that later checks
    // start afresh rather than join it.
    if (!sqlite3_get_autocommit(impl_->db)) (void)execSQL(impl_->db, "ROLLBACK");
    return e;
  }
  return util::Error();
}

Batch::Batch(DB* db) {
  if (db == nullptr || !db->IsOpen()) return;
  begin_ = db->BeginBatch();
  // db_ is kept only when BEGIN succeeded. Otherwise Commit returns the begin error and ends
  // nothing.
  if (!begin_) db_ = db;
}

Batch::~Batch() { (void)Commit(); }

util::Error Batch::Commit() {
  if (db_ == nullptr) return begin_;
  DB* db = db_;
  // db_ is cleared before EndBatch, so the destructor's call after an explicit Commit does not end
  // the batch a second time.
  db_ = nullptr;
  return db->EndBatch();
}

util::Result<std::string> GenerateDBFileName() {
  auto [wd, err] = util::GetWorkingDirectory();
  if (err) return {"", util::Errorf("failed to get current working directory: %v", err)};
  // The process id plus the time in nanoseconds keep files from concurrent runs apart, e.g.
  // vireo_sim_1234_<nanoseconds>.db in the working directory.
  std::string name = util::Sprintf("vireo_sim_%d_%d.db", static_cast<long long>(::getpid()),
                                   static_cast<long long>(util::Time::Now().UnixNano()));
  return {util::PathJoin(wd, name), util::Error()};
}

util::Error CreateSchema(DB& db) {
  if (!db.IsOpen()) return util::Error::New(kNotOpen);
  std::lock_guard<std::mutex> lk(db.impl_->mu);
  // hash is the primary key, so inserting a hash that is already stored fails.
  return execSQL(db.impl_->db, "CREATE TABLE IF NOT EXISTS hashes (hash TEXT PRIMARY KEY)");
}

// Returns true when the hash was already stored. Returns false when it has just been recorded, and
// also for an elite, which is neither looked up nor stored.
util::Result<bool> CheckAndInsertHash(DB& db, std::string_view hash, bool elite) {
  // An elite was checked when it was first bred.
  if (elite) return {false, util::Error()};
  if (!db.IsOpen()) return {false, util::Error::New(kNotOpen)};
  DB::Impl& d = *db.impl_;
  std::lock_guard<std::mutex> lk(d.mu);

  if (util::Error e = prepare(d.db, "SELECT EXISTS(SELECT 1 FROM hashes WHERE hash = ?)", &d.exists)) return {false, e};
  {
    StmtReset reset{d.exists};
    // A default-constructed view has a null data(); binding a null pointer would store SQL NULL,
    // so "" is bound instead. SQLITE_TRANSIENT makes SQLite copy the bytes.
    if (sqlite3_bind_text(d.exists, 1, hash.data() ? hash.data() : "", static_cast<int>(hash.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      return {false, d.lastError()};
    }
    if (sqlite3_step(d.exists) != SQLITE_ROW) return {false, d.lastError()};
    // EXISTS yields 0 or 1; a 1 ends the call before any insert.
    if (sqlite3_column_int(d.exists, 0) != 0) return {true, util::Error()};
  }

  if (util::Error e = prepare(d.db, "INSERT INTO hashes (hash) VALUES (?)", &d.insert)) return {false, e};
  StmtReset reset{d.insert};
  if (sqlite3_bind_text(d.insert, 1, hash.data() ? hash.data() : "", static_cast<int>(hash.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return {false, d.lastError()};
  }
  if (sqlite3_step(d.insert) != SQLITE_DONE) return {false, d.lastError()};
  return {false, util::Error()};
}

}  // namespace sqlt
