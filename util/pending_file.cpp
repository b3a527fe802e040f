#include "util/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "util/files.h"
#include "util/format.h"
#include "util/json5.h"
#include "util/numbers.h"
#include "util/text.h"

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

// One file of a set, as Commit and the journal know it. kept is the second
// name of the previous file; existed without kept is a previous file that the
// file system could not keep (no hard links), which stays new on an undo. dev
// and ino are the new file's: they tell whether a final name already is the
// new file, as they stay through its rename.
struct Entry {
  std::string final, temp, kept;
  bool existed = false;
  uint64_t dev = 0, ino = 0;
};

constexpr std::string_view kJournalHead = "pending files 1\n";

// Whether name is one that this file's helpers make for final: "." + final +
// "." + kind + "-" and the six letters or digits of mkstemp.
bool isOwnName(std::string_view name, std::string_view final, std::string_view kind) {
  constexpr size_t kSuffix = 6;
  if (name.size() != final.size() + kind.size() + 3 + kSuffix || name[0] != '.') return false;
  name.remove_prefix(1);
  if (!name.starts_with(final)) return false;
  name.remove_prefix(final.size());
  if (name[0] != '.' || name.substr(1, kind.size()) != kind || name[kind.size() + 1] != '-') return false;
  name.remove_prefix(kind.size() + 2);
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// A final name that a journal can hold and that a recovery may put back: a
// plain name of the directory.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\t\n") == std::string_view::npos;
}

Error syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  Error err;
  if (::fsync(fd) != 0) err = PathError("sync", dir, errno);
  ::close(fd);
  return err;
}

// Keeps the regular file at e.final (if any) under a second name (a hard
// link), so that an undo can put it back.
Error keepPrevious(Entry& e) {
  struct stat st {};
  if (::lstat(e.final.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Error();
  e.existed = true;
  std::string name = PathJoin(PathDir(e.final), "." + PathBase(e.final) + ".old-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return PathError("open", e.final, errno);
  ::close(fd);
  // link does not replace a name: the placeholder goes first.
  ::unlink(name.c_str());
  if (::link(e.final.c_str(), name.c_str()) == 0) e.kept = std::move(name);
  return Error();
}

// Puts the final names back as they were before the set's renames. Every step
// may be repeated, in any state that a stopped undo leaves, with the same end.
// The first failure other than a name already gone is the error.
Error undo(const std::vector<Entry>& entries) {
  Error err;
  auto note = [&err](const char* op, const std::string& path) {
    if (errno != ENOENT && !err) err = PathError(op, path, errno);
  };
  for (const Entry& e : entries) {
    if (!e.kept.empty()) {
      // Where the final name is still the previous file (its rename never
      // came), the two are one file and rename leaves both names: the second
      // one goes by unlink.
      if (::rename(e.kept.c_str(), e.final.c_str()) != 0) note("rename", e.final);
      if (::unlink(e.kept.c_str()) != 0) note("remove", e.kept);
    } else if (!e.existed) {
      struct stat st {};
      if (::lstat(e.final.c_str(), &st) == 0 && st.st_dev == e.dev && st.st_ino == e.ino &&
          ::unlink(e.final.c_str()) != 0) {
        note("remove", e.final);
      }
    }
    if (::unlink(e.temp.c_str()) != 0) note("remove", e.temp);
  }
  return err;
}

Error writeJournal(const std::string& path, const std::vector<Entry>& entries) {
  const std::string dir = PathDir(path);
  std::string text(kJournalHead);
  for (const Entry& e : entries) {
    if (PathDir(e.final) != dir || !plainName(PathBase(e.final))) {
      return Errorf("%s: not a name of the journal's directory %s", e.final, dir);
    }
    const std::string kept = !e.kept.empty() ? PathBase(e.kept) : e.existed ? "!" : "-";
    text += Sprintf("%s\t%s\t%s\t%d\t%d\n", PathBase(e.final), PathBase(e.temp), kept, e.dev, e.ino);
  }
  auto [f, err] = PendingFile::Create(path);
  if (err) return err;
  if (Error e = f.Write(text)) return e;
  if (Error e = f.Commit()) return e;
  return syncDirectory(dir);
}

// What a file at a record's path is, for a refusal.
const char* fileKind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "no regular file";
}

// A record that Recover will not act on: nothing has been touched.
Error refused(const std::string& msg) { return Error::New(msg).WithKind(ErrorKind::kInvalidArgument); }

// Far above what any set's record holds (a line of two names and two numbers
// for each file), and a bound on what a file at its path makes a run read.
constexpr off_t kJournalLimit = 1 << 20;

// The text of the record at path, which lstat found as st. Only a regular
// file under that very name is read: a link is not followed, and nothing else
// is opened (a FIFO's open waits for a writer, a read of it for data) or read.
Result<std::string> readJournalFile(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) {
    return {std::string(), refused(Sprintf("%s: is %s, not a regular file", path, fileKind(st.st_mode)))};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return {std::string(), refused(Sprintf("%s: is a symbolic link, not a regular file", path))};
    return {std::string(), PathError("open", path, errno)};
  }
  struct stat opened {};
  Result<std::string> r;
  if (::fstat(fd, &opened) != 0) {
    r.err = PathError("stat", path, errno);
  } else if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    r.err = refused(Sprintf("%s: was replaced while it was opened", path));
  } else if (opened.st_size > kJournalLimit) {
    r.err = refused(Sprintf("%s: is %d bytes, longer than any record of pending files", path, opened.st_size));
  }
  if (r.err) {
    ::close(fd);
    return r;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    r.err = PathError("open", path, errno);
    ::close(fd);
    return r;
  }
  r = ReadAllFrom(f, path);
  std::fclose(f);
  return r;
}

