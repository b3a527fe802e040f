// The JSON5 reader of the configuration files, and whole-file reading.
//
// Accepted beyond plain JSON: // and /* */ comments; keys without quotes
// (identifier names, reserved words included); strings in single or double
// quotes with every JSON5 escape (\' \" \\ \b \f \n \r \t \v \0, \xHH, \uHHHH
// with surrogate pairs, a backslash before a line end continues the string,
// any other character stands for itself); trailing commas in objects and
// arrays; hexadecimal integers (0x1F); a leading or trailing decimal point
// (.5, 5.); a leading + sign; Infinity, -Infinity and NaN.
//
// Numbers written without fraction or exponent that fit in 64 bits stay
// integers (signed, or unsigned above the signed range); every other number is
// a double, so an integer field can tell "1" from "1.0". When a key appears
// twice the later value replaces the earlier one at the earlier one's place;
// keys that differ only in letter case are separate entries, in document order.
//
// An error reads "line L, column C: <what went wrong>" (both from 1, columns
// in characters) and never quotes the text of the document: configuration
// files hold passwords.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace util {

using Json = nlohmann::ordered_json;

// Values nested deeper than this are rejected ("nesting too deep").
inline constexpr int kJSON5MaxDepth = 1000;

Result<Json> ParseJSON5(std::string_view text);

// The whole content of a file. Errors name the operation and the path:
// "open config.json5: no such file or directory", "read data: is a directory".
Result<std::string> ReadFileText(const std::string& path);
// The rest of an open file; name is the path for the error ("read NAME: ...").
Result<std::string> ReadAllFrom(std::FILE* f, const std::string& name);

}  // namespace util
