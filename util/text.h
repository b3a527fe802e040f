// Trimming and splitting of text. Every function here works on untrusted
// text, never reads past the end of its input and returns views into it, so
// the input must outlive the result.
#pragma once

#include <string_view>
#include <vector>

namespace util {

// s without ASCII white space at either end: blank, tab, line feed, carriage
// return, vertical tab and form feed (what isspace takes in the C locale).
std::string_view TrimSpace(std::string_view s);

// s without Unicode white space at either end: the characters of the
// White_Space property (ASCII tab to carriage return and blank, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
// as search texts from outside are trimmed. Bytes that are not valid UTF-8 are
// no white space and stop the trimming.
std::string_view TrimUnicodeSpace(std::string_view s);

// s without any of the bytes of set at either end.
std::string_view TrimChars(std::string_view s, std::string_view set);

// A path without its trailing slashes; a path of slashes only keeps one, so
// the root stays the root.
std::string_view TrimTrailingSlashes(std::string_view path);

// s split at every occurrence of sep, empty pieces kept: an empty s gives one
// empty piece, and n separators always give n + 1 pieces.
std::vector<std::string_view> SplitAll(std::string_view s, char sep);

// The words of s: the pieces between runs of ASCII white space (as TrimSpace
// takes it), none of them empty; a blank s gives none.
std::vector<std::string_view> SplitSpace(std::string_view s);

}  // namespace util
