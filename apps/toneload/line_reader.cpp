/*
 * Reads a file through one growing buffer: fill drops the consumed front and appends up to one 64
 * KiB chunk, and Next scans for the next newline from where it last stopped, so no byte is scanned
 * twice. pos_ marks the unread rest, eof_ and err_ stop further reads, and lines_ counts returned
 * lines.
 */
#include "apps/toneload/line_reader.h"

#include <cerrno>
#include <cstring>

#include "util/format.h"

namespace toneload {

namespace {
constexpr size_t kChunk = 64 * 1024;
}

LineReader::LineReader(const std::string& path, size_t maxLine) : path_(path), max_(maxLine) {
  f_ = std::fopen(path.c_str(), "rb");
  if (!f_) err_ = util::Errorf("open %s: %s", path, std::strerror(errno));
}

LineReader::~LineReader() {
  if (f_) std::fclose(f_);
}

// Appends up to one chunk to the buffer; false at the end or on an error.
bool LineReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kChunk);
  const size_t n = std::fread(buf_.data() + old, 1, kChunk, f_);
  buf_.resize(old + n);
  if (n < kChunk) {
    if (std::ferror(f_)) {
      err_ = util::Errorf("read %s: %s", path_, std::strerror(errno ? errno : EIO));
      eof_ = true;
      return false;
    }
    eof_ = true;
  }
  return n > 0;
}

bool LineReader::Next(std::string& line) {
  if (!f_ || err_) return false;
  size_t scanned = pos_;
  while (true) {
    const size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      size_t end = nl;
      // The end > pos_ test keeps an empty line from looking at the byte before it.
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      if (end - pos_ > max_) break;
      line.assign(buf_, pos_, end - pos_);
      pos_ = nl + 1;
      ++lines_;
      return true;
    }
    // A line that has outgrown the bound, counting a possible final "\r".
    if (buf_.size() - pos_ > max_ + 1) break;
    scanned = buf_.size();
    const size_t before = pos_;
    if (!fill()) {
      if (err_) return false;
      // Nothing is left unread: a file ending in a newline, or an empty one, ends here with no
      // extra empty line.
      if (pos_ >= buf_.size()) return false;
      size_t end = buf_.size();
      if (buf_[end - 1] == '\r') --end;
      if (end - pos_ > max_) break;
      line.assign(buf_, pos_, end - pos_);
      pos_ = buf_.size();
      ++lines_;
      return true;
    }
    // Example: pos_ 100 and a buffer of 300 give scanned 300; fill erases 100 bytes, so scanned
    // becomes 200, the same byte in the moved text.
    scanned -= before - pos_;  // fill() moved the unread rest to the front
  }
  err_ = util::Errorf("read %s: line %d is longer than %d bytes", path_, static_cast<int64_t>(lines_ + 1),
                      static_cast<int64_t>(max_));
  return false;
}

}  // namespace toneload
