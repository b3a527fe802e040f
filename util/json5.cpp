/*
 * Turns JSON5 text into an ordered nlohmann Json tree, and reads whole files into strings. A
 * recursive-descent Parser moves a byte cursor over a borrowed string_view. Run skips leading
 * space and comments, then calls ParseValue, which dispatches on the first byte to ParseObject,
 * ParseArray, ParseString or ParseNumber. After the value, only space and comments may follow.
 * Each parse step records the first failure through Fail, which turns the byte offset into a line
 * and column, and then returns false up the chain. Depth is counted on entering objects and
 * arrays, so nesting past kJSON5MaxDepth fails.
 */
#include "util/json5.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <unordered_map>

#include "util/files.h"
#include "util/format.h"

namespace util {

namespace {

// strtod in the "C" locale, whatever locale the program has set.
double StrtodC(const char* s, char** end) {
  // Built once on first use and kept for the program's life. In the C locale '.' is always the
  // decimal point, so "1.5" reads as 1.5 even under a locale whose separator is a comma.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(s, end, c_locale);
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: IsHex(c); any other byte falls to the uppercase branch and gives a meaningless
// value.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Encodes cp as one to four bytes chosen by its range. Example: U+00E9 is below 0x800, so it
// becomes 0xC0|(0xE9>>6)=0xC3 then 0x80|(0xE9&0x3F)=0xA9. Callers pass at most 0x10FFFF and no
// lone surrogate: \x gives at most 0xFF and UnicodeEscape rejects lone surrogates.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Empty or comment-only input fails with "unexpected end of input". After the value, anything
  // but space and comments fails, so "1 2" fails at the 2; every failure returns a default Json
  // with the first recorded error.
  Result<Json> Run() {
    Json v;
    SkipSpace();
    if (err_) return {Json(), err_};
    if (i_ >= s_.size()) {
      Fail(i_, "unexpected end of input");
      return {Json(), err_};
    }
    if (!ParseValue(v, 0)) return {Json(), err_};
    SkipSpace();
    if (err_) return {Json(), err_};
    if (i_ < s_.size()) {
      Fail(i_, "unexpected character after the value");
      return {Json(), err_};
    }
    return {std::move(v), Error()};
  }

 private:
  // Decodes the UTF-8 sequence at p; its length goes to *len (0: invalid).
  uint32_t DecodeAt(size_t p, size_t* len) const {
    // Precondition p < s_.size(). The lead byte fixes the length and the smallest code point that
    // length may encode. Length 0 is reported for a continuation byte that is not 10xxxxxx, a
    // truncated sequence, an overlong form (C0 80 gives 0, below min 0x80), a surrogate, or
    // anything past 0x10FFFF.
    unsigned char c = static_cast<unsigned char>(s_[p]);
    if (c < 0x80) {
      *len = 1;
      return c;
    }
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4, cp = c & 0x07, min = 0x10000;
    } else {
      *len = 0;
      return 0;
    }
    if (p + n > s_.size()) {
      *len = 0;
      return 0;
    }
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s_[p + k]);
      if ((d & 0xC0) != 0x80) {
        *len = 0;
        return 0;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *len = 0;
      return 0;
    }
    *len = n;
    return cp;
  }

  // Line and column (both from 1, the column in characters) of a byte offset.
  std::pair<int, int> Position(size_t off) const {
    // Counts line breaks before off: LF, a CR not followed by LF (so CRLF counts once, at its LF),
    // and the three-byte U+2028/U+2029 sequences. It rescans from the start, but Fail calls it at
    // most once per parse.
    int line = 1;
    size_t line_start = 0;
    for (size_t p = 0; p < off && p < s_.size();) {
      unsigned char c = static_cast<unsigned char>(s_[p]);
      if (c == '\n' || (c == '\r' && !(p + 1 < s_.size() && s_[p + 1] == '\n'))) {
        ++line;
        line_start = p + 1;
        ++p;
        continue;
      }
      if (c == 0xE2 && p + 2 < s_.size() && static_cast<unsigned char>(s_[p + 1]) == 0x80 &&
          (static_cast<unsigned char>(s_[p + 2]) == 0xA8 || static_cast<unsigned char>(s_[p + 2]) == 0xA9)) {
        ++line;
        line_start = p + 3;
        p += 3;
        continue;
      }
      ++p;
    }
    // Only bytes that are not UTF-8 continuation bytes are counted, so a multi-byte character is
    // one column: after "é" (2 bytes), offset 2 gives column 2.
    int col = 1;
    for (size_t p = line_start; p < off && p < s_.size(); ++p) {
      if ((static_cast<unsigned char>(s_[p]) & 0xC0) != 0x80) ++col;
    }
    return {line, col};
  }

