// The console under tmux, with a private HOME and TZ=UTC: its start-up lines,
// the commands against stub simulators on 8090 and 8093, the ways out and the
// terminal afterwards, the history across runs, bounded requests, its own
// listener on 8101 (8102 when taken) and, once, a real simulator.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/client.h"
#include "net/listener.h"
#include "support/raw_http.h"
#include "support/program_run.h"
#include "support/program_start.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kParley = std::string(VIREO_BIN_DIR) + "/parley";

std::string run(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A console in a tmux session of its own; after the console ends, the pane
// shows its exit status and the terminal's settings.
class Console {
 public:
  explicit Console(const fs::path& home) : home_(home) {
    std::string templ = (fs::temp_directory_path() / "parley-tmux-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    sock_ = (dir_ / "sock").string();
  }
  ~Console() {
    run(tmux("kill-server") + " 2>/dev/null");
    fs::remove_all(dir_);
  }
  void Start() {
    const std::string inner = "env HOME=" + quote(home_.string()) + " TZ=UTC " + quote(kParley) +
                              "; echo \"EXIT STATUS $?\"; stty -a; sleep 600";
    run(tmux("new-session -d -s c -x 200 -y 80 " + quote(inner)));
  }
  // Types text and Enter. A line typed before the console's prompt is back
  // is echoed by the terminal ahead of the prompt, so tests that compare the
  // screen wait for the prompt after each line.
  void Line(const std::string& text) {
    if (!text.empty()) run(tmux("send-keys -t c -l " + quote(text)));
    run(tmux("send-keys -t c Enter"));
  }
  void Keys(const std::string& keys) { run(tmux("send-keys -t c " + keys)); }
  // The whole pane with its history, trailing blanks of each line removed.
  std::string Screen() const {
    std::string s = run(tmux("capture-pane -p -J -S -2000 -t c"));
    s = std::regex_replace(s, std::regex(" +\n"), "\n");
    return std::regex_replace(s, std::regex("\n+$"), "\n");
  }
  // Waits until the screen holds text; gives the screen.
  std::string WaitFor(const std::string& text, std::chrono::seconds limit = 15s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string s;
    while (std::chrono::steady_clock::now() < until) {
      s = Screen();
      if (s.find(text) != std::string::npos) return s;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the screen never showed: " << text << "\n" << s;
    return s;
  }
  // Waits until the screen holds count prompts and ends with one (the
  // screen's trailing blanks are gone, the prompt's too).
  std::string WaitForPrompt(std::string prompt, int count) const {
    while (!prompt.empty() && prompt.back() == ' ') prompt.pop_back();
    const auto until = std::chrono::steady_clock::now() + 15s;
    std::string s;
    while (std::chrono::steady_clock::now() < until) {
      s = Screen();
      int n = 0;
      for (size_t p = s.find(prompt); p != std::string::npos; p = s.find(prompt, p + 1)) ++n;
      if (n >= count && s.size() > prompt.size() && s.compare(s.size() - prompt.size() - 1, prompt.size(), prompt) == 0)
        return s;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no prompt " << prompt << " #" << count << "\n" << s;
    return s;
  }

 private:
  std::string tmux(const std::string& args) const { return "tmux -S " + quote(sock_) + " -f /dev/null " + args; }
  fs::path home_, dir_;
  std::string sock_;
};

// A stub simulator on a fixed port: /status and /stopsim with replies the test
// sets; it can be made to never answer, and be stopped.
class Stub {
 public:
  explicit Stub(int port) : port_(port) {
    auto handler = [this](const net::Request& req, net::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        paths_.push_back(req.path);
      }
      while (hang_) std::this_thread::sleep_for(10ms);
      std::lock_guard<std::mutex> lock(mu_);
      if (req.path == "/stopsim") {
        res.set_content("{\"Status\":\"Success\",\"Message\":\"Stopping after current generation\",\"ID\":0}\n",
                        "application/json");
        return;
      }
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    lst_ = std::make_unique<net::Listener>();
    lst_->Route("/status", handler);
    lst_->Route("/stopsim", handler);
    bound_ = lst_->Bind("127.0.0.1", port);
    if (bound_) bound_ = lst_->Start().ok();
  }
  // The listener goes first: its connection threads read the members below.
  ~Stub() { Stop(); }
  bool Bound() const { return bound_; }
  int Port() const { return port_; }
  void Reply(int status, std::string body) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  void Hang(bool on) { hang_ = on; }
  void Stop() {
    hang_ = false;
    lst_.reset();
  }
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> lock(mu_);
    return paths_;
  }

 private:
  int port_;
  std::unique_ptr<net::Listener> lst_;
  bool bound_ = false;
  std::mutex mu_;
  int status_ = 200;
  std::string body_ = kStatus;
  std::vector<std::string> paths_;
  std::atomic<bool> hang_{false};

 public:
  static constexpr const char* kStatus =
      "{\"ProgramStarted\":\"2024-03-05T14:07:09Z\",\"RunDuration\":\"1 minutes, 4 seconds\","
      "\"ConfigFile\":\"config.json5\",\"SimulationDateRange\":\"Jan 2, 2024 - Feb 29, 2024\","
      "\"PopulationSize\":8,\"LoopCount\":1,\"GenerationsRequested\":10,\"CompletedLoops\":0,"
      "\"CompletedGenerations\":3,\"ElapsedTimeLastGen\":\"1 min 30 sec\","
      "\"EstimatedTimeRemaining\":\"10 minutes, 30 seconds\",\"EstimatedCompletion\":\"2024-03-05T16:17:39.25+02:00\","
      "\"SID\":0,\"URL\":\"\",\"MachineID\":\"M\",\"WorkingDirectory\":\"/runs/a\"}\n";
};

class Parley : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "parley-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    home_ = templ;
  }
  void TearDown() override { fs::remove_all(home_); }
  // Starts the console against the stub on 8090 and types "status", which
  // the stub leaves unanswered.
  static void statusUnanswered(Stub& a, Console& c) {
    c.Start();
    c.WaitForPrompt("parley simulator@8090> ", 1);
    a.Hang(true);
    c.Line("status");
  }
  static std::string lines(std::initializer_list<const char*> ls) {
    std::string s;
    for (const char* l : ls) s += std::string(l) + "\n";
    return s;
  }
  fs::path home_;
};

// Outside scripts/run-tests's network namespace another program may hold
// the port.
#define REQUIRE_STUB(s)                                                                              \
  if (!(s).Bound())                                                                                 \
  FAIL() << "port " << (s).Port() << " is taken by another process; this test's stub simulator needs it " \
         << "(scripts/run-tests runs the suite in a network namespace of its own where it can)"

TEST_F(Parley, StartUpAndSelection) {
  Stub a(8090), b(8093);
  REQUIRE_STUB(a);
  REQUIRE_STUB(b);
  Console c(home_);
  c.Start();
  std::string s = c.WaitForPrompt("parley simulator@8090> ", 1);
  EXPECT_EQ(s, lines({"Found 2 simulators running on ports these ports:", "  8090", "  8093",
                      "Connected to the simulator on port 8090",
                      "Use 'port', or 'next', or 'prev' to select a different simulator.",
                      "Enter 'help' for a list of commands.", "parley simulator@8090>"}));
  c.Line("next");
  c.WaitForPrompt("parley simulator@8093> ", 1);
  c.Line("next");
  c.WaitForPrompt("parley simulator@8090> ", 2);
  c.Line("prev");
  c.WaitForPrompt("parley simulator@8093> ", 2);
  c.Line("port 8090");
  c.WaitForPrompt("parley simulator@8090> ", 3);
  int prompts = 3;
  for (const char* cmd : {"port 8095", "port x8", "port", "port 8093 8090", "ports", "Status", "", " status"}) {
    c.Line(cmd);
    s = c.WaitForPrompt("parley simulator@8090> ", ++prompts);
  }
  EXPECT_NE(s.find(lines({"parley simulator@8093> port 8090", "Switching to simulator on port 8090",
                          "parley simulator@8090> port 8095", "Switching to simulator on port 8095",
                          "No simulator processes running on port 8095.",
                          "Currently selected simulator process is listening on port 8090.",
                          "parley simulator@8090> port x8", "Invalid port number", "parley simulator@8090> port",
                          "Usage: port <portnumber>", "parley simulator@8090> port 8093 8090",
                          "Usage: port <portnumber>", "parley simulator@8090> ports", "Available ports:", "  8090",
                          "  8093", "parley simulator@8090> Status", "Unknown command: Status",
                          "parley simulator@8090>", "Unknown command:", "parley simulator@8090>  status",
                          "Unknown command:"})),
            std::string::npos)
      << s;
}

TEST_F(Parley, StatusAndStop) {
  Stub a(8090);
  REQUIRE_STUB(a);
  Console c(home_);
  c.Start();
  c.WaitForPrompt("parley simulator@8090> ", 1);
  c.Line("status");
  c.WaitForPrompt("parley simulator@8090> ", 2);
  c.Line("stopsim");
  std::string s = c.WaitForPrompt("parley simulator@8090> ", 3);
  EXPECT_NE(s.find(lines({"parley simulator@8090> status", "SIMULATOR STATUS",
                          "                    Program started: Tue, Mar 5, 2024 02:07:09 PM",
                          "                Run duration so far: 1 minutes, 4 seconds",
                          "                        Config file: config.json5",
                          "          Current working directory: /runs/a",
                          "              Simulation Date Range: Jan 2, 2024 - Feb 29, 2024",
                          "                    Population size: 8",
                          "LoopCount and Generations requested: 1 loops, 10 generations",
                          "                          completed: 0 loops, 3 generations",
                          "       Elapsed time last generation: 1 min 30 sec",
                          "           Estimated time remaining: 10 minutes, 30 seconds",
                          "               Estimated completion: Tue, Mar 5, 2024 02:17:39 PM",
                          "                                SID: 0", "", "parley simulator@8090> stopsim",
                          "Status: Success", "Message: Stopping after current generation", "",
                          "parley simulator@8090>"})),
            std::string::npos)
      << s;
  EXPECT_EQ(a.Paths(), (std::vector<std::string>{"/status", "/stopsim"}));
}

TEST_F(Parley, FailedRequests) {
  Stub a(8090);
  REQUIRE_STUB(a);
  Console c(home_);
  c.Start();
  c.WaitForPrompt("parley simulator@8090> ", 1);
  struct Case {
    int status;
    std::string body;
    std::string printed;
  } cases[] = {
      {200, "{\"ProgramStarted\": 5}",
       "Error sending command: error unmarshaling response body: cannot decode number into field "
       "\"ProgramStarted\" of type string"},
      {200, "<html>", "Error sending command: error unmarshaling response body: invalid JSON at byte 1: "},
      {500, "oops", "Error sending command: server returned error status: 500 Internal Server Error"},
      {200, std::regex_replace(Stub::kStatus, std::regex("2024-03-05T14:07:09Z"), "March 5"),
       "Error parsing date: parsing time \"March 5\": not an RFC 3339 time"},
  };
  int prompts = 1;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    a.Reply(cs.status, cs.body);
    c.Line("status");
    std::string s = c.WaitForPrompt("parley simulator@8090> ", ++prompts);
    EXPECT_NE(s.find("parley simulator@8090> status\n" + cs.printed), std::string::npos) << s;
  }
}

