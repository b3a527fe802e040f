// The per-run store of the investor identifiers (DNA hashes) already bred in a
// run of the simulator: a scratch SQLite 3 file in the working directory with one
// table, hashes(hash TEXT PRIMARY KEY).
//
//   auto [path, err] = sqlt::GenerateDBFileName();
//   sqlt::DB db;
//   err = db.Open(path);             // creates the file
//   err = sqlt::CreateSchema(db);
//   auto [seen, cerr] = sqlt::CheckAndInsertHash(db, id, elite);
//   db.Close();                      // the caller then deletes the file
//
// The file is scratch: it is written without syncs and with its journal in
// memory. A DB is used by one thread at a time (the thread that breeds the next
// population); its calls are also serialised by a lock of its own.
//
// Each check outside a batch is a transaction of its own, which costs a round
// of file locks, look-ups of journal files and page writes. A Batch groups the
// checks of a whole population into one transaction: its pages stay in memory
// (the cache never spills into the file mid-transaction) until the batch
// commits, so a program that dies during a batch leaves the file as the last
// commit left it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace sqlt {

// An open SQLite database, with the statements of the check kept prepared.
class DB {
 public:
  DB();
  ~DB();  // closes the database when still open
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;

  // Opens the database file, creating it when absent. Opening an open DB fails.
  util::Error Open(const std::string& path);
  // Closes the database; closing a DB that is not open is no error.
  util::Error Close();
  bool IsOpen() const;
  // The path given to Open.
  const std::string& Path() const;

  // Opens a transaction that the checks up to EndBatch join (an open batch
  // is no error; nested calls join it too). EndBatch commits it; without an
  // open batch it does nothing.
  util::Error BeginBatch();
  util::Error EndBatch();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend util::Error CreateSchema(DB& db);
  friend util::Result<bool> CheckAndInsertHash(DB& db, std::string_view hash, bool elite);
};

// A batch for the life of a scope; the destructor commits it when Commit was
// not called. Does nothing for a null or closed DB.
class Batch {
 public:
  explicit Batch(DB* db);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Commits now; the error of the commit (or of the begin).
  util::Error Commit();

 private:
  DB* db_ = nullptr;
  util::Error begin_;
};

// The name of the run's file: the working directory joined with
// "vireo_sim_<process id>_<Unix time in nanoseconds>.db". Fails with
// "failed to get current working directory: %v".
util::Result<std::string> GenerateDBFileName();

// Creates the table hashes when it does not exist; rows already there stay.
util::Error CreateSchema(DB& db);

// Reports whether the identifier was seen before in this run, and enters it when
// new. An elite (an investor carried over from the previous generation) is not
// checked and not entered: the result is false. A failed query or insert is
// returned as the error and changes nothing.
util::Result<bool> CheckAndInsertHash(DB& db, std::string_view hash, bool elite);

}  // namespace sqlt
