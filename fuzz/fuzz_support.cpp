#include "fuzz/fuzz_support.h"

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

}  // namespace fuzzsupport
