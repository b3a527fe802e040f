// A scratch working directory for runs of the simulator program: the fixture
// database in data/, the fixture configuration (with keys replaced or added)
// and the example extres.json5. Removed when the value goes out of scope.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/program_run.h"

namespace simtest {

namespace fs = std::filesystem;

inline const std::string& SimulatorBin() {
  static const std::string bin = std::string(VIREO_BIN_DIR) + "/simulator";
  return bin;
}

// Keys of a configuration and their JSON5 values.
using ConfigKeys = std::vector<std::pair<std::string, std::string>>;

// A configuration text in the fixture's layout (one "  key: value," per line)
// with each key's line replaced, or added before the closing brace.
inline std::string WithKeys(std::string text, const ConfigKeys& keys) {
  for (const auto& [key, value] : keys) {
    std::regex line("\n  " + key + ": [^\n]*,\n");
    std::string repl = "\n  " + key + ": " + value + ",\n";
    if (std::regex_search(text, line)) {
      text = std::regex_replace(text, line, repl);
    } else {
      text.insert(text.rfind('}'), "  " + key + ": " + value + ",\n");
    }
  }
  return text;
}

class SimDir {
 public:

  SimDir() {
    const fs::path fixture = fs::path(VIREO_FIXTURES_DIR) / "simulator";
    std::string templ = (fs::temp_directory_path() / "simulator-run-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      throw fs::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    }
    dir_ = templ;
    fs::copy(fixture / "data", dir_ / "data", fs::copy_options::recursive);
    config_ = testsupport::ReadFile(fixture / "config.json5");
    fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir_ / "extres.json5");
    WriteConfig();
  }
  SimDir(const SimDir&) = delete;
  SimDir& operator=(const SimDir&) = delete;
  ~SimDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& path() const { return dir_; }

  // The fixture configuration with keys replaced or added (see WithKeys).
  void WriteConfig(const ConfigKeys& keys = {}) {
    testsupport::WriteFile(dir_ / "config.json5", WithKeys(config_, keys));
  }

  // Runs the simulator here with no listener and the fixture database named.
  testsupport::Outcome Run(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"-notalk", "-db", "data/vireodb.csv"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testsupport::RunProgram(SimulatorBin(), dir_, std::move(args));
  }

  std::string Read(const std::string& name) const { return testsupport::ReadFile(dir_ / name); }

 private:
  fs::path dir_;
  std::string config_;
};

}  // namespace simtest
