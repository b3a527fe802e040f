// The API document and page as a running quilld serves them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <set>

#include "apps/quilld/docs/docs.h"
#include "quilld/quilld_server.h"
#include "util/jsonwire.h"

namespace {

using util::Json;

// One quilld for the suite: it takes seconds to start.
class SwaggerServed : public ::testing::Test {
 protected:
  struct Running {
    testsupport::PrivateMySQLServer mysql;
    std::unique_ptr<testsupport::ScratchDatabase> dbname;
    quilldtest::Server q;
  };

  static void SetUpTestSuite() {
    run_ = new Running();
    if (util::Error e = run_->mysql.Start()) {
      start_ = e.Message();
      return;
    }
    run_->dbname = std::make_unique<testsupport::ScratchDatabase>("quilld");  // what Open makes by Dbname
    if (!run_->dbname->Err().ok()) {
      start_ = run_->dbname->Err().Message();
      return;
    }
    if (util::Error e = quilldtest::PrepareStore(run_->mysql)) {
      start_ = e.Message();
      return;
    }
    run_->q.Start(quilldtest::MakeWorkDir(run_->mysql, run_->dbname->Name()));
    if (!run_->q.Ready()) start_ = "quilld does not answer: " + testsupport::ReadFile(run_->q.dir / "quilld.err");
  }
  static void TearDownTestSuite() {
    const std::filesystem::path dir = run_->q.dir;
    delete run_;
    run_ = nullptr;
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  void SetUp() override { ASSERT_TRUE(start_.empty()) << start_; }

  static httplib::Result Get(const std::string& path) {
    httplib::Client c("127.0.0.1", run_->q.port);
    c.set_read_timeout(30);
    return c.Get(path);
  }

  static Running* run_;
  static std::string start_;
};

SwaggerServed::Running* SwaggerServed::run_ = nullptr;
std::string SwaggerServed::start_;

TEST_F(SwaggerServed, DocumentOverHTTP) {
  auto r = Get("/swagger/doc.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u) << r->get_header_value("Content-Type");
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  auto [doc, err] = util::ParseJSONRequest(r->body);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(doc["info"]["title"], "Quill Server API");
  EXPECT_EQ(doc["info"]["version"], "1.0");
  EXPECT_EQ(doc["basePath"], "/v1");

  const std::set<std::string> paths = {
      "/AddGroupMembers",  "/CountExistingDNA", "/DeleteGroupMembers", "/GenerateRandomName",
      "/GenerateRandomNames", "/GetDNAGroup",   "/GetGroupByName",     "/GetGroupMembers",
      "/GetMInfluencerSubclasses", "/SaveDNA",  "/SaveDNABatch",       "/SaveDNAGroup",
      "/SearchGroupNames", "/Shutdown",
  };
  std::set<std::string> got;
  for (auto it = doc["paths"].begin(); it != doc["paths"].end(); ++it) got.insert(it.key());
  EXPECT_EQ(got, paths);
  ASSERT_EQ(doc["definitions"].size(), 27u);
  auto keys = [&doc](const std::string& def) {
    std::vector<std::string> out;
    const Json& props = doc["definitions"][def]["properties"];
    for (auto it = props.begin(); it != props.end(); ++it) out.push_back(it.key());
    return out;
  };
  EXPECT_EQ(keys("net.SaveDNARequest"), (std::vector<std::string>{"DID", "ID", "DNAString", "FirstName", "LastName",
                                                                  "BirthCertificate", "FLAGS"}));
  EXPECT_EQ(keys("net.GenerateRandomNamesRequest"), std::vector<std::string>{"count"});
  EXPECT_EQ(keys("util.ErrorResponse"), (std::vector<std::string>{"Status", "Error", "Message"}));
  // The program serves the document it registered, as the library fills it.
  EXPECT_EQ(r->body, docs::SwaggerInfo.ReadDoc());

  // Only the page's own files are under /swagger/; /swagger itself is no page.
  for (const char* path : {"/swagger/nothing.js", "/swagger"}) {
    auto n = Get(path);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->status, 404) << path;
    EXPECT_EQ(n->body, "404 page not found\n") << path;
  }
}

}  // namespace
