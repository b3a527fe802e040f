// The flag parser: the input is a command line, its arguments separated by
// NUL bytes, parsed against a set with one flag of every kind.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/error.h"
#include "util/flags.h"
#include "util/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzzsupport::Text(data, size);
  std::vector<std::string> args;
  // The loop runs while at <= size, so an empty input still gives one empty argument and a
  // trailing NUL gives a last empty one: "a\0b" gives "a" and "b", "a\0" gives "a" and "".
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }

  // Each registration kind the set offers here is bound to its own local, so that every conversion
  // the parser does for these kinds is reached by some input.
  util::FlagSet fs("fuzz");
  std::string s;
  bool b = false;
  int i = 0;
  int64_t i64 = 0;
  unsigned u = 0;
  uint64_t u64 = 0;
  double f = 0;
  util::Duration d = 0;
  fs.String(&s, "c", "config.json5", "configuration `file` to use");
  fs.Bool(&b, "trace", false, "trace every decision");
  fs.Int(&i, "r", 0, "random seed");
  fs.Int64(&i64, "n", 7, "count");
  fs.Uint(&u, "u", 0, "unsigned");
  fs.Uint64(&u64, "big", 1, "large unsigned");
  fs.Float64(&f, "x", 0.5, "a real");
  fs.Duration(&d, "wait", util::Second, "how long");
  // The custom flag rejects only an empty value, so "-f=" reaches the error path of a Func flag
  // and any other value passes.
  fs.Func("f", "custom", [](std::string_view v) -> util::Error {
    if (v.empty()) return util::Errorf("empty");
    return {};
  });
  std::string out;
  // Output goes into out instead of being printed, so the check below can see whether a rejection
  // said anything.
  fs.SetOutput([&](std::string_view t) { out.append(t); });
  auto res = fs.Parse(args);
  // A parse that ends in Error must have written at least one message through the output set
  // above.
  if (res == util::FlagSet::ParseResult::Error && out.empty()) fuzzsupport::Violated("a rejection printed nothing");
  (void)fs.SetFlags();
  (void)fs.UsageText();
  // Every argument also goes through the standalone literal parsers; their results are thrown
  // away, and only running them matters.
  for (const auto& a : args) {
    (void)util::ParseBoolText(a);
    (void)util::ParseIntLiteral(a, 32);
    (void)util::ParseUintLiteral(a, 64);
    (void)util::ParseFloatLiteral(a);
  }
  return 0;
}
