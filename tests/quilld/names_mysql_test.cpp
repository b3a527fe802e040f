// quilld's random names and catalogue lookups as a program, over HTTP: the
// name lists loaded once (a failed load tried again by the next request), the
// bundled lists beside the CSV database, the bounds of "count", and
// GetMInfluencerSubclasses against the store's catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "quilld/quilld_server.h"
#include "util/json5.h"

namespace {

namespace fs = std::filesystem;
using quilldtest::ErrorBody;
using quilldtest::Post;
using quilldtest::Reply;
using quilldtest::Send;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Every failed name request starts its message with this prefix, and the loader's own message
// follows it, as the expected bodies below show.
const std::string kFailed = "Failed to generate random name: ";

// One private MariaDB server and two quilld processes for the whole suite:
// `bare` starts without any name list, `bundled` with the repository's lists
// in its data directory and none in its working directory.
class QuilldNames : public ::testing::Test {
 protected:
  // Runs once for the suite. The MariaDB server and the scratch database come first because each
  // quilld work directory is made against them. A failing ASSERT here only returns from this
  // function, so pointers after it stay null, and TearDownTestSuite copes with that.
  static void SetUpTestSuite() {
    mysql_ = new testsupport::PrivateMySQLServer();
    util::Error err = quilldtest::StartWithStore(*mysql_);
    ASSERT_TRUE(err.ok()) << err.Message();
    dbname_ = new testsupport::ScratchDatabase("qnames");
    ASSERT_TRUE(dbname_->Err().ok());
    // Loops over the addresses of the two static pointers so that one body fills either one.
    // Comparing s with &bundled_ picks the server that gets the list files.
    for (auto* s : {&bare_, &bundled_}) {
      fs::path work = quilldtest::MakeWorkDir(*mysql_, dbname_->Name());
      if (s == &bundled_) {
        for (const char* f : {"first_names.txt", "last_names.txt"}) {
          // The lists are copied into data/ only, never into the working directory itself.
          // CountBoundsAndDecoding still expects names from this server, so they must come from
          // there.
          fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "data" / f, work / "data" / f);
        }
      }
      *s = new quilldtest::Server();
      (*s)->Start(work);
    }
    // On failure the server's stderr file is printed, which is where quilld writes its start-up
    // log.
    ASSERT_TRUE(bare_->Ready()) << ReadFile(bare_->dir / "quilld.err");
    ASSERT_TRUE(bundled_->Ready()) << ReadFile(bundled_->dir / "quilld.err");
  }
  // The directory path is read before the Server is deleted, because it is not reachable
  // afterwards. The database and the MySQL server go last, after the quilld processes that use
  // them.
  static void TearDownTestSuite() {
    for (auto* s : {&bare_, &bundled_}) {
      if (*s == nullptr) continue;
      fs::path dir = (*s)->dir;
      delete *s;
      *s = nullptr;
      // An empty path is skipped, so remove_all is never called with one.
      if (!dir.empty()) fs::remove_all(dir);
    }
    delete dbname_;
    delete mysql_;
  }
  // These pointers are shared by all tests. They start as nullptr, set below, so teardown can tell
  // which ones were created.
  static testsupport::PrivateMySQLServer* mysql_;
  static testsupport::ScratchDatabase* dbname_;
  static quilldtest::Server* bare_;
  static quilldtest::Server* bundled_;
};

testsupport::PrivateMySQLServer* QuilldNames::mysql_ = nullptr;
testsupport::ScratchDatabase* QuilldNames::dbname_ = nullptr;
quilldtest::Server* QuilldNames::bare_ = nullptr;
quilldtest::Server* QuilldNames::bundled_ = nullptr;

// Builds the single-name success body byte for byte, trailing line feed included. For example,
// NameReply("Ann", "Bee") yields
// {"Status":"success","FirstName":"Ann","LastName":"Bee","Message":""} followed by "\n".
std::string NameReply(const std::string& first, const std::string& last) {
  return "{\"Status\":\"success\",\"FirstName\":\"" + first + "\",\"LastName\":\"" + last + "\",\"Message\":\"\"}\n";
}

