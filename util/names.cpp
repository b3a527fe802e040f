/*
 * Draws random names from two lists that are loaded lazily. GenerateName calls loadNames, which
 * holds ngmutex and loads both lists with loadList; the lists are stored only after both succeed,
 * and loaded is then set. loadList picks the path, trying the fallback directory only when the
 * first file is missing, and rejects an empty file. loadFileLines does the reading. Names gives a
 * process-wide source that is never destroyed.
 */
#include "util/names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "util/files.h"
#include "util/format.h"
#include "util/random.h"

namespace util {

Result<std::vector<std::string>> loadFileLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {{}, PathError("open", path, errno)};
  std::vector<std::string> lines;
  char* buf = nullptr;
  size_t cap = 0;
  Error err;
  // With errno cleared first, a read error that sets no errno is reported as EIO rather than with
  // a stale errno.
  errno = 0;
  for (;;) {
    ssize_t n = ::getline(&buf, &cap, f);
    // getline returns -1 both at end of file and on error; ferror tells them apart.
    if (n < 0) {
      if (std::ferror(f)) err = PathError("read", path, errno != 0 ? errno : EIO);
      break;
    }
    size_t len = static_cast<size_t>(n);
    // "Ann\r\n" is 5 bytes and is trimmed to 3; the limit below is checked after trimming, so line
    // ends never count.
    if (len > 0 && buf[len - 1] == '\n') --len;
    if (len > 0 && buf[len - 1] == '\r') --len;
    if (len > kMaxNameLine) {
      err = Errorf("read %s: line %d is longer than %d bytes", path, static_cast<int64_t>(lines.size() + 1),
                   static_cast<int64_t>(kMaxNameLine));
      break;
    }
    lines.emplace_back(buf, len);
  }
  std::free(buf);
  std::fclose(f);
  return {std::move(lines), err};
}

void NameSource::SetFallbackDir(std::string dir) {
  // Locked because loadNames reads fallback_ under the same mutex.
  std::lock_guard<std::mutex> lk(ngmutex);
  fallback_ = std::move(dir);
}

Result<std::vector<std::string>> NameSource::loadList(const char* file) const {
  std::string path = dir_.empty() ? std::string(file) : PathJoin(dir_, file);
  if (!fallback_.empty()) {
    // Only a file that is not there at all is looked for elsewhere: one that
    // is there and cannot be read is an error to see.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      std::string alt = PathJoin(fallback_, file);
      // The fallback path is taken only if it exists; otherwise the error names the first path.
      if (::stat(alt.c_str(), &st) == 0) path = std::move(alt);
    }
  }
  auto r = loadFileLines(path);
  // An empty list would leave Intn nothing to draw from.
  if (!r.err && r.value.empty()) r.err = Errorf("%s holds no names", path);
  return r;
}

Error NameSource::loadNames() {
  std::lock_guard<std::mutex> lk(ngmutex);
  // Once a load has succeeded, the files are never read again.
  if (loaded) return {};
  auto first = loadList(kFirstNamesFile);
  if (first.err) return first.err;
  auto last = loadList(kLastNamesFile);
  if (last.err) return last.err;
  firstNames = std::move(first.value);
  lastNames = std::move(last.value);
  loaded = true;
  return {};
}

Result<std::pair<std::string, std::string>> NameSource::GenerateName() {
  if (Error e = loadNames()) return {{}, e};
  // Stored once and never changed again: read without the lock.
  auto [i, j] = WithRand([this](Rand& r) {
    // Both sizes are at least 1, since loadList refuses an empty list.
    int64_t a = r.Intn(static_cast<int64_t>(firstNames.size()));
    int64_t b = r.Intn(static_cast<int64_t>(lastNames.size()));
    return std::pair<int64_t, int64_t>(a, b);
  });
  return {{firstNames[static_cast<size_t>(i)], lastNames[static_cast<size_t>(j)]}, {}};
}

NameSource& Names() {
  // Never destroyed: request threads may draw while the process ends.
  static NameSource* s = new NameSource();
  return *s;
}

Result<std::pair<std::string, std::string>> GenerateName() { return Names().GenerateName(); }

}  // namespace util
