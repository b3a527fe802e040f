// gapfill <input_csv_file>: writes <input without extension>-filled.csv with one
// row for every calendar day of the input's date range.
#include <string>
#include <string_view>

#include "tools/gapfill/gapfill.h"
#include "util/format.h"
#include "util/log.h"

namespace {

constexpr const char* kUsage = "Usage: gapfill <input_csv_file>\n";

bool isHelp(std::string_view a) { return a == "-h" || a == "-help" || a == "--h" || a == "--help"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    util::Printf("%s", kUsage);
    return 1;
  }
  const std::string input = argv[1];
  if (isHelp(input)) {
    util::Printf("%s", kUsage);
    return 0;
  }

  auto [filled, err] = gapfill::FillPath(input);
  if (err) util::Abortf("%v", err);
  if (util::Error oerr = gapfill::CheckDateOrder(filled)) util::LogFatalf("%v", oerr);

  auto [out, cerr] = gapfill::PendingOutput::Create(gapfill::OutputPath(input));
  if (cerr) util::Abortf("%v", cerr);

  if (util::Error werr = out.WriteAndCommit(filled)) {
    util::LogFatalf("could not write the output file: %v", werr);
  }
  return 0;
}
