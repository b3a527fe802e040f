/*
 * Checks that the external-resource JSON5 file is found, decoded and turned into database
 * connection data. Each fixture test gets a fresh temporary directory with a work and an exe
 * subdirectory, which play the working directory and the executable's directory for the search
 * functions. ReadExternalResourcesCore reads one given path, while the In and no-argument forms
 * search for the file first. The later tests feed valid and broken files through the whole chain
 * and check that the password and service key never show up in any error text, stdout or stderr.
 */
#include "util/extres.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "util/format.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Marker secrets. Output is searched for these exact strings, so they must not occur in any
// message text by chance.
constexpr const char* kPass = "s3cr3t-PA55";
constexpr const char* kKey = "k3y-T0P-SECRET";

class ExtresTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing X characters in place, which is why the buffer of tmpl itself is
  // passed and read back afterwards.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vireo-extres-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::mkdir((dir_ + "/work").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir_ + "/exe").c_str(), 0777), 0);
  }
  // Removes the whole temporary tree, including files written by the test, through the shell with
  // the path in single quotes.
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  std::string Write(const std::string& rel, const std::string& text) {
    std::string path = dir_ + "/" + rel;
    std::ofstream f(path, std::ios::binary);
    f << text;
    return path;
  }
  // Writes the text as work/extres.json5 and decodes that exact file, skipping the directory
  // search.
  util::Result<util::ExternalResources> Read(const std::string& text) {
    return util::ReadExternalResourcesCore(Write("work/extres.json5", text));
  }
  std::string dir_;
};

TEST_F(ExtresTest, Defaults) {
  // An empty object leaves every field at its default: the DEV environment, port 3306, local host,
  // the mysql type and empty user, password and key.
  auto [er, err] = Read("{}");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(er.Env, util::DEV);
  EXPECT_EQ(er.DbUser, "");
  EXPECT_EQ(er.DbName, "zazeredu");
  EXPECT_EQ(er.DbPass, "");
  EXPECT_EQ(er.DbHost, "127.0.0.1");
  EXPECT_EQ(er.DbPort, 3306);
  EXPECT_EQ(er.DbType, "mysql");
  EXPECT_EQ(er.TradingeconomicsAPIKey, "");
}

TEST_F(ExtresTest, KeysInAnyCase) {
  // Keys match whatever their case. A leading line comment is accepted, an unknown key is ignored,
  // and Env 2 selects PROD.
  auto [er, err] = Read(
      "// comment\n{ env: 2, dbuser: 'u', DBNAME: 'n', DbPass: 'p', dbhost: 'h', DBPORT: 3307, dbtype: 't',"
      " tradingeconomicsapikey: 'k', Unknown: 1 }");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(er.Env, util::PROD);
  EXPECT_EQ(er.DbUser, "u");
  EXPECT_EQ(er.DbName, "n");
  EXPECT_EQ(er.DbPass, "p");
  EXPECT_EQ(er.DbHost, "h");
  EXPECT_EQ(er.DbPort, 3307);
  EXPECT_EQ(er.DbType, "t");
  EXPECT_EQ(er.TradingeconomicsAPIKey, "k");
}

TEST_F(ExtresTest, OnlyEnvAndHost) {
  auto [er, err] = Read("{Env: 2, Dbhost: 'db.example.org'}");
  ASSERT_FALSE(err) << err.Message();
  // With PROD and only a host given, the empty user and password leave ":@" before the tcp part,
  // and the port falls back to 3306.
  EXPECT_EQ(util::GetSQLOpenString(er, "anydb"), ":@tcp(db.example.org:3306)/anydb?charset=utf8&parseTime=True");
}

TEST_F(ExtresTest, SearchOrder) {
  const std::string work = dir_ + "/work", exe = dir_ + "/exe";
  // Only the exe directory has a file at first, so that one is read. Once the work directory has
  // one too, the work file wins.
  Write("exe/extres.json5", "{Dbuser: 'exe'}");
  {
    auto [er, err] = util::ReadExternalResourcesIn(work, exe);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(er.DbUser, "exe");
  }
  Write("work/extres.json5", "{Dbuser: 'work'}");
  {
    auto [er, err] = util::ReadExternalResourcesIn(work, exe);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(er.DbUser, "work");
  }
}

