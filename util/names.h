// Random investor names: a first name and a last name drawn from two name lists,
// "first_names.txt" and "last_names.txt", one name a line.
//
// A NameSource loads both lists once, on first use, under a lock of its own
// (ngmutex): threads may call GenerateName at once, the files are read at most
// once after a successful load, and no thread sees half-stored lists. A failed
// load stores nothing, so the next call tries again. After a successful load
// the lists are held for the life of the source; later changes to the files
// are not seen. The two draws of a name are taken together under the shared
// random source's lock (util/random.h).
//
// Where the files are looked for: the working directory first; a file that is
// not there is looked for in the fallback directory, when one is set (the
// program's data directory). The error reported is the working directory's.
//
// The file form: lines end at a line feed; a carriage return before it is
// dropped; a last line without a line feed counts; an empty line is an empty
// name. A line of more than kMaxNameLine bytes makes the file unreadable, and
// so does a file without any line, since no name can be drawn from it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace util {

inline constexpr size_t kMaxNameLine = 65536;
inline constexpr const char* kFirstNamesFile = "first_names.txt";
inline constexpr const char* kLastNamesFile = "last_names.txt";

// The lines of a file by the file form above. The open's error is returned; a
// read error or an overlong line is returned with the lines read before it.
Result<std::vector<std::string>> loadFileLines(const std::string& path);

class NameSource {
 public:
  // dir: where the name files are looked for first ("" or "." for the working
  // directory).
  explicit NameSource(std::string dir = "") : dir_(std::move(dir)) {}

  // Where a file missing from the first directory is looked for; "" for
  // nowhere. Set it before the first GenerateName.
  void SetFallbackDir(std::string dir);

  // A first name and a last name, or the error of loading the lists.
  Result<std::pair<std::string, std::string>> GenerateName();

 private:
  // Loads both lists unless loaded already; the first error is returned.
  Error loadNames();
  Result<std::vector<std::string>> loadList(const char* file) const;

  std::mutex ngmutex;
  std::string dir_;
  std::string fallback_;
  std::vector<std::string> firstNames;
  std::vector<std::string> lastNames;
  bool loaded = false;
};

// The process's name source, over the working directory.
NameSource& Names();

// GenerateName of the process's name source.
Result<std::pair<std::string, std::string>> GenerateName();

}  // namespace util
