// quilld under a real limit of processes: a user of its own, allowed only a
// few threads more than quilld runs with at rest, so that connections
// arriving together find the system refusing the threads that serve them,
// the relay's or the daemon's. Every connection is still answered.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quilld/quilld_server.h"
#include "support/raw_http.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Conn;
using testsupport::ReadFile;

// The threads of a process, from /proc; -1 when it is gone.
int threadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// quilld run as uid, in work, whose output goes to its files there. The
// program is work's own copy, named from the working directory: uid may not
// pass the directories above work, nor those above the build's quilld (a
// checkout under a home that only its owner may enter).
pid_t startAs(const fs::path& work, int port, uid_t uid) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int o = ::open((work / "quilld.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int e = ::open((work / "quilld.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (o < 0 || e < 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
  ::dup2(o, 1);
  ::dup2(e, 2);
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(125);
  const std::string p = std::to_string(port);
  ::execl("./quilld", "./quilld", "-port", p.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

// Sets the limit of processes of pid, which runs as uid, to most: from a
// process of that user, which may lower the limits of its own processes
// without a privilege of its own. 0 when it did.
int limitAs(uid_t uid, pid_t pid, int most) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{static_cast<rlim_t>(most), static_cast<rlim_t>(most)};
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(125);
    ::_exit(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 1);
  }
  int st = 0;
  if (child < 0 || ::waitpid(child, &st, 0) != child) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(QuilldThreads, EveryConnectionIsAnsweredUnderALimitOfProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run quilld as a user of the test's own";
  testsupport::PrivateMySQLServer mysql;
  util::Error err = quilldtest::StartWithStore(mysql);
  ASSERT_TRUE(err.ok()) << err.Message();
  testsupport::ScratchDatabase dbname("quilld");
  ASSERT_TRUE(dbname.Err().ok()) << dbname.Err().Message();
  const fs::path work = quilldtest::MakeWorkDir(mysql, dbname.Name());
  // Removed once quilld is gone (the reaper below ends first).
  struct Scratch {
    fs::path dir;
    ~Scratch() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } scratch{work};
  // The user reads its working directory through the descriptor of its own
  // current directory, so only that directory and what is in it need opening
  // up, not the run's private folders above it. The program goes there too,
  // beside what it reads (config.json5, extres.json5, data/).
  fs::copy_file(quilldtest::kBin, work / "quilld");
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(work, fs::perms::all, fs::perm_options::add);
  // A user id that nothing else on the machine runs as: the limit counts the
  // user's threads in all its processes.
  const uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 4000);
  const int port = testsupport::FreeLoopbackPort();
  const pid_t pid = startAs(work, port, uid);
  ASSERT_GT(pid, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  quilldtest::Server probe;
  probe.port = port;
  ASSERT_TRUE(probe.Ready()) << ReadFile(work / "quilld.err");
  // Room for some twenty connections (two threads each) beside what quilld
  // runs at rest.
  const int rest = threadsOf(pid);
  ASSERT_GT(rest, 0);
  ASSERT_EQ(limitAs(uid, pid, rest + 40), 0);

  // Connections in waves of thirty, each wave holding its threads with a
  // body under way while the next one connects, then finished and read:
  // threads end and are asked for all the while, on the relay's side and on
  // the daemon's.
  constexpr int kWaves = 100, kWave = 30;
  const std::string begun =
      "POST /v1/GetMInfluencerSubclasses HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
      "Content-Length: 30\r\n\r\n{\"Metrics\":";
  const std::string rest_of_it = " [\"USDJPYEXClose\"]}";
  int served = 0, refused = 0, unanswered = 0;
  std::vector<std::unique_ptr<Conn>> held;
  for (int w = 0; w <= kWaves; ++w) {
    std::vector<std::unique_ptr<Conn>> wave;
    for (int i = 0; w < kWaves && i < kWave; ++i) {
      wave.push_back(std::make_unique<Conn>(port));
      ASSERT_TRUE(wave.back()->ok());
      // A connection already answered may be closed: what it is sent then
      // is lost, as it would be for any client.
      (void)wave.back()->Send(begun);
    }
    for (auto& c : held) (void)c->Send(rest_of_it);
    for (auto& c : held) {
      const Conn::Reply r = c->Read();
      if (r.status == 0) {
        ++unanswered;
      } else if (r.status == 503) {
        ++refused;
        EXPECT_NE(r.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << r.head;
        EXPECT_EQ(r.body, "no thread for the connection: try again later\n");
      } else {
        ++served;
        EXPECT_EQ(r.status, 200) << r.head << r.body;
      }
    }
    held = std::move(wave);
  }
  EXPECT_EQ(unanswered, 0) << "connections closed without a reply; " << refused << " refused, " << served << " served";
  EXPECT_GT(refused, 0) << "the limit refused no thread";
  EXPECT_GT(served, 0);
  // The log says so at most once a second, not for each connection.
  const std::string log = ReadFile(work / "quilld.err");
  const size_t lines = quilldtest::NoThreadLines(log);
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LT(lines, static_cast<size_t>(refused)) << "logged for each connection";
  // Once they are done, the threads are there again.
  int status = 0;
  for (int i = 0; i < 100 && status != 404; ++i) {
    Conn c(port);
    ASSERT_TRUE(c.Send("GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n"));
    status = c.Read().status;
    if (status != 404) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 404);
}

}  // namespace