TEST_F(ExtresTest, ProgramsForm) {
  Write("work/extres.json5", "{Dbuser: 'cwd'}");
  ASSERT_EQ(::chdir((dir_ + "/work").c_str()), 0);
  // The no-argument form searches from the process's current directory, hence the chdir into work
  // just before.
  auto [er, err] = util::ReadExternalResources();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(er.DbUser, "cwd");
  // The OrDie form takes the format for its fatal message. Here the read succeeds, so it just
  // returns the resources.
  EXPECT_EQ(util::ReadExternalResourcesOrDie("%v").DbUser, "cwd");
}

TEST_F(ExtresTest, NoFileAnywhere) {
  ::testing::internal::CaptureStderr();
  auto [er, err] = util::ReadExternalResourcesIn(dir_ + "/work", dir_ + "/exe");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  // With no file anywhere, the error is the stat failure for the last place tried, the exe
  // directory. A single timestamped line is logged to stderr.
  EXPECT_EQ(err.Message(), "stat " + dir_ + "/exe/extres.json5: no such file or directory");
  EXPECT_THAT(log, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} no extres.json5 file could be found\n"));
}

TEST_F(ExtresTest, ReadAndDecodeFailures) {
  // A directory in place of the file opens but cannot be read.
  ASSERT_EQ(::mkdir((dir_ + "/work/extres.json5").c_str(), 0777), 0);
  auto [a, err] = util::ReadExternalResourcesIn(dir_ + "/work", dir_ + "/exe");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("failed to read config file: "));

  auto [b, err2] = util::ReadExternalResourcesCore(dir_ + "/nothing.json5");
  ASSERT_TRUE(err2);
  // The Core form does not search, so a missing path is reported as an open failure.
  EXPECT_EQ(err2.Message(), "open " + dir_ + "/nothing.json5: no such file or directory");

  auto [c, err3] = util::ReadExternalResourcesCore(Write("bad.json5", "{Dbport: '3306'}"));
  ASSERT_TRUE(err3);
  // A quoted string for the integer port fails decoding, and the message names the offending key.
  EXPECT_THAT(err3.Message(), ::testing::StartsWith("failed to unmarshal config data into cfg: "));
  EXPECT_THAT(err3.Message(), HasSubstr("Dbport"));
}

// Env 0 and 1 give the socket form with no host part. Env 2 gives tcp(host:port). Any other value
// returns an empty string and prints a line to stdout instead of failing.
TEST(SQLOpenString, Environments) {
  util::ExternalResources er;
  er.DbUser = "user";
  er.DbPass = "pw";
  er.DbHost = "db.example.org";
  er.DbPort = 3310;
  const struct {
    int64_t env;
    const char* want;
    const char* printed;
  } cases[] = {
      {0, "user:pw@/vireo?charset=utf8&parseTime=True", ""},
      {1, "user:pw@/vireo?charset=utf8&parseTime=True", ""},
      {2, "user:pw@tcp(db.example.org:3310)/vireo?charset=utf8&parseTime=True", ""},
      {5, "", "Unhandled configuration environment: 5\n"},
      {-1, "", "Unhandled configuration environment: -1\n"},
  };
  for (const auto& tc : cases) {
    er.Env = tc.env;
    ::testing::internal::CaptureStdout();
    std::string s = util::GetSQLOpenString(er, "vireo");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, tc.want);
    EXPECT_EQ(out, tc.printed);
  }
}

