// The API document and page as a running quilld serves them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "apps/quilld/docs/docs.h"
#include "quilld/quilld_server.h"
#include "support/program_run.h"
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
    if (util::Error e = quilldtest::StartWithStore(run_->mysql)) {
      start_ = e.Message();
      return;
    }
    run_->dbname = std::make_unique<testsupport::ScratchDatabase>("quilld");  // what Open makes by Dbname
    if (!run_->dbname->Err().ok()) {
      start_ = run_->dbname->Err().Message();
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
  // The document keeps its default host whatever the port; the page points
  // itself at the server it came from.
  EXPECT_EQ(doc["host"], "localhost:8200");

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

TEST_F(SwaggerServed, PageFilesAreEmbedded) {
  struct Case {
    std::string path, type;
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"/swagger/", "text/html; charset=utf-8", "swagger-initializer.js"},
      {"/swagger/index.html", "text/html; charset=utf-8", "swagger-ui-bundle.js"},
      {"/swagger/swagger-initializer.js", "application/javascript; charset=utf-8",
       util::Sprintf("\"http://127.0.0.1:%d/swagger/doc.json\"", run_->q.port)},
      {"/swagger/swagger-ui-bundle.js", "application/javascript; charset=utf-8", "SwaggerUIBundle"},
      {"/swagger/swagger-ui-standalone-preset.js", "application/javascript; charset=utf-8", "SwaggerUIStandalonePreset"},
      {"/swagger/swagger-ui.css", "text/css; charset=utf-8", ".swagger-ui"},
      {"/swagger/index.css", "text/css; charset=utf-8", "box-sizing"},
      {"/swagger/favicon-32x32.png", "image/png", "\x89PNG"},
      {"/swagger/favicon-16x16.png", "image/png", "\x89PNG"},
  };
  for (const Case& c : cases) {
    auto r = Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_NE(r->body.find(c.contains), std::string::npos) << c.path;
  }
  const std::string init = Get("/swagger/swagger-initializer.js")->body;
  EXPECT_NE(init.find("docExpansion: \"none\""), std::string::npos);
  EXPECT_NE(init.find("validatorUrl: null"), std::string::npos);
  EXPECT_EQ(init.find("{{PORT}}"), std::string::npos);
  httplib::Client c("127.0.0.1", run_->q.port);
  auto post = c.Post("/swagger/doc.json", "", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

// Stands where the browser's proxy is: any request for a host other than the
// loopback one reaches this listener instead of leaving the machine, and its
// first line is kept. The browser may open a connection to its proxy ahead of
// need and close it unused; such a connection names no host and is not a
// request. A first line may come late on a loaded machine, so connections stay
// open until they speak or close, and Requests() first drains what the browser
// left behind.
class ProxyRecorder {
 public:
  ProxyRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ProxyRecorder() {
    finish();
    ::close(fd_);
  }
  int Port() const { return port_; }
  // Call once the browser has exited.
  std::vector<std::string> Requests() {
    finish();
    return requests_;
  }

 private:
  struct Conn {
    int fd;
    std::string got;
  };
  void finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
  }
  void keep(const std::string& got) {
    const std::string line = got.substr(0, got.find("\r\n"));
    if (!line.empty()) requests_.push_back(line);
  }
  // Reads what is waiting on c; true when c is done with (a full first line,
  // or closed by the peer).
  bool readFrom(Conn& c) {
    char buf[512];
    ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n > 0) c.got.append(buf, static_cast<size_t>(n));
    return n <= 0 || c.got.find("\r\n") != std::string::npos;
  }
  void run() {
    std::vector<Conn> conns;
    for (;;) {
      const bool last = stop_;
      std::vector<pollfd> ps{{fd_, POLLIN, 0}};
      for (const Conn& c : conns) ps.push_back({c.fd, POLLIN, 0});
      if (::poll(ps.data(), ps.size(), last ? 0 : 100) < 0) continue;
      for (size_t i = conns.size(); i-- > 0;) {
        if ((ps[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) && readFrom(conns[i])) {
          keep(conns[i].got);
          ::close(conns[i].fd);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (ps[0].revents & POLLIN) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) conns.push_back({c, ""});
        continue;  // more may be queued: accept them before ending
      }
      if (last) break;
    }
    // The browser is gone: whatever a connection still holds is all it sent.
    for (Conn& c : conns) {
      pollfd p{c.fd, POLLIN, 0};
      while (::poll(&p, 1, 0) > 0 && !readFrom(c)) {
      }
      keep(c.got);
      ::close(c.fd);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::string> requests_;
};

std::string FindChromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// The page in headless Chromium: after the document has loaded, a small
// extension opens each tag, as a reader's click would, so that the DOM the
// browser dumps lists every operation. Name resolution is refused for every
// host but 127.0.0.1, and the proxy is the recorder above.
TEST_F(SwaggerServed, PageInABrowserListsEveryOperation) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  namespace fs = std::filesystem;
  const fs::path dir = run_->q.dir / "browser";
  fs::create_directories(dir / "ext");
  testsupport::WriteFile(dir / "ext" / "manifest.json", R"({"manifest_version": 3, "name": "open tags", "version": "1.0",
 "content_scripts": [{"matches": ["http://127.0.0.1/*"], "js": ["open.js"], "run_at": "document_idle"}]})");
  testsupport::WriteFile(dir / "ext" / "open.js", R"(const opened = new Set();
setInterval(() => {
  for (const tag of document.querySelectorAll(".opblock-tag")) {
    const name = tag.getAttribute("data-tag") || tag.textContent;
    if (!opened.has(name)) { opened.add(name); tag.click(); }
  }
}, 100);
)");
  ProxyRecorder proxy;
  ASSERT_NE(proxy.Port(), 0);
  const std::string ext = (dir / "ext").string();
  testsupport::Outcome r = testsupport::RunProgram(
      chromium, dir,
      {"--headless", "--disable-gpu", "--no-sandbox", "--no-first-run", "--disable-background-networking",
       "--disable-component-update", "--disable-sync", "--disable-default-apps", "--no-pings",
       "--disable-features=NetworkTimeServiceQuerying,AutofillServerCommunication,OptimizationHints,Translate",
       "--user-data-dir=" + (dir / "profile").string(),
       "--proxy-server=http://127.0.0.1:" + std::to_string(proxy.Port()),
       "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "--load-extension=" + ext,
       "--disable-extensions-except=" + ext, "--virtual-time-budget=5000", "--dump-dom",
       util::Sprintf("http://127.0.0.1:%d/swagger/", run_->q.port)},
      120);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& dom = r.out;
  EXPECT_NE(dom.find("Quill Server API"), std::string::npos) << dom.substr(0, 2000);

  std::multiset<std::string> listed;
  const std::regex path(R"re(class="opblock-summary-path" data-path="([^"]*)")re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), path); it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1].str());
  }
  const std::set<std::string> want = {
      "/AddGroupMembers",  "/CountExistingDNA", "/DeleteGroupMembers", "/GenerateRandomName",
      "/GenerateRandomNames", "/GetDNAGroup",   "/GetGroupByName",     "/GetGroupMembers",
      "/GetMInfluencerSubclasses", "/SaveDNA",  "/SaveDNABatch",       "/SaveDNAGroup",
      "/SearchGroupNames", "/Shutdown",
  };
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), want);
  // GetGroupByName and Shutdown answer GET and POST: 16 operations.
  EXPECT_EQ(listed.size(), 16u);
  EXPECT_EQ(listed.count("/Shutdown"), 2u);
  // Every operation is shown collapsed.
  EXPECT_EQ(dom.find("opblock is-open"), std::string::npos);
  // The base URL is the server the page came from, on its own port.
  EXPECT_NE(dom.find(util::Sprintf("Base URL: 127.0.0.1:%d/v1 ]", run_->q.port)), std::string::npos)
      << dom.substr(dom.find("Base URL") == std::string::npos ? 0 : dom.find("Base URL"), 200);
  EXPECT_EQ(dom.find("localhost:8200"), std::string::npos);
  // The box and the line under the title show the document's own address,
  // not one of a copy the page made.
  const std::string docURL = util::Sprintf("http://127.0.0.1:%d/swagger/doc.json", run_->q.port);
  EXPECT_NE(dom.find("value=\"" + docURL + "\""), std::string::npos) << dom.substr(0, 3000);
  EXPECT_NE(dom.find("href=\"" + docURL + "\""), std::string::npos) << dom.substr(0, 3000);
  EXPECT_EQ(dom.find("blob:"), std::string::npos) << dom.substr(dom.find("blob:") == std::string::npos ? 0 : dom.find("blob:"), 200);

  // What reached the proxy: the browser's own calls to its vendor's services
  // (updates, accounts) come whatever page it shows; anything else came from
  // the page.
  const std::set<std::string> browserOwn = {"accounts.google.com", "update.googleapis.com", "clients2.google.com",
                                            "content-autofill.googleapis.com"};
  std::string fromPage;
  const std::regex target(R"re(^[A-Z]+ (?:[a-z]+://)?([^/:\s]+))re");
  for (const std::string& line : proxy.Requests()) {
    std::smatch m;
    if (!std::regex_search(line, m, target) || !browserOwn.count(m[1].str())) fromPage += line + "\n";
  }
  EXPECT_EQ(fromPage, "") << "requests for other hosts";
}

}  // namespace
