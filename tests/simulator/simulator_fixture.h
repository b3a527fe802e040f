// The simulator run as a program in a scratch working directory over the small
// fixture database (tests/fixtures/simulator): the test fixture that copies the
// database and the configuration, rewrites configuration keys and runs the
// program.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "simulator/sim_dir.h"
#include "support/program_run.h"

namespace simtest {

const std::string kBin = std::string(VIREO_BIN_DIR) + "/simulator";
const fs::path kFixture = fs::path(VIREO_FIXTURES_DIR) / "simulator";

using testsupport::Outcome;
using testsupport::ReadFile;
using testsupport::WriteFile;

class Simulator : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "simulator-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs::copy(kFixture / "data", dir_ / "data", fs::copy_options::recursive);
    config_ = ReadFile(kFixture / "config.json5");
    writeConfig();
    fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir_ / "extres.json5");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The fixture configuration with keys replaced or added: each pair is a key
  // and its JSON5 value.
  void writeConfig(const ConfigKeys& keys = {}) { WriteFile(dir_ / "config.json5", WithKeys(config_, keys)); }

  // Runs the simulator in the test directory (at most 60 seconds).
  Outcome run(std::vector<std::string> args) { return testsupport::RunProgram(kBin, dir_, std::move(args)); }

  // A run with the flags every test uses: no listener, the fixture database
  // named, a fixed seed.
  Outcome runSim(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-notalk", "-db", "data/vireodb.csv", "-r", "42"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // The per-run hash files left in the directory.
  std::vector<std::string> hashFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.rfind("vireo_sim_", 0) == 0 && n.size() > 3 && n.substr(n.size() - 3) == ".db") names.push_back(n);
    }
    return names;
  }

  fs::path dir_;
  std::string config_;
};

inline bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace simtest
