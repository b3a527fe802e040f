// Reading a text file line by line with a bound on the length of a line.
//
// A line ends at "\n"; one "\r" before it is dropped, and a last line without
// a line end is kept. A line longer than the bound is an error, never cut:
// the reader stops there, so a caller can tell a whole file from a part of one.
// One reader per file and thread; the reader owns the open file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "util/error.h"

namespace toneload {

class LineReader {
 public:
  // Opens path for reading; Err() holds the failure ("open PATH: reason").
  LineReader(const std::string& path, size_t maxLine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line into line: false at the end of the file or on an error
  // (then Err() holds it).
  bool Next(std::string& line);
  const util::Error& Err() const { return err_; }
  bool IsOpen() const { return f_ != nullptr; }
  // Lines handed out so far.
  size_t LineNumber() const { return lines_; }

 private:
  bool fill();

  std::FILE* f_ = nullptr;
  std::string path_;
  size_t max_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  size_t lines_ = 0;
  util::Error err_;
};

}  // namespace toneload