// Every step writes or removes name files and then asks; each failed load is
// tried again by the next request, and the first load that succeeds is kept.
TEST_F(QuilldNames, ListsLoadOnceAndFailedLoadsAreRetried) {
  // Uses `bare`, which starts with no list, so the first step finds nothing loaded yet. The steps
  // only make sense in this order, within this one server's lifetime.
  const fs::path dir = bare_->dir;
  const int port = bare_->port;
  const std::string longName(65536, 'y');  // the longest line a list may hold
  // Each step sets up the name files, sends one command with a body and expects an exact status
  // and reply.
  struct Step {
    const char* what;
    std::optional<std::string> first;  // the file's new text; none: no file
    std::optional<std::string> last;
    std::string cmd, body;
    int status;
    std::string reply;
  } steps[] = {
      {"no files", std::nullopt, std::nullopt, "GenerateRandomName", "", 500,
       ErrorBody("Internal Server Error", kFailed + "open first_names.txt: no such file or directory")},
      {"no files, a list of names", std::nullopt, std::nullopt, "GenerateRandomNames", "{\"count\": 2}", 500,
       ErrorBody("Internal Server Error", kFailed + "open first_names.txt: no such file or directory")},
      {"empty first list", "", std::nullopt, "GenerateRandomName", "", 500,
       ErrorBody("Internal Server Error", kFailed + "first_names.txt holds no names")},
      {"first list, no last", "Ann\r\n", std::nullopt, "GenerateRandomName", "", 500,
       ErrorBody("Internal Server Error", kFailed + "open last_names.txt: no such file or directory")},
      {"empty last list", "Ann\r\n", "", "GenerateRandomNames", "{\"count\": 1}", 500,
       ErrorBody("Internal Server Error", kFailed + "last_names.txt holds no names")},
      // A last name one byte too long, then exactly 64 KiB as the last line
      // without a line feed.
      {"a line past 64 KiB", "Ann\r\n", "Bee\n" + longName + "y\n", "GenerateRandomName", "", 500,
       ErrorBody("Internal Server Error", kFailed + "read last_names.txt: line 2 is longer than 65536 bytes")},
      {"both lists", "Ann\r\n", longName, "GenerateRandomName", "", 200, NameReply("Ann", longName)},
      {"files gone after the load", std::nullopt, std::nullopt, "GenerateRandomName", "", 200,
       NameReply("Ann", longName)},
  };
  // Both files are removed before every step, so a step sees only the files it writes. The last
  // step writes none, and its 200 shows that the list loaded by the step before is kept.
  for (Step& s : steps) {
    const std::string what = s.what;
    fs::remove(dir / "first_names.txt");
    fs::remove(dir / "last_names.txt");
    if (s.first) WriteFile(dir / "first_names.txt", *s.first);
    if (s.last) WriteFile(dir / "last_names.txt", *s.last);
    // The command name is sent in mixed case here and in lower case after the loop, so both
    // spellings must reach the same handler.
    Reply r = Post(port, "/v1/" + s.cmd, s.body);
    // Only the first 200 bytes are printed, because a success body here carries the 64 KiB last
    // name.
    EXPECT_EQ(r.status, s.status) << what << ": " << r.body.substr(0, 200);
    EXPECT_EQ(r.type, "application/json") << what;
    EXPECT_EQ(r.body, s.reply) << what;
  }
  // A one-line list gives that line every time.
  Reply r = Post(port, "/v1/generaterandomnames", "{\"count\": 3}");
  // The lists still hold the single line each that the last successful load took, and the files
  // are already gone by now.
  ASSERT_EQ(r.status, 200);
  // ParseJSON5 returns the value and an error together, and the error is checked before the value
  // is used.
  auto [j, err] = util::ParseJSON5(r.body);
  ASSERT_TRUE(err.ok()) << err.Message();
  ASSERT_EQ(j["Names"].size(), 3u);
  for (const auto& n : j["Names"]) {
    EXPECT_EQ(n["FirstName"], "Ann");
    // Only the length is compared, so a mismatch does not print 64 KiB of 'y' into the log.
    EXPECT_EQ(n["LastName"].get<std::string>().size(), longName.size());
  }
}