// The entries of the record text read from path. Every final name must be one
// of names, and its waiting and kept files those that this file's helpers make
// for it; a kept or waiting file that is there must be a regular file, as
// Commit leaves it. Anything else is refused before anything is touched.
Result<std::vector<Entry>> readJournal(const std::string& path, const std::string& text,
                                       const std::vector<std::string>& names) {
  const std::string dir = PathDir(path);
  auto bad = [&path](size_t line) {
    return Result<std::vector<Entry>>{{}, refused(Sprintf("%s: line %d is not a record of pending files", path, line))};
  };
  if (!std::string_view(text).starts_with(kJournalHead)) return bad(1);
  const std::vector<std::string_view> lines = SplitAll(std::string_view(text).substr(kJournalHead.size()), '\n');
  // A record cut short ends inside its last line.
  if (!text.ends_with('\n')) return bad(lines.size() + 1);
  std::vector<Entry> entries;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::vector<std::string_view> f = SplitAll(lines[i], '\t');
    // Only names this file's helpers make: a record edited by hand cannot
    // move or remove anything else.
    if (f.size() != 5 || !plainName(f[0]) || !isOwnName(f[1], f[0], "tmp")) return bad(i + 2);
    if (std::find(names.begin(), names.end(), f[0]) == names.end()) {
      return {{}, refused(Sprintf("%s: line %d names %s, which is none of the files it may name", path, i + 2, f[0]))};
    }
    Entry e;
    e.final = PathJoin(dir, std::string(f[0]));
    e.temp = PathJoin(dir, std::string(f[1]));
    if (f[2] == "!") {
      e.existed = true;
    } else if (f[2] != "-") {
      if (!isOwnName(f[2], f[0], "old")) return bad(i + 2);
      e.existed = true;
      e.kept = PathJoin(dir, std::string(f[2]));
    }
    auto [dev, derr] = ParseUintLiteral(f[3]);
    auto [ino, ierr] = ParseUintLiteral(f[4]);
    if (derr || ierr) return bad(i + 2);
    e.dev = dev;
    e.ino = ino;
    for (const std::string* p : {&e.temp, &e.kept}) {
      struct stat st {};
      if (p->empty() || ::lstat(p->c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
      const std::string name = PathBase(*p);
      return {{}, refused(Sprintf("%s: line %d names %s, which is %s", path, i + 2, name, fileKind(st.st_mode)))};
    }
    entries.push_back(std::move(e));
  }
  return {std::move(entries), Error()};
}

}  // namespace

Error PendingFiles::Commit() {
  std::vector<Entry> entries;
  Error err;
  for (PendingFile& f : files_) {
    Entry e;
    e.final = f.FinalPath();
    e.temp = f.TempPath();
    struct stat st {};
    if (::lstat(e.temp.c_str(), &st) != 0) {
      err = PathError("stat", e.temp, errno);
      break;
    }
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    err = keepPrevious(e);
    entries.push_back(std::move(e));
    if (err) break;
  }
  if (!err && !journal_.empty()) err = writeJournal(journal_, entries);
  for (size_t i = 0; !err && i < files_.size(); ++i) err = files_[i].Publish();
  const std::string dir = PathDir(journal_);
  if (!err && !journal_.empty()) {
    // The set is in place once the journal is gone, and only the renames
    // synced before it may count as done.
    err = syncDirectory(dir);
    if (!err && ::unlink(journal_.c_str()) != 0) err = PathError("remove", journal_, errno);
    if (!err) (void)syncDirectory(dir);
  }
  if (err) {
    // An undo that stops short keeps the journal, so that Recover finishes it.
    // A journal never renamed into place went with its PendingFile.
    if (!undo(entries) && !journal_.empty() && ::unlink(journal_.c_str()) == 0) (void)syncDirectory(dir);
  } else {
    // Leftovers now: a process killed before they go leaves them to
    // RemoveLeftovers.
    for (const Entry& e : entries) {
      if (!e.kept.empty()) ::unlink(e.kept.c_str());
    }
  }
  files_.clear();  // those not renamed are removed
  return err;
}

void PendingFiles::Discard() { files_.clear(); }

Error PendingFiles::Recover(const std::string& journal, const std::vector<std::string>& names) {
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0) return errno == ENOENT ? Error() : PathError("stat", journal, errno);
  auto [text, rerr] = readJournalFile(journal, st);
  if (rerr) return rerr;
  auto [entries, err] = readJournal(journal, text, names);
  if (err) return err;
  const std::string dir = PathDir(journal);
  if (Error e = undo(entries)) return e;
  if (Error e = syncDirectory(dir)) return e;
  if (::unlink(journal.c_str()) != 0) return PathError("remove", journal, errno);
  return syncDirectory(dir);
}

Error RemoveLeftovers(const std::string& dir, const std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return PathError("open", dir, errno);
  std::vector<std::string> found;
  while (const dirent* de = ::readdir(d)) {
    const std::string_view name = de->d_name;
    for (const std::string& n : names) {
      if (isOwnName(name, n, "tmp") || isOwnName(name, n, "old")) {
        found.emplace_back(name);
        break;
      }
    }
  }
  ::closedir(d);
  Error err;
  bool removed = false;
  for (const std::string& name : found) {
    const std::string path = PathJoin(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) {
      removed = true;
    } else if (errno != ENOENT && !err) {
      err = PathError("remove", path, errno);
    }
  }
  if (removed && !err) err = syncDirectory(dir);
  return err;
}

}  // namespace util
