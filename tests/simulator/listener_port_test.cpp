// The status listener of a running simulator on the fixed range 8090 to 8100:
// watching a run and stopping it, two simulators on two ports, a run that
// finds the whole range taken, and a port that cannot be served. Other test
// runs on this machine may hold ports of the range, so each test reads the
// port the simulator prints. Also: bodies trickled in cannot hold it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "apps/simulator/simapp.h"
#include "net/client.h"
#include "net/jsonbody.h"
#include "simulator/simulator_fixture.h"
#include "support/program_run.h"
#include "support/program_start.h"
#include "support/raw_http.h"
#include "support/sanitizer.h"
#include "support/wait_until.h"
#include "util/machine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBin = std::string(VIREO_BIN_DIR) + "/simulator";
const fs::path kFixture = fs::path(VIREO_FIXTURES_DIR) / "simulator";

// A scratch working directory with the fixture database and configuration;
// generations replaces the fixture's count.
class RunDir {
 public:
  explicit RunDir(int generations) {
    std::string templ = (fs::temp_directory_path() / "listener-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    fs::copy(kFixture / "data", dir_ / "data", fs::copy_options::recursive);
    std::string cfg = testsupport::ReadFile(kFixture / "config.json5");
    cfg = std::regex_replace(cfg, std::regex("\n  Generations: [0-9]+,"),
                             "\n  Generations: " + std::to_string(generations) + ",");
    testsupport::WriteFile(dir_ / "config.json5", cfg);
    fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir_ / "extres.json5");
  }
  ~RunDir() { fs::remove_all(dir_); }
  const fs::path& path() const { return dir_; }

  testsupport::Started start() const {
    return testsupport::StartProgram(kBin, dir_, {"-db", "data/vireodb.csv", "-dup", "-r", "42"});
  }
  std::vector<std::string> hashFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("vireo_sim_", 0) == 0) names.push_back(n);
    }
    return names;
  }

 private:
  fs::path dir_;
};

int portOf(const testsupport::Started& p) {
  const std::string port = p.WaitForOutput(std::regex("Parley port: ([0-9]+)\n"));
  return port.empty() ? 0 : std::stoi(port);
}

util::Json ask(int port, const std::string& what) {
  auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", port, "/" + what}, "", "", {});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(r.status, 200) << r.body;
  auto [doc, jerr] = net::ParseJSONBody(r.body);
  EXPECT_FALSE(jerr) << r.body;
  return doc;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Watch a run that would last for hours, then stop it: it ends after the
// generation in progress, with its reports written and its hash file removed.
TEST(StatusListener, WatchAndStopARun) {
  RunDir dir(1000000);
  testsupport::Started sim = dir.start();
  const int port = portOf(sim);
  ASSERT_GE(port, 8090) << sim.Out() << sim.Err();
  ASSERT_LE(port, 8100);

  // The listener answers before the configuration is loaded, with the
  // counts of no run; a busy machine may take a while to get there, and to
  // complete two generations.
  int64_t last = -1;
  int asked = 0;
  testsupport::WaitUntil(
      [&] {
        util::Json s = ask(port, "status");
        if (s["ConfigFile"] == "") return false;
        const int64_t done = s["CompletedGenerations"];
        EXPECT_GE(done, last) << "the counts only grow";
        last = done;
        EXPECT_EQ(s["GenerationsRequested"], 1000000);
        EXPECT_EQ(s["LoopCount"], 1);
        EXPECT_EQ(s["CompletedLoops"], 0);
        EXPECT_EQ(s["WorkingDirectory"], fs::canonical(dir.path()).string());
        return ++asked >= 5 && done >= 2;
      },
      120s, 25ms);
  ASSERT_GE(last, 2) << (asked == 0 ? "the configuration was never loaded" : "fewer than two generations completed");

  util::Json stop = ask(port, "stopsim");
  EXPECT_EQ(stop["Status"], "Success");
  EXPECT_EQ(stop["Message"], "Stopping after current generation");
  // The run may end before a second question reaches it.
  auto [r, err] = net::Do("GET", net::URL{"http", "127.0.0.1", port, "/status"}, "", "", {});
  if (!err) {
    auto [s, jerr] = net::ParseJSONBody(r.body);
    ASSERT_FALSE(jerr);
    EXPECT_EQ(s["LoopCount"], 1);
    EXPECT_EQ(s["GenerationsRequested"], 1);
  }

  testsupport::Outcome o = sim.Wait();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.out, m, std::regex("Number of generations: ([0-9]+)\n"))) << o.out;
  const int64_t total = std::stoll(m[1].str());
  EXPECT_GE(total, last);
  EXPECT_EQ(count(o.out, "Completed generation "), total);
  // The handler's line comes before the stop takes effect: after it, one
  // generation may still complete before the stop, and the one in progress
  // then.
  const size_t handler = o.out.find("**** HTTP STATUS HANDLER has been entered\n");
  ASSERT_NE(handler, std::string::npos);
  EXPECT_LE(count(o.out.substr(handler), "Completed generation "), 2) << o.out.substr(handler);
  EXPECT_EQ(count(o.out, "**** HTTP STATUS HANDLER has been entered\n"), 1);
  EXPECT_NE(o.err.find("*** SIMULATION COMPLETED ***"), std::string::npos) << o.err;
  for (const char* report : {"simstats.csv", "finrep.csv"}) EXPECT_TRUE(fs::is_regular_file(dir.path() / report));
  EXPECT_TRUE(dir.hashFiles().empty());
}

