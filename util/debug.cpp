#include "util/debug.h"

#include <string>

namespace util {

namespace {

// Whether a byte, read as the code point of the same value, is a printable
// character: the ASCII graphic characters and space, and the Latin-1 letters,
// numbers, punctuation and symbols (not the no-break space or the soft hyphen,
// which are a space and a format character).
bool printable(uint8_t b) {
  if (b >= 0x20 && b <= 0x7E) return true;
  return b >= 0xA1 && b != 0xAD;
}

void appendChar(std::string& out, uint8_t b) {
  if (!printable(b)) {
    out += '.';
  } else if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    // The code point U+00A1..U+00FF in UTF-8.
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
}

}  // namespace

void PrintHexAndASCII(std::span<const uint8_t> data, int max) {
  size_t m = data.size();
  if (max > 0 && static_cast<size_t>(max) < m) m = static_cast<size_t>(max);
  std::string out;
  for (size_t line = 0; line < m; line += 16) {
    for (size_t i = line; i < line + 16; ++i) {
      if (i < m) {
        out += Sprintf("%02X ", data[i]);
      } else {
        out += "   ";
      }
    }
    out += " | ";
    for (size_t i = line; i < line + 16 && i < m; ++i) appendChar(out, data[i]);
    out += '\n';
  }
  WriteStdout(out);
}

void PrintHexAndASCII(std::string_view data, int max) {
  PrintHexAndASCII(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), max);
}

}  // namespace util
