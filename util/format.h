// The formatted-print layer used by every message, report and trace.
//
// Sprintf follows the common formatted-print notation:
//   %d %x %X %o %b %c   integers (%c: the character of a code point)
//   %s %q               texts (%q: double-quoted with backslash escapes)
//   %f %e %g %E %G      floats, with width and precision; NaN, +Inf and -Inf are
//                       spelled so and padded with blanks like numbers
//   %v                  a value's default form: true/false, an error's text, a
//                       float in its shortest form (with an exponent below
//                       1e-4 and from 1e+06 on), a sequence as [a b c]
//   %t                  true or false
//   %w                  an error's text (Errorf keeps it as the cause)
//   %%                  a percent sign
// Flags: '-' (left-justify), '+' (always a sign), ' ' (blank for a sign), '0'
// (zero padding), '#' (alternate form). Width and precision may be '*'.
// A verb that does not fit its value prints %!verb(type=value); a missing value
// prints %!verb(MISSING); left-over values print %!(EXTRA type=value, ...).
//
// A type of the caller's own joins in by declaring, in its namespace,
//   std::string FormatValue(const T&);
// which gives its %v and %s text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.h"

namespace util {

class FmtArg {
 public:
  enum class Kind { Int, Uint, Float, Bool, Str, Err, Ptr, Text };

  FmtArg(bool v) : kind_(Kind::Bool), b_(v) {}
  FmtArg(char v) : kind_(Kind::Int), i_(v), type_("int32") {}
  FmtArg(signed char v) : kind_(Kind::Int), i_(v), type_("int8") {}
  FmtArg(short v) : kind_(Kind::Int), i_(v), type_("int16") {}
  FmtArg(int v) : kind_(Kind::Int), i_(v), type_("int") {}
  FmtArg(long v) : kind_(Kind::Int), i_(v), type_("int") {}
  FmtArg(long long v) : kind_(Kind::Int), i_(v), type_("int64") {}
  FmtArg(unsigned char v) : kind_(Kind::Uint), u_(v), type_("uint8") {}
  FmtArg(unsigned short v) : kind_(Kind::Uint), u_(v), type_("uint16") {}
  FmtArg(unsigned v) : kind_(Kind::Uint), u_(v), type_("uint") {}
  FmtArg(unsigned long v) : kind_(Kind::Uint), u_(v), type_("uint") {}
  FmtArg(unsigned long long v) : kind_(Kind::Uint), u_(v), type_("uint64") {}
  FmtArg(float v) : kind_(Kind::Float), f_(v), type_("float32") {}
  FmtArg(double v) : kind_(Kind::Float), f_(v), type_("float64") {}
  FmtArg(const char* v) : kind_(Kind::Str), s_(v ? v : "") {}
  FmtArg(std::string_view v) : kind_(Kind::Str), s_(v) {}
  FmtArg(const std::string& v) : kind_(Kind::Str), s_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Err), err_(&e) {}
  FmtArg(const void* p) : kind_(Kind::Ptr), p_(p) {}
  // A value of the caller's own type, already rendered to its %v text.
  static FmtArg Text(std::string rendered, const char* type_name);