// A simulator that has ended since the scan leads to a rescan.
TEST_F(Parley, EndedSimulatorLeadsToARescan) {
  Stub a(8090), b(8093);
  REQUIRE_STUB(a);
  REQUIRE_STUB(b);
  Console c(home_);
  c.Start();
  c.WaitForPrompt("parley simulator@8090> ", 1);
  a.Stop();
  c.Line("status");
  std::string s = c.WaitForPrompt("parley simulator@8093> ", 1);
  EXPECT_NE(s.find(lines({"parley simulator@8090> status",
                          "A simulator is no longer running on port 8090. Rescanning...",
                          "Found 1 simulators running on ports these ports:", "  8093",
                          "Now talking to simulator on port 8093", "parley simulator@8093>"})),
            std::string::npos)
      << s;
}

TEST_F(Parley, NoSimulator) {
  Console c(home_);
  c.Start();
  std::string s = c.WaitForPrompt("parley> ", 1);
  EXPECT_EQ(s, lines({"No simulators appear to be running on this computer",
                      "Use 'rescan' to rescan the list of available ports", "Enter 'help' for a list of commands.",
                      "parley>"}));
  int prompts = 1;
  for (const char* cmd : {"status", "stopsim", "next", "prev", "ports", "port 8090", "port"}) {
    c.Line(cmd);
    s = c.WaitForPrompt("parley> ", ++prompts);
  }
  for (const char* cmd : {"status", "stopsim", "next", "prev", "ports", "port 8090", "port"}) {
    EXPECT_NE(s.find(std::string("parley> ") + cmd + "\nNo simulators appear to be running on this computer\n"
                     "Use 'rescan' to rescan the list of available ports\n"),
              std::string::npos)
        << cmd << "\n" << s;
  }
}

