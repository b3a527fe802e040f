/*
 * Tests the machine-identity helpers: finding the platform UUID in ioreg-style text, reading an id
 * from the first usable file in a list of paths, the platform-level UUID getters, running a
 * program without a shell, and listing IPv4 addresses. MachineIDTest creates a fresh temporary
 * directory in SetUp and deletes it in TearDown, so files made with put() last only for one test.
 * The table tests stream each case's name or error message with a failing expectation, so the
 * failing row can be identified.
 */
#include "util/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole fixture in binary mode, so its line ends reach the parser exactly as stored.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The rows cover the parser's edge cases: a line with the key but no '=' is passed over, the value
// stops at a second '=', quotes around the value are removed, and text without the key, or empty
// text, gives "".
TEST(Ioreg, ParsesTheFirstQualifyingLine) {
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"canned output", readFile(VIREO_FIXTURES_DIR "/machine/ioreg.txt"), "6A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
      {"quoted key and value", "  \"IOPlatformUUID\" = \"ABC-123\"\n", "ABC-123"},
      {"no key", "  \"IOPlatformSerialNumber\" = \"X\"\n  \"model\" = <\"M\">\n", ""},
      {"empty", "", ""},
      {"key without separator is skipped", "IOPlatformUUID: nope\n\"IOPlatformUUID\" = \"B\"", "B"},
      {"value ends at the next separator", "\"IOPlatformUUID\" = \"C\" = \"D\"\n", "C"},
      {"unquoted value, no line end", "IOPlatformUUID = XYZ", "XYZ"},
      {"only outer quotes go", "\"IOPlatformUUID\" = \"\"Q\"\"", "Q"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ParseIoregUUID(c.text), c.want) << c.name;
}

class MachineIDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vireo-machine-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so tmpl holds the real directory name only
    // after this call, and dir_ is set from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir_;
};

// Paths are tried in order, and one that is missing, blank, holds "uninitialized" or is a
// directory is passed over; for example {empty, other} yields "ffff", and the trailing newline is
// not part of the id.
TEST_F(MachineIDTest, FallsBackInOrder) {
  const std::string good = put("good", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
  const std::string other = put("other", "ffff\n");
  const std::string empty = put("empty", "\n");
  const std::string uninit = put("uninit", "uninitialized\n");
  const std::string missing = dir_ + "/missing";
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{good, other}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {{missing, good}, "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {{empty, other}, "ffff"},
      {{uninit, missing, other}, "ffff"},
      {{dir_, other}, "ffff"},  // a directory cannot be read as the id
  };
  for (const auto& c : cases) {
    auto [id, err] = util::ReadMachineID(c.paths);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(id, c.want);
  }
}

// A file holding only white space counts as having no id, and the error names the last path tried
// and why it failed; an empty path list is an error as well.
TEST_F(MachineIDTest, NoReadableFileIsAnError) {
  const std::string empty = put("empty", "  \n");
  auto [id, err] = util::ReadMachineID({dir_ + "/missing", empty});
  ASSERT_TRUE(err);
  EXPECT_EQ(id, "");
  EXPECT_EQ(err.Message(), "machine id could not be read: " + empty + ": no machine id in the file");

  auto [id2, err2] = util::ReadMachineID({dir_ + "/missing"});
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.Message(), "machine id could not be read: open " + dir_ + "/missing: no such file or directory");

  auto [id3, err3] = util::ReadMachineID({});
  EXPECT_TRUE(err3);
}

TEST(MachineUUID, StaysTheSameFromCallToCall) {
  auto [a, err] = util::GetMachineUUID();
  // Machines without an id file skip the test, but only after checking that the failure carries a
  // message.
  if (err) {
    // A machine without an id file: the failure is an error value.
    EXPECT_NE(err.Message(), "");
    GTEST_SKIP() << err.Message();
  }
  auto [b, err2] = util::GetMachineUUID();
  ASSERT_FALSE(err2);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(MachineUUID, IoregSourceFailsWhereTheToolIsMissing) {
  // Runs only where the ioreg tool is absent, and there the Mac source must fail and return an
  // empty id.
  if (fs::exists("/usr/sbin/ioreg")) GTEST_SKIP() << "ioreg exists here";
  auto [id, err] = util::GetMacUUID();
  ASSERT_TRUE(err);
  EXPECT_EQ(id, "");
}

TEST(CommandOutput, RunsProgramsDirectly) {
  // The arguments are not expanded by a shell, so $HOME, ';' and '*' come back unchanged.
  auto [out, err] = util::CommandOutput("/bin/echo", {"-n", "a b", "$HOME;", "*"});
  ASSERT_FALSE(err) << err.Message();
  // No shell: the arguments arrive as written.
  EXPECT_EQ(out, "a b $HOME; *");

  auto [o2, e2] = util::CommandOutput("/bin/false", {});
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Message(), "exit status 1");

  // A bare program name is refused before any attempt to start it.
  auto [o3, e3] = util::CommandOutput("echo", {"x"});
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3.Message(), "command \"echo\": path must be absolute");

  auto [o4, e4] = util::CommandOutput("/nonexistent/tool", {});
  ASSERT_TRUE(e4);
  EXPECT_EQ(e4.Message(), "fork/exec /nonexistent/tool: no such file or directory");
}

TEST(NetworkInfo, ListsTheLoopbackAddress) {
  // A zero limit means no name lookups, so every Hostname is empty; the addresses are IPv4 only
  // and include loopback.
  auto [list, err] = util::GetNetworkInfoWithin(0);
  ASSERT_FALSE(err) << err.Message();
  bool loopback = false;
  for (const auto& n : list) {
    EXPECT_EQ(n.Hostname, "") << "no lookup asked";
    EXPECT_EQ(n.IPAddress.find(':'), std::string::npos) << n.IPAddress;
    if (n.IPAddress == "127.0.0.1") loopback = true;
  }
  EXPECT_TRUE(loopback);

  // With lookups: the same addresses in the same order.
  auto [named, err2] = util::GetNetworkInfo();
  ASSERT_FALSE(err2);
  ASSERT_EQ(named.size(), list.size());
  // The lookup variant must return the same addresses in the same order.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(named[i].IPAddress, list[i].IPAddress);
}

}  // namespace
