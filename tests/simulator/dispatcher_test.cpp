// The dispatcher client against a fake dispatcher on a port of the system's
// choosing: the body byte for byte, each kind of reply, a refused connection,
// a dispatcher that never answers, a bad address and the status loop.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/simulator/simapp.h"
#include "net/jsonbody.h"
#include "net/listener.h"
#include "support/program_run.h"
#include "support/wait_until.h"

namespace {

using simulator::app;

// Records what it is sent and answers with the reply it is given.
class FakeDispatcher {
 public:
  FakeDispatcher() {
    lst_.RoutePrefix("/", [this](const net::Request& req, net::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      paths_.push_back(req.path);
      bodies_.push_back(req.body);
      types_.push_back(req.get_header_value("Content-Type"));
      while (hang_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    port_ = lst_.BindAny("127.0.0.1");
    // A fake that does not serve fails every test that sends to it.
    if (port_ > 0 && lst_.Start()) port_ = -1;
  }
  // The handler reads the reply fields: let a hanging request finish before
  // they are destroyed.
  ~FakeDispatcher() {
    hang_ = false;
    (void)lst_.Shutdown(5 * util::Second);  // a test that needs a clean stop checks it itself
  }
  void Answer(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    reply_ = std::move(body);
  }
  void Hang(bool on) { hang_ = on; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }
  std::vector<std::string> Types() {
    std::lock_guard<std::mutex> lock(mu_);
    return types_;
  }

 private:
  net::Listener lst_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> paths_, bodies_, types_;
  int status_ = 200;
  std::string reply_ = "{\"Status\":\"success\",\"Message\":\"ok\",\"ID\":1}";
  std::atomic<bool> hang_{false};
};

class Dispatcher : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void SetUp() override {
    app.SID = 77;
    app.DispatcherURL = fake_.Base();
    cfg_.LoopCount = 1;
    cfg_.Generations = 10;
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.MachineID = "M-1";
    app.cfg = &cfg_;
    app.sim.GensCompleted = 0;
  }
  void TearDown() override {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.cfg = nullptr;
  }
  void completeGenerations(int n, util::Duration each) {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.sim.GensCompleted = n;
    app.sim.TrackingGenStart = util::Time::Now();
    app.sim.TrackingGenStop = app.sim.TrackingGenStart.Add(each);
  }
  // Sends an update and gives its error text ("" for none) and what it printed.
  std::pair<std::string, std::string> send(const util::Time* completed,
                                           const net::Timeouts& t = simulator::kDispatcherTimeouts) {
    testing::internal::CaptureStdout();
    util::Error err = simulator::SendStatusUpdate(completed, t);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    return {err ? err.Message() : "", out};
  }

  FakeDispatcher fake_;
  util::AppConfig cfg_;
};

TEST_F(Dispatcher, FinalUpdateByteForByte) {
  const util::Time done = util::Time::Date(2024, 3, 5, 14, 7, 9);
  auto [err, out] = send(&done);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "Entered SendStatusUpdate\n");
  ASSERT_EQ(fake_.Bodies().size(), 1u);
  EXPECT_EQ(fake_.Bodies()[0],
            "{\"Command\":\"UpdateItem\",\"Username\":\"simulator\",\"Data\":{\"SID\":77,\"MachineID\":\"M-1\","
            "\"CPUs\":10,\"Memory\":\"64GB\",\"CPUArchitecture\":\"ARM64\",\"Availability\":\"\","
            "\"DtEstimate\":\"\",\"DtCompleted\":\"05 Mar 24 14:07 +0000\"}}");
  EXPECT_EQ(fake_.Paths()[0], "/command");
  EXPECT_EQ(fake_.Types()[0], "application/json");
}

TEST_F(Dispatcher, PeriodicUpdateWaitsForTheFirstGeneration) {
  auto [err, out] = send(nullptr);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(fake_.Bodies().empty());
  // Without a configuration there is nothing to report either.
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.cfg = nullptr;
  }
  EXPECT_EQ(send(nullptr).first, "");
  EXPECT_TRUE(fake_.Bodies().empty());
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.cfg = &cfg_;
  }

  completeGenerations(4, 2 * util::Hour);
  const util::Time before = util::Time::Now();
  EXPECT_EQ(send(nullptr).first, "");
  ASSERT_EQ(fake_.Bodies().size(), 1u);
  auto [doc, derr] = net::ParseJSONBody(fake_.Bodies()[0]);
  ASSERT_FALSE(derr);
  EXPECT_EQ(doc["Data"]["DtCompleted"], "");
  // 6 generations of 2 hours to go.
  const std::string expect = before.Add(12 * util::Hour).UTC().Format("02 Jan 06 15:04 -0700");
  const std::string expectLater = before.Add(12 * util::Hour + util::Minute).UTC().Format("02 Jan 06 15:04 -0700");
  const std::string got = doc["Data"]["DtEstimate"];
  EXPECT_TRUE(got == expect || got == expectLater) << got;
}

