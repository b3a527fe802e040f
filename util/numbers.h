// Readers of integers and reals from text. They differ in the syntax they
// take, and each syntax has a name of its own, so that a caller picks the one
// its input is written in:
//   - Literal: a number as a command-line flag writes it, with base prefixes
//     (0x, 0b, 0o, a leading 0 for octal), underscores between digits, and for
//     reals hexadecimal forms and Inf, Infinity and NaN (a sign allowed).
//     Errors read "parse error" or "value out of range".
//   - Decimal: an optional sign and decimal digits, for reals with an optional
//     fraction and exponent; ParseDecimalFloat also takes Inf and Infinity (a
//     sign allowed) and NaN (no sign) in any letter case. No blanks anywhere.
//     Errors read "parsing \"<text>\": invalid syntax" or "parsing
//     \"<text>\": value out of range", with an excerpt of the text.
//   - The Try readers say only whether the text is a number, without an error
//     text, where a failure is an answer rather than a fault.
// Every reader takes untrusted text and never reads past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace util {

// A signed integer of at most bits bits (8 to 64) in the literal syntax.
Result<int64_t> ParseIntLiteral(std::string_view s, int bits = 64);
// An unsigned integer of at most bits bits in the literal syntax; no sign.
Result<uint64_t> ParseUintLiteral(std::string_view s, int bits = 64);
// A real in the literal syntax. Beyond the range of a double the value is the
// signed infinity, with the range error; a non-zero number too small for any
// double (one that would read as 0) is the range error too. A subnormal value
// reads as it is.
Result<double> ParseFloatLiteral(std::string_view s);

// A signed decimal integer of at most bits bits (8 to 64).
Result<int64_t> ParseDecimalInt(std::string_view s, int bits = 64);
// A decimal real of double precision, or one of the Inf, Infinity and NaN
// words. A value too large for a double is the range error, and so is a
// non-zero one too small for any double ("1e-400", which would read as 0);
// "0", "0.0" and "0e-400" are 0, and a subnormal value reads as it is.
Result<double> ParseDecimalFloat(std::string_view s);

// The 64-bit integer of ParseDecimalInt, or nothing.
std::optional<int64_t> TryDecimalInt64(std::string_view s);
// The real of ParseDecimalFloat when it is written in digits and within the
// range of a double, or nothing: the Inf, Infinity and NaN words are no number
// here.
std::optional<double> TryFiniteDecimal(std::string_view s);

// An optional '+' and then the whole rest as std::from_chars reads a 64-bit
// integer (an optional '-' and decimal digits, so "+-5" reads as -5), or
// nothing; for the number texts a database server sends.
std::optional<int64_t> TryFromCharsInt64(std::string_view s);
// The whole text as strtod reads it (leading white space, hexadecimal forms,
// inf and nan included), or nothing, also when the result overflows or
// underflows; for the number texts a database server sends.
std::optional<double> TryStrtod(std::string_view s);

}  // namespace util
