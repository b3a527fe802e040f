// flatdump killed at each step of an export, then run again: the next run
// leaves data/ as a fresh export leaves it, beside the user's files, and a
// next run whose own export fails leaves one whole export, never a mix. The
// kills come from strace's fault injection at the n-th call of one system
// call, so that each step is reached the same way on every run, from the
// first call on until a run goes through with no call left to stop it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flatdump/flatdump_fixture.h"
#include "flatdump/flatdump_program.h"
#include "support/dir_snapshot.h"
#include "support/private_mysql_server.h"
#include "support/program_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Outcome;
using testsupport::ReadDir;
using testsupport::RunProgram;
using Files = std::map<std::string, std::string>;

const char kStrace[] = "/usr/bin/strace";

// The daily file ends on the day before the run's, so an export compares
// with another of the same day only.
std::string Today() { return util::Time::Now().UTC().Format("2006-01-02"); }

// The server with the fixture's store; a working directory whose data/ holds
// an earlier export (the fixture's own files, which differ from what flatdump
// writes of them) and the user's files, among them names close to those of
// flatdump's own temporaries; and a second directory for reference exports.
class FlatdumpKilled : public ::testing::Test {
 protected:
  testsupport::PrivateMySQLServer server;
  std::unique_ptr<testsupport::ScratchDatabase> dbname;
  fs::path root, work, ref;
  Files earlier;  // data/ before a run
  Files user;     // the files of data/ that are no part of an export
  std::map<std::string, Files> made;  // Fresh's, by day

  void SetUp() override {
    ASSERT_TRUE(fs::exists(kStrace)) << kStrace << " is missing (scripts/install-deps installs it)";
    util::Error err = server.Start();
    ASSERT_TRUE(err.ok()) << err.Message();
    dbname = std::make_unique<testsupport::ScratchDatabase>("flatdump");
    ASSERT_TRUE(dbname->Err().ok());
    std::string t = (fs::temp_directory_path() / "flatdump-killed-XXXXXX").string();
    root = ::mkdtemp(t.data());
    work = root / "work";
    ref = root / "ref";
    testsupport::WriteExportFixture(root / "src");
    err = testsupport::FillStore(server, (root / "src").string());
    ASSERT_TRUE(err.ok()) << err.Message();
    for (const fs::path& dir : {work, ref}) {
      fs::create_directories(dir);
      testsupport::WriteExtres(dir, server, dbname->Name());
      fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", dir / "config.json5");
    }
    user = {{"README.md", "# The CSV database\n"},
            {"first_names.txt", "Ann\nBo\n"},
            {".vireodb.csv.tmp-12345", "five letters, not mkstemp's six\n"},
            {".vireodb.csv.old-1234567", "seven\n"},
            {".vireodb.csv.tmp-ab_def", "not a letter or digit\n"},
            {"vireodb.csv.tmp-abcdef", "not hidden\n"},
            {".notes.csv.tmp-abcdef", "a name the export does not write\n"},
            {".msm.csv.tmp-", "no letters at all\n"}};
    earlier = user;
    for (const auto& [name, text] : ReadDir(root / "src")) earlier[name] = text;
    // A link under the very name of a leftover is not a file of flatdump's.
    earlier[".locales.csv.old-Link00"] = user["README.md"];
    user[".locales.csv.old-Link00"] = user["README.md"];
  }

  void TearDown() override {
    if (!HasFailure() && !root.empty()) fs::remove_all(root);
  }

  // data/ with just the files of start.
  void Plant(const Files& start) {
    fs::remove_all(work / "data");
    fs::create_directories(work / "data");
    for (const auto& [name, text] : start) {
      if (name != ".locales.csv.old-Link00") testsupport::WriteFile(work / "data" / name, text);
    }
    fs::create_symlink("README.md", work / "data" / ".locales.csv.old-Link00");
  }