TEST_F(Dispatcher, Replies) {
  const util::Time done = util::Time::Date(2024, 3, 5, 14, 7, 9);
  const std::string longBody(300, 'e');
  const std::string longErr = "unexpected status code: 502, body: " + std::string(256, 'e') + "... (300 bytes)";
  struct Case {
    int status;
    const char* body;
    const char* err;
    const char* printed;
  } cases[] = {
      {200, "{\"Status\":\"Success\"}", "", ""},
      {200, "{\"status\":\"SUCCESS\",\"message\":\"x\"}", "", ""},
      {200, "{\"Status\":\"error\",\"Message\":\"job 77 unknown\",\"ID\":0}", "",
       "(SendStatusUpdate) unexpected dispatcher response: status: error, message: job 77 unknown"},
      {200, "not json", "",
       "(SendStatusUpdate) failed to unmarshal response: invalid JSON at byte 2: syntax error while parsing value "
       "- invalid literal; last read: 'no'(SendStatusUpdate) unexpected dispatcher response: status: , message: "},
      {500, "boom", "unexpected status code: 500, body: boom", ""},
      {503, "", "unexpected status code: 503, body: ", ""},
      // A long error page is quoted in part.
      {502, longBody.c_str(), longErr.c_str(), ""},
      // A redirect is not followed: it is a status like any other.
      {302, "moved", "unexpected status code: 302, body: moved", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake_.Answer(c.status, c.body);
    auto [err, out] = send(&done);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(out, std::string("Entered SendStatusUpdate\n") + c.printed);
  }
}

TEST_F(Dispatcher, RefusedConnectionIsASendFailure) {
  int port;
  {
    net::Listener gone;
    port = gone.BindAny("127.0.0.1");
  }
  app.DispatcherURL = "http://127.0.0.1:" + std::to_string(port) + "/";
  const util::Time done = util::Time::Now();
  auto [err, out] = send(&done);
  EXPECT_EQ(err, "failed to send book request: POST \"http://127.0.0.1:" + std::to_string(port) +
                     "/command\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

// A dispatcher that takes the request and never answers holds the sender only
// for the read time-out (made short here).
TEST_F(Dispatcher, SilentDispatcherIsBoundedByTheTimeout) {
  fake_.Hang(true);
  const util::Time done = util::Time::Now();
  auto [err, out] = send(&done, net::Timeouts{util::Second, 200 * util::Millisecond});
  fake_.Hang(false);
  EXPECT_EQ(err.rfind("failed to send book request: POST ", 0), 0u) << err;
  EXPECT_NE(err.find("no complete reply within 200ms"), std::string::npos) << err;
}

TEST_F(Dispatcher, AddressForms) {
  const util::Time done = util::Time::Now();
  // Without the trailing slash the word is glued to the last path segment.
  app.DispatcherURL = fake_.Base() + "api";
  EXPECT_EQ(send(&done).first, "");
  ASSERT_EQ(fake_.Paths().size(), 1u);
  EXPECT_EQ(fake_.Paths()[0], "/apicommand");
  // A port glued to the path does not make a request.
  app.DispatcherURL = "http://127.0.0.1:8080";
  EXPECT_EQ(send(&done).first,
            "failed to create request: parse \"http://127.0.0.1:8080command\": invalid port \":8080command\" after "
            "host");
  app.DispatcherURL = "127.0.0.1:8080/";
  EXPECT_EQ(send(&done).first.rfind("failed to create request: parse ", 0), 0u);
  EXPECT_EQ(fake_.Paths().size(), 1u);
}

// The loop sends an update each period once a generation has completed, and
// ends when its channel is closed.
TEST_F(Dispatcher, StatusLoopTicksUntilClosed) {
  completeGenerations(1, util::Second);
  simulator::Signal closed;
  testing::internal::CaptureStdout();
  std::thread loop([&closed] { simulator::dispatcherStatusLoop(closed, 20 * util::Millisecond); });
  testsupport::WaitUntil([&] { return fake_.Bodies().size() >= 2; }, std::chrono::seconds(60), std::chrono::milliseconds(10));
  closed.Fire();
  loop.join();
  std::fflush(stdout);
  testing::internal::GetCapturedStdout();
  const size_t sent = fake_.Bodies().size();
  EXPECT_GE(sent, 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fake_.Bodies().size(), sent) << "nothing is sent after the channel is closed";
}

// A run started by a dispatcher, shorter than the period, sends only the
// final update, with the completion time.
TEST(DispatcherRun, ShortRunSendsTheFinalUpdateOnly) {
  namespace fs = std::filesystem;
  const fs::path fixture = fs::path(VIREO_FIXTURES_DIR) / "simulator";
  std::string templ = (fs::temp_directory_path() / "dispatcher-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  fs::copy(fixture / "data", dir / "data", fs::copy_options::recursive);
  fs::copy_file(fixture / "config.json5", dir / "config.json5");
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir / "extres.json5");

  FakeDispatcher fake;
  testsupport::Outcome r = testsupport::RunProgram(
      std::string(VIREO_BIN_DIR) + "/simulator", dir,
      {"-notalk", "-db", "data/vireodb.csv", "-r", "42", "-SID", "5", "-DISPATCHER", fake.Base()});
  fs::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("app.DispatcherURL = " + fake.Base() + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("*** SIMULATION COMPLETED, SENDING COMPLETION STATUS TO DISPATCHER ***"), std::string::npos);
  EXPECT_EQ(r.err.find(">>>> Error sending completion status"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Entered SendStatusUpdate\n"), std::string::npos);
  ASSERT_EQ(fake.Bodies().size(), 1u);
  auto [doc, err] = net::ParseJSONBody(fake.Bodies()[0]);
  ASSERT_FALSE(err);
  EXPECT_EQ(doc["Command"], "UpdateItem");
  EXPECT_EQ(doc["Data"]["SID"], 5);
  EXPECT_EQ(doc["Data"]["DtEstimate"], "");
  const std::string completed = doc["Data"]["DtCompleted"];
  EXPECT_TRUE(std::regex_match(completed, std::regex("[0-9]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2} [-+][0-9]{4}")))
      << completed;
  EXPECT_FALSE(std::string(doc["Data"]["MachineID"]).empty());
}

}  // namespace
