/*
 * Holds one stdio stream for a report's output. Create and Append each close any stream already
 * held before opening the path. The move operations hand the stream over and leave the source
 * empty, so only one value closes it.
 */
#include "newcore/report_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/files.h"

namespace newcore {

ReportFile& ReportFile::operator=(ReportFile&& o) noexcept {
  if (this != &o) {
    Close();
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

void ReportFile::Close() {
  if (f_ != nullptr) std::fclose(f_);
  f_ = nullptr;
}

util::Error ReportFile::Create(const std::string& path) {
  Close();
  f_ = std::fopen(path.c_str(), "w");
  if (f_ == nullptr) return util::PathError("open", path, errno);
  return util::Error();
}

util::Error ReportFile::Append(const std::string& path) {
  Close();
  // open sets close-on-exec and the 0644 creation mode, and fdopen then wraps the descriptor in a
  // stream.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return util::PathError("open", path, errno);
  f_ = ::fdopen(fd, "a");
  if (f_ == nullptr) {
    // errno is saved before close can overwrite it. The descriptor is closed here because no
    // stream owns it yet.
    int e = errno;
    ::close(fd);
    return util::PathError("open", path, e);
  }
  return util::Error();
}

std::string ShortDate(const util::Time& t) { return t.Format("1/2/2006"); }

std::string LongDate(const util::Time& t) { return t.Format("Mon, Jan 2, 2006 - 15:04:05 MST"); }

std::string MissingDataDate(const util::Time& t) { return t.Format("2006-Jan-2"); }

}  // namespace newcore
