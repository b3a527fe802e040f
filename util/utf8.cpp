/*
 * Decodes UTF-8 strictly. The lead byte sets the count of continuation bytes and the payload bits,
 * and each continuation byte shifts in 6 more bits. Range checks then reject overlong forms,
 * surrogates and values above U+10FFFF. IsValidUTF8 and CodePoints walk s with it.
 */
#include "util/utf8.h"

namespace util {

size_t DecodeUTF8(std::string_view s, size_t i, char32_t* cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n = 0;
  char32_t v = 0;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3, v = c & 0x07;
  }
  // The last continuation byte sits at i + n, so it must be below s.size().
  if (n == 0 || i + n >= s.size()) return 0;
  for (size_t k = 1; k <= n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    v = (v << 6) | (d & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is rejected. ED A0 80 decodes to 0xD800, a surrogate,
  // and is rejected too.
  if ((n == 2 && v < 0x800) || (n == 3 && (v < 0x10000 || v > 0x10FFFF)) || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n + 1;
}

bool IsValidUTF8(std::string_view s) {
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (const size_t n = DecodeUTF8(s, i, &cp)) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

size_t CodePoints(std::string_view s) {
  char32_t cp = 0;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    const size_t len = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeUTF8(s, i, &cp);
    // A byte that decodes to nothing advances by one, so each byte of a broken sequence counts as
    // its own character.
    i += len ? len : 1;
  }
  return n;
}

}  // namespace util
