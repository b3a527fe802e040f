/*
 * Trims and splits byte strings, returning substr views of the input. Unicode trimming decodes
 * UTF-8 forward from the front with spaceAt. From the back, spaceBefore finds where a character
 * would start and rechecks it with spaceAt.
 */
#include "util/text.h"

#include <cstdint>

namespace util {

namespace {

bool isASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }
bool isCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the white-space character that starts at i (0: none). Every
// white-space character is at most three bytes long.
size_t spaceAt(std::string_view s, size_t i) {
  uint8_t b = byteAt(s, i);
  if (b < 0x80) return isSpace(b) ? 1 : 0;
  // Each continuation byte is read only after a bounds check, so a sequence cut off at the end of
  // s counts as no space.
  if ((b & 0xE0) == 0xC0 && i + 1 < s.size() && isCont(byteAt(s, i + 1))) {
    uint32_t c = (uint32_t(b & 0x1F) << 6) | (byteAt(s, i + 1) & 0x3F);
    return isSpace(c) ? 2 : 0;
  }
  if ((b & 0xF0) == 0xE0 && i + 2 < s.size() && isCont(byteAt(s, i + 1)) && isCont(byteAt(s, i + 2))) {
    uint32_t c = (uint32_t(b & 0x0F) << 12) | (uint32_t(byteAt(s, i + 1) & 0x3F) << 6) | (byteAt(s, i + 2) & 0x3F);
    return isSpace(c) ? 3 : 0;
  }
  return 0;
}

// The length of the white-space character that ends just before e (0: none).
size_t spaceBefore(std::string_view s, size_t e) {
  // The first candidate start that is not a continuation byte decides. For U+00A0 (C2 A0), length
  // 1 lands on A0 and is skipped, then length 2 lands on C2 and spaceAt gives 2.
  for (size_t len = 1; len <= 3 && len <= e; ++len) {
    size_t start = e - len;
    // Length 3 needs no continuation check, because spaceAt returns 0 for a continuation byte.
    if (len < 3 && isCont(byteAt(s, start))) continue;
    return spaceAt(s, start) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isASCIISpace(s[b])) ++b;
  while (e > b && isASCIISpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t n = spaceBefore(s, e);
    // A character found before e may begin before b, when e is close to b. The check keeps the
    // back trim from reaching into bytes the front trim stopped at.
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string_view TrimChars(std::string_view s, std::string_view set) {
  size_t b = 0, e = s.size();
  while (b < e && set.find(s[b]) != std::string_view::npos) ++b;
  while (e > b && set.find(s[e - 1]) != std::string_view::npos) --e;
  return s.substr(b, e - b);
}

std::string_view TrimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      // The piece after the last separator is kept even when empty: "a," gives "a" and "".
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::vector<std::string_view> SplitSpace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isASCIISpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isASCIISpace(s[i])) ++i;
    // Trailing white space leaves start equal to i, and no empty word is added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace util
