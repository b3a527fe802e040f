// scripts/run-tests as a program: what a run leaves behind in TMPDIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;

TEST(RunTests, ARunLeavesNothingInTmpdir) {
  std::string t = (fs::temp_directory_path() / "run-tests-XXXXXX").string();
  ASSERT_NE(::mkdtemp(t.data()), nullptr);
  const fs::path scratch = t;
  // The runner alone, without the test server's script beside it, so that it
  // starts no server; a build tree of one test that leaves a file and a
  // directory in its TMPDIR and says where that was.
  fs::create_directories(scratch / "scripts");
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "scripts" / "run-tests", scratch / "scripts" / "run-tests");
  fs::create_directories(scratch / "build");
  const fs::path seen = scratch / "seen";
  testsupport::WriteFile(scratch / "build" / "CTestTestfile.cmake",
                         "add_test(leaves \"/bin/sh\" \"-c\" \"echo x > \\\"$TMPDIR/left\\\" && mkdir \\\"$TMPDIR/d\\\" && "
                         "echo \\\"$TMPDIR\\\" > '" + seen.string() + "'\")\n");
  const fs::path tmp = scratch / "tmp";
  fs::create_directories(tmp);
  auto r = testsupport::RunProgram("/bin/bash", scratch, {(scratch / "scripts" / "run-tests").string(), "build"}, 120,
                                   [tmp] {
                                     ::setenv("TMPDIR", tmp.c_str(), 1);
                                     ::setenv("VIREO_TEST_NETNS", "shared", 1);
                                     ::setenv("JOBS", "1", 1);
                                   });
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("100% tests passed"), std::string::npos) << r.out;
  // The test ran in the run's directory, inside TMPDIR, which is gone.
  const std::string ran = testsupport::ReadFile(seen);
  EXPECT_EQ(ran.rfind((tmp / "vireo-test-run-").string(), 0), 0u) << ran;
  EXPECT_TRUE(fs::is_empty(tmp)) << fs::directory_iterator(tmp)->path();
  fs::remove_all(scratch);
}

}  // namespace
