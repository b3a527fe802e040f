// Debugging aids: the debug print and the hex dump. Fatal logging lives in
// util/log.h (LogFatal, LogFatalf).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "util/format.h"

namespace util {

// "**DBG** " and the formatted text on standard output; no line end is added.
template <class... Args>
void DPrintf(std::string_view fmt, const Args&... args) {
  WriteStdout("**DBG** " + Sprintf(fmt, args...));
}

// Dumps the first max bytes (all of them when max <= 0 or beyond the length) in
// lines of 16: "%02X " columns (three blanks past the end), " | ", then each byte
// as its character when printable, else ".".
void PrintHexAndASCII(std::span<const uint8_t> data, int max);
void PrintHexAndASCII(std::string_view data, int max);

}  // namespace util
