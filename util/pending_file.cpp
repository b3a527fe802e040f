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
      closed_(std::exchange(o.closed_, false)),
      writeErr_(std::move(o.writeErr_)) {
  o.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
  if (this != &o) {
    Discard();
    final_ = std::move(o.final_);
    temp_ = std::exchange(o.temp_, std::string());
    file_ = std::exchange(o.file_, nullptr);
    closed_ = std::exchange(o.closed_, false);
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
  if (Error err = Close()) return err;
  return Publish();
}

Error PendingFile::Close() {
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
  if (err) {
    // Removed at once, not left to the destructor: a fatal end runs none.
    ::unlink(temp_.c_str());
    temp_.clear();
    return err;
  }
  closed_ = true;
  return Error();
}

Error PendingFile::Publish() {
  if (!closed_) return Errorf("%s: file is not closed", final_);
  closed_ = false;
  Error err;
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    err = PathError("rename", final_, errno);
    ::unlink(temp_.c_str());
  }
  temp_.clear();
  return err;
}

void PendingFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  closed_ = false;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Error PendingFiles::Add(PendingFile f) {
  if (Error err = f.Close()) return err;
  files_.push_back(std::move(f));
  return Error();
}

namespace {

// What stood at a final name before its rename: nothing, or a regular file
// kept under a second name (a hard link) so that it can be put back. A file
// system without hard links keeps none; that file then cannot be put back.
struct Previous {
  bool existed = false;
  std::string kept;  // "" when nothing is kept
};

Result<Previous> keepPrevious(const std::string& target) {
  Previous p;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {p, Error()};
  p.existed = true;
  std::string name = PathJoin(PathDir(target), "." + PathBase(target) + ".old-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {p, PathError("open", target, errno)};
  ::close(fd);
  // link does not replace a name: the placeholder goes first.
  ::unlink(name.c_str());
  if (::link(target.c_str(), name.c_str()) == 0) p.kept = std::move(name);
  return {p, Error()};
}

}  // namespace

Error PendingFiles::Commit() {
  std::vector<Previous> previous;  // of each file renamed so far
  Error err;
  for (PendingFile& f : files_) {
    auto [p, kerr] = keepPrevious(f.FinalPath());
    if ((err = kerr)) break;
    if ((err = f.Publish())) {
      if (!p.kept.empty()) ::unlink(p.kept.c_str());
      break;
    }
    previous.push_back(std::move(p));
  }
  for (size_t i = 0; i < previous.size(); ++i) {
    const std::string& target = files_[i].FinalPath();
    const Previous& p = previous[i];
    if (!err) {
      if (!p.kept.empty()) ::unlink(p.kept.c_str());
    } else if (!p.existed) {
      ::unlink(target.c_str());
    } else if (!p.kept.empty()) {
      ::rename(p.kept.c_str(), target.c_str());
    }
  }
  files_.clear();  // those not renamed are removed
  return err;
}

void PendingFiles::Discard() { files_.clear(); }

}  // namespace util