  // Keeps the first failure only: the later ones follow from it.
  void Fail(size_t off, const char* what) {
    // The message carries only the position and a fixed text, never bytes of the document.
    if (!err_) {
      auto [line, col] = Position(off);
      err_ = Errorf("line %d, column %d: %s", line, col, what);
    }
  }

  // Length of a white-space character at p (0: none).
  size_t SpaceAt(size_t p) const {
    // Precondition p < s_.size(). Non-ASCII bytes are decoded first, and an invalid sequence
    // returns 0, leaving the error to the step that meets it. The return is the byte length of the
    // space character, so the cursor steps over whole characters.
    unsigned char c = static_cast<unsigned char>(s_[p]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
    if (c < 0x80) return 0;
    size_t len = 0;
    uint32_t cp = DecodeAt(p, &len);
    if (len == 0) return 0;
    if (cp == 0xA0 || cp == 0xFEFF || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
        cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000) {
      return len;
    }
    return 0;
  }

  // Lengths: 1 for LF or a lone CR, 2 for CRLF, 3 for U+2028/U+2029. Used to end // comments and
  // for line continuations in strings.
  bool LineEndAt(size_t p, size_t* len) const {
    unsigned char c = static_cast<unsigned char>(s_[p]);
    if (c == '\n') {
      *len = 1;
      return true;
    }
    if (c == '\r') {
      *len = (p + 1 < s_.size() && s_[p + 1] == '\n') ? 2 : 1;
      return true;
    }
    if (c == 0xE2 && p + 2 < s_.size() && static_cast<unsigned char>(s_[p + 1]) == 0x80 &&
        (static_cast<unsigned char>(s_[p + 2]) == 0xA8 || static_cast<unsigned char>(s_[p + 2]) == 0xA9)) {
      *len = 3;
      return true;
    }
    return false;
  }

  // Skips white space and comments.
  void SkipSpace() {
    while (i_ < s_.size()) {
      if (size_t n = SpaceAt(i_)) {
        i_ += n;
        continue;
      }
      // The line end itself is left for SpaceAt on the next pass; at end of input the loop just
      // stops.
      if (s_[i_] == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        i_ += 2;
        size_t n = 0;
        while (i_ < s_.size() && !LineEndAt(i_, &n)) ++i_;
        continue;
      }
      if (s_[i_] == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        size_t start = i_;
        size_t close = s_.find("*/", i_ + 2);
        if (close == std::string_view::npos) {
          Fail(start, "unterminated comment");
          // Moving to the end makes callers see end of input, but the comment error, recorded
          // first, is the one reported.
          i_ = s_.size();
          return;
        }
        i_ = close + 2;
        continue;
      }
      // Anything else, a lone '/' included, ends the skip; the next parsing step then rejects it.
      return;
    }
  }

  // Skips white space and comments up to the next token; false (with the
  // error set) at a broken comment or at the end of input.
  bool SkipToToken() {
    SkipSpace();
    if (err_) return false;
    if (i_ >= s_.size()) {
      Fail(i_, "unexpected end of input");
      return false;
    }
    return true;
  }

  // Steps past word only on a match and never records an error, so ParseValue can try true, false
  // and null in turn. Near the end of input, substr yields a shorter view and the comparison just
  // fails.
  bool Expect(const char* word) {
    size_t n = std::strlen(word);
    if (s_.substr(i_, n) != word) return false;
    // The word must not run on into an identifier ("nullx", "trueish").
    if (i_ + n < s_.size()) {
      char c = s_[i_ + n];
      if (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
          static_cast<unsigned char>(c) >= 0x80) {
        return false;
      }
    }
    i_ += n;
    return true;
  }

  // depth grows only when a container is entered, so a top-level object has depth 1.
  // kJSON5MaxDepth nested levels pass; one more fails in ParseObject or ParseArray.
  bool ParseValue(Json& v, int depth) {
    if (i_ >= s_.size()) {
      Fail(i_, "unexpected end of input");
      return false;
    }
    char c = s_[i_];
    switch (c) {
      case '{':
        return ParseObject(v, depth + 1);
      case '[':
        return ParseArray(v, depth + 1);
      case '"':
      case '\'': {
        std::string str;
        if (!ParseString(str)) return false;
        v = std::move(str);
        return true;
      }
      default:
        break;
    }
    // 'I' and 'N' lead to Infinity and NaN; a word such as "Inf" then fails in ParseNumber with
    // "invalid character".
    if (c == '-' || c == '+' || c == '.' || IsDigit(c) || c == 'I' || c == 'N') return ParseNumber(v);
    if (Expect("true")) {
      v = true;
      return true;
    }
    if (Expect("false")) {
      v = false;
      return true;
    }
    if (Expect("null")) {
      v = nullptr;
      return true;
    }
    Fail(i_, "invalid character");
    return false;
  }

  // Checks the grammar by hand, then converts. Integers without fraction or exponent that fit 64
  // bits go through SetInteger; everything else goes through strtod on the checked text. "invalid
  // number" errors point at the number's first byte, sign included.
  bool ParseNumber(Json& v) {
    size_t start = i_;
    bool neg = false;
    if (s_[i_] == '+' || s_[i_] == '-') {
      neg = s_[i_] == '-';
      ++i_;
    }
    if (Expect("Infinity")) {
      v = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    // A sign before NaN is accepted and dropped: -NaN gives the same quiet NaN.
    if (Expect("NaN")) {
      v = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (i_ >= s_.size()) {
      Fail(i_, "unexpected end of input");
      return false;
    }
    if (!IsDigit(s_[i_]) && s_[i_] != '.') {
      Fail(i_, "invalid character");
      return false;
    }
    // Hexadecimal integer.
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      // mag holds the exact value until mag > max>>4, where one more shift would lose bits. From
      // then on big is set and only dmag, the same digits summed as a double, is used. Example:
      // -0x10 gives mag 16 with neg and becomes int64 -16.
      i_ += 2;
      size_t digits = i_;
      uint64_t mag = 0;
      double dmag = 0;
      bool big = false;
      while (i_ < s_.size() && IsHex(s_[i_])) {
        int d = HexVal(s_[i_]);
        if (!big && mag > (std::numeric_limits<uint64_t>::max() >> 4)) big = true;
        if (!big) mag = (mag << 4) | static_cast<uint64_t>(d);
        dmag = dmag * 16 + d;
        ++i_;
      }
      if (i_ == digits) {
        Fail(start, "invalid number");
        return false;
      }
      // Nothing may follow hex digits, so "0x1G" and "0x1.5" fail here.
      if (!CheckNumberEnd(start)) return false;
      SetInteger(v, neg, mag, big, dmag);
      return true;
    }
    bool int_digits = false;
    bool is_float = false;
    // A leading 0 may be followed only by '.', an exponent or a delimiter: "0", "0.5" and "0e3"
    // pass, "007" fails.
    if (s_[i_] == '0') {
      ++i_;
      int_digits = true;
      if (i_ < s_.size() && IsDigit(s_[i_])) {  // no leading zeros
        Fail(start, "invalid number");
        return false;
      }
    } else {
      while (i_ < s_.size() && IsDigit(s_[i_])) {
        ++i_;
        int_digits = true;
      }
    }
    // Either side of the point may be empty, but not both: ".5" and "5." pass, "." and "-." fail.
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      bool frac = false;
      while (i_ < s_.size() && IsDigit(s_[i_])) {
        ++i_;
        frac = true;
      }
      if (!int_digits && !frac) {
        Fail(start, "invalid number");
        return false;
      }
    } else if (!int_digits) {
      Fail(start, "invalid number");
      return false;
    }
    // An exponent needs a digit after its optional sign: "1e" and "1e+" fail.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      size_t exp = i_;
      while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
      if (i_ == exp) {
        Fail(start, "invalid number");
        return false;
      }
    }
    if (!CheckNumberEnd(start)) return false;
    std::string_view body = s_.substr(start, i_ - start);
    // The '+' is dropped so that the digit loop below meets only digits after a possible '-'.
    if (body[0] == '+') body.remove_prefix(1);
    if (!is_float) {
      std::string_view digits = body;
      if (digits[0] == '-') digits.remove_prefix(1);
      uint64_t mag = 0;
      bool big = false;
      // Adds digits while mag*10+x still fits in uint64. 18446744073709551615 fits;
      // 18446744073709551616 sets big and is read by strtod as the double 1.8446744073709552e19.
      for (char d : digits) {
        uint64_t x = static_cast<uint64_t>(d - '0');
        if (mag > (std::numeric_limits<uint64_t>::max() - x) / 10) {
          big = true;
          break;
        }
        mag = mag * 10 + x;
      }
      if (!big) {
        SetInteger(v, neg, mag, false, 0);
        return true;
      }
    }
    // Copied because strtod needs a NUL-terminated string and the view is not one. A value past
    // the double range, such as 1e999, comes back from strtod as infinity.
    std::string text(body);
    char* end = nullptr;
    double d = StrtodC(text.c_str(), &end);
    v = d;
    return true;
  }

