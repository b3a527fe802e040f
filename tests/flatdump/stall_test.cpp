// flatdump against a server that accepts and never answers: it ends with an
// error that names the server, and the files of the last export stay whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "flatdump/flatdump_fixture.h"
#include "support/program_run.h"
#include "support/silent_listener.h"

namespace {

namespace fs = std::filesystem;

// Seeds a work directory with export files and points flatdump's database settings at a listener
// that accepts connections but never replies, so the run can only end through its own time-out.
TEST(FlatdumpStall, AServerThatNeverAnswersEndsTheRunAndLeavesTheOldFiles) {
  testsupport::SilentListener silent(0);
  ASSERT_TRUE(silent.ok());
  // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer; the
  // directory it names becomes the program's working directory.
  std::string t = (fs::temp_directory_path() / "flatdump-stall-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  testsupport::WriteExportFixture(work / "data");
  std::map<std::string, std::string> before;
  // Snapshot of every data file's bytes keyed by name; the comparison at the end fails on any
  // rewrite, truncation, removal or new file.
  for (const auto& e : fs::directory_iterator(work / "data")) before[e.path().filename()] = testsupport::ReadFile(e.path());
  // Dbport is the silent listener's port, and the password is a distinctive string so the output
  // check below can search for it.
  testsupport::WriteFile(work / "extres.json5",
                         util::Sprintf("{Env: 2, Dbuser: \"u\", Dbpass: \"stall-Secret-301\", Dbhost: \"127.0.0.1\", "
                                       "Dbport: %d, Dbname: \"vireo_stall\"}\n",
                                       silent.port()));
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", work / "config.json5");

  auto r = testsupport::RunProgram(std::string(VIREO_BIN_DIR) + "/flatdump", work, {}, 30,
                                   [] { ::setenv("VIREO_SQL_TIMEOUT", "1", 1); });
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(silent.port())), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("stall-Secret-301"), std::string::npos);
  // At least one accepted connection shows flatdump reached the listener, so the failure comes
  // from the stall and not from a refused connection.
  EXPECT_GE(silent.accepted(), 1);
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(work / "data")) after[e.path().filename()] = testsupport::ReadFile(e.path());
  EXPECT_EQ(after, before);
  fs::remove_all(work);
}

}  // namespace