  // What data/ holds after a run on the given day: a fresh export into an
  // empty data/ of that day, with the user's files. Made again on another day.
  Files Fresh(const std::string& day) {
    if (!made.count(day)) {
      fs::remove_all(ref / "data");
      const Outcome r = RunProgram(testsupport::FlatdumpBin(), ref, {}, 300);
      EXPECT_EQ(r.status, 0) << r.err;
      Files f = user;
      for (const auto& [name, text] : ReadDir(ref / "data")) f[name] = text;
      if (Today() != day) return {};  // the day changed meanwhile: no reference of that day
      made[day] = std::move(f);
    }
    return made[day];
  }

  // flatdump under strace, killed at the n-th call of syscall; false when
  // the run went through (the n-th call never came).
  bool KilledAt(const std::string& syscall, int n) {
    const Outcome r = RunProgram(kStrace, work,
                                 {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                                  util::Sprintf("inject=%s:signal=SIGKILL:when=%d", syscall, n),
                                  testsupport::FlatdumpBin()},
                                 300);
    if (r.status == 0) {
      EXPECT_NE(r.out.find("Completed."), std::string::npos) << r.out << r.err;
      return false;
    }
    EXPECT_EQ(r.out.find("Completed."), std::string::npos) << syscall << " " << n << ": " << r.out << r.err;
    // strace ends as its program did, by the same signal.
    EXPECT_TRUE(r.status == -1 || r.status == 128 + SIGKILL) << syscall << " " << n << ": " << r.status << r.err;
    return true;
  }

  struct Kill {
    std::string syscall;
    int n;
  };

  // For each n from 1 on, until a run goes through: data/ with the files of
  // start, flatdump killed at each of before (runs that leave something to
  // deal with) and at the n-th call of syscall, then a run whose daily file
  // cannot be written (data/ must then hold a whole export: start's or the
  // fresh one), then a plain run (data/ must then be as fresh). Gives the
  // number of kills at syscall.
  int KillAtEachCall(const std::string& syscall, const Files& start, const std::vector<Kill>& before = {}) {
    int kills = 0;
    for (int n = 1; n <= 100; ++n) {
      const std::string day = Today();
      Plant(start);
      for (const Kill& k : before) {
        if (!KilledAt(k.syscall, k.n)) ADD_FAILURE() << "a run went through " << k.syscall << " " << k.n;
      }
      if (!KilledAt(syscall, n)) return kills;
      ++kills;
      std::string at = "killed at";
      for (const Kill& k : before) at += util::Sprintf(" %s %d, then", k.syscall, k.n);
      at += util::Sprintf(" %s %d", syscall, n);
      const Outcome failed = RunProgram(testsupport::FlatdumpBin(), work, {}, 300, [] {
        struct rlimit lim {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &lim);
      });
      EXPECT_EQ(failed.status, 1) << at;
      EXPECT_NE(failed.err.find("CopySQLRecsToCSV returned error: write data/vireodb.csv: file too large"),
                std::string::npos)
          << at << ": " << failed.err;
      const Files whole = ReadDir(work / "data");
      const Outcome r = RunProgram(testsupport::FlatdumpBin(), work, {}, 300);
      EXPECT_EQ(r.status, 0) << at << ": " << r.err;
      const Files after = ReadDir(work / "data");
      const Files fresh = Fresh(day);
      if (Today() != day) {
        --n;  // across midnight the runs' daily files differ by a day: the case again
        --kills;
        continue;
      }
      EXPECT_TRUE(whole == start || whole == fresh)
          << at << ", then a failed run; against the earlier files:\n"
          << Differences(whole, start) << "against a fresh export:\n"
          << Differences(whole, fresh);
      EXPECT_TRUE(after == fresh) << at << ", then a run; against a fresh export:\n" << Differences(after, fresh);
      if (HasFailure()) return kills;
    }
    ADD_FAILURE() << "a run killed at every " << syscall << " up to the 100th";
    return kills;
  }