  // A number must be followed by a delimiter, not by letters or digits.
  bool CheckNumberEnd(size_t start) {
    // Rejects a number running into a letter, digit, '_', '$', '.' or non-ASCII byte ("12abc",
    // "1.2.3"). Non-ASCII white space is the exception: it is a valid delimiter.
    if (i_ >= s_.size()) return true;
    char c = s_[i_];
    if (IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '.' ||
        static_cast<unsigned char>(c) >= 0x80) {
      if (static_cast<unsigned char>(c) >= 0x80 && SpaceAt(i_)) return true;
      Fail(start, "invalid number");
      return false;
    }
    return true;
  }

  // Chooses the Json number kind. Up to INT64_MAX gives int64 (number_integer), and larger
  // positives give uint64 (number_unsigned). Negatives down to -2^63 give int64, and anything more
  // negative, or big, gives a double. Example: -9223372036854775809 has mag 2^63+1 and becomes
  // -9.223372036854776e18.
  static void SetInteger(Json& v, bool neg, uint64_t mag, bool big, double dmag) {
    constexpr uint64_t kMaxPos = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (big) {
      v = neg ? -dmag : dmag;
    } else if (neg) {
      if (mag <= kMaxPos + 1) {
        // Unsigned negation: 0 - 2^63 wraps to the bit pattern of INT64_MIN. "-0" gives plain
        // int64 0.
        v = static_cast<int64_t>(0 - mag);
      } else {
        v = -static_cast<double>(mag);
      }
    } else if (mag <= kMaxPos) {
      v = static_cast<int64_t>(mag);
    } else {
      v = mag;  // unsigned
    }
  }

