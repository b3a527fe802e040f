/*
 * Tests reading files as lines and drawing random names. loadFileLines is checked for how it
 * splits lines, its length limit and its errors. NameSource is checked for loading first_names.txt
 * and last_names.txt from its directory, reading them from the fallback directory only when a file
 * there is missing, and keeping the lists once loaded. The last test makes draws from several
 * threads at once. TempDir provides a scratch directory that is removed when the object goes out
 * of scope, and util::Init(7) seeds the random draws before the counted loop.
 */
#include "util/names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "util/random.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "vireo-names-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  // Each call replaces the file's whole content.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
  }
};

// A trailing \r\n or a final \r is stripped, a \r inside a line is kept, a last line without a
// newline still counts, an empty file gives no lines, and a line of exactly 65536 bytes is
// accepted.
TEST(LoadFileLines, LineForms) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},
      {"a\rb\n", {"a\rb"}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"x\n\ny", {"x", "", "y"}},
      {std::string(65536, 'z') + "\r\n", {std::string(65536, 'z')}},
  };
  TempDir d;
  for (const Case& k : cases) {
    d.Write("f.txt", k.text);
    auto [lines, err] = util::loadFileLines((d.path / "f.txt").string());
    EXPECT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(lines, k.lines) << k.text.substr(0, 20);
  }
}

TEST(LoadFileLines, Failures) {
  TempDir d;
  const std::string path = (d.path / "f.txt").string();
  auto [none, err] = util::loadFileLines(path);
  EXPECT_EQ(err.Message(), "open " + path + ": no such file or directory");
  d.Write("f.txt", "a\n" + std::string(65537, 'z') + "\nb\n");
  auto [some, lerr] = util::loadFileLines(path);
  EXPECT_EQ(lerr.Message(), "read " + path + ": line 2 is longer than 65536 bytes");
  EXPECT_EQ(some, std::vector<std::string>{"a"});
  auto [dir, derr] = util::loadFileLines(d.path.string());
  EXPECT_FALSE(derr.ok());
}

// Failed loads are not kept: after the first two errors, writing the files lets a later call
// succeed. 200 draws seeded with 7 must between them produce every first name and every last name.
TEST(NameSource, DrawsFromBothListsAndKeepsTheFirstLoad) {
  TempDir d;
  util::NameSource src(d.path.string());
  auto [n0, e0] = src.GenerateName();
  EXPECT_EQ(e0.Message(), "open " + (d.path / "first_names.txt").string() + ": no such file or directory");
  d.Write("first_names.txt", "A\nB\nC\n");
  d.Write("last_names.txt", "");
  auto [n1, e1] = src.GenerateName();
  EXPECT_EQ(e1.Message(), (d.path / "last_names.txt").string() + " holds no names");
  d.Write("last_names.txt", "X\r\nY");
  util::Init(7);
  std::set<std::string> firsts, lasts;
  for (int i = 0; i < 200; ++i) {
    auto [n, e] = src.GenerateName();
    ASSERT_TRUE(e.ok()) << e.Message();
    firsts.insert(n.first);
    lasts.insert(n.second);
  }
  EXPECT_EQ(firsts, (std::set<std::string>{"A", "B", "C"}));
  EXPECT_EQ(lasts, (std::set<std::string>{"X", "Y"}));
  // Loaded once: later changes to the files are not seen.
  fs::remove(d.path / "first_names.txt");
  d.Write("last_names.txt", "Z\n");
  auto [n2, e2] = src.GenerateName();
  EXPECT_TRUE(e2.ok());
  EXPECT_NE(n2.second, "Z");
}

// Each list is looked up on its own: a first name can come from the fallback directory while the
// last name comes from the working directory.
TEST(NameSource, FallbackOnlyForAFileThatIsNotThere) {
  TempDir work, data;
  data.Write("first_names.txt", "Dana\n");
  data.Write("last_names.txt", "Lee\n");
  {
    util::NameSource src(work.path.string());
    src.SetFallbackDir(data.path.string());
    auto [n, e] = src.GenerateName();
    ASSERT_TRUE(e.ok()) << e.Message();
    EXPECT_EQ(n, (std::pair<std::string, std::string>{"Dana", "Lee"}));
  }
  {
    // The working directory's file wins, and its faults are not hidden.
    work.Write("last_names.txt", "Kim\n");
    util::NameSource src(work.path.string());
    src.SetFallbackDir(data.path.string());
    EXPECT_EQ(src.GenerateName().value, (std::pair<std::string, std::string>{"Dana", "Kim"}));
    work.Write("first_names.txt", "");
    util::NameSource empty(work.path.string());
    empty.SetFallbackDir(data.path.string());
    // An empty file in the working directory is reported as an error rather than replaced by the
    // fallback file.
    EXPECT_EQ(empty.GenerateName().err.Message(), (work.path / "first_names.txt").string() + " holds no names");
  }
  {
    // Neither there: the working directory's error.
    util::NameSource src(work.path.string());
    src.SetFallbackDir((data.path / "none").string());
    fs::remove(work.path / "first_names.txt");
    EXPECT_EQ(src.GenerateName().err.Message(),
              "open " + (work.path / "first_names.txt").string() + ": no such file or directory");
  }
}

// Eight threads each draw 200 times from one source that has not loaded its lists yet; every draw
// must give an F name and an L name, and failures are counted atomically across the threads.
TEST(NameSource, ThreadsAtOnceSeeWholeLists) {
  TempDir d;
  std::string firsts, lasts;
  for (int i = 0; i < 5000; ++i) {
    firsts += "F" + std::to_string(i) + "\n";
    lasts += "L" + std::to_string(i) + "\n";
  }
  d.Write("first_names.txt", firsts);
  d.Write("last_names.txt", lasts);
  util::NameSource src(d.path.string());
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto [n, e] = src.GenerateName();
        if (e || n.first.empty() || n.first[0] != 'F' || n.second.empty() || n.second[0] != 'L') ++bad;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
