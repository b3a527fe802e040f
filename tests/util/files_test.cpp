/*
 * Checks the file helpers: directory creation, copying a file into a directory, the executable,
 * working and home directories, and the pure path-splitting functions. Each fixture test works in
 * its own fresh temporary directory, removed afterwards with everything in it. The write and read
 * helpers use binary mode so that byte content compares exactly.
 */
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vireo-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Truncates on open, so rewriting a path replaces its old content completely.
  static void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

TEST_F(FilesTest, VerifyOrCreateDirectoryMakesParentsAndAcceptsExisting) {
  const std::string p = dir_ + "/a/b/c";
  // Every missing parent is created, and the path comes back exactly as given.
  auto [got, err] = util::VerifyOrCreateDirectory(p);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(got, p);
  EXPECT_TRUE(fs::is_directory(p));

  // Existing: unchanged, also with a trailing slash.
  write(p + "/keep", "x");
  // An existing directory is accepted as it is. The returned path keeps its trailing slash, and
  // the file inside is untouched.
  auto [again, err2] = util::VerifyOrCreateDirectory(p + "/");
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(again, p + "/");
  EXPECT_EQ(read(p + "/keep"), "x");
}

TEST_F(FilesTest, VerifyOrCreateDirectoryUnderAPlainFileFails) {
  write(dir_ + "/plain", "x");
  auto [got, err] = util::VerifyOrCreateDirectory(dir_ + "/plain/sub");
  ASSERT_TRUE(err);
  EXPECT_EQ(got, "");
  // A plain file in the middle of the path stops creation. The mkdir error names that file, and
  // the returned path is empty.
  EXPECT_EQ(err.Message(), "mkdir " + dir_ + "/plain: not a directory");

  auto [got2, err2] = util::VerifyOrCreateDirectory(dir_ + "/plain");
  ASSERT_TRUE(err2);
  EXPECT_EQ(got2, "");
}

TEST_F(FilesTest, FileCopyCopiesAndOverwritesFromTheStart) {
  fs::create_directory(dir_ + "/dst");
  write(dir_ + "/cfg.json5", "short");
  write(dir_ + "/dst/cfg.json5", "a much longer old content");
  // The copy keeps the source's base name inside the destination directory. The old 25-byte file
  // ends up as "short" with no leftover tail, so the destination is truncated before writing.
  ASSERT_FALSE(util::FileCopy(dir_ + "/cfg.json5", dir_ + "/dst"));
  EXPECT_EQ(read(dir_ + "/dst/cfg.json5"), "short");

  // A larger file than one buffer, binary bytes included.
  std::string big;
  // Casting i * 7 to char wraps, so the 200000 bytes run through every byte value, zero included.
  // A trailing slash on the destination is also accepted here.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7));
  write(dir_ + "/big.bin", big);
  ASSERT_FALSE(util::FileCopy(dir_ + "/big.bin", dir_ + "/dst/"));
  EXPECT_EQ(read(dir_ + "/dst/big.bin"), big);
}

TEST_F(FilesTest, FileCopyOfAMissingSourceLeavesTheDestinationAlone) {
  fs::create_directory(dir_ + "/dst");
  util::Error err = util::FileCopy(dir_ + "/nothere.txt", dir_ + "/dst");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + dir_ + "/nothere.txt: no such file or directory");
  // The source is opened first, so a missing one fails before anything is created in dst.
  EXPECT_TRUE(fs::is_empty(dir_ + "/dst"));
}

TEST_F(FilesTest, FileCopyIntoAMissingDirectoryFails) {
  write(dir_ + "/src.txt", "data");
  util::Error err = util::FileCopy(dir_ + "/src.txt", dir_ + "/nodir");
  ASSERT_TRUE(err);
  // The error names the joined destination path, which shows the base name is appended before the
  // open.
  EXPECT_EQ(err.Message(), "open " + dir_ + "/nodir/src.txt: no such file or directory");
}

TEST_F(FilesTest, FileCopyOntoItselfKeepsTheSource) {
  write(dir_ + "/same.txt", "precious");
  // Copying a file onto itself must succeed without truncating it. The alias directory and the
  // hard link below reach the same file under another path, so a plain path comparison cannot
  // detect it.
  EXPECT_FALSE(util::FileCopy(dir_ + "/same.txt", dir_));
  EXPECT_EQ(read(dir_ + "/same.txt"), "precious");

  // The same file under another name of its directory.
  fs::create_directory_symlink(dir_, dir_ + "/alias");
  EXPECT_FALSE(util::FileCopy(dir_ + "/same.txt", dir_ + "/alias"));
  EXPECT_EQ(read(dir_ + "/same.txt"), "precious");

  // A hard link of the source in the destination directory.
  fs::create_directory(dir_ + "/linked");
  fs::create_hard_link(dir_ + "/same.txt", dir_ + "/linked/same.txt");
  EXPECT_FALSE(util::FileCopy(dir_ + "/same.txt", dir_ + "/linked"));
  EXPECT_EQ(read(dir_ + "/same.txt"), "precious");
}

TEST(Files, GetExecutableDirIsTheTestProgramsDirectory) {
  auto [dir, err] = util::GetExecutableDir();
  ASSERT_FALSE(err) << err.Message();
  // The test binary's own name is expected in the returned directory, which ties this check to the
  // build's target name.
  EXPECT_TRUE(fs::exists(dir + "/util_files_test")) << dir;
}

TEST(Files, GetWorkingDirectory) {
  auto [wd, err] = util::GetWorkingDirectory();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(wd, fs::current_path().string());
}

TEST(Files, GetHomeDirectoryPrefersHOME) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  auto [home, err] = util::GetHomeDirectory();
  // HOME is restored before the assertions, because a failing ASSERT returns at once and would
  // otherwise leave it changed for later tests.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
  ASSERT_FALSE(err);
  EXPECT_EQ(home, "/home/someone");
}

TEST(Files, PathHelpers) {
  struct Case {
    std::string path, base, dir;
  } cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b"}, {"c.txt", "c.txt", "."}, {"/a/b/", "b", "/a/b"},
      {"/", "/", "/"},                 {"", ".", "."},          {"/x", "x", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::PathBase(c.path), c.base) << c.path;
    EXPECT_EQ(util::PathDir(c.path), c.dir) << c.path;
  }
  EXPECT_EQ(util::PathJoin("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(util::PathJoin("/a/b/", "c"), "/a/b/c");
  EXPECT_EQ(util::PathJoin("/", "c"), "/c");
  // Join never doubles a slash, and an empty first part yields the second part unchanged.
  EXPECT_EQ(util::PathJoin("", "c"), "c");
}

}  // namespace