TEST_F(QuilldNames, CountBoundsAndDecoding) {
  // Uses `bundled`, so every name must come from the repository's lists copied into its data
  // directory.
  const int port = bundled_->port;
  // The expected body for a count that is not above zero. A missing field and a body of null end
  // up here too.
  const std::string positive = ErrorBody("Bad Request", "Count must be greater than 0");
  // Only the start of the reply is fixed: the decoder's own text follows "Invalid request payload:
  // ", so the cases using it are compared as prefixes.
  const std::string undecodable = "{\"Status\":\"error\",\"Error\":\"Bad Request\",\"Message\":\"Invalid request payload: ";
  struct Case {
    std::string body;
    int status;
    int names;           // with status 200
    std::string prefix;  // of the reply, otherwise
  } cases[] = {
      {"{\"count\": 1}", 200, 1, ""},
      {"{\"count\": 3}", 200, 3, ""},
      {"{\"Count\": 3}", 200, 3, ""},
      {"{\"count\": 10000}", 200, 10000, ""},
      {"{\"count\": 10001}", 400, 0, ErrorBody("Bad Request", "Count must not be greater than 10000")},
      {"{\"count\": 9223372036854775807}", 400, 0, ErrorBody("Bad Request", "Count must not be greater than 10000")},
      {"{\"count\": 0}", 400, 0, positive},
      {"{\"count\": -4}", 400, 0, positive},
      {"{}", 400, 0, positive},
      {"null", 400, 0, positive},
      {"{\"count\": 2.5}", 400, 0, undecodable},
      {"{\"count\": \"3\"}", 400, 0, undecodable},
      {"{\"count\": 1e2}", 400, 0, undecodable},
      {"", 400, 0, undecodable},
      {"[3]", 400, 0, undecodable},
  };
  // The raw text of the bundled lists. Each returned name must occur in it followed by a line
  // feed.
  const std::string firsts = ReadFile(fs::path(VIREO_SOURCE_DIR) / "data" / "first_names.txt");
  const std::string lasts = ReadFile(fs::path(VIREO_SOURCE_DIR) / "data" / "last_names.txt");
  for (const Case& k : cases) {
    Reply r = Post(port, "/v1/GenerateRandomNames", k.body);
    EXPECT_EQ(r.status, k.status) << k.body << ": " << r.body.substr(0, 200);
    EXPECT_EQ(r.type, "application/json") << k.body;
    if (k.status != 200) {
      // rfind(prefix, 0) == 0 is a starts-with test. For the full ErrorBody prefixes it amounts to
      // equality.
      EXPECT_EQ(r.body.rfind(k.prefix, 0), 0u) << k.body << ": " << r.body;
      continue;
    }
    auto [j, err] = util::ParseJSON5(r.body);
    ASSERT_TRUE(err.ok()) << err.Message();
    // The list reply says "Success" with a capital S, unlike the single-name reply's "success".
    EXPECT_EQ(j["Status"], "Success");
    ASSERT_EQ(j["Names"].size(), static_cast<size_t>(k.names));
    for (const auto& n : j["Names"]) {
      // This is a substring search, so a name that is the tail of a longer line also passes. It
      // shows the name came from the file, not which line it came from.
      EXPECT_NE(firsts.find(n["FirstName"].get<std::string>() + "\n"), std::string::npos) << n.dump();
      EXPECT_NE(lasts.find(n["LastName"].get<std::string>() + "\n"), std::string::npos) << n.dump();
    }
    if (k.names == 10000) {
      // Draws from the whole of both lists, not a fixed pair.
      std::set<std::string> distinct;
      for (const auto& n : j["Names"]) distinct.insert(n["FirstName"].get<std::string>());
      // With 10000 draws, forty or fewer distinct first names would mean the draw is not spread
      // over the list.
      EXPECT_GT(distinct.size(), 40u);
    }
  }
  // Any method serves the single name, and no body is read.
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    // The body "{not json" would fail any JSON decode, so a 200 under every method shows the body
    // is never read.
    Reply r = Send(port, method, "/v1/GenerateRandomName", "{not json");
    EXPECT_EQ(r.status, 200) << method;
    // Only the start of the reply is checked, because the names are random.
    EXPECT_EQ(r.body.rfind("{\"Status\":\"success\",\"FirstName\":\"", 0), 0u) << method << ": " << r.body;
  }
}