// A /shutdown request with no body: the console ends without answering.
void bodilessShutdown(const std::string& method) {
  testsupport::Conn c(8101);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Send(method + " /shutdown HTTP/1.1\r\nHost: a\r\n\r\n"));
  testsupport::Conn::Reply r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "shutting down\n");
  EXPECT_TRUE(c.AtEnd());
}

// Requests without a body that ask to be told to go on, the shutdown last:
// each is answered.
void expectingShutdown() {
  testsupport::Conn c(8101);
  ASSERT_TRUE(c.ok());
  const std::string expect = "Expect: 100-continue\r\n";
  ASSERT_TRUE(c.Send("GET /other HTTP/1.1\r\nHost: a\r\n" + expect + "\r\n" +
                     "POST /shutdown HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n" + expect + "\r\n"));
  testsupport::Conn::Reply r = c.Read();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "shutting down\n");
}

// Every way out ends with status 0 and leaves the terminal as it found it.
TEST_F(Parley, WaysOut) {
  struct Case {
    const char* name;
    std::function<void(Console&)> leave;
    const char* shown;
  } cases[] = {
      {"interrupt", [](Console& c) { c.Keys("C-c"); }, "^C\n"},
      // The line editor may echo the key itself before the word.
      {"end of input", [](Console& c) { c.Keys("C-d"); }, "exit\n"},
      {"quit", [](Console& c) { c.Line("quit"); }, "parley> quit\n"},
      {"exit", [](Console& c) { c.Line("exit"); }, "parley> exit\n"},
      {"shutdown request",
       [](Console&) {
         auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", 8101, "/other"}, "", "", {});
         EXPECT_FALSE(err) << err.Message();
         EXPECT_EQ(r.status, 404);
         EXPECT_EQ(r.body, "404 page not found\n");
         auto [r2, err2] = net::Do("GET", net::URL{"http", "127.0.0.1", 8101, "/shutdown"}, "", "", {});
         EXPECT_FALSE(err2) << err2.Message();
         EXPECT_EQ(r2.status, 200);
         EXPECT_EQ(r2.body, "shutting down\n");
       },
       "parley> "},
      {"shutdown after a request that asks to go on", [](Console&) { expectingShutdown(); }, "parley> "},
      // No Content-Length and no chunked encoding: no body to wait for.
      {"shutdown by POST without a body", [](Console&) { bodilessShutdown("POST"); }, "parley> "},
      {"shutdown by PUT without a body", [](Console&) { bodilessShutdown("PUT"); }, "parley> "},
      {"shutdown by DELETE without a body", [](Console&) { bodilessShutdown("DELETE"); }, "parley> "},
      {"shutdown by PATCH without a body", [](Console&) { bodilessShutdown("PATCH"); }, "parley> "},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Console c(home_);
    c.Start();
    c.WaitForPrompt("parley> ", 1);
    cs.leave(c);
    std::string s = c.WaitFor("EXIT STATUS ");
    // The last of the terminal's settings, so that all of them are shown.
    s = c.WaitFor("extproc");
    EXPECT_NE(s.find(std::string(cs.shown) + "EXIT STATUS 0\n"), std::string::npos) << s;
    // The line editor's raw mode is gone.
    EXPECT_NE(s.find(" icanon "), std::string::npos) << s;
    EXPECT_NE(s.find(" echo "), std::string::npos) << s;
    EXPECT_NE(s.find(" icrnl "), std::string::npos) << s;
  }
}

