// The output file of a report: created (replacing an earlier file) or opened for
// appending (created with rw-r--r-- when absent), and closed when the value goes
// out of scope, on every way out of the writer that holds it.
#pragma once

#include <cstdio>
#include <string>

#include "util/datetime.h"
#include "util/error.h"

namespace newcore {

class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ReportFile(ReportFile&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  ReportFile& operator=(ReportFile&& o) noexcept;
  ~ReportFile() { Close(); }

  // Creates path, replacing any earlier file. Fails with "open <path>: <reason>".
  util::Error Create(const std::string& path);
  // Opens path for appending only, creating it (rw-r--r--) when absent.
  util::Error Append(const std::string& path);
  void Close();

  std::FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  std::FILE* f_ = nullptr;
};

// Date forms of the reports: short "3/7/2024"; long "Thu, Mar 7, 2024 -
// 00:00:00 UTC" (in the value's own zone); missing-data "2024-Mar-7".
std::string ShortDate(const util::Time& t);
std::string LongDate(const util::Time& t);
std::string MissingDataDate(const util::Time& t);

}  // namespace newcore
