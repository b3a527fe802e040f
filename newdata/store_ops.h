// The shapes that the DNA, group and fund operations of the SQL store share:
// a one-row read that is absent on no rows, a statement or insert whose error
// carries the operation's prefix, and a COUNT(*), each on the shared pool
// (SQLPool) or inside a transaction (SQLTx). Internal to newdata.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "newdata/mysql.h"
#include "util/error.h"
#include "util/format.h"

namespace newdata::storeops {

inline constexpr const char* kNotOpen = "sql store is not open";

// A one-row read: absent on no rows, else the error under prefix.
template <class T, class DB, class ScanFn>
util::Result<std::optional<T>> readOne(DB* db, std::string_view query, const SQLArgs& args, const char* prefix,
                                       ScanFn scan) {
  if (!db) return {std::nullopt, util::Error::New(kNotOpen)};
  auto [row, err] = db->QueryRow(query, args);
  if (err.NotFound()) return {std::nullopt, {}};
  T v;
  if (!err) err = scan(row, v);
  if (err) return {std::nullopt, util::Errorf("%s: %w", prefix, err)};
  return {std::move(v), {}};
}

// A statement whose result is only its error, under prefix.
template <class DB>
util::Error execWrapped(DB* db, std::string_view query, const SQLArgs& args, const char* prefix) {
  if (!db) return util::Error::New(kNotOpen);
  auto [res, err] = db->Exec(query, args);
  if (err) return util::Errorf("%s: %w", prefix, err);
  return {};
}

// An insert's new id; the statement's error under prefix.
template <class DB>
util::Result<int64_t> insertWrapped(DB* db, std::string_view query, const SQLArgs& args, const char* prefix) {
  if (!db) return {0, util::Error::New(kNotOpen)};
  auto [res, err] = db->Exec(query, args);
  if (err) return {0, util::Errorf("%s: %w", prefix, err)};
  return {res.LastInsertId, {}};
}

// A COUNT(*) statement's result.
template <class DB>
util::Result<int64_t> countRows(DB* db, std::string_view query, const SQLArgs& args) {
  if (!db) return {0, util::Error::New(kNotOpen)};
  auto [row, err] = db->QueryRow(query, args);
  int64_t n = 0;
  if (!err) err = row.Scan(&n);
  if (err) return {0, err};
  return {n, {}};
}

// Every row of a query through scan, in the server's order, or no list: the
// query's error under queryFmt, a row's under scanFmt, an error of reading the
// rows (after the statement ran) under rowsFmt (each a format whose %w is the
// cause).
template <class T, class DB, class ScanFn>
util::Result<std::vector<T>> readAll(DB* db, const std::string& query, const SQLArgs& args, const char* queryFmt,
                                     const char* scanFmt, const char* rowsFmt, ScanFn scan) {
  if (!db) return {{}, util::Error::New(kNotOpen)};
  std::vector<T> out;
  std::optional<util::Error> rowErr;
  bool whileReading = false;
  util::Error err = db->QueryEach(query, args, [&](const SQLRow& row) {
    T v;
    if (util::Error e = scan(row, v)) {
      rowErr = e;
      return e;
    }
    out.push_back(std::move(v));
    return util::Error();
  }, &whileReading);
  if (rowErr) return {{}, util::Errorf(scanFmt, *rowErr)};
  if (err) return {{}, util::Errorf(whileReading ? rowsFmt : queryFmt, err)};
  return {std::move(out), {}};
}

}  // namespace newdata::storeops
