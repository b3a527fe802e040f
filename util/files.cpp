/*
 * File-system helpers over POSIX calls, each reporting failure through PathError, which renders
 * errno as "<op> <path>: <reason>". Directory creation recurses up to the first existing ancestor
 * and builds downward. FileCopy streams 64 KiB blocks between two descriptors held by Fd, so both
 * close on every return. The path helpers work on text alone, with '/' as separator, and never
 * touch the disk.
 */
#include "util/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "util/format.h"
#include "util/text.h"

namespace util {

namespace {

// Closes a descriptor on every way out.
struct Fd {
  // A value of -1 means no descriptor; copying is deleted so each descriptor is closed once.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// An existing directory returns at once and an existing non-directory fails with ENOTDIR;
// otherwise parents are made before this level. For "/a/b/c" with only "/a" present, the recursion
// reaches "/a", returns, makes "/a/b", then "/a/b/c".
Error mkdirAll(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, ENOTDIR);
  }
  // Make the parent first.
  std::string p(TrimTrailingSlashes(path));
  size_t slash = p.find_last_of('/');
  // The check slash > 0 skips the root: for "/a" the parent would be "/", which needs no mkdir.
  if (slash != std::string::npos && slash > 0) {
    std::string parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (Error e = mkdirAll(parent)) return e;
  }
  if (::mkdir(p.c_str(), 0777) != 0) {
    int err = errno;
    // Made meanwhile by someone else, or an existing directory: success.
    struct stat st2{};
    // lstat is used, so a symbolic link at this path counts as failure and mkdir's own errno is
    // reported.
    if (::lstat(p.c_str(), &st2) == 0 && S_ISDIR(st2.st_mode)) return Error();
    return PathError("mkdir", path, err);
  }
  return Error();
}

}  // namespace

Error PathError(const std::string& op, const std::string& path, int errnum) {
  char buf[256];
  std::string reason;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU form returns a pointer to the text, which need not be buf; the other form returns 0
  // and fills buf.
  reason = ::strerror_r(errnum, buf, sizeof buf);
#else
  if (::strerror_r(errnum, buf, sizeof buf) == 0) reason = buf;
  else reason = Sprintf("errno %d", errnum);
#endif
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::New(Sprintf("%s %s: %s", op, path, reason));
}

std::string PathBase(const std::string& path) {
  if (path.empty()) return ".";
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string PathDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  std::string d = path.substr(0, slash);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // A slash only at the start leaves d empty: PathDir("/a") is "/".
  return d.empty() ? "/" : d;
}

std::string PathJoin(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // Avoids a double slash: PathJoin("/", "x") is "/x", not "//x".
  if (d == "/") return "/" + name;
  return d + "/" + name;
}

Result<std::string> VerifyOrCreateDirectory(const std::string& path) {
  // An empty path is refused with ENOENT instead of being passed to stat and mkdir.
  if (path.empty()) return {"", PathError("mkdir", path, ENOENT)};
  if (Error e = mkdirAll(path)) return {"", e};
  return {path, Error()};
}

Error FileCopy(const std::string& src, const std::string& dstDir) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return PathError("open", src, errno);
  struct stat sst{};
  if (::fstat(in.fd, &sst) != 0) return PathError("stat", src, errno);

  const std::string dst = PathJoin(dstDir, PathBase(src));
  // Open without truncating, so that a destination that is the source itself can
  // be recognised before anything is lost.
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (out.fd < 0) return PathError("open", dst, errno);
  struct stat dst_st{};
  if (::fstat(out.fd, &dst_st) != 0) return PathError("stat", dst, errno);
  // Same device and inode means one file under two names; truncating would erase the source, so it
  // returns success untouched.
  if (dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino) return Error();
  if (::ftruncate(out.fd, 0) != 0) return PathError("truncate", dst, errno);

  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", src, errno);
    }
    if (n == 0) break;
    const char* p = buf.data();
    // write may take fewer bytes than asked; the loop advances p and repeats until the block is
    // out, and EINTR retries the same write.
    while (n > 0) {
      ssize_t w = ::write(out.fd, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return PathError("write", dst, errno);
      }
      p += w;
      n -= w;
    }
  }
  return Error();
}

Result<int> TryLockDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {-1, PathError("open", path, errno)};
  int r;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r == 0) return {fd, Error()};
  const int e = errno;
  ::close(fd);
  // EWOULDBLOCK means another descriptor holds the lock; it is reported as -1 with no error so
  // callers can tell it from a real failure.
  if (e == EWOULDBLOCK) return {-1, Error()};
  return {-1, PathError("lock", path, e)};
}

Result<std::string> GetExecutableDir() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call, with a null buffer, only reports the needed size; the second fills the string,
  // whose length is then cut at the terminator.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {"", Error::New("executable path could not be read")};
  path.resize(std::strlen(path.c_str()));
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) path = real;
  return {PathDir(path), Error()};
#else
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {"", PathError("readlink", "/proc/self/exe", errno)};
    // readlink neither terminates nor reports truncation; a result that fills the buffer may be
    // cut, so the buffer doubles and the call repeats.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // A program whose file was replaced while it runs still names its directory.
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
      }
      return {PathDir(path), Error()};
    }
    buf.resize(buf.size() * 2);
  }
#endif
}

Result<std::string> GetWorkingDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return {std::string(buf.data()), Error()};
    // ERANGE means the buffer is too small; it doubles until the path fits.
    if (errno != ERANGE) return {"", PathError("getwd", ".", errno)};
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> GetHomeDirectory() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return {h, Error()};
  long sz = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
  std::vector<char> buf(sz > 0 ? static_cast<size_t>(sz) : 16384);
  struct passwd pw{};
  struct passwd* res = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res);
  if (rc == 0 && res != nullptr && res->pw_dir != nullptr && *res->pw_dir != '\0') return {res->pw_dir, Error()};
  return {"", Error::New("$HOME is not defined")};
}

}  // namespace util
