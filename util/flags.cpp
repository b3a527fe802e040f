#include "util/flags.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/format.h"
#include "util/log.h"

namespace util {

namespace {

const char* kParseError = "parse error";
const char* kRangeError = "value out of range";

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

}  // namespace

Result<bool> ParseBoolText(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return {true, Error()};
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return {false, Error()};
  return {false, Error::New(kParseError)};
}

Result<int64_t> ParseIntText(std::string_view s, int bits) {
  if (s.empty()) return {0, Error::New(kParseError)};
  bool neg = false;
  std::string_view m = s;
  if (m[0] == '+' || m[0] == '-') {
    neg = m[0] == '-';
    m.remove_prefix(1);
  }
  uint64_t cutoff = uint64_t{1} << (bits - 1);  // |min|
  uint64_t limit = neg ? cutoff : cutoff - 1;
  uint64_t v = 0;
  if (const char* e = ParseMagnitude(m, limit, &v)) return {0, Error::New(e)};
  if (neg) return {static_cast<int64_t>(0 - v), Error()};
  return {static_cast<int64_t>(v), Error()};
}

Result<uint64_t> ParseUintText(std::string_view s, int bits) {
  if (s.empty()) return {0, Error::New(kParseError)};
  uint64_t limit = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  uint64_t v = 0;
  if (const char* e = ParseMagnitude(s, limit, &v)) return {0, Error::New(e)};
  return {v, Error()};
}

Result<double> ParseFloatText(std::string_view s) {
  if (s.empty()) return {0, Error::New(kParseError)};
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  auto lower_eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if ((a[i] | 0x20) != b[i]) return false;
    }
    return true;
  };
  bool neg = s[0] == '-';
  if (lower_eq(body, "inf") || lower_eq(body, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return {neg ? -inf : inf, Error()};
  }
  if (lower_eq(body, "nan")) return {std::numeric_limits<double>::quiet_NaN(), Error()};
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
  if (errno == ERANGE && std::isinf(v)) return {v, Error::New(kRangeError)};
  return {v, Error()};
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::Flag& FlagSet::Define(std::string_view name, std::string_view usage, Kind kind, void* target) {
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    Abortf("*** PANIC ERROR *** flag %q begins with - or contains =", name);
  }
  if (flags_.count(name)) {
    if (name_.empty()) Abortf("*** PANIC ERROR *** flag redefined: %s", name);
    Abortf("*** PANIC ERROR *** %s flag redefined: %s", name_, name);
  }
  Flag f;
  f.name = std::string(name);
  f.usage = std::string(usage);
  f.kind = kind;
  f.target = target;
  return flags_.emplace(f.name, std::move(f)).first->second;
}

namespace {

// The default of an integer flag: its value, and its text for the usage.
template <class FlagT, class T>
void integerDefault(FlagT& f, T* p, T value) {
  *p = value;
  f.def_text = std::to_string(value);
  f.def_zero = value == 0;
}

}  // namespace

void FlagSet::String(std::string* p, std::string_view name, std::string_view value, std::string_view usage) {
  Flag& f = Define(name, usage, Kind::String, p);
  *p = std::string(value);
  f.def_text = std::string(value);
  f.def_zero = value.empty();
}

void FlagSet::Bool(bool* p, std::string_view name, bool value, std::string_view usage) {
  Flag& f = Define(name, usage, Kind::Bool, p);
  *p = value;
  f.def_text = value ? "true" : "false";
  f.def_zero = !value;
}

void FlagSet::Int(int* p, std::string_view name, int value, std::string_view usage) {
  integerDefault(Define(name, usage, Kind::Int, p), p, value);
}

void FlagSet::Int64(int64_t* p, std::string_view name, int64_t value, std::string_view usage) {
  integerDefault(Define(name, usage, Kind::Int64, p), p, value);
}

void FlagSet::Uint(unsigned* p, std::string_view name, unsigned value, std::string_view usage) {
  integerDefault(Define(name, usage, Kind::Uint, p), p, value);
}

void FlagSet::Uint64(uint64_t* p, std::string_view name, uint64_t value, std::string_view usage) {
  integerDefault(Define(name, usage, Kind::Uint64, p), p, value);
}

void FlagSet::Float64(double* p, std::string_view name, double value, std::string_view usage) {
  Flag& f = Define(name, usage, Kind::Float64, p);
  *p = value;
  f.def_text = FormatFloatShortest(value);
  f.def_zero = f.def_text == "0";
}

void FlagSet::Duration(util::Duration* p, std::string_view name, util::Duration value, std::string_view usage) {
  Flag& f = Define(name, usage, Kind::Duration, p);
  *p = value;
  f.def_text = DurationString(value);
  f.def_zero = value == 0;
}

void FlagSet::Func(std::string_view name, std::string_view usage, std::function<Error(std::string_view)> set) {
  Flag& f = Define(name, usage, Kind::Func, nullptr);
  f.func = std::move(set);
}