TEST_F(Parley, ListenerMovesOnWhen8101IsTaken) {
  net::Listener taken;
  if (!taken.Bind("127.0.0.1", 8101)) FAIL() << "port 8101 is taken by another process; this test needs to hold it";
  Console c(home_);
  c.Start();
  c.WaitForPrompt("parley> ", 1);
  auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", 8102, "/shutdown"}, "", "", {});
  std::string s = c.WaitFor("EXIT STATUS ");
  EXPECT_NE(s.find("EXIT STATUS 0\n"), std::string::npos) << s;
}

// The history is kept in ~/.parley_history and comes back in the next run;
// the search ignores letter case.
TEST_F(Parley, HistorySurvivesARestart) {
  {
    Console c(home_);
    c.Start();
    c.WaitForPrompt("parley> ", 1);
    c.Line("help");
    c.WaitForPrompt("parley> ", 2);
    c.Line("Ports");
    c.WaitForPrompt("parley> ", 3);
    c.Line("quit");
    c.WaitFor("EXIT STATUS 0");
  }
  EXPECT_EQ(testsupport::ReadFile(home_ / ".parley_history"), "help\nPorts\nquit\n");
  Console c(home_);
  c.Start();
  c.WaitForPrompt("parley> ", 1);
  c.Keys("Up Up");
  c.WaitFor("parley> Ports");
  c.Keys("C-u");
  c.Line("");
  c.WaitForPrompt("parley> ", 2);
  c.Keys("-l HEL");
  c.Keys("C-r");
  c.WaitFor("parley> help");
  c.Keys("Enter");
  std::string s = c.WaitFor("Available commands:");
  EXPECT_NE(s.find("parley> help\nAvailable commands:\n"), std::string::npos) << s;
}

