// The command-line flag parser every program uses.
//
//   util::FlagSet fs("simulator");
//   std::string cfg;
//   bool trace = false;
//   fs.String(&cfg, "c", "", "configuration `file` to use");
//   fs.Bool(&trace, "trace", false, "trace every decision");
//   util::ParseFlagsOrExit(fs, argc, argv);
//
// Syntax: "-name value", "-name=value" and the same with two dashes. A bool flag
// stands alone ("-trace") or takes "=value" (1, 0, t, f, T, F, true, false, TRUE,
// FALSE, True, False); "-trace false" does not switch it off, "false" is then
// the first plain argument. "--" alone ends the flags; parsing also stops at the
// first argument that is not a flag (a lone "-" is not one). Integers take a
// sign and the prefixes 0x (hex), 0b (binary), 0o or 0 (octal); a duration is
// written like "1h30m" or "250ms". A flag given twice keeps its last value.
//
// Errors are printed as one line and then the usage text on the set's output
// (standard error unless changed):
//   flag provided but not defined: -x
//   flag needs an argument: -c
//   invalid value "abc" for flag -n: parse error
//   invalid boolean value "maybe" for -v: parse error
//   bad flag syntax: ---x
// -h, -help and --help, unless defined as flags, print the usage text and Parse
// answers Help.
//
// The usage text lists every flag sorted by name:
//   Usage of simulator:
//     -c file
//       	configuration file to use
//     -trace
//       	trace every decision
// with the value kind (string, int, uint, float, duration, value) or the
// back-quoted word of the help text after the name, and " (default ...)" when
// the default is not the zero value of the flag's type.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"
#include "util/error.h"

namespace util {

class FlagSet {
 public:
  enum class ParseResult { Ok, Help, Error };

  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Flags bound to variables: the variable receives the default at once and
  // each value given on the command line afterwards. The variable must outlive
  // the set's parsing. Defining one name twice aborts the program.
  void String(std::string* p, std::string_view name, std::string_view value, std::string_view usage);
  void Bool(bool* p, std::string_view name, bool value, std::string_view usage);
  void Int(int* p, std::string_view name, int value, std::string_view usage);
  void Int64(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
  void Uint(unsigned* p, std::string_view name, unsigned value, std::string_view usage);
  void Uint64(uint64_t* p, std::string_view name, uint64_t value, std::string_view usage);
  void Float64(double* p, std::string_view name, double value, std::string_view usage);
  void Duration(util::Duration* p, std::string_view name, util::Duration value, std::string_view usage);
  // A flag of the caller's own kind ("value" in the usage, no default shown):
  // set receives the text of each value given; an error it returns rejects the
  // command line ("invalid value ... for flag -name: <its text>").
  void Func(std::string_view name, std::string_view usage, std::function<Error(std::string_view)> set);

  // Parses the arguments that follow the program name. Errors and help are
  // written to the output as described above; the error stays in Err().
  ParseResult Parse(const std::vector<std::string>& args);
  ParseResult Parse(int argc, const char* const* argv);  // argv[0] is skipped

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // True when the flag was given on the command line.
  bool IsSet(std::string_view name) const;
  // Names of the flags given on the command line, sorted.
  std::vector<std::string> SetFlags() const;
  bool Parsed() const { return parsed_; }
  const Error& Err() const { return err_; }
  const std::string& Name() const { return name_; }
  bool Has(std::string_view name) const;

  // The first line of the usage text; "Usage of NAME:" by default, "Usage:"
  // when the set has no name. A header without a final line end gets one.
  void SetUsageHeader(std::string header);
  // Where messages and usage go; standard error by default.
  void SetOutput(std::function<void(std::string_view)> out);

  // The whole usage text: the header, then DefaultsText().
  std::string UsageText() const;
  // One entry per flag, sorted by name.
  std::string DefaultsText() const;
  // Writes UsageText() to the output.
  void PrintUsage() const;

 private:
  enum class Kind { String, Bool, Int, Int64, Uint, Uint64, Float64, Duration, Func };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    void* target = nullptr;
    std::function<Error(std::string_view)> func;
    std::string def_text;   // the default in its text form
    bool def_zero = true;   // the default is the zero value of its type
  };

  Flag& Define(std::string_view name, std::string_view usage, Kind kind, void* target);
  // Sets the flag from text; the error is the reason ("parse error", "value out of range").
  Error SetValue(Flag& f, std::string_view text);
  void Fail(Error e);
  void Write(std::string_view s) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
  bool parsed_ = false;
  Error err_;
  std::string header_;
  bool header_set_ = false;
  std::function<void(std::string_view)> out_;
};

// Parses argv[1..] and ends the program through ExitNow: status 0 after help,
// status 2 after a rejected command line (the message and the usage are
// already on standard error).
void ParseFlagsOrExit(FlagSet& fs, int argc, const char* const* argv);

// A boolean as the flags take it: "1", "t", "T", "TRUE", "true", "True" and
// their false counterparts; the error's text is "parse error". The numbers
// flags take are read by the literal readers of util/numbers.h.
Result<bool> ParseBoolText(std::string_view s);

}  // namespace util