TEST(SQLConnParams, SeparateValues) {
  util::ExternalResources er;
  er.DbUser = "user";
  er.DbPass = kPass;
  er.DbHost = "db.example.org";
  er.DbPort = 3310;
  const struct {
    int64_t env;
    const char* host;
    int64_t port;
  } cases[] = {
      {util::DEV, "127.0.0.1", 3306},
      {util::QA, "127.0.0.1", 3306},
      {util::PROD, "db.example.org", 3310},
  };
  for (const auto& tc : cases) {
    er.Env = tc.env;
    auto [p, err] = util::GetSQLConnParams(er, "vireo");
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(p.User, "user");
    EXPECT_EQ(p.Password, kPass);
    EXPECT_EQ(p.Host, tc.host);
    EXPECT_EQ(p.Port, tc.port);
    EXPECT_EQ(p.Database, "vireo");
    std::string shown = util::Sprintf("%v", p);
    EXPECT_EQ(shown, util::Sprintf("user@%s:%d/vireo", tc.host, tc.port));
  }
  // An unknown environment yields an error and leaves user and password empty, so nothing secret
  // travels with a failed call.
  er.Env = 7;
  auto [p, err] = util::GetSQLConnParams(er, "vireo");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unhandled configuration environment: 7");
  EXPECT_TRUE(p.User.empty() && p.Password.empty());
}

// The password and the service key never reach an error text, the log or the
// console, whatever is wrong with the file.
TEST_F(ExtresTest, SecretsNeverInOutput) {
  // The texts cover a valid file with an unknown Env plus nine kinds of decode failure, each with
  // a secret placed next to the fault.
  const std::string p = kPass, k = kKey;
  const std::string texts[] = {
      "{Dbpass: '" + p + "', TradingeconomicsAPIKey: '" + k + "', Env: 9}",      // valid, unknown Env
      "{Dbpass: '" + p + "', TradingeconomicsAPIKey: '" + k + "'",               // unclosed object
      "{Dbpass: '" + p + "\n', TradingeconomicsAPIKey: '" + k + "'}",            // line end in a string
      "{Dbpass: '" + p,                                                          // unclosed string
      "{Dbpass: " + p + "}",                                                     // unquoted value
      "{Dbport: '" + p + "', TradingeconomicsAPIKey: '" + k + "'}",              // text for an integer
      "{Env: " + p + "}",                                                        // bare word for an integer
      "{Dbpass: ['" + p + "'], TradingeconomicsAPIKey: {x: '" + k + "'}}",       // wrong kinds
      "{'" + p + "' 1}",                                                         // secret as a key
      "{Dbpass: '" + p + "\\u12'}",                                              // bad escape
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto [er, err] = Read(text);
    std::string shown;
    // A file that decodes still goes on to GetSQLConnParams. Its error text or its %v form is then
    // checked as well.
    if (!err) {
      auto [params, perr] = util::GetSQLConnParams(er, "vireo");
      shown = perr ? perr.Message() : util::Sprintf("%v", params);
    } else {
      shown = err.Message();
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string errout = ::testing::internal::GetCapturedStderr();
    for (const std::string& secret : {p, k}) {
      EXPECT_THAT(shown, Not(HasSubstr(secret)));
      EXPECT_THAT(out, Not(HasSubstr(secret)));
      EXPECT_THAT(errout, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(ExtresTest, FatalEndHidesSecrets) {
  std::string text = "{Dbpass: '" + std::string(kPass) + "\n'}";
  Write("work/extres.json5", text);
  ASSERT_EQ(::chdir((dir_ + "/work").c_str()), 0);
  EXPECT_EXIT(util::ReadExternalResourcesOrDie("failed to read extres file: %v"), ::testing::ExitedWithCode(1),
              ::testing::AllOf(HasSubstr("**** FATAL ERROR ****"),
                               HasSubstr("failed to read extres file: failed to unmarshal config data into cfg: line 1"),
                               Not(HasSubstr(kPass))));
}

TEST(ExtresSample, ExampleFileReads) {
  // The sample file shipped in the source tree must still decode, keep the DEV defaults and carry
  // the placeholder password.
  auto [er, err] = util::ReadExternalResourcesCore(std::string(VIREO_SOURCE_DIR) + "/extres.json5.example");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(er.Env, util::DEV);
  EXPECT_EQ(er.DbPass, "CHANGE-ME");
  EXPECT_EQ(er.DbPort, 3306);
}

}  // namespace