// A request still coming in when the run ends holds the listener's shutdown
// past its grace of 5 seconds: the run says so on a line of its own, its
// last, and ends as it would have.
TEST(StatusListener, AShutdownPastItsGraceIsALineOfItsOwn) {
  RunDir dir(1000000);
  // A body may take 4 seconds in all, less than the grace: this one is let
  // take as long as it lasts.
  ::setenv("VIREO_LISTENER_BODY_TIME_MS", "1800000", 1);
  testsupport::Started sim = dir.start();
  ::unsetenv("VIREO_LISTENER_BODY_TIME_MS");
  const int port = portOf(sim);
  ASSERT_GE(port, 8090) << sim.Out() << sim.Err();
  // A stop that comes before the configuration is loaded is undone by it.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ask(port, "status")["ConfigFile"] != ""; }, 120s, 25ms));
  // A body that keeps coming, 20 KB a second, until the run has ended, which
  // a busy machine may take long to reach: its length (below the largest
  // body served) lasts 25 minutes. Its head follows a request in the same
  // write: once that is answered, the listener holds the head too and takes
  // it up at once, so the stop cannot come before the request is under way.
  testsupport::Conn holder(port);
  ASSERT_TRUE(holder.Send("GET /status HTTP/1.1\r\nHost: a\r\n\r\n"
                          "POST /status HTTP/1.1\r\nHost: a\r\nContent-Length: 30000000\r\n\r\n"));
  ASSERT_EQ(holder.Read().status, 200);
  std::atomic<bool> ended{false};
  std::thread feeder([&] {
    const std::string piece(2048, 'x');
    while (!ended && holder.Send(piece)) std::this_thread::sleep_for(100ms);
  });
  ask(port, "stopsim");
  testsupport::Outcome o = sim.Wait();
  ended = true;
  feeder.join();
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const std::string last = "HTTP server stopped with error: shutdown: connections still open after 5s\n";
  EXPECT_TRUE(o.out.ends_with(last)) << o.out.substr(o.out.size() - std::min<size_t>(o.out.size(), 400));
}

// With a job id the run names its listener by each of the machine's addresses
// but 127.0.0.1, in place of the port line, and the status reply carries the
// last of them. A machine with no other address names none.
TEST(StatusListener, AJobIdNamesTheListenersAddresses) {
  auto [addrs, aerr] = util::GetNetworkInfoWithin(0);
  ASSERT_FALSE(aerr) << aerr.Message();
  std::vector<std::string> others;
  for (const util::NetworkInfo& a : addrs) {
    if (a.IPAddress != "127.0.0.1") others.push_back(a.IPAddress);
  }
  RunDir dir(others.empty() ? 2 : 1000000);
  testsupport::Started sim =
      testsupport::StartProgram(kBin, dir.path(), {"-db", "data/vireodb.csv", "-dup", "-r", "42", "-SID", "7"});
  if (others.empty()) {
    testsupport::Outcome o = sim.Wait();
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.find("Parley "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Simulation ID:       7\n"), std::string::npos) << o.out;
    return;
  }
  const std::string last = std::regex_replace(others.back(), std::regex("\\."), "\\.");
  const std::string port = sim.WaitForOutput(std::regex("Parley address: http://" + last + ":([0-9]+)\n"));
  ASSERT_FALSE(port.empty()) << sim.Out() << sim.Err();
  std::string named;
  for (const std::string& a : others) named += "Parley address: http://" + a + ":" + port + "\n";
  EXPECT_NE(sim.Out().find(named), std::string::npos) << sim.Out();
  EXPECT_EQ(sim.Out().find("Parley port:"), std::string::npos) << sim.Out();

  util::Json s;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (s = ask(std::stoi(port), "status"))["ConfigFile"] != ""; }, 120s, 25ms));
  EXPECT_EQ(s["SID"], 7);
  EXPECT_EQ(s["URL"], "http://" + others.back() + ":" + port);
  ask(std::stoi(port), "stopsim");
  testsupport::Outcome o = sim.Wait();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("Simulation ID:       7\n"), std::string::npos) << o.out;
}

