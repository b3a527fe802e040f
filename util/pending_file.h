// A file that is written under a temporary name in the directory of its final
// name and renamed over the final name only once every byte of it has been
// written, flushed, synced and closed. Readers of the final name see either the
// old file or the whole new one, never a part; a failed or abandoned write
// leaves the old file as it was and removes the temporary one.
//
//   auto [f, err] = util::PendingFile::Create("data/locales.csv");
//   if (err) return err;
//   std::fputs("LID,Name\n", f.File());
//   if (util::Error e = f.Commit()) return e;   // checks every step
//
// One PendingFile belongs to one thread.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();  // Discard() unless committed
  PendingFile(PendingFile&& o) noexcept;
  PendingFile& operator=(PendingFile&& o) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file beside finalPath with the permission bits mode
  // less the process's file-creation mask, as a plain create of finalPath would.
  static Result<PendingFile> Create(const std::string& finalPath, mode_t mode = 0666);

  // The open temporary file (nullptr once committed or discarded).
  std::FILE* File() const { return file_; }
  const std::string& FinalPath() const { return final_; }
  const std::string& TempPath() const { return temp_; }

  // Writes the bytes through File(). The first failure is kept (and given
  // again by Commit); after it nothing more is written.
  Error Write(std::string_view bytes);

  // Flushes, syncs and closes the file and renames it to the final name. Any
  // failure (an earlier write error included, seen through ferror) is the
  // error, names the final path, and leaves the final name untouched.
  Error Commit();
  // Commit without the rename: the whole file waits under its temporary name
  // for Publish (or Discard). A failure removes it, as Commit's does.
  Error Close();
  // Renames the closed file to its final name.
  Error Publish();
  // Closes and removes the temporary file; the final name is not touched.
  void Discard();

 private:
  std::string final_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool closed_ = false;  // closed and waiting under temp_ for Publish
  Error writeErr_;
};

// Files that are put in place together: each is written and Closed, then
// handed to Add; Commit renames them all, in the order added, only after the
// last is written. When a rename fails, the files renamed before it get their
// previous contents back (or are removed where there was none), so the final
// names hold either the earlier set or the whole new one (the previous files
// are kept through hard links, all of them before the first rename; where the
// file system has none, a failed rename leaves the files renamed before it
// new). A set dropped or Discarded before its Commit removes the waiting files.
//
// A process killed inside Commit runs none of that. With a journal, Commit
// first writes (and syncs) a record of the set: each final name, its waiting
// file and its kept previous file. The record is removed, the directory synced
// on either side, only once every rename is done; until then Recover, run by
// the next process, undoes the set from the record exactly as a failed rename
// would. The journal and the files of the set share one directory.
//
//   util::PendingFiles all("data/.journal");
//   if (util::Error e = util::PendingFiles::Recover("data/.journal", {"first", "second"})) return e;
//   if (util::Error e = all.Add(std::move(first))) return e;   // Close()s it
//   if (util::Error e = all.Add(std::move(second))) return e;
//   if (util::Error e = all.Commit()) return e;
class PendingFiles {
 public:
  PendingFiles() = default;
  explicit PendingFiles(std::string journal) : journal_(std::move(journal)) {}
  ~PendingFiles() { Discard(); }
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Closes f (PendingFile::Close) and keeps it for Commit; its error is the
  // close's.
  Error Add(PendingFile f);
  Error Commit();
  // Removes every waiting file; the final names are not touched.
  void Discard();

  // Undoes the set that journal records, if there is one: the kept previous
  // files go back to their final names, a new file that had no previous one
  // is removed, the waiting files are removed, and the journal last. A
  // Recover that is itself stopped is finished by the next.
  //
  // Only a record that Commit could have written for files of names (plain
  // names of the journal's directory) is acted on: a regular file at journal
  // itself, read without following a link or waiting on it, whose every final
  // name is one of names, with the waiting and kept names that PendingFile
  // and Commit make for it, those of them that are there regular files. Any
  // other (a link, FIFO or directory at journal, a record cut short, edited,
  // or naming another file) is refused before anything is touched, the
  // journal included: an error of kind ErrorKind::kInvalidArgument. Other
  // errors (a failed rename or removal) may come part way through the undo.
  static Error Recover(const std::string& journal, const std::vector<std::string>& names);

 private:
  std::string journal_;  // "" for none
  std::vector<PendingFile> files_;
};

// Removes from dir the files that PendingFile and PendingFiles leave behind
// when a process is killed: the waiting ".NAME.tmp-XXXXXX" and the kept
// ".NAME.old-XXXXXX" of each NAME in names, mkstemp's six letters or digits at
// the end, regular files only. Nothing else is touched, so a file of the
// user's stays; but a second process writing the same names into dir at the
// same time loses its waiting files, which is the caller's to prevent.
Error RemoveLeftovers(const std::string& dir, const std::vector<std::string>& names);

}  // namespace util
