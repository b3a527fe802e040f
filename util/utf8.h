// Reading UTF-8 one code point at a time, strictly: overlong forms, surrogates,
// values past U+10FFFF and sequences cut short are not UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace util {

// The length in bytes (1 to 4) of the valid UTF-8 sequence that starts s at i,
// with its code point in *cp; 0 when the byte at i starts none (i < s.size()).
size_t DecodeUTF8(std::string_view s, size_t i, char32_t* cp);
// Whether all of s is UTF-8 by DecodeUTF8's rules.
bool IsValidUTF8(std::string_view s);
// The number of code points in s (the characters of a text column); a byte
// that starts no UTF-8 sequence counts as one.
size_t CodePoints(std::string_view s);

}  // namespace util
