// Unicode white space: the characters of the White_Space property (ASCII tab to
// carriage return and blank, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000), as search texts from outside are trimmed.
#pragma once

#include <string_view>

namespace util {

// s without the white space at either end; bytes that are not valid UTF-8 are
// no white space and stop the trimming.
std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace util