Error FlagSet::SetValue(Flag& f, std::string_view text) {
  switch (f.kind) {
    case Kind::String:
      *static_cast<std::string*>(f.target) = std::string(text);
      return Error();
    case Kind::Bool: {
      auto [v, err] = ParseBoolText(text);
      if (!err) *static_cast<bool*>(f.target) = v;
      return err;
    }
    case Kind::Int: {
      auto [v, err] = ParseIntText(text, 32);
      if (!err) *static_cast<int*>(f.target) = static_cast<int>(v);
      return err;
    }
    case Kind::Int64: {
      auto [v, err] = ParseIntText(text, 64);
      if (!err) *static_cast<int64_t*>(f.target) = v;
      return err;
    }
    case Kind::Uint: {
      auto [v, err] = ParseUintText(text, 32);
      if (!err) *static_cast<unsigned*>(f.target) = static_cast<unsigned>(v);
      return err;
    }
    case Kind::Uint64: {
      auto [v, err] = ParseUintText(text, 64);
      if (!err) *static_cast<uint64_t*>(f.target) = v;
      return err;
    }
    case Kind::Float64: {
      auto [v, err] = ParseFloatText(text);
      if (!err) *static_cast<double*>(f.target) = v;
      return err;
    }
    case Kind::Duration: {
      auto [v, err] = ParseDuration(text);
      if (err) return Error::New(kParseError);
      *static_cast<util::Duration*>(f.target) = v;
      return Error();
    }
    case Kind::Func:
      return f.func(text);
  }
  return Error();
}

void FlagSet::Write(std::string_view s) const {
  if (out_) {
    out_(s);
  } else {
    WriteFile(stderr, s);
  }
}

void FlagSet::Fail(Error e) {
  err_ = std::move(e);
  Write(err_.Message() + "\n");
  PrintUsage();
}

FlagSet::ParseResult FlagSet::Parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return Parse(args);
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  err_ = Error();
  size_t i = 0;
  auto rest = [&](size_t from) { args_.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end()); };
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // not a flag
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest(i);
      Fail(Errorf("bad flag syntax: %s", Excerpt(s)));
      return ParseResult::Error;
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      rest(i);
      if (name == "help" || name == "h") {
        PrintUsage();
        return ParseResult::Help;
      }
      Fail(Errorf("flag provided but not defined: -%s", Excerpt(name)));
      return ParseResult::Error;
    }
    Flag& f = it->second;
    if (f.kind == Kind::Bool) {
      if (has_value) {
        if (Error e = SetValue(f, value)) {
          rest(i);
          Fail(Errorf("invalid boolean value %q for -%s: %v", Excerpt(value), name, e));
          return ParseResult::Error;
        }
      } else {
        *static_cast<bool*>(f.target) = true;
      }
    } else {
      if (!has_value && i < args.size()) {
        value = args[i];
        has_value = true;
        ++i;
      }
      if (!has_value) {
        rest(i);
        Fail(Errorf("flag needs an argument: -%s", name));
        return ParseResult::Error;
      }
      if (Error e = SetValue(f, value)) {
        rest(i);
        Fail(Errorf("invalid value %q for flag -%s: %v", Excerpt(value), name, e));
        return ParseResult::Error;
      }
    }
    actual_.insert(f.name);
  }
  rest(i);
  return ParseResult::Ok;
}

bool FlagSet::IsSet(std::string_view name) const { return actual_.count(name) > 0; }

std::vector<std::string> FlagSet::SetFlags() const { return {actual_.begin(), actual_.end()}; }

bool FlagSet::Has(std::string_view name) const { return flags_.count(name) > 0; }

void FlagSet::SetUsageHeader(std::string header) {
  if (!header.empty() && header.back() != '\n') header += '\n';
  header_ = std::move(header);
  header_set_ = true;
}

void FlagSet::SetOutput(std::function<void(std::string_view)> out) { out_ = std::move(out); }

std::string FlagSet::DefaultsText() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    // The value's name: a back-quoted word of the help text, else the kind.
    std::string usage = f.usage;
    std::string kind;
    bool quoted = false;
    if (size_t a = usage.find('`'); a != std::string::npos) {
      if (size_t b = usage.find('`', a + 1); b != std::string::npos) {
        kind = usage.substr(a + 1, b - a - 1);
        usage = usage.substr(0, a) + kind + usage.substr(b + 1);
        quoted = true;
      }
    }
    if (!quoted) {
      switch (f.kind) {
        case Kind::Bool: kind = ""; break;
        case Kind::Duration: kind = "duration"; break;
        case Kind::Float64: kind = "float"; break;
        case Kind::Int:
        case Kind::Int64: kind = "int"; break;
        case Kind::String: kind = "string"; break;
        case Kind::Uint:
        case Kind::Uint64: kind = "uint"; break;
        case Kind::Func: kind = "value"; break;
      }
    }
    if (!kind.empty()) line += " " + kind;
    // A one-letter bool flag keeps its help on the same line.
    if (line.size() <= 4) {
      line += "\t";
    } else {
      line += "\n    \t";
    }
    for (char c : usage) {
      line += c;
      if (c == '\n') line += "    \t";
    }
    if (!f.def_zero) {
      if (f.kind == Kind::String) {
        line += Sprintf(" (default %q)", f.def_text);
      } else {
        line += Sprintf(" (default %v)", f.def_text);
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

std::string FlagSet::UsageText() const {
  std::string head;
  if (header_set_) {
    head = header_;
  } else if (name_.empty()) {
    head = "Usage:\n";
  } else {
    head = Sprintf("Usage of %s:\n", name_);
  }
  return head + DefaultsText();
}

void FlagSet::PrintUsage() const { Write(UsageText()); }

void ParseFlagsOrExit(FlagSet& fs, int argc, const char* const* argv) {
  switch (fs.Parse(argc, argv)) {
    case FlagSet::ParseResult::Ok:
      return;
    case FlagSet::ParseResult::Help:
      ExitNow(0);
    case FlagSet::ParseResult::Error:
      ExitNow(2);
  }
}

}  // namespace util
