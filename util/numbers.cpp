#include "util/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "util/ascii.h"
#include "util/format.h"

namespace util {

namespace {

const char* kParseError = "parse error";
const char* kRangeError = "value out of range";

// ---- Decimal syntax ----------------------------------------------------------

enum class Fault { None, Syntax, Range };

Error decimalError(Fault f, std::string_view text) {
  if (f == Fault::Range) {
    return Errorf("parsing %q: value out of range", Excerpt(text)).WithKind(ErrorKind::kOutOfRange);
  }
  return Errorf("parsing %q: invalid syntax", Excerpt(text));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The sign of s taken off: true when it was '-'.
bool takeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  bool neg = s[0] == '-';
  s.remove_prefix(1);
  return neg;
}

Fault decimalInt(std::string_view s, int bits, int64_t* out) {
  bool neg = takeSign(s);
  if (s.empty()) return Fault::Syntax;
  for (char c : s)
    if (!isDigit(c)) return Fault::Syntax;
  uint64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc()) return Fault::Range;
  uint64_t cutoff = uint64_t{1} << (bits - 1);  // |min|
  if (v > (neg ? cutoff : cutoff - 1)) return Fault::Range;
  *out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return Fault::None;
}

// True when s is a decimal number: digits with an optional fraction (at least one
// digit in all) and an optional exponent. No sign.
bool decimalSyntax(std::string_view s) {
  size_t i = 0, n = s.size();
  size_t digits = 0;
  while (i < n && isDigit(s[i])) i++, digits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && isDigit(s[i])) i++, digits++;
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    size_t ed = 0;
    while (i < n && isDigit(s[i])) i++, ed++;
    if (ed == 0) return false;
  }
  return i == n;
}

// The value of an unsigned s; a syntax fault unless s is of decimal syntax.
Fault decimalMagnitude(std::string_view s, double* out) {
  if (!decimalSyntax(s)) return Fault::Syntax;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars gives the range error both beyond the largest double and for a
  // non-zero value that would read as 0; a subnormal value it reads as it is.
  if (res.ec == std::errc::result_out_of_range) return Fault::Range;
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return Fault::Syntax;
  }
  *out = v;
  return Fault::None;
}

// ---- Literal syntax ----------------------------------------------------------

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Underscores may only stand between two digits or between a base prefix and
// a digit ("1_000", "0x_ff", "0b1_0"; not "_1", "1__0" or "1_").
bool UnderscoreOK(std::string_view s) {
  // saw: '^' start, '0' digit or prefix, '_' underscore, '!' other.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'b' || c == 'o' || c == 'x') {
      hex = c == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && DigitValue(c) < 16)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Reads an unsigned magnitude in base 0 notation (prefix chooses the base).
// Returns an empty error, "parse error" or "value out of range".
const char* ParseMagnitude(std::string_view s, uint64_t limit, uint64_t* out) {
  if (s.empty()) return kParseError;
  std::string_view whole = s;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
      if (s.empty()) {
        *out = 0;
        return nullptr;
      }
    }
  }
  bool underscores = false;
  uint64_t v = 0;
  bool range = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return kParseError;
    if (range) continue;
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      range = true;
      continue;
    }
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > limit) range = true;
  }
  if (underscores && !UnderscoreOK(whole)) return kParseError;
  if (range) return kRangeError;
  *out = v;
  return nullptr;
}

// The error of a literal reader's text: "value out of range" is of that kind.
Error literalError(const char* text) {
  Error e = Error::New(text);
  return text == kRangeError ? e.WithKind(ErrorKind::kOutOfRange) : e;
}

}  // namespace

Result<int64_t> ParseIntLiteral(std::string_view s, int bits) {
  std::string_view m = s;
  const bool neg = takeSign(m);
  uint64_t cutoff = uint64_t{1} << (bits - 1);  // |min|
  uint64_t limit = neg ? cutoff : cutoff - 1;
  uint64_t v = 0;
  if (const char* e = ParseMagnitude(m, limit, &v)) return {0, literalError(e)};
  if (neg) return {static_cast<int64_t>(0 - v), Error()};
  return {static_cast<int64_t>(v), Error()};
}

