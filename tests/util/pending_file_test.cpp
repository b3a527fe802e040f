#include "util/pending_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "pending-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  size_t Entries() const { return std::distance(fs::directory_iterator(path), fs::directory_iterator()); }
};

TEST(PendingFile, CommitReplacesTheFileWholeWithTheCreateMode) {
  TempDir d;
  const fs::path target = d.path / "out.csv";
  WriteFile(target, "old contents that are longer than the new\n");
  auto [f, err] = util::PendingFile::Create(target.string());
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_TRUE(f.Write("new\n").ok());
  std::fputs("more\n", f.File());
  // Until the commit, readers see the old file.
  EXPECT_EQ(ReadFile(target), "old contents that are longer than the new\n");
  EXPECT_EQ(d.Entries(), 2u);
  ASSERT_TRUE(f.Commit().ok());
  EXPECT_EQ(ReadFile(target), "new\nmore\n");
  EXPECT_EQ(d.Entries(), 1u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(PendingFile, AbandonedOrFailedWritesLeaveTheOldFile) {
  TempDir d;
  const fs::path target = d.path / "keep.txt";
  WriteFile(target, "keep\n");
  {
    auto [f, err] = util::PendingFile::Create(target.string());
    ASSERT_TRUE(err.ok());
    EXPECT_TRUE(f.Write("half").ok());
  }  // dropped without a commit
  EXPECT_EQ(ReadFile(target), "keep\n");
  EXPECT_EQ(d.Entries(), 1u);

  // A file-size limit makes a write fail (in a child, so the limit stays
  // there): the commit reports it and the old file stays.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto [f, err] = util::PendingFile::Create(target.string());
    if (err) ::_exit(10);
    for (int i = 0; i < 1000; ++i) (void)f.Write(std::string(100, 'x'));  // the commit gives the failure
    util::Error cerr = f.Commit();
    ::_exit(cerr.Message() == "write " + target.string() + ": file too large" ? 0 : 11);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(ReadFile(target), "keep\n");
  EXPECT_EQ(d.Entries(), 1u);

  // No directory to write in.
  auto [f, err] = util::PendingFile::Create((d.path / "none" / "x").string());
  EXPECT_NE(err.Message().find("no such file or directory"), std::string::npos) << err.Message();
}

// A set of files goes in place whole or not at all: nothing shows before its
// Commit; a rename that fails part way puts back the files renamed before it
// (and removes the one that had no previous file); a dropped set leaves
// nothing behind.
TEST(PendingFiles, AllGoInPlaceOrNone) {
  TempDir d;
  WriteFile(d.path / "a", "old a\n");
  WriteFile(d.path / "c", "old c\n");
  auto write = [&](const char* name, const std::string& text) {
    auto [f, err] = util::PendingFile::Create((d.path / name).string());
    EXPECT_TRUE(err.ok()) << err.Message();
    EXPECT_TRUE(f.Write(text).ok());
    return std::move(f);
  };
  {
    util::PendingFiles set;
    ASSERT_TRUE(set.Add(write("a", "new a\n")).ok());
    ASSERT_TRUE(set.Add(write("b", "new b\n")).ok());
    ASSERT_TRUE(set.Add(write("c", "new c\n")).ok());
    EXPECT_EQ(ReadFile(d.path / "a"), "old a\n");
    EXPECT_FALSE(fs::exists(d.path / "b"));
    ASSERT_TRUE(set.Commit().ok());
  }
  EXPECT_EQ(ReadFile(d.path / "a"), "new a\n");
  EXPECT_EQ(ReadFile(d.path / "b"), "new b\n");
  EXPECT_EQ(ReadFile(d.path / "c"), "new c\n");
  EXPECT_EQ(d.Entries(), 3u);

  // The last name is taken by a directory: its rename fails, the two before
  // it are undone.
  fs::remove(d.path / "b");
  fs::create_directories(d.path / "z" / "taken");
  {
    util::PendingFiles set;
    ASSERT_TRUE(set.Add(write("a", "newer a\n")).ok());
    ASSERT_TRUE(set.Add(write("b", "newer b\n")).ok());
    ASSERT_TRUE(set.Add(write("z", "z\n")).ok());
    util::Error err = set.Commit();
    EXPECT_TRUE(err.Message().starts_with("rename " + (d.path / "z").string() + ": ")) << err.Message();
  }
  EXPECT_EQ(ReadFile(d.path / "a"), "new a\n");
  EXPECT_FALSE(fs::exists(d.path / "b"));
  EXPECT_EQ(ReadFile(d.path / "c"), "new c\n");
  EXPECT_EQ(d.Entries(), 3u);  // a, c and the directory

  // Dropped or discarded before its Commit: nothing changes, nothing is left.
  {
    util::PendingFiles set;
    ASSERT_TRUE(set.Add(write("a", "dropped\n")).ok());
  }
  util::PendingFiles set;
  ASSERT_TRUE(set.Add(write("c", "discarded\n")).ok());
  set.Discard();
  EXPECT_TRUE(set.Commit().ok());
  EXPECT_EQ(ReadFile(d.path / "a"), "new a\n");
  EXPECT_EQ(ReadFile(d.path / "c"), "new c\n");
  EXPECT_EQ(d.Entries(), 3u);
}

// A record that Commit did not write (edited, cut short, or naming files that
// are no waiting or kept files of its own names) is an error: Recover moves
// and removes nothing, the record included.
TEST(PendingFiles, RecoverRefusesARecordItDidNotWrite) {
  TempDir d;
  WriteFile(d.path / "a", "a\n");
  WriteFile(d.path / ".a.tmp-Abc123", "waiting\n");
  WriteFile(d.path / ".a.old-Abc123", "kept\n");
  WriteFile(d.path / "notes", "the user's\n");
  const std::string journal = (d.path / ".journal").string();
  auto listing = [&d] {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(d.path)) m[e.path().filename().string()] = ReadFile(e.path());
    return m;
  };
  const std::string head = "pending files 1\n";
  for (const std::string& text : {std::string(), std::string("pending files 2\na\t.a.tmp-Abc123\t-\t1\t2\n"),
                                  head + "a\t.a.tmp-Abc123\t-\t1\t2",               // no line end
                                  head + "a\tnotes\t-\t1\t2\n",                      // another waiting name
                                  head + "a\t.a.tmp-Abc12\t-\t1\t2\n",               // five letters
                                  head + "a\t.a.tmp-Abc123\tnotes\t1\t2\n",          // another kept name
                                  head + "a\t.a.tmp-Abc123\t.b.old-Abc123\t1\t2\n",  // another's kept name
                                  head + "../a\t.../a.tmp-Abc123\t-\t1\t2\n",        // out of the directory
                                  head + "a\t.a.tmp-Abc123\t-\tx\t2\n", head + "a\t.a.tmp-Abc123\t-\t1\n",
                                  head + "a\t.a.tmp-Abc123\t.a.old-Abc123\t1\t2\n\n"}) {
    WriteFile(journal, text);
    const auto before = listing();
    util::Error err = util::PendingFiles::Recover(journal);
    EXPECT_TRUE(err.Message().starts_with(journal + ": line ")) << text << "\n" << err.Message();
    EXPECT_TRUE(err.Message().ends_with(" is not a record of pending files")) << err.Message();
    EXPECT_EQ(listing(), before) << text;
  }
  // Without a record there is nothing to undo.
  fs::remove(journal);
  const auto before = listing();
  EXPECT_TRUE(util::PendingFiles::Recover(journal).ok());
  EXPECT_EQ(listing(), before);
}

}  // namespace
