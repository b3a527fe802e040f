// gapfill <input_csv_file>: writes <input without extension>-filled.csv with one
// row for every calendar day of the input's date range.
#include <csignal>
#include <new>
#include <string>
#include <string_view>

#include "tools/gapfill/gapfill.h"
#include "util/format.h"
#include "util/log.h"

namespace {

constexpr const char* kUsage = "Usage: gapfill <input_csv_file>\n";

bool isHelp(std::string_view a) { return a == "-h" || a == "-help" || a == "--h" || a == "--help"; }

// Reads, fills and writes; every failure ends the process.
void run(const std::string& input) {
  auto [filled, err] = gapfill::FillPath(input);
  if (err) util::Abortf("%v", err);
  if (util::Error oerr = gapfill::CheckDateOrder(filled)) util::LogFatalf("%v", oerr);

  auto [out, cerr] = gapfill::PendingOutput::Create(gapfill::OutputPath(input));
  if (cerr) util::Abortf("%v", cerr);

  if (util::Error werr = out.WriteAndCommit(filled)) {
    util::LogFatalf("could not write the output file: %v", werr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  if (argc < 2) {
    util::Printf("%s", kUsage);
    return 1;
  }
  const std::string input = argv[1];
  if (isHelp(input)) {
    util::Printf("%s", kUsage);
    return 0;
  }
  // gapfill takes no flags: "-v" is a mistyped command, not a file to open.
  if (input.starts_with("-")) {
    util::Fprintf(stderr, "flag provided but not defined: %s\n%s", input, kUsage);
    return 2;
  }
  // A second file would go unfilled without a word.
  if (argc > 2) {
    util::Fprintf(stderr, "gapfill takes 1 argument, not %d\n%s", argc - 1, kUsage);
    return 2;
  }
  // A file-size limit then fails the write, which is reported and leaves no
  // temporary file, instead of killing the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    run(input);
  } catch (const std::bad_alloc&) {
    // Unwinding has removed the temporary output, if there was one.
    util::LogFatalf("%s does not fit in memory: gapfill holds the whole file, several times its size", input);
  }
  return 0;
}
