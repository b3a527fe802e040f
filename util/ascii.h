// ASCII letter case, for the names and words the programs match without
// regard to case (configuration keys, number words, commands, statuses).
// Only A-Z and a-z change; every other byte, UTF-8 included, stays as it is,
// whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The text with A-Z lowered.
std::string ToLowerASCII(std::string_view s);
// True when a and b differ at most in the case of ASCII letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace util
