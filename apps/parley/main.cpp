// parley: finds the simulators running on this computer, shows their status
// and stops them (see console.h).
#include "apps/parley/console.h"
#include "util/files.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/log.h"
#include "util/version.h"

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  bool version = false;
  util::FlagSet fs("parley");
  fs.Bool(&version, "v", false, "print the program version string");
  util::ParseFlagsOrExit(fs, argc, argv);
  if (version) {
    util::Printf("VIREO Parley version %s\n", util::Version());
    util::ExitNow(0);
  }

  parley::Console console;
  console.Start();
  std::fflush(stdout);

  auto [home, err] = util::GetHomeDirectory();
  if (err) util::Abortf("could not find the home directory: %v", err);
  parley::SaveTerminal();
  parley::RunCommandLoop(console, home);
}
