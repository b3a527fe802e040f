/*
 * Implements the helpers the fuzz targets share: Violated prints the broken property and its
 * detail to standard error and aborts, QuietStdout sends standard output to /dev/null, and AsFile
 * keeps one memory file per process that it empties and refills for every input.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

void Violated(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

void QuietStdout() {
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("/dev/null");
}

std::string AsFile(std::string_view data) {
  // Created on the first call only; every later call rewrites this same descriptor, which is why
  // the returned name never changes.
  static const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) Violated("memfd_create failed");
  if (ftruncate(fd, 0) != 0) Violated("ftruncate of the input file failed");
  // pwrite may write fewer bytes than asked, so the loop resumes at the written offset until all
  // of data is in the file.
  for (size_t done = 0; done < data.size();) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n <= 0) Violated("writing the input file failed");
    done += static_cast<size_t>(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace fuzzsupport