  // The names that got has and want has not, and the reverse, and those of
  // other contents: the files themselves are too long for a message.
  static std::string Differences(const Files& got, const Files& want) {
    std::string s;
    for (const auto& [name, text] : got) {
      if (!want.count(name)) s += "  more: " + name + "\n";
      else if (want.at(name) != text) s += "  other contents: " + name + "\n";
    }
    for (const auto& [name, text] : want) {
      if (!got.count(name)) s += "  missing: " + name + "\n";
    }
    return s;
  }
};

// Killed as it creates a file (mkstemp's file gets its mode next) or as it
// syncs one that is written, and in the syncs of its record and of data/.
TEST_F(FlatdumpKilled, WhileItWritesTheNextRunRemovesItsFiles) {
  for (const char* syscall : {"fchmod", "fsync"}) {
    // At least once for each of the five files.
    EXPECT_GE(KillAtEachCall(syscall, earlier), 5) << syscall;
    if (HasFailure()) return;
  }
}

// Killed at each rename into place, as it keeps the previous files (a link
// each) and as it removes what it no longer needs; and at each rename into a
// data/ without an earlier export, whose new files the next run removes.
TEST_F(FlatdumpKilled, WhileItPutsTheFilesInPlaceTheNextRunUndoesItAndRemovesItsFiles) {
  for (const char* syscall : {"rename", "link", "unlink"}) {
    EXPECT_GE(KillAtEachCall(syscall, earlier), 5) << syscall;
    if (HasFailure()) return;
  }
  EXPECT_GE(KillAtEachCall("rename", user), 5) << "without an earlier export";
}

// The run after one killed amid its renames, killed itself at each step of
// its undo and of what follows: the run after it finishes the undo.
TEST_F(FlatdumpKilled, AnUndoThatIsKilledIsFinishedByTheNextRun) {
  for (const Files* start : {&earlier, &user}) {
    for (const char* syscall : {"rename", "unlink"}) {
      EXPECT_GE(KillAtEachCall(syscall, *start, {{"rename", 3}}), 5) << syscall;
      if (HasFailure()) return;
    }
  }
}

