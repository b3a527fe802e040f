// What a directory holds, entry by entry, taken without following a link or
// opening anything but a regular file (a FIFO's open would wait for a
// writer): each name with its kind, its inode and, for a regular file, its
// bytes, for a link its target. Two snapshots are equal when no file was
// created, removed, renamed, replaced or changed in between.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/program_run.h"

namespace testsupport {

inline std::map<std::string, std::string> SnapshotDir(const std::filesystem::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    std::string& s = m[e.path().filename().string()];
    if (::lstat(e.path().c_str(), &st) != 0) {
      s = "gone";
      continue;
    }
    s = std::to_string(st.st_ino) + " ";
    if (S_ISREG(st.st_mode)) {
      s += "file: " + ReadFile(e.path());
    } else if (S_ISLNK(st.st_mode)) {
      s += "link to " + std::filesystem::read_symlink(e.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      s += "directory";
    } else if (S_ISFIFO(st.st_mode)) {
      s += "FIFO";
    } else {
      s += "other";
    }
  }
  return m;
}

}  // namespace testsupport