Result<uint64_t> ParseUintLiteral(std::string_view s, int bits) {
  uint64_t limit = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  if (const char* e = ParseMagnitude(s, limit, &v)) return {0, literalError(e)};
  return {v, Error()};
}

Result<double> ParseFloatLiteral(std::string_view s) {
  std::string_view body = s;
  const bool neg = takeSign(body);
  if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return {neg ? -inf : inf, Error()};
  }
  if (EqualFoldASCII(body, "nan")) return {std::numeric_limits<double>::quiet_NaN(), Error()};
  // Only the characters of a number; strtod would also take blanks and
  // "nan(...)". Underscores are allowed between digits after a base prefix.
  bool hex = body.size() >= 2 && body[0] == '0' && (body[1] | 0x20) == 'x';
  std::string clean;
  clean.reserve(s.size());
  bool underscores = false;
  bool digits = false;
  bool hex_exp = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || (c | 0x20) == 'e' ||
              (hex && (DigitValue(c) < 16 || (c | 0x20) == 'x' || (c | 0x20) == 'p'));
    if (!ok) return {0, Error::New(kParseError)};
    if (c >= '0' && c <= '9') digits = true;
    if (hex && (c | 0x20) == 'p') hex_exp = true;
    clean += c;
  }
  if (!digits) return {0, Error::New(kParseError)};
  if (hex && !hex_exp) return {0, Error::New(kParseError)};  // a hex mantissa needs a 'p' exponent
  if (underscores && !UnderscoreOK(s)) return {0, Error::New(kParseError)};
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size()) return {0, Error::New(kParseError)};
  if (errno == ERANGE && std::isinf(v)) return {v, literalError(kRangeError)};
  // A non-zero number that reads as 0 is as far out of range as one that reads
  // as infinity; strtod's ERANGE on a subnormal result is no loss of the value.
  if (errno == ERANGE && v == 0) return {v, literalError(kRangeError)};
  return {v, Error()};
}

Result<int64_t> ParseDecimalInt(std::string_view s, int bits) {
  int64_t v = 0;
  if (Fault f = decimalInt(s, bits, &v); f != Fault::None) return {0, decimalError(f, s)};
  return {v, Error()};
}

Result<double> ParseDecimalFloat(std::string_view text) {
  std::string_view s = text;
  bool neg = takeSign(s);
  if (EqualFoldASCII(s, "inf") || EqualFoldASCII(s, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return {neg ? -inf : inf, Error()};
  }
  if (EqualFoldASCII(s, "nan")) {
    if (s.size() != text.size()) return {0, decimalError(Fault::Syntax, text)};
    return {std::numeric_limits<double>::quiet_NaN(), Error()};
  }
  double v = 0;
  if (Fault f = decimalMagnitude(s, &v); f != Fault::None) return {0, decimalError(f, text)};
  return {neg ? -v : v, Error()};
}

std::optional<int64_t> TryDecimalInt64(std::string_view s) {
  int64_t v = 0;
  if (decimalInt(s, 64, &v) != Fault::None) return std::nullopt;
  return v;
}

std::optional<double> TryFiniteDecimal(std::string_view s) {
  bool neg = takeSign(s);
  double v = 0;
  if (decimalMagnitude(s, &v) != Fault::None) return std::nullopt;
  return neg ? -v : v;
}

// ---- C library syntax --------------------------------------------------------

std::optional<int64_t> TryFromCharsInt64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || p != e) return std::nullopt;
  return v;
}

std::optional<double> TryStrtod(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string tmp(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(tmp.c_str(), &end);
  if (end != tmp.c_str() + tmp.size() || errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace util
