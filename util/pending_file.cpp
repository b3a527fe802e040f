#include "util/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/files.h"
#include "util/format.h"

namespace util {

PendingFile::~PendingFile() { Discard(); }

PendingFile::PendingFile(PendingFile&& o) noexcept
    : final_(std::move(o.final_)),
      temp_(std::move(o.temp_)),
      file_(std::exchange(o.file_, nullptr)),
      writeErr_(std::move(o.writeErr_)) {
  o.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
  if (this != &o) {
    Discard();
    final_ = std::move(o.final_);
    temp_ = std::exchange(o.temp_, std::string());
    file_ = std::exchange(o.file_, nullptr);
    writeErr_ = std::move(o.writeErr_);
  }
  return *this;
}

Result<PendingFile> PendingFile::Create(const std::string& finalPath, mode_t mode) {
  PendingFile p;
  p.final_ = finalPath;
  // A hidden name in the same directory, so that the rename stays on one file
  // system and a reader listing the directory does not take it for data.
  std::string templ = PathJoin(PathDir(finalPath), "." + PathBase(finalPath) + ".tmp-XXXXXX");
  int fd = ::mkstemp(templ.data());
  if (fd < 0) return {PendingFile(), PathError("open", finalPath, errno)};
  p.temp_ = templ;
  // mkstemp makes the file private; give it the bits a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, mode & ~mask) != 0) {
    int e = errno;
    ::close(fd);
    return {PendingFile(), PathError("chmod", finalPath, e)};
  }
  p.file_ = ::fdopen(fd, "wb");
  if (!p.file_) {
    int e = errno;
    ::close(fd);
    return {PendingFile(), PathError("open", finalPath, e)};
  }
  return {std::move(p), Error()};
}

Error PendingFile::Write(std::string_view bytes) {
  if (writeErr_) return writeErr_;
  if (!file_) return writeErr_ = Errorf("%s: file is not open", final_);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) writeErr_ = PathError("write", final_, errno);
  return writeErr_;
}

Error PendingFile::Commit() {
  if (!file_) return Errorf("%s: file is not open", final_);
  Error err = writeErr_;
  if (err) {
    // Reported as it was first seen; nothing more to check.
  } else if (std::fflush(file_) != 0) {
    err = PathError("write", final_, errno);
  } else if (std::ferror(file_)) {
    // A write failed earlier without a lasting condition that the flush sees.
    err = Errorf("write %s: input/output error", final_);
  } else if (::fsync(::fileno(file_)) != 0) {
    err = PathError("sync", final_, errno);
  }
  const int closed = std::fclose(file_);
  const int closeErr = errno;
  file_ = nullptr;
  if (!err && closed != 0) err = PathError("close", final_, closeErr);
  if (!err && ::rename(temp_.c_str(), final_.c_str()) != 0) err = PathError("rename", final_, errno);
  if (err) {
    // Removed at once, not left to the destructor: a fatal end runs none.
    ::unlink(temp_.c_str());
    temp_.clear();
    return err;
  }
  temp_.clear();
  return Error();
}

void PendingFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace util