// A second flatdump while one is exporting into data/: it ends at once with
// status 1 and touches nothing, not even the first one's waiting files.
TEST_F(FlatdumpKilled, ASecondRunLeavesTheFirstOnesFilesAlone) {
  Plant(earlier);
  testsupport::WriteFile(work / "data" / ".vireodb.csv.tmp-Live01", "the first run's, half written");
  const Files before = ReadDir(work / "data");
  const int lock = ::open((work / "data").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const Outcome r = RunProgram(testsupport::FlatdumpBin(), work, {}, 300);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("*** FATAL ERROR ***  Another flatdump is exporting into data/"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadDir(work / "data") == before) << Differences(ReadDir(work / "data"), before);
  ::close(lock);
  // The first one gone (its lock with it), its waiting file is a leftover.
  const std::string day = Today();
  const Outcome again = RunProgram(testsupport::FlatdumpBin(), work, {}, 300);
  EXPECT_EQ(again.status, 0) << again.err;
  const Files fresh = Fresh(day);
  if (Today() == day) {
    EXPECT_TRUE(ReadDir(work / "data") == fresh) << Differences(ReadDir(work / "data"), fresh);
  }
}

// A record at data/.flatdump.journal that reaches past the export (a file of
// the user's, a kept file of another name, a name outside data/), that is cut
// short, or something other than a regular file there: the run ends at once
// with status 1, says what the operator may do, and leaves every file of
// data/ as it was, the record included. Once the record is removed, as the
// message says, the next run exports.
TEST_F(FlatdumpKilled, ARecordThatReachesPastTheExportIsLeftAloneWithDataAsItWas) {
  const fs::path data = work / "data";
  const fs::path journal = data / ".flatdump.journal";
  const std::string head = "pending files 1\n";
  auto record = [&journal](const std::string& text) { testsupport::WriteFile(journal, text); };
  auto identity = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return util::Sprintf("%d\t%d", st.st_dev, st.st_ino);
  };
  // What a run killed amid its renames would leave for locales.csv.
  const std::string locales = "locales.csv\t.locales.csv.tmp-AAAAAA\t.locales.csv.old-AAAAAA\t1\t2\n";
  auto keptLocales = [&data] { testsupport::WriteFile(data / ".locales.csv.old-AAAAAA", "kept locales\n"); };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string says;
  };
  const Case cases[] = {
      {"the user's README.md with its inode",
       [&] { record(head + "README.md\t.README.md.tmp-AAAAAA\t-\t" + identity(data / "README.md") + "\n"); },
       "line 2 names README.md, which is none of the files it may name"},
      {"a kept file of the user's notes.txt",
       [&] {
         testsupport::WriteFile(data / "notes.txt", "the user's notes\n");
         testsupport::WriteFile(data / ".notes.txt.old-AAAAAA", "older notes\n");
         record(head + "notes.txt\t.notes.txt.tmp-AAAAAA\t.notes.txt.old-AAAAAA\t1\t2\n");
       },
       "line 2 names notes.txt, which is none of the files it may name"},
      {"another name's file as the kept locales.csv",
       [&] {
         testsupport::WriteFile(data / ".notes.txt.old-AAAAAA", "older notes\n");
         record(head + "locales.csv\t.locales.csv.tmp-AAAAAA\t.notes.txt.old-AAAAAA\t1\t2\n");
       },
       "line 2 is not a record of pending files"},
      {"a link as the kept locales.csv",
       [&] { record(head + "locales.csv\t.locales.csv.tmp-AAAAAA\t.locales.csv.old-Link00\t1\t2\n"); },
       "line 2 names .locales.csv.old-Link00, which is a symbolic link"},
      {"a name outside data/",
       [&] {
         record(head + "../config.json5\t.../config.json5.tmp-AAAAAA\t-\t" + identity(work / "config.json5") + "\n");
       },
       "line 2 is not a record of pending files"},
      {"a record cut short",
       [&] {
         keptLocales();
         record(head + locales + "msm.csv\t.msm.csv.tm");
       },
       "line 3 is not a record of pending files"},
      {"a link at the record's path",
       [&] {
         keptLocales();
         testsupport::WriteFile(work / "record", head + locales);
         fs::create_symlink("../record", journal);
       },
       "is a symbolic link, not a regular file"},
      {"a directory at the record's path", [&] { fs::create_directory(journal); },
       "is a directory, not a regular file"},
      {"a FIFO at the record's path", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0); },
       "is a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    Plant(earlier);
    c.plant();
    const Files before = testsupport::SnapshotDir(data);
    // A run that waits on the record is ended by the bound (status -1).
    const Outcome r = RunProgram(testsupport::FlatdumpBin(), work, {}, 60);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("*** FATAL ERROR ***  data/.flatdump.journal is no record of an unfinished export that "
                         "flatdump may undo, so nothing in data/ was changed: data/.flatdump.journal"),
              std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("Look at the files of data/"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("then remove data/.flatdump.journal and run flatdump again."), std::string::npos)
        << c.what << ": " << r.err;
    const Files after = testsupport::SnapshotDir(data);
    EXPECT_TRUE(after == before) << c.what << ":\n" << Differences(after, before);
    // The lock went with the run.
    const int lock = ::open(data.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << c.what;
    ::close(lock);
    fs::remove(work / "record");
  }
  // The FIFO of the last case removed, as the message says: a fresh export.
  fs::remove(journal);
  const std::string day = Today();
  const Outcome r = RunProgram(testsupport::FlatdumpBin(), work, {}, 300);
  EXPECT_EQ(r.status, 0) << r.err;
  const Files fresh = Fresh(day);
  if (Today() == day) {
    EXPECT_TRUE(ReadDir(data) == fresh) << Differences(ReadDir(data), fresh);
  }
}

}  // namespace