  Kind kind() const { return kind_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool b() const { return b_; }
  std::string_view s() const { return owned_ ? std::string_view(*owned_) : s_; }
  const Error* err() const { return err_; }
  const void* p() const { return p_; }
  const char* type_name() const { return type_; }

 private:
  FmtArg() = default;
  Kind kind_ = Kind::Str;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  std::string_view s_;
  std::optional<std::string> owned_;
  const Error* err_ = nullptr;
  const void* p_ = nullptr;
  const char* type_ = "string";
};

// The formatter proper, over already-converted values.
std::string FormatArgs(std::string_view fmt, std::span<const FmtArg> args);
// Appends to out instead of returning a new text.
void AppendFormatArgs(std::string& out, std::string_view fmt, std::span<const FmtArg> args);

// The default text form of one value ("%v").
std::string FormatV(const FmtArg& a);

// Shortest text of a float that reads back to the same value, in the %v form.
std::string FormatFloatShortest(double v);
// %q of a text.
std::string Quote(std::string_view s);
// The text with the escapes of %q but without the quotes around it (a double
// quote stays as it is): control characters, invisible separators, format
// characters (bidirectional overrides, zero widths) and bytes that are no
// UTF-8 become backslash escapes and a backslash is doubled, so text from
// outside written into a log line can neither end the line, reorder or hide
// what the line shows, nor pass for the log's own lines.
std::string EscapeControls(std::string_view s);

// How much of an input text an error message quotes.
inline constexpr size_t kExcerptBytes = 256;
// The text as an error message quotes it: unchanged up to limit bytes, else its
// first bytes (never a part of a UTF-8 sequence) followed by "... (N bytes)",
// N the whole length, so that a huge cell or value cannot make a huge message.
std::string Excerpt(std::string_view text, size_t limit = kExcerptBytes);

namespace fmt_detail {

template <class T, class = void>
struct has_format_value : std::false_type {};
template <class T>
struct has_format_value<T, std::void_t<decltype(FormatValue(std::declval<const T&>()))>>
    : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
FmtArg ToArg(const T& v);

template <class T>
std::string RenderSeq(const T& seq) {
  std::string out = "[";
  bool first = true;
  for (const auto& e : seq) {
    if (!first) out += ' ';
    first = false;
    out += FormatV(ToArg(e));
  }
  out += ']';
  return out;
}

template <class T>
FmtArg ToArg(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_enum_v<D>) {
    return FmtArg(static_cast<long long>(v));
  } else if constexpr (std::is_constructible_v<FmtArg, const D&> && !has_format_value<D>::value) {
    return FmtArg(v);
  } else if constexpr (has_format_value<D>::value) {
    return FmtArg::Text(FormatValue(v), "value");
  } else if constexpr (is_vector<D>::value) {
    return FmtArg::Text(RenderSeq(v), "slice");
  } else {
    static_assert(sizeof(D) == 0, "no text form for this type: declare FormatValue(const T&)");
  }
}

}  // namespace fmt_detail

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(fmt, {});
  } else {
    const FmtArg a[] = {fmt_detail::ToArg(args)...};
    return FormatArgs(fmt, std::span<const FmtArg>(a, sizeof...(Args)));
  }
}

// Sprint: values in their default form, a blank between two neighbours when
// neither is a text.
std::string SprintArgs(std::span<const FmtArg> args);
template <class... Args>
std::string Sprint(const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string();
  } else {
    const FmtArg a[] = {fmt_detail::ToArg(args)...};
    return SprintArgs(std::span<const FmtArg>(a, sizeof...(Args)));
  }
}

// Errorf formats a new error; a "%w" verb keeps that value as the cause.
Error ErrorfArgs(std::string_view fmt, std::span<const FmtArg> args);
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return Error::New(std::string(fmt));
  } else {
    const FmtArg a[] = {fmt_detail::ToArg(args)...};
    return ErrorfArgs(fmt, std::span<const FmtArg>(a, sizeof...(Args)));
  }
}

// Printf writes the formatted text to standard output (one write).
void WriteStdout(std::string_view s);
// Writes s to the file descriptor with as few write calls as the system allows
// (one for a pipe write of up to PIPE_BUF bytes), retrying after an interrupt.
void WriteFd(int fd, std::string_view s);
// Writes s to standard output in one write call, after what the stream holds,
// so that output of other threads, or of standard error sharing the same file,
// cannot fall inside it.
void WriteStdoutWhole(std::string_view s);
template <class... Args>
void Printf(std::string_view fmt, const Args&... args) {
  WriteStdout(Sprintf(fmt, args...));
}

// Fprintf-like: formatted text appended to a file in one write; the result of the
// write is not checked (reports ignore single write errors).
void WriteFile(std::FILE* f, std::string_view s);
template <class... Args>
void Fprintf(std::FILE* f, std::string_view fmt, const Args&... args) {
  WriteFile(f, Sprintf(fmt, args...));
}

}  // namespace util