// A simulator that takes the request and never answers holds the console only
// for the read time-out.
TEST_F(Parley, SilentSimulatorIsBounded) {
  Stub a(8090);
  REQUIRE_STUB(a);
  Console c(home_);
  statusUnanswered(a, c);
  std::string s = c.WaitFor("Error sending command: ", 60s);
  a.Hang(false);
  EXPECT_NE(s.find("Error sending command: GET \"http://localhost:8090/status\": no complete reply within 30s"),
            std::string::npos)
      << s;
  c.WaitForPrompt("parley simulator@8090> ", 2);
}

// An interrupt while a request waits for its reply ends the wait, not the
// console: the next command runs, and an interrupt at the prompt still ends it.
TEST_F(Parley, InterruptDuringARequestEndsOnlyTheWait) {
  Stub a(8090);
  REQUIRE_STUB(a);
  Console c(home_);
  statusUnanswered(a, c);
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (a.Paths().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(a.Paths(), std::vector<std::string>{"/status"});
  c.Keys("C-c");
  std::string s = c.WaitForPrompt("parley simulator@8090> ", 2);
  EXPECT_NE(s.find("Request cancelled\nparley simulator@8090>"), std::string::npos) << s;
  EXPECT_EQ(s.find("SIMULATOR STATUS"), std::string::npos) << s;
  EXPECT_EQ(s.find("EXIT STATUS"), std::string::npos) << s;
  c.Line("help");
  s = c.WaitFor("Available commands:");
  a.Hang(false);
  s = c.WaitForPrompt("parley simulator@8090> ", 3);
  EXPECT_NE(s.find("parley simulator@8090> help\nAvailable commands:\n"), std::string::npos) << s;
  c.Line("status");
  s = c.WaitFor("                                SID: 0\n");
  c.WaitForPrompt("parley simulator@8090> ", 4);
  c.Keys("C-c");
  s = c.WaitFor("EXIT STATUS ");
  EXPECT_NE(s.find("^C\nEXIT STATUS 0\n"), std::string::npos) << s;
}

// Once, end to end: a real simulator is found, asked for its status and
// stopped from the console.
TEST_F(Parley, FindsAndStopsARealSimulator) {
  const fs::path fixture = fs::path(VIREO_FIXTURES_DIR) / "simulator";
  const fs::path dir = home_ / "run";
  fs::create_directories(dir);
  fs::copy(fixture / "data", dir / "data", fs::copy_options::recursive);
  std::string cfg = testsupport::ReadFile(fixture / "config.json5");
  testsupport::WriteFile(dir / "config.json5",
                         std::regex_replace(cfg, std::regex("\n  Generations: [0-9]+,"), "\n  Generations: 1000000,"));
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir / "extres.json5");
  testsupport::Started sim =
      testsupport::StartProgram(std::string(VIREO_BIN_DIR) + "/simulator", dir, {"-db", "data/vireodb.csv", "-dup"});
  const std::string port = sim.WaitForOutput(std::regex("Parley port: ([0-9]+)\n"));
  ASSERT_FALSE(port.empty()) << sim.Out() << sim.Err();
  // The listener answers before the run has loaded its configuration, and a
  // stop that comes before that is undone by it: a busy machine may take a
  // while to get there.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", std::stoi(port), "/status"}, "", "", {});
        return !err && r.body.find("\"ConfigFile\":\"config.json5\"") != std::string::npos;
      },
      120s))
      << sim.Out() << sim.Err();

  Console c(home_);
  c.Start();
  c.WaitFor("Connected to the simulator on port ");
  c.Line("port " + port);
  const std::string prompt = "parley simulator@" + port + "> ";
  c.WaitForPrompt(prompt, 2);
  c.Line("status");
  std::string s = c.WaitFor("                                SID: 0\n");
  EXPECT_NE(s.find("                        Config file: config.json5\n"), std::string::npos) << s;
  EXPECT_NE(s.find("LoopCount and Generations requested: 1 loops, 1000000 generations\n"), std::string::npos) << s;
  c.Line("stopsim");
  s = c.WaitFor("Message: Stopping after current generation\n");
  EXPECT_NE(s.find("Status: Success\n"), std::string::npos);
  testsupport::Outcome o = sim.Wait();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("**** HTTP STATUS HANDLER has been entered\n"), std::string::npos);
}