TEST_F(QuilldNames, SubclassesOfTheCatalogue) {
  const int port = bare_->port;
  // With no metric asked for, both arrays are encoded as null, not as [].
  const std::string nothing = "{\"Status\":\"success\",\"MInfluencerClasses\":null,\"Errlist\":null}\n";
  // The catalogue entry the cases rely on, exactly as it is encoded, field order included.
  const std::string usdjpy =
      "{\"MID\":3,\"Name\":\"USD/JPY close\",\"Metric\":\"USDJPYEXClose\",\"BlocType\":0,\"LocaleType\":0,"
      "\"MetricType\":1,\"Predictor\":0,\"Subclass\":\"LSMInfluencer\",\"MinDelta1\":-30,\"MaxDelta1\":-8,"
      "\"MinDelta2\":-7,\"MaxDelta2\":-1,\"FitnessW1\":0.5,\"FitnessW2\":0.5}";
  struct Case {
    // The method varies so that a GET with an empty body is tried as well.
    std::string method, body;
    int status;
    std::string type, reply;
  } cases[] = {
      {"POST", "", 200, "application/json", nothing},
      {"GET", "", 200, "application/json", nothing},
      {"POST", " \n", 200, "application/json", nothing},
      {"POST", "null", 200, "application/json", nothing},
      {"POST", "{}", 200, "application/json", nothing},
      {"POST", "{\"Metrics\": []}", 200, "application/json", nothing},
      {"POST", "{x", 400, "text/plain; charset=utf-8", "Invalid JSON\n"},
      {"POST", "[1]", 400, "text/plain; charset=utf-8", "Invalid JSON\n"},
      {"POST", "{\"Metrics\": \"USDJPYEXClose\"}", 400, "text/plain; charset=utf-8", "Invalid JSON\n"},
      {"POST", "{\"metrics\": [\"USDJPYEXClose\"]}", 200, "application/json",
       "{\"Status\":\"success\",\"MInfluencerClasses\":[" + usdjpy + "],\"Errlist\":null}\n"},
      {"POST", "{\"Metrics\": [\"USDJPYEXClose\", \"zzz\", \"USDJPYEXClose\", \"usdjpyexclose\"]}", 200,
       "application/json",
       "{\"Status\":\"error\",\"MInfluencerClasses\":[" + usdjpy + "," + usdjpy +
           "],\"Errlist\":[\"No subclass found for metric: zzz\",\"No subclass found for metric: usdjpyexclose\"]}\n"},
      {"POST", "{\"Metrics\": [\"<b>\"]}", 200, "application/json",
       "{\"Status\":\"error\",\"MInfluencerClasses\":null,\"Errlist\":[\"No subclass found for metric: "
       "\\u003cb\\u003e\"]}\n"},
      // A name too long to quote is quoted cut.
      {"POST", "{\"Metrics\": [\"" + std::string(100000, 'm') + "\"]}", 200, "application/json",
       "{\"Status\":\"error\",\"MInfluencerClasses\":null,\"Errlist\":[\"No subclass found for metric: " +
           std::string(256, 'm') + "... (100000 bytes)\"]}\n"},
  };
  for (const Case& k : cases) {
    Reply r = Send(port, k.method, "/v1/GetMInfluencerSubclasses", k.body);
    // Only the first 300 bytes of the request are printed, because one case sends 100000.
    EXPECT_EQ(r.status, k.status) << k.body.substr(0, 300);
    EXPECT_EQ(r.type, k.type) << k.body.substr(0, 300);
    EXPECT_EQ(r.body, k.reply) << k.body.substr(0, 300);
  }
}

}  // namespace
