// Helpers shared by the fuzz targets.
//
// The targets are built with VIREO_FATAL_THROWS: a fatal end, an abort or an
// ExitNow inside the code under test throws util::FatalExit, which Guarded
// catches, so that a rejection counts as one more outcome of the input. A
// property that does not hold calls Violated, which aborts: that is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/log.h"

namespace fuzzsupport {

// The input as text.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Runs f; true when it returned, false when it ended through a fatal end.
template <class F>
bool Guarded(F&& f) {
  try {
    f();
    return true;
  } catch (const util::FatalExit&) {
    return false;
  }
}

// Reports a broken property on standard error and aborts.
[[noreturn]] void Violated(std::string_view what, std::string_view detail = {});

// Sends standard output to /dev/null: the code under test prints its
// rejections there, which would only slow the campaign down.
void QuietStdout();

// The input as the contents of a file, for code that opens files by name: a
// memory file of this process, rewritten for each input. The name returned is
// the same at every call.
std::string AsFile(std::string_view data);

}  // namespace fuzzsupport