  // i_ is at the opening quote, ' or ". Only the same character closes the string, so "it's" needs
  // no escape. A raw CR or LF fails, while U+2028/U+2029 are copied as they stand. An unterminated
  // string is reported at its opening quote.
  bool ParseString(std::string& out) {
    char quote = s_[i_];
    size_t start = i_;
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) {
        Fail(start, "unterminated string");
        return false;
      }
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == static_cast<unsigned char>(quote)) {
        ++i_;
        return true;
      }
      if (c == '\n' || c == '\r') {
        Fail(i_, "line break in string");
        return false;
      }
      if (c == '\\') {
        if (!ParseEscape(out)) return false;
        continue;
      }
      if (!CopyChar(out)) return false;
    }
  }

  // Appends the character at i_ as it stands (an ASCII byte or a whole UTF-8
  // sequence) and steps past it.
  bool CopyChar(std::string& out) {
    // A byte at or above 0x80 must start a valid sequence, which is copied whole so the cursor
    // never lands inside one.
    size_t len = 1;
    if (static_cast<unsigned char>(s_[i_]) >= 0x80) {
      DecodeAt(i_, &len);
      if (len == 0) {
        Fail(i_, "invalid UTF-8 in string");
        return false;
      }
    }
    out.append(s_.data() + i_, len);
    i_ += len;
    return true;
  }

  // Four hex digits at i_ into *cp.
  bool Hex4(uint32_t* cp) {
    // On failure i_ is left unchanged and no error is recorded; callers report it at the
    // backslash.
    if (i_ + 4 > s_.size()) return false;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      if (!IsHex(s_[i_ + k])) return false;
      v = (v << 4) | static_cast<uint32_t>(HexVal(s_[i_ + k]));
    }
    i_ += 4;
    *cp = v;
    return true;
  }

  // A \u escape (i_ after the 'u'), with a following low surrogate for a high one.
  bool UnicodeEscape(size_t at, uint32_t* out) {
    uint32_t cp = 0;
    if (!Hex4(&cp)) {
      Fail(at, "invalid escape sequence");
      return false;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t lo = 0;
      if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
        size_t save = i_;
        i_ += 2;
        if (Hex4(&lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
          *out = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          return true;
        }
        i_ = save;
      }
      Fail(at, "invalid escape sequence");
      return false;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      Fail(at, "invalid escape sequence");
      return false;
    }
    *out = cp;
    return true;
  }

  // i_ starts at the backslash. A backslash before a line end (CRLF taken as one) appends nothing,
  // so the string continues on the next line.
  bool ParseEscape(std::string& out) {
    size_t at = i_;
    ++i_;  // the backslash
    if (i_ >= s_.size()) {
      Fail(at, "unterminated string");
      return false;
    }
    size_t n = 0;
    if (LineEndAt(i_, &n)) {  // line continuation
      i_ += n;
      return true;
    }
    char c = s_[i_];
    switch (c) {
      case 'b': out += '\b'; ++i_; return true;
      case 'f': out += '\f'; ++i_; return true;
      case 'n': out += '\n'; ++i_; return true;
      case 'r': out += '\r'; ++i_; return true;
      case 't': out += '\t'; ++i_; return true;
      case 'v': out += '\v'; ++i_; return true;
      // \0 is allowed only when no digit follows, so "\01" fails instead of reading as octal; \1
      // to \9 fail below.
      case '0':
        if (i_ + 1 < s_.size() && IsDigit(s_[i_ + 1])) {
          Fail(at, "invalid escape sequence");
          return false;
        }
        out += '\0';
        ++i_;
        return true;
      // The code point, at most 0xFF, is stored as UTF-8, so "\xE9" appends two bytes. The strict
      // bound also requires a byte after the digits, which a closed string always has.
      case 'x':
        if (i_ + 2 < s_.size() && IsHex(s_[i_ + 1]) && IsHex(s_[i_ + 2])) {
          AppendUTF8(out, static_cast<uint32_t>(HexVal(s_[i_ + 1]) * 16 + HexVal(s_[i_ + 2])));
          i_ += 3;
          return true;
        }
        Fail(at, "invalid escape sequence");
        return false;
      case 'u': {
        ++i_;
        uint32_t cp = 0;
        if (!UnicodeEscape(at, &cp)) return false;
        AppendUTF8(out, cp);
        return true;
      }
      default:
        break;
    }
    if (IsDigit(c)) {
      Fail(at, "invalid escape sequence");
      return false;
    }
    // Any other character stands for itself.
    return CopyChar(out);
  }

  // Every code point at or above 0x80 counts, both to start and to continue a key; ParseIdentifier
  // stops at white space before asking.
  static bool IdentStart(uint32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == '$' || cp >= 0x80;
  }
  static bool IdentPart(uint32_t cp) { return IdentStart(cp) || (cp >= '0' && cp <= '9'); }

  bool ParseIdentifier(std::string& out) {
    size_t start = i_;
    for (;;) {
      if (i_ >= s_.size()) break;
      uint32_t cp = 0;
      size_t len = 0;
      size_t at = i_;
      if (s_[i_] == '\\') {
        if (i_ + 1 >= s_.size() || s_[i_ + 1] != 'u') {
          Fail(at, "invalid identifier");
          return false;
        }
        i_ += 2;
        if (!UnicodeEscape(at, &cp)) return false;
        if (!(out.empty() ? IdentStart(cp) : IdentPart(cp))) {
          Fail(at, "invalid identifier");
          return false;
        }
        AppendUTF8(out, cp);
        continue;
      }
      if (SpaceAt(i_)) break;
      cp = DecodeAt(i_, &len);
      if (len == 0) {
        Fail(i_, "invalid UTF-8 in key");
        return false;
      }
      if (!(out.empty() ? IdentStart(cp) : IdentPart(cp))) break;
      out.append(s_.data() + i_, len);
      i_ += len;
    }
    if (out.empty()) {
      Fail(start, "invalid character");
      return false;
    }
    return true;
  }

  // What follows a member or an element: 1 for a comma (taken), 0 for the
  // closing bracket (taken), -1 for anything else (the error set).
  int AfterItem(char close, const char* what) {
    // Trailing commas come from the callers' loops, which look for the closing bracket before each
    // item. So "[1,]" passes, while "[1,,2]" and "[,]" fail at the extra comma.
    if (!SkipToToken()) return -1;
    if (s_[i_] == ',') {
      ++i_;
      return 1;
    }
    if (s_[i_] == close) {
      ++i_;
      return 0;
    }
    Fail(i_, what);
    return -1;
  }

  // Depth is checked before the brace is taken, so the error points at the '{' that is too deep. A
  // key is a quoted string or an identifier.
  bool ParseObject(Json& v, int depth) {
    if (depth > kJSON5MaxDepth) {
      Fail(i_, "nesting too deep");
      return false;
    }
    ++i_;  // '{'
    v = Json::object();
    // The object's entries as the vector they are kept in (in document order).
    auto& obj = static_cast<Json::object_t::Container&>(v.get_ref<Json::object_t&>());
    std::unordered_map<std::string, size_t> index;  // used for large objects only
    for (;;) {
      if (!SkipToToken()) return false;
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      std::string key;
      if (s_[i_] == '"' || s_[i_] == '\'') {
        if (!ParseString(key)) return false;
      } else if (!ParseIdentifier(key)) {
        return false;
      }
      if (!SkipToToken()) return false;
      if (s_[i_] != ':') {
        Fail(i_, "expected ':' after the key");
        return false;
      }
      ++i_;
      // SkipSpace rather than SkipToToken, because ParseValue reports end of input itself.
      SkipSpace();
      if (err_) return false;
      Json val;
      if (!ParseValue(val, depth)) return false;
      // A repeated key: the earlier entry goes and the later one takes its
      // place at the end, so that the entries stay in the document order of
      // their last occurrence (the decoder lets the later of two keys that
      // name one field win).
      size_t found = obj.size();
      // Under 16 entries a linear scan finds a repeated key. From 16 on, a key-to-position map is
      // used, built from obj at the first lookup that needs it.
      if (obj.size() < 16) {
        for (size_t k = 0; k < obj.size(); ++k) {
          if (obj[k].first == key) {
            found = k;
            break;
          }
        }
      } else {
        if (index.empty()) {
          for (size_t k = 0; k < obj.size(); ++k) index.emplace(obj[k].first, k);
        }
        auto it = index.find(key);
        if (it != index.end()) found = it->second;
      }
      // Erasing shifts every later entry down one place, so the map is cleared and rebuilt at the
      // next lookup. Example: with 20 entries and the key at position 3, the old entry goes and
      // the new one lands at position 19.
      if (found < obj.size()) {
        // ordered_map's own erase: its entries (const keys) cannot be assigned.
        auto& members = v.get_ref<Json::object_t&>();
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(found));
        index.clear();
      }
      // The map is kept in step only while built; an empty map is rebuilt later from obj, this
      // entry included.
      if (!index.empty()) index.emplace(key, obj.size());
      obj.emplace_back(std::move(key), std::move(val));
      int next = AfterItem('}', "expected ',' or '}' after a member");
      if (next <= 0) return next == 0;
    }
  }

  // Same loop as ParseObject without keys; elements keep document order.
  bool ParseArray(Json& v, int depth) {
    if (depth > kJSON5MaxDepth) {
      Fail(i_, "nesting too deep");
      return false;
    }
    ++i_;  // '['
    v = Json::array();
    auto& arr = v.get_ref<Json::array_t&>();
    for (;;) {
      if (!SkipToToken()) return false;
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      Json val;
      if (!ParseValue(val, depth)) return false;
      arr.push_back(std::move(val));
      int next = AfterItem(']', "expected ',' or ']' after an element");
      if (next <= 0) return next == 0;
    }
  }

  // Borrowed, not copied: the text must outlive the Parser.
  std::string_view s_;
  // Byte offset of the next unread character.
  size_t i_ = 0;
  Error err_;
};

}  // namespace

// A fresh Parser per call, so parses share no state.
Result<Json> ParseJSON5(std::string_view text) {
  Parser p(text);
  return p.Run();
}

// Reads 64 KiB chunks until a short read, then uses ferror to tell end of file from a read error.
// On error the partial text is dropped. Example: 100000 bytes take a full read of 65536 and a
// short one of 34464. f stays open for the caller.
Result<std::string> ReadAllFrom(std::FILE* f, const std::string& name) {
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) return {std::string(), PathError("read", name, errno)};
      break;
    }
  }
  return {std::move(out), Error()};
}

// Binary mode keeps newline bytes unaltered. The file is closed whether the read succeeded or
// failed.
Result<std::string> ReadFileText(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {std::string(), PathError("open", path, errno)};
  auto r = ReadAllFrom(f, path);
  std::fclose(f);
  return r;
}

}  // namespace util