// In crucible mode every replay is one loop of one generation: a stop asked
// for in the middle leaves every replay of the crucible to run.
TEST(StatusListener, AStopDoesNotShortenACrucible) {
  constexpr int kSpans = 300;
  std::string spans = "[";
  for (int i = 0; i < kSpans; ++i) spans += "{DtStart: \"2024-01-02\", DtStop: \"2024-02-29\"}, ";
  spans += "]";
  simtest::SimDir dir;
  dir.WriteConfig({{"CrucibleName", "\"stopped\""},
                   {"TopInvestors",
                    "[{Name: \"Alpha\", DNA: \"{Investor;C1=USD;C2=JPY;Influencers=[{LSMInfluencer,BuySign=true,"
                    "Delta1=-11,Delta2=-3,Metric=JPYEXClose}];Strategy=DistributedDecision}\"}]"},
                   {"CruciblePeriods", spans}});
  testsupport::Started sim =
      testsupport::StartProgram(kBin, dir.path(), {"-db", "data/vireodb.csv", "-r", "42", "-C"});
  const int port = portOf(sim);
  ASSERT_GE(port, 8090) << sim.Out() << sim.Err();
  const fs::path crep = dir.path() / "crep.csv";
  auto rows = [&] { return count(fs::exists(crep) ? testsupport::ReadFile(crep) : "", "\"1/2/2024\",\"2/29/2024\","); };
  // The stop comes in the middle: after the first replay.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return rows() > 0; }, 120s, 10ms)) << sim.Out() << sim.Err();
  util::Json stop = ask(port, "stopsim");
  EXPECT_EQ(stop["Status"], "Success");
  const int before = rows();
  ASSERT_LT(before, kSpans) << "the crucible ended before the stop reached it";
  testsupport::Outcome o = sim.Wait();
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("**** HTTP STATUS HANDLER has been entered\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Crucible run completed\n"), std::string::npos) << o.out;
  EXPECT_EQ(rows(), kSpans);
  EXPECT_EQ(count(testsupport::ReadFile(crep), "stopped  |||  mean: "), 1);
}

// A second simulator moves on to another port of the range.
TEST(StatusListener, TwoSimulatorsTwoPorts) {
  RunDir a(1000000), b(1000000);
  testsupport::Started first = a.start();
  const int pa = portOf(first);
  ASSERT_GT(pa, 0) << first.Out() << first.Err();
  testsupport::Started second = b.start();
  const int pb = portOf(second);
  ASSERT_GT(pb, 0) << second.Out() << second.Err();
  EXPECT_NE(pa, pb);
  EXPECT_LE(pb, 8100);
  EXPECT_EQ(ask(pa, "status")["WorkingDirectory"], fs::canonical(a.path()).string());
  EXPECT_EQ(ask(pb, "status")["WorkingDirectory"], fs::canonical(b.path()).string());
  // A stop that comes before the configuration is loaded is undone by it.
  for (int p : {pa, pb}) {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ask(p, "status")["ConfigFile"] != ""; }, 120s, 25ms)) << p;
  }
  ask(pa, "stopsim");
  ask(pb, "stopsim");
  EXPECT_EQ(first.Wait().status, 0);
  EXPECT_EQ(second.Wait().status, 0);
}

// Binds and listens on every port of the range, or on none: a port that
// someone else listens on may be freed by its owner while the simulator looks
// for one, so the test only goes on once it holds the whole range itself.
// Connections of earlier tests may linger on a port in TIME_WAIT: SO_REUSEADDR
// lets the bind take it all the same, but never a port on which someone
// listens.
std::vector<int> holdWholeRange() {
  std::vector<int> held;
  for (int port = 8090; port <= 8100; ++port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      for (int h : held) ::close(h);
      return {};
    }
    held.push_back(fd);
  }
  return held;
}

