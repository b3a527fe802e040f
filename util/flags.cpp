/*
 * Parses command-line flags written with one or two dashes. Each definition method registers a
 * Flag through Define, stores the default in the caller's variable and records its text for the
 * usage listing. Parse then walks the arguments, converts each value through SetValue into the
 * typed target, records the names set in actual_ and keeps the non-flag remainder in args_. On
 * failure Fail stores the error and writes it and the usage to the output, and Parse returns
 * Error; ParseFlagsOrExit turns Help into exit status 0 and Error into 2.
 */
#include "util/flags.h"

#include "util/format.h"
#include "util/log.h"
#include "util/numbers.h"

namespace util {

namespace {

const char* kParseError = "parse error";

}  // namespace

// Only these twelve spellings are accepted; anything else, such as "yes" or " true", fails with
// the fixed text "parse error".
Result<bool> ParseBoolText(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return {true, Error()};
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return {false, Error()};
  return {false, Error::New(kParseError)};
}

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

// Rejects an empty name, one starting with '-', one holding '=' and any name already defined; each
// case ends the process through Abortf instead of returning.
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
  // Returns the stored entry so the caller can fill in its default text.
  return flags_.emplace(f.name, std::move(f)).first->second;
}

namespace {

// The default of an integer flag: its value, and its text for the usage.
template <class FlagT, class T>
void integerDefault(FlagT& f, T* p, T value) {
  *p = value;
  f.def_text = std::to_string(value);
  // def_zero marks a zero default, which the usage listing leaves out.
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
  // Zero is judged by the printed form being exactly "0".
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
      // Every typed case writes the target only when parsing succeeds, so a bad value leaves the
      // earlier value in place.
      auto [v, err] = ParseBoolText(text);
      if (!err) *static_cast<bool*>(f.target) = v;
      return err;
    }
    case Kind::Int: {
      auto [v, err] = ParseIntLiteral(text, 32);
      if (!err) *static_cast<int*>(f.target) = static_cast<int>(v);
      return err;
    }
    case Kind::Int64: {
      auto [v, err] = ParseIntLiteral(text, 64);
      if (!err) *static_cast<int64_t*>(f.target) = v;
      return err;
    }
    case Kind::Uint: {
      auto [v, err] = ParseUintLiteral(text, 32);
      if (!err) *static_cast<unsigned*>(f.target) = static_cast<unsigned>(v);
      return err;
    }
    case Kind::Uint64: {
      auto [v, err] = ParseUintLiteral(text, 64);
      if (!err) *static_cast<uint64_t*>(f.target) = v;
      return err;
    }
    case Kind::Float64: {
      auto [v, err] = ParseFloatLiteral(text);
      if (!err) *static_cast<double*>(f.target) = v;
      return err;
    }
    case Kind::Duration: {
      auto [v, err] = ParseDuration(text);
      // The detailed message of ParseDuration is dropped; the caller sees only "parse error".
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
  // argv[0], the program name, is skipped; a null entry becomes an empty argument.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return Parse(args);
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  // err_ is cleared on each call; actual_ keeps the names set by earlier calls.
  parsed_ = true;
  err_ = Error();
  size_t i = 0;
  auto rest = [&](size_t from) { args_.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end()); };
  while (i < args.size()) {
    const std::string& s = args[i];
    // Parsing stops at the first argument that is not a flag: "-" alone or any text not starting
    // with '-' begins the remainder, and that argument is kept in it.
    if (s.size() < 2 || s[0] != '-') break;  // not a flag
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      // The "--" itself is consumed and is not kept in args_.
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(dashes);
    // "---x", "-=x" and "--=x" are syntax errors.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest(i);
      Fail(Errorf("bad flag syntax: %s", Excerpt(s)));
      return ParseResult::Error;
    }
    ++i;
    bool has_value = false;
    std::string_view value;
    // Searching from index 1 is enough because name[0] is not '='; "-n=" gives name "n" with an
    // empty value that still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      rest(i);
      // help and h print the usage only when no flag of that name is defined; a defined one is
      // handled as an ordinary flag.
      if (name == "help" || name == "h") {
        PrintUsage();
        return ParseResult::Help;
      }
      Fail(Errorf("flag provided but not defined: -%s", Excerpt(name)));
      return ParseResult::Error;
    }
    Flag& f = it->second;
    // A bool flag never takes the next argument as its value: "-v false" sets v to true and leaves
    // "false" as the first remaining argument.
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
      // Other kinds take "-n=5" or consume the next argument even when it starts with '-': "-s -x"
      // sets s to "-x".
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
    // Recorded only after a successful set, so IsSet reports a flag that appeared on the line even
    // when its value equals the default.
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
    // A pair of back quotes in the usage names the value: "path to `file`" shows "-name file" with
    // help "path to file"; a lone back quote stays as text.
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
      // Each newline in the usage is followed by the same indent, so continuation lines line up.
      if (c == '\n') line += "    \t";
    }
    // A zero default is not shown; a string default is quoted with %q, the others printed as their
    // text.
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
  // A header given through SetUsageHeader wins over the default heading, even when it is empty.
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
  // Help exits with status 0 and a parse error with 2; Parse has already written the message and
  // the usage.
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
