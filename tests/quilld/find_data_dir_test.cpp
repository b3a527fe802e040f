// Where -db leads quilld's search for the data directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/quilld/quilld.h"
#include "util/format.h"

namespace {

namespace fs = std::filesystem;

// In these cases, a path inside a data directory gives that directory; a directory, or the
// directory holding a file, gives its data subdirectory; otherwise a sibling bin/data is used, and
// then a sibling simulator/data.
TEST(FindDataDir, TheDirectoriesTriedInOrder) {
  std::string t = (fs::temp_directory_path() / "quilld-datadir-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of t's buffer in place and creates a fresh directory, so runs
  // cannot see each other's trees.
  const fs::path root = ::mkdtemp(t.data());
  // root/a/x/data, root/b/bin/data beside root/b/x, root/c/simulator/data
  // beside root/c/x, and root/d/x with nothing near it.
  for (const char* d : {"a/x/data", "b/bin/data", "b/x", "c/simulator/data", "c/x", "d/x"}) {
    fs::create_directories(root / d);
  }
  const std::string r = root.string();
  struct Case {
    std::string db, want;
  } cases[] = {
      {r + "/a/x/data/other.csv", r + "/a/x/data"},
      {r + "/a/x/data/vireodb.csv", r + "/a/x/data"},
      {r + "/a/x/vireodb.csv", r + "/a/x/data"},
      {r + "/a/x", r + "/a/x/data"},
      {r + "/b/x", r + "/b/bin/data"},
      {r + "/b/x/vireodb.csv", r + "/b/bin/data"},
      {r + "/c/x", r + "/c/simulator/data"},
  };
  for (const Case& k : cases) {
    auto [dir, err] = quilld::FindDataDir(k.db);
    EXPECT_FALSE(err) << k.db << ": " << err.Message();
    EXPECT_EQ(dir, k.want) << k.db;
  }
  // Nothing named data lies in or beside d/x, so the search fails, its message names the path and
  // '../bin', and the directory comes back empty.
  auto [dir, err] = quilld::FindDataDir(r + "/d/x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), util::Sprintf("data directory not found in '%s' or '../bin'", r + "/d/x"));
  EXPECT_EQ(dir, "");
  fs::remove_all(root);
}

}  // namespace