// With every port of the range taken the run goes on without a listener.
TEST(StatusListener, NoFreePortRunsWithoutAListener) {
  // Other test runs on this machine use the range for a few seconds at a
  // time; between tries the test holds nothing, so it never keeps them out
  // while it waits.
  std::vector<int> held;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while ((held = holdWholeRange()).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + std::rand() % 200));
  }
  ASSERT_EQ(held.size(), 11u) << "another process kept a port of 8090 to 8100 for five minutes";
  RunDir dir(2);
  testsupport::Outcome o = dir.start().Wait();
  for (int fd : held) ::close(fd);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("HTTP server stopped with error: could not find an available port between 8090 and 8100\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("Parley port:"), std::string::npos);
  EXPECT_NE(o.out.find("Number of generations: 2\n"), std::string::npos);
}

// A port that binds but cannot be served ends the program, and the fatal
// message gives the server's own reason. Here the process may open exactly one
// more descriptor, the listening socket, so the server's wake-up channel
// cannot be made.
TEST(StatusListenerDeathTest, ServingThatCannotStartEndsWithItsReason) {
  // With no descriptor to spare the undefined-behaviour checker reports a fault
  // of its own instead of the program's message.
  if (testsupport::kUnderUBSan) GTEST_SKIP() << "the undefined-behaviour checker needs descriptors to spare";
  EXPECT_EXIT(
      {
        const int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        rlimit lim{};
        ::getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(lowest) + 1;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        simulator::Signal cancel;
        util::Error err = simulator::startHTTPServer(cancel);
        std::fprintf(stderr, "not fatal: %s\n", err.Message().c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(1),
      "\\*\\*\\*\\* FATAL ERROR \\*\\*\\*\\*.*HTTP server listen and serve failed: "
      "Failed to create inter-thread communication channel: Too many open files");
}

// Bodies trickled into the status listener, a byte every 2 s, more of them
// than its open files allow: each is answered 408 once it falls below the
// least pace, and /status is answered again while they go on.
TEST(StatusListener, TrickledBodiesDoNotHoldIt) {
  RunDir dir(1000000);
  ::setenv("VIREO_LISTENER_BODY_WINDOW_MS", "500", 1);
  testsupport::Started sim = dir.start();
  ::unsetenv("VIREO_LISTENER_BODY_WINDOW_MS");
  const int port = portOf(sim);
  ASSERT_NE(port, 0) << sim.Out() << sim.Err();
  // The run opens its configuration and database first: the limit below
  // would leave it no descriptor for them. A generation done says they are
  // read.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        util::Json s = ask(port, "status");
        return s["ConfigFile"] != "" && s["CompletedGenerations"] >= 1;
      },
      120s, 25ms));

  // Fewer open files than the holders need, except under a sanitizer: its
  // runtime opens descriptors of its own to check memory (the vptr checks of
  // UBSan), and with none to spare it stops the program.
  rlimit lim{};
  ASSERT_EQ(::prlimit(sim.Pid(), RLIMIT_NOFILE, nullptr, &lim), 0);
  if (!testsupport::kUnderSanitizer) {
    const auto open = std::distance(fs::directory_iterator("/proc/" + std::to_string(sim.Pid()) + "/fd"), fs::directory_iterator());
    rlimit low = lim;
    low.rlim_cur = static_cast<rlim_t>(open) + 30;
    ASSERT_EQ(::prlimit(sim.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  }

  std::vector<std::unique_ptr<testsupport::Conn>> holders;
  for (int i = 0; i < 20; ++i) {
    holders.push_back(std::make_unique<testsupport::Conn>(port));
    ASSERT_TRUE(holders.back()->Send("POST /status HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n")) << i;
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& h : holders) h->Send("x");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  testsupport::Conn asker(port);
  ASSERT_TRUE(asker.Send("GET /status HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  const bool answered = asker.ClosedWithin(60);
  done = true;
  trickle.join();
  ASSERT_TRUE(answered) << "/status unanswered behind the trickled bodies";
  EXPECT_EQ(asker.Pending().rfind("HTTP/1.1 200 ", 0), 0u) << asker.Pending();
  for (auto& h : holders) {
    testsupport::Conn::Reply r = h->Read();
    EXPECT_EQ(r.status, 408) << r.head;
    EXPECT_EQ(r.body, "request body slower than 500 bytes a second\n");
  }
  ASSERT_EQ(::prlimit(sim.Pid(), RLIMIT_NOFILE, &lim, nullptr), 0);
}

}  // namespace

// Without -notalk the run opens its listener on one of the fixed ports.
using simtest::Simulator;

TEST_F(Simulator, RunsWithTheListenerThreadToo) {
  testsupport::Outcome r = run({"-db", "data/vireodb.csv"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(simtest::contains(r.err, "*** SIMULATION COMPLETED ***\n")) << r.err;
  EXPECT_TRUE(hashFiles().empty());
}
