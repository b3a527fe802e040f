// File-system helpers: directories made on demand, the copy of a file into a
// directory, and the places a program looks for its files (the directory of the
// running program, the working directory, the user's home directory).
//
// Failures carry the file system's own text in the common form
// "<operation> <path>: <reason>", e.g. "open /x/y: no such file or directory".
#pragma once

#include <string>

#include "util/error.h"

namespace util {

// Creates the directory and every missing parent (permission bits 0777, the
// file-creation mask applies). An existing directory is success. Gives back the
// path as given, or the empty text and the error.
Result<std::string> VerifyOrCreateDirectory(const std::string& path);

// Copies the file src into the directory dstDir under the last element of src's
// path. An existing destination is overwritten from its start; nothing of its old
// contents remains past the new end. When the destination is the source itself
// (the same file reached by another name included) the file is left as it is and
// the copy succeeds: it already holds the source's bytes.
Error FileCopy(const std::string& src, const std::string& dstDir);

// Takes an exclusive lock (flock) on the directory itself, without waiting, for
// a program that must be the only one of its kind at work in it; the lock
// leaves no file behind. Gives the descriptor that holds the lock until it is
// closed or the process ends, -1 without an error when another holds it, or
// -1 and the error.
Result<int> TryLockDirectory(const std::string& path);

// The directory part of the running program's own path, as the system reports it.
Result<std::string> GetExecutableDir();

// The current working directory.
Result<std::string> GetWorkingDirectory();

// The user's home directory: $HOME when set, else the account's entry.
Result<std::string> GetHomeDirectory();

// Path helpers in the common notation: the last element of a path ("b" for
// "/a/b/", "." for "", "/" for "/"), the directory part ("/a" for "/a/b", "." for
// "b"), and the two joined with one "/" between them (an empty part is left out).
std::string PathBase(const std::string& path);
std::string PathDir(const std::string& path);
std::string PathJoin(const std::string& dir, const std::string& name);

// The error for a failed system call on a path, from errno's value:
// "<op> <path>: <reason>" with the reason in lower case.
Error PathError(const std::string& op, const std::string& path, int errnum);

}  // namespace util
