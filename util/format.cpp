/*
 * Printf-style formatting into strings: AppendFormatArgs scans the format, parses each directive's
 * flags, width, precision and verb into a Directive, and hands it with the next FmtArg to fmtOne.
 * fmtOne dispatches on the argument's kind to the integer, float, text or pointer renderers, which
 * all finish through pad or padText. Verbs that do not fit the argument, missing arguments and
 * extra arguments are written inline as "%!..." markers instead of failing. Quote and
 * EscapeControls share one escaper, and ErrorfArgs builds an Error that wraps the first %w
 * argument. The Write helpers send finished text to stdout, a descriptor or a FILE.
 */
#include "util/format.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace util {

// The argument owns text that is already rendered; type_name is what mismatch markers show for it.
FmtArg FmtArg::Text(std::string rendered, const char* type_name) {
  FmtArg a;
  a.kind_ = Kind::Text;
  a.owned_ = std::move(rendered);
  a.type_ = type_name;
  return a;
}

namespace {

// One parsed directive; width and prec of -1 mean "not given", and the verb stays 'v' until one is
// read.
struct Directive {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

// Pads s to the directive's width. Zero padding goes after a leading sign.
void pad(std::string& out, std::string s, const Directive& sp, bool numeric_zero) {
  if (sp.width < 0 || static_cast<int>(s.size()) >= sp.width) {
    out += s;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width) - s.size();
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero && numeric_zero) {
    // The zero fill goes after a sign and after a 0x prefix: "-0x1f" at width 8 becomes "-0x0001f"
    // (fill 3, signlen 3).
    size_t signlen = (!s.empty() && (s[0] == '+' || s[0] == '-' || s[0] == ' ')) ? 1 : 0;
    if (s.size() > signlen + 1 && s[signlen] == '0' && (s[signlen + 1] == 'x' || s[signlen + 1] == 'X'))
      signlen += 2;
    out.append(s, 0, signlen);
    out.append(fill, '0');
    out.append(s, signlen, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two bytes of "é"
// count as one character.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Pads a text by its count of characters rather than bytes.
void padText(std::string& out, std::string_view s, const Directive& sp) {
  size_t n = runeCount(s);
  if (sp.width < 0 || static_cast<int>(n) >= sp.width) {
    out += s;
    return;
  }
  size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else {
    // The zero flag fills text with '0' as well, on the left only.
    out.append(fill, sp.zero ? '0' : ' ');
    out += s;
  }
}

// Keeps the first prec characters and skips continuation bytes, so no multi-byte character is
// split: "héllo" with prec 2 gives "hé" (3 bytes). A prec of -1 keeps everything.
std::string truncRunes(std::string_view s, int prec) {
  if (prec < 0) return std::string(s);
  size_t i = 0;
  int n = 0;
  while (i < s.size()) {
    if (n == prec) break;
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return std::string(s.substr(0, i));
}

// Writes digits from the end of the buffer backwards; 72 bytes hold the 64 digits of the largest
// value in base 2. For example, 255 in base 16 gives "ff".
std::string intDigits(uint64_t u, int base, bool upper) {
  if (u == 0) return "0";
  const char* digs = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[72];
  int i = sizeof buf;
  while (u) {
    buf[--i] = digs[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  }
  return std::string(buf + i, sizeof buf - i);
}

void appendRune(std::string& out, uint32_t r) {
  // Values above U+10FFFF and surrogates become U+FFFD before being encoded as 1 to 4 UTF-8 bytes.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// The sign arrives apart from the magnitude, so the most negative int64 needs no negation here. A
// '#' prefix is added only for x, X and o.
void fmtInteger(std::string& out, bool neg, uint64_t mag, const Directive& sp) {
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (sp.verb) {
    case 'x': base = 16; if (sp.sharp) prefix = "0x"; break;
    case 'X': base = 16; upper = true; if (sp.sharp) prefix = "0X"; break;
    case 'o': base = 8; if (sp.sharp) prefix = "0"; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string d = intDigits(mag, base, upper);
  // Precision is a minimum count of digits: %.3d of 7 gives "007", and %.0d of 0 prints no digits
  // at all.
  if (sp.prec >= 0) {
    if (sp.prec == 0 && mag == 0) d.clear();
    if (static_cast<int>(d.size()) < sp.prec) d.insert(0, sp.prec - d.size(), '0');
  }
  std::string s;
  if (neg) s += '-';
  else if (sp.plus) s += '+';
  else if (sp.space) s += ' ';
  s += prefix;
  s += d;
  // With a precision given, the zero flag no longer zero-pads, and the width is filled with
  // spaces.
  pad(out, std::move(s), sp, sp.prec < 0);
}

// Digits and decimal point position of the shortest representation of |v|.
// v == digits * 10^(dp - nd).
void shortestDigits(double v, std::string& digits, int& dp) {
  char buf[64];
  // With no precision, to_chars in scientific form gives the shortest text that reads back as the
  // same double: 1234.5 gives "1.2345e+03", so digits "12345", exp 3, dp 4.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // Skips a '+' sign because from_chars does not accept one.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") {
    dp = 1;
    return;
  }
  dp = exp + 1;
}

// The exponent always has at least two digits: 5 gives "e+05" and -12 gives "e-12".
std::string expSuffix(int exp, char e) {
  std::string s(1, e);
  s += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a < 10) s += '0';
  s += std::to_string(a);
  return s;
}

// The shortest %g form: exponent when exp < -4 or exp >= eprec.
std::string shortestG(double v, int eprec, char e) {
  std::string d;
  int dp;
  shortestDigits(v, d, dp);
  int exp = dp - 1;
  std::string s;
  if (v == 0) {
    return "0";
  }
  // With eprec 6: 1234567 has exp 6 and gives "1.234567e+06"; 0.00012 has dp -3 and gives
  // "0.00012"; 1200 has digits "12", dp 4 and gives "1200".
  if (exp < -4 || exp >= eprec) {
    s += d[0];
    if (d.size() > 1) {
      s += '.';
      s.append(d, 1, std::string::npos);
    }
    s += expSuffix(exp, e);
  } else if (dp <= 0) {
    s = "0.";
    s.append(static_cast<size_t>(-dp), '0');
    s += d;
  } else if (dp >= static_cast<int>(d.size())) {
    s = d;
    s.append(dp - d.size(), '0');
  } else {
    s = d.substr(0, dp) + "." + d.substr(dp);
  }
  return s;
}

std::string shortestE(double v, char e) {
  std::string d;
  int dp;
  shortestDigits(v, d, dp);
  std::string s(1, d[0]);
  if (d.size() > 1) {
    s += '.';
    s.append(d, 1, std::string::npos);
  }
  s += expSuffix(v == 0 ? 0 : dp - 1, e);
  return s;
}

// Renders the magnitude and adds the sign itself. Because the sign comes from signbit, -0 prints
// as "-0"; NaN is never signed.
void fmtFloat(std::string& out, double v, Directive sp) {
  char verb = sp.verb == 'v' ? 'g' : sp.verb;
  if (verb == 'F') verb = 'f';
  std::string body;
  bool neg = std::signbit(v);
  if (std::isnan(v)) {
    body = "NaN";
    neg = false;
  } else if (std::isinf(v)) {
    body = "Inf";
  } else if (sp.prec < 0 && (verb == 'g' || verb == 'G')) {
    body = shortestG(v, 6, verb == 'G' ? 'E' : 'e');
  } else if (sp.prec < 0 && (verb == 'e' || verb == 'E') && sp.verb != 'e' && sp.verb != 'E') {
    body = shortestE(v, verb);
  } else {
    int prec = sp.prec < 0 ? 6 : sp.prec;
    char f[16];
    // Builds a printf format such as "%#.*e" and passes the precision as an argument.
    std::snprintf(f, sizeof f, "%%%s.*%c", sp.sharp ? "#" : "", verb);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, f, prec, std::fabs(v));
    // snprintf returns the length it needed; when that does not fit the 512-byte buffer (say %f of
    // 1e300 with a large precision), the value is formatted again into a string of exactly that
    // size.
    if (n >= static_cast<int>(sizeof buf)) {
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(big.data(), big.size(), f, prec, std::fabs(v));
      big.resize(static_cast<size_t>(n));
      body = big;
    } else {
      body.assign(buf, static_cast<size_t>(n));
    }
  }
  std::string s;
  // Inf always gets an explicit sign, "+Inf" or "-Inf". The next line swaps the '+' for a space
  // when only the space flag is set.
  if (neg) s += '-';
  else if (std::isinf(v) || sp.plus) s += '+';
  else if (sp.space) s += ' ';
  if (std::isinf(v) && !neg && sp.space && !sp.plus) s = " ";
  s += body;
  // Only finite values are zero-padded; NaN and Inf are padded with spaces.
  pad(out, std::move(s), sp, std::isfinite(v));
}

// Writes a mismatch marker: %d of true gives "%!d(bool=true)", with the value rendered as by %v.
void badVerb(std::string& out, const Directive& sp, const FmtArg& a) {
  out += "%!";
  out += sp.verb;
  out += '(';
  if (a.kind() == FmtArg::Kind::Err && a.err() && !*a.err()) {
    out += "<nil>)";
    return;
  }
  switch (a.kind()) {
    case FmtArg::Kind::Bool: out += "bool"; break;
    case FmtArg::Kind::Err: out += "*errors.errorString"; break;
    case FmtArg::Kind::Ptr: out += "pointer"; break;
    default: out += a.type_name(); break;
  }
  out += '=';
  out += FormatV(a);
  out += ')';
}

void fmtOne(std::string& out, const Directive& sp, const FmtArg& a) {
  using K = FmtArg::Kind;
  switch (a.kind()) {
    case K::Bool:
      if (sp.verb == 'v' || sp.verb == 't') padText(out, a.b() ? "true" : "false", sp);
      else badVerb(out, sp, a);
      return;
    case K::Int:
    case K::Uint: {
      bool neg = a.kind() == K::Int && a.i() < 0;
      // The negation is done in unsigned arithmetic, so INT64_MIN gets the magnitude 2^63 without
      // signed overflow.
      uint64_t mag = a.kind() == K::Int ? (neg ? 0 - static_cast<uint64_t>(a.i()) : static_cast<uint64_t>(a.i()))
                                         : a.u();
      switch (sp.verb) {
        case 'v': case 'd': case 'x': case 'X': case 'o': case 'b': {
          Directive s2 = sp;
          if (s2.verb == 'v') s2.verb = 'd';
          fmtInteger(out, neg, mag, s2);
          return;
        }
        case 'c': {
          std::string s;
          appendRune(s, static_cast<uint32_t>(mag));
          padText(out, s, sp);
          return;
        }
        case 'q': {
          std::string s;
          appendRune(s, static_cast<uint32_t>(mag));
          // Quotes the character, then swaps the outer double quotes for single ones: 'a' becomes
          // "'a'".
          std::string q = "'" + Quote(s).substr(1);
          q.back() = '\'';
          padText(out, q, sp);
          return;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        default:
          badVerb(out, sp, a);
          return;
      }
    }
    case K::Float:
      switch (sp.verb) {
        case 'v': case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
          fmtFloat(out, a.f(), sp);
          return;
        default:
          badVerb(out, sp, a);
          return;
      }
    case K::Str:
    case K::Text:
    case K::Err: {
      std::string_view s;
      std::string tmp;
      if (a.kind() == K::Err) {
        if (!a.err() || !*a.err()) {
          tmp = "<nil>";
          if (sp.verb == 'v' || sp.verb == 's' || sp.verb == 'w') {
            padText(out, "%!v(<nil>)" + std::string(sp.verb == 'v' ? "" : ""), sp);
            return;
          }
        } else {
          // A non-null error is formatted by its message text.
          tmp = a.err()->Message();
        }
        s = tmp;
      } else {
        s = a.s();
      }
      switch (sp.verb) {
        case 'v': case 's': case 'w':
          padText(out, truncRunes(s, sp.prec), sp);
          return;
        case 'q':
          padText(out, Quote(truncRunes(s, sp.prec)), sp);
          return;
        case 'x': case 'X': {
          std::string h;
          // Each byte becomes two hex digits: "hi" gives "6869".
          for (unsigned char c : s) {
            const char* digs = sp.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            h += digs[c >> 4];
            h += digs[c & 15];
          }
          padText(out, h, sp);
          return;
        }
        default:
          badVerb(out, sp, a);
          return;
      }
    }
    case K::Ptr: {
      if (sp.verb == 'v' || sp.verb == 'p' || sp.verb == 'x') {
        // The address is printed as "0x" followed by lowercase hex, without zero fill.
        padText(out, "0x" + intDigits(reinterpret_cast<uintptr_t>(a.p()), 16, false), sp);
      } else {
        badVerb(out, sp, a);
      }
      return;
    }
  }
}

}  // namespace

// Cuts text longer than limit bytes and appends "... (N bytes)". For "aéb" (4 bytes) with limit 2,
// byte 2 continues "é", so the cut moves back to its lead byte and the result is "a... (4 bytes)".
// Because text is longer than limit here, text[cut] is always in range.
std::string Excerpt(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t cut = limit;
  // A cut before a continuation byte moves back to the lead byte of its
  // sequence (at most three bytes back); stray continuation bytes are cut as
  // they stand.
  if (continuation(cut)) {
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && continuation(lead)) lead--;
    if (static_cast<unsigned char>(text[lead]) >= 0xC0) cut = lead;
  }
  std::string out(text.substr(0, cut));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

namespace {

// The escapes of %q; the double quote is escaped only inside quotes.
// The format characters (general category Cf): invisible, yet they reorder
// the text around them (bidirectional overrides and isolates), hide it (zero
// widths, the soft hyphen) or join it; a log line shows none of them raw.
struct CodeRange {
  uint32_t lo, hi;
};
constexpr CodeRange kFormatChars[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// A linear scan that needs kFormatChars sorted in ascending order: it stops at the first range
// that begins above r.
bool IsFormatChar(uint32_t r) {
  for (const CodeRange& c : kFormatChars) {
    if (r < c.lo) return false;
    if (r <= c.hi) return true;
  }
  return false;
}

// Escapes ASCII controls, backslash and DEL, and the double quote only when quoted. UTF-8 is
// decoded so that invalid bytes and invisible characters are escaped while other text passes
// through.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += quoted ? "\\\"" : "\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: kept when it is valid UTF-8, else each byte as \xNN.
    int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len > 0 && i + len <= s.size();
    uint32_t r = 0;
    if (valid) {
      // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
      // 4.
      r = c & (0x7F >> len);
      for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { valid = false; break; }
        r = (r << 6) | (cc & 0x3F);
      }
      if (valid) {
        static const uint32_t mins[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong encodings are rejected (C0 80 decodes to 0, below the minimum 0x80 for two
        // bytes), as are values past U+10FFFF and surrogates.
        if (r < mins[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) valid = false;
      }
    }
    if (!valid) {
      // Only the bad lead byte is escaped; scanning resumes at the next byte, so any continuation
      // bytes after it are escaped one by one.
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
      ++i;
      continue;
    }
    if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || IsFormatChar(r)) {
      char b[16];
      std::snprintf(b, sizeof b, r > 0xFFFF ? "\\U%08x" : "\\u%04x", r);
      out += b;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

// Uses the same escapes as Quote but without surrounding quotes, and leaves '"' as it is.
std::string EscapeControls(std::string_view s) {
  std::string out;
  appendEscaped(out, s, false);
  return out;
}

// Uses %v, that is the shortest %g with the exponent threshold at 6: 100000 gives "100000" and 1e6
// gives "1e+06".
std::string FormatFloatShortest(double v) {
  std::string out;
  Directive sp;
  sp.verb = 'v';
  fmtFloat(out, v, sp);
  return out;
}

std::string FormatV(const FmtArg& a) {
  std::string out;
  Directive sp;
  sp.verb = 'v';
  fmtOne(out, sp, a);
  return out;
}

void AppendFormatArgs(std::string& out, std::string_view fmt, std::span<const FmtArg> args) {
  size_t argi = 0;
  size_t i = 0;
  const size_t n = fmt.size();
  while (i < n) {
    size_t j = fmt.find('%', i);
    if (j == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, j - i));
    i = j + 1;
    if (i >= n) {
      // A '%' at the very end of the format produces this marker and no output for the '%'.
      out += "%!(NOVERB)";
      break;
    }
    Directive sp;
    for (; i < n; ++i) {
      char c = fmt[i];
      if (c == '-') sp.minus = true;
      else if (c == '+') sp.plus = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = true;
      else if (c == '#') sp.sharp = true;
      else break;
    }
    // A '*' takes the number from the next argument, which must be Int or Uint. Any other
    // argument, or none, writes "%!(BADWIDTH)"; an argument of the wrong kind is still consumed.
    // Literal digits are capped at 100000.
    auto readNum = [&](int& dst) {
      if (i < n && fmt[i] == '*') {
        ++i;
        if (argi < args.size()) {
          const FmtArg& a = args[argi++];
          if (a.kind() == FmtArg::Kind::Int) dst = static_cast<int>(a.i());
          else if (a.kind() == FmtArg::Kind::Uint) dst = static_cast<int>(a.u());
          else out += "%!(BADWIDTH)";
        } else {
          out += "%!(BADWIDTH)";
        }
        return;
      }
      if (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
        int v = 0;
        while (i < n && fmt[i] >= '0' && fmt[i] <= '9') {
          v = v * 10 + (fmt[i] - '0');
          if (v > 100000) v = 100000;
          ++i;
        }
        dst = v;
      }
    };
    readNum(sp.width);
    // A negative width taken from '*' means left-justify: -5 becomes width 5 with the minus flag.
    if (sp.width < 0 && sp.width != -1) {
      sp.minus = true;
      sp.width = -sp.width;
    }
    if (i < n && fmt[i] == '.') {
      ++i;
      // A '.' with no number after it means precision 0, as in "%.f".
      sp.prec = 0;
      readNum(sp.prec);
      if (sp.prec < 0) sp.prec = -1;
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    // A multi-byte verb is taken whole so that the text after it stays intact.
    sp.verb = fmt[i++];
    // Left-justifying wins over zero padding.
    if (sp.minus) sp.zero = false;
    // "%%" prints one '%' and uses no argument.
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    // A directive with no argument left gives a marker such as "%!d(MISSING)".
    if (argi >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    fmtOne(out, sp, args[argi++]);
  }
  // Arguments left unused are listed after the text as "%!(EXTRA type=value, ...)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      const FmtArg& a = args[k];
      out += a.kind() == FmtArg::Kind::Bool ? "bool" : a.type_name();
      out += '=';
      out += FormatV(a);
    }
    out += ')';
  }
}

std::string FormatArgs(std::string_view fmt, std::span<const FmtArg> args) {
  std::string out;
  // The reservation is only a size hint; the output grows as needed.
  out.reserve(fmt.size() + 16 * args.size());
  AppendFormatArgs(out, fmt, args);
  return out;
}

std::string SprintArgs(std::span<const FmtArg> args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    bool isText = args[k].kind() == FmtArg::Kind::Str;
    // A space separates two neighbouring operands only when neither is a Str: (1, 2) gives "1 2",
    // ("a", 1) gives "a1" and (1, "a") gives "1a".
    if (k > 0 && !isText && args[k - 1].kind() != FmtArg::Kind::Str) out += ' ';
    out += FormatV(args[k]);
  }
  return out;
}

Error ErrorfArgs(std::string_view fmt, std::span<const FmtArg> args) {
  // The cause is the value of the first %w verb.
  Error cause;
  size_t argi = 0;
  // Mirrors the directive scan just to count arguments, so the '*' widths it meets move argi as
  // they do in formatting. Only the first %w whose argument is a non-null error becomes the cause.
  for (size_t i = 0; i + 1 < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    ++i;
    if (fmt[i] == '%') continue;
    while (i < fmt.size() && std::strchr("-+ 0#", fmt[i])) ++i;
    while (i < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[i])) || fmt[i] == '.' || fmt[i] == '*')) {
      if (fmt[i] == '*') ++argi;
      ++i;
    }
    if (i >= fmt.size()) break;
    if (fmt[i] == 'w' && argi < args.size() && args[argi].kind() == FmtArg::Kind::Err && args[argi].err() &&
        !cause) {
      cause = *args[argi].err();
    }
    ++argi;
  }
  // The message is formatted in full, with %w rendered like %v, whether or not a cause was found.
  std::string msg = FormatArgs(fmt, args);
  if (cause) return Error::Wrap(std::move(msg), cause);
  return Error::New(std::move(msg));
}

void WriteStdout(std::string_view s) {
  // Buffered through stdio; the data may sit in the buffer until a flush.
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// Writes all of s, retrying after EINTR and continuing after partial writes. It stops silently on
// any other error or a zero-byte write.
void WriteFd(int fd, std::string_view s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void WriteStdoutWhole(std::string_view s) {
  // The stream's lock keeps other threads' stdio writes out between the flush
  // and the write.
  ::flockfile(stdout);
  // The flush comes first so that text already buffered in stdio appears before s.
  std::fflush(stdout);
  WriteFd(STDOUT_FILENO, s);
  ::funlockfile(stdout);
}

void WriteFile(std::FILE* f, std::string_view s) {
  // A null FILE is ignored.
  if (f) std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace util
