// gapfill: copies a date-indexed CSV file into one with a row for every calendar
// day from the first row's date to the last row's date. Empty cells take the
// column's last value above them; a missing day repeats the day before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/pending_file.h"

namespace gapfill {

// The output written beside the input: its extension (from the last "." of the
// last path element) replaced by "-filled.csv".
std::string OutputPath(std::string_view input);

// The day-by-day copy of a file: its header and the rows as read (each with
// its empty cells filled from above), from which ForEachDay makes one row per
// calendar day, each row's date written as month/day/four-digit year without
// leading zeros. Only the rows read are held: a range of many days costs no
// more memory than one made row.
struct Filled {
  std::vector<std::string> header;
  struct Kept {
    int64_t day;  // civil day of the row's date
    std::vector<std::string> fields;
  };
  std::vector<Kept> kept;
  int64_t first = 0, last = 0;  // civil days of the first and the last row

  // Calls emit with the row of each day from the first row's day to the last
  // row's, in order; stops at emit's first error and returns it.
  util::Error ForEachDay(const std::function<util::Error(const std::vector<std::string>&)>& emit) const;
};

// A file whose last row is dated before its first gives no day at all: the
// error that says so, or no error.
util::Error CheckDateOrder(const Filled& filled);

// Reads a CSV file (header first, a date in the first column) and builds the
// filled copy. Rows are matched to their day by their parsed date; of several
// rows of one day the first wins. Errors: the reader's, and "date parsing error:
// <error> for <field>".
util::Result<Filled> FillFile(std::FILE* in);
util::Result<Filled> FillPath(const std::string& path);

// The output file while it is being written: a temporary file beside its final
// name, renamed into place only when everything was written and flushed.
class PendingOutput {
 public:
  PendingOutput(PendingOutput&& o) noexcept = default;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  PendingOutput& operator=(PendingOutput&&) = delete;

  // Creates the temporary file (permissions rw-rw-rw- before the file-creation
  // mask) in the directory of finalPath.
  static util::Result<PendingOutput> Create(const std::string& finalPath);

  // Writes the header and rows, flushes and closes the file, and renames it to
  // the final name. On an error the final name is left as it was.
  util::Error WriteAndCommit(const Filled& filled);

 private:
  PendingOutput() = default;
  util::PendingFile file_;  // removed unless committed
};

}  // namespace gapfill
