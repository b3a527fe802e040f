#include "util/pending_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "support/dir_snapshot.h"
#include "support/program_run.h"
#include "util/format.h"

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

// What a set of the one file "a" that a killed Commit left looks like (the
// new a, its kept earlier file, its waiting file), beside a file of the
// user's.
void PlantSetOfA(const fs::path& dir) {
  WriteFile(dir / "a", "new a\n");
  WriteFile(dir / ".a.old-Abc123", "old a\n");
  WriteFile(dir / ".a.tmp-Abc123", "waiting a\n");
  WriteFile(dir / "notes", "the user's\n");
}

// A record that Commit did not write (edited, cut short, or naming files that
// are no waiting or kept files of its own names) is an error: Recover moves
// and removes nothing, the record included.
TEST(PendingFiles, RecoverRefusesARecordItDidNotWrite) {
  TempDir d;
  PlantSetOfA(d.path);
  const std::string journal = (d.path / ".journal").string();
  auto listing = [&d] { return testsupport::SnapshotDir(d.path); };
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
    util::Error err = util::PendingFiles::Recover(journal, {"a"});
    EXPECT_TRUE(err.Message().starts_with(journal + ": line ")) << text << "\n" << err.Message();
    EXPECT_TRUE(err.Message().ends_with(" is not a record of pending files")) << err.Message();
    EXPECT_TRUE(err.Is(util::ErrorKind::kInvalidArgument)) << text;
    EXPECT_EQ(listing(), before) << text;
  }
  // Without a record there is nothing to undo.
  fs::remove(journal);
  const auto before = listing();
  EXPECT_TRUE(util::PendingFiles::Recover(journal, {"a"}).ok());
  EXPECT_EQ(listing(), before);
}

// Recover in a child that an alarm ends, so that a Recover that waits on what
// is at the journal's path fails the test instead of holding it: the error's
// text, and whether it is a refusal ("" and false for none, "hung" when the
// alarm came).
std::pair<std::string, bool> RecoverBounded(const std::string& journal, const std::vector<std::string>& names) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", false};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(20);
    const util::Error err = util::PendingFiles::Recover(journal, names);
    const std::string& m = err.Message();
    (void)!::write(fds[1], m.data(), m.size());
    ::_exit(err.Is(util::ErrorKind::kInvalidArgument) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string m;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) m.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st)) return {"hung", false};
  return {m, WEXITSTATUS(st) == 0};
}

// A record is acted on only for the names the caller gives and only when it
// is a regular file at the journal's path: a record naming another file of
// the directory (with its inode, or with a kept file of its own name), a kept
// file that is a link, and a link, FIFO, directory or a file far too long at
// the journal's path are refused, touching nothing, without waiting.
TEST(PendingFiles, RecoverActsOnlyOnARegularRecordOfTheGivenNames) {
  TempDir d;
  PlantSetOfA(d.path);
  WriteFile(d.path / ".notes.old-Abc123", "older notes\n");
  fs::create_symlink("notes", d.path / ".b.old-Link00");
  const std::string journal = (d.path / ".journal").string();
  struct stat notes {};
  ASSERT_EQ(::stat((d.path / "notes").c_str(), &notes), 0);
  const std::string head = "pending files 1\n";
  const std::string lineA = "a\t.a.tmp-Abc123\t.a.old-Abc123\t1\t2\n";
  // Elsewhere, so that only the link at the journal's path leads to it.
  TempDir other;
  WriteFile(other.path / "record", head + lineA);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string says;  // the end of the error
  };
  auto record = [&journal](std::string text) { return [&journal, text] { WriteFile(journal, text); }; };
  const Case cases[] = {
      {"another file with its inode",
       record(head + util::Sprintf("notes\t.notes.tmp-Abc123\t-\t%d\t%d\n", notes.st_dev, notes.st_ino)),
       "line 2 names notes, which is none of the files it may name"},
      {"another file with a kept file of its name",
       record(head + "notes\t.notes.tmp-Abc123\t.notes.old-Abc123\t1\t2\n"),
       "line 2 names notes, which is none of the files it may name"},
      {"a good line, then another file", record(head + lineA + "notes\t.notes.tmp-Abc123\t.notes.old-Abc123\t1\t2\n"),
       "line 3 names notes, which is none of the files it may name"},
      {"a kept file that is a link", record(head + "b\t.b.tmp-Abc123\t.b.old-Link00\t1\t2\n"),
       "line 2 names .b.old-Link00, which is a symbolic link"},
      {"a cut line", record(head + lineA.substr(0, 12)), "line 2 is not a record of pending files"},
      {"a link to a record", [&] { fs::create_symlink(other.path / "record", journal); },
       ": is a symbolic link, not a regular file"},
      {"a FIFO", [&journal] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }, ": is a FIFO, not a regular file"},
      {"a directory", [&journal] { fs::create_directory(journal); }, ": is a directory, not a regular file"},
      {"a file far too long", record(head + std::string(2 << 20, 'x') + "\n"),
       util::Sprintf(": is %d bytes, longer than any record of pending files", head.size() + (2 << 20) + 1)},
  };
  for (const Case& c : cases) {
    fs::remove_all(journal);
    c.plant();
    const auto before = testsupport::SnapshotDir(d.path);
    const auto [msg, refused] = RecoverBounded(journal, {"a", "b"});
    EXPECT_TRUE(refused) << c.what << ": " << msg;
    EXPECT_TRUE(msg.starts_with(journal + ": ")) << c.what << ": " << msg;
    EXPECT_TRUE(msg.ends_with(c.says)) << c.what << ": " << msg;
    EXPECT_EQ(testsupport::SnapshotDir(d.path), before) << c.what;
  }

  // The record as Commit writes it, and as earlier versions wrote it, is
  // acted on: the kept file goes back, the waiting one and the record go.
  fs::remove_all(journal);
  WriteFile(journal, head + lineA);
  EXPECT_EQ(RecoverBounded(journal, {"a", "b"}), std::make_pair(std::string(), false));
  EXPECT_EQ(ReadFile(d.path / "a"), "old a\n");
  EXPECT_FALSE(fs::exists(d.path / ".a.old-Abc123"));
  EXPECT_FALSE(fs::exists(d.path / ".a.tmp-Abc123"));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(ReadFile(d.path / "notes"), "the user's\n");
  EXPECT_EQ(ReadFile(d.path / ".notes.old-Abc123"), "older notes\n");
}

}  // namespace