// Bodies trickled into the console's own listener, a byte every 2 s: each
// is answered 408 once it falls below the least pace, without its /shutdown
// being run, and the listener answers others meanwhile.
TEST_F(Parley, TrickledBodiesAreAnswered408) {
  ::setenv("VIREO_LISTENER_BODY_WINDOW_MS", "500", 1);
  Console c(home_);
  c.Start();
  ::unsetenv("VIREO_LISTENER_BODY_WINDOW_MS");
  c.WaitForPrompt("parley> ", 1);
  std::vector<std::unique_ptr<testsupport::Conn>> holders;
  for (int i = 0; i < 5; ++i) {
    holders.push_back(std::make_unique<testsupport::Conn>(8101));
    ASSERT_TRUE(holders.back()->Send("POST /shutdown HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n")) << i;
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& h : holders) h->Send("x");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  testsupport::Conn asker(8101);
  ASSERT_TRUE(asker.Send("GET /nowhere HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(asker.ClosedWithin(30));
  EXPECT_EQ(asker.Pending().rfind("HTTP/1.1 404 ", 0), 0u) << asker.Pending();
  for (size_t i = 0; i < holders.size(); ++i) {
    EXPECT_TRUE(holders[i]->ClosedWithin(i == 0 ? 30 : 2)) << i;
    EXPECT_EQ(holders[i]->Pending().rfind("HTTP/1.1 408 ", 0), 0u) << holders[i]->Pending();
  }
  done = true;
  trickle.join();
  EXPECT_EQ(c.Screen().find("EXIT STATUS"), std::string::npos) << c.Screen();
}

}  // namespace
