// What a bench counts of another process while it serves: the times its
// threads gave up their processor, and the system calls it made.
//
// A thread that waits (on a socket, a lock, a condition) gives up its
// processor and is woken again: a context switch. The kernel counts them per
// thread (/proc/PID/task/TID/status, getrusage for the calling thread), as
// voluntary when the thread was asleep by the time it was switched out and
// involuntary when not; a wait that the waker ends at once is often counted as
// involuntary, so the two are added. A thread that runs out of its time slice
// adds an involuntary switch too, which on a loaded machine makes the count
// somewhat larger than the waits alone.
// System calls are counted by `perf stat` attached to the process, which
// needs perf and the right to trace it; SyscallCounter says when it cannot.
//
// Not for use by two threads at once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/program_run.h"
#include "util/numbers.h"
#include "util/text.h"

namespace benchsupport {

// The context switches of each live thread of pid, by thread.
inline std::map<int, int64_t> ContextSwitches(pid_t pid) {
  std::map<int, int64_t> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    const std::optional<int64_t> tid = util::TryDecimalInt64(t.path().filename().string());
    if (!tid) continue;
    for (std::string_view line : util::SplitAll(testsupport::ReadFile(t.path() / "status"), '\n')) {
      for (std::string_view key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.substr(0, key.size()) != key) continue;
        if (auto n = util::TryDecimalInt64(util::TrimSpace(line.substr(key.size())))) out[static_cast<int>(*tid)] += *n;
      }
    }
  }
  return out;
}

// The switches between two readings: of each thread alive at the second, what
// it made since the first (all of them for a thread that came since, or that
// took the number of one that ended). A thread that ended in between is not
// counted.
inline int64_t SwitchesBetween(const std::map<int, int64_t>& before, const std::map<int, int64_t>& after) {
  int64_t n = 0;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    n += it == before.end() || it->second > count ? count : count - it->second;
  }
  return n;
}

// The calling thread's context switches so far.
inline int64_t OwnContextSwitches() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// Counts the system calls of a process between Start and Stop with
// `perf stat -e raw_syscalls:sys_enter`, its threads to come included. perf
// starts with its counting off and turns it on and off when told, and says
// when it has, so the count covers just that span.
class SyscallCounter {
 public:
  SyscallCounter() {
    std::string templ = (std::filesystem::temp_directory_path() / "vireo-perf-XXXXXX").string();
    if (::mkdtemp(templ.data())) dir_ = templ;
  }
  ~SyscallCounter() {
    end();
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;

  // Attaches to pid and starts counting; false (and why) when perf cannot.
  bool Start(pid_t pid, std::string& why) {
    end();
    if (dir_.empty()) return fail("no temporary directory", why);
    const std::string ctl = dir_ + "/ctl", ack = dir_ + "/ack";
    out_ = dir_ + "/out";
    std::filesystem::remove(ctl);
    std::filesystem::remove(ack);
    std::filesystem::remove(out_);
    if (::mkfifo(ctl.c_str(), 0600) != 0 || ::mkfifo(ack.c_str(), 0600) != 0) return fail("no fifo", why);
    // Opened for reading and writing, so that neither open waits for perf.
    ctl_ = ::open(ctl.c_str(), O_RDWR | O_CLOEXEC);
    ack_ = ::open(ack.c_str(), O_RDWR | O_CLOEXEC);
    const std::string control = "fifo:" + ctl + "," + ack, target = std::to_string(pid), err = dir_ + "/err";
    perf_ = ::fork();
    if (perf_ == 0) {
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(e, 1);
      ::dup2(e, 2);
      ::execlp("perf", "perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-D", "-1", "--control",
               control.c_str(), "-p", target.c_str(), "-o", out_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (perf_ < 0 || !command("enable")) {
      const std::string said(util::TrimSpace(testsupport::ReadFile(err)));
      end();
      return fail(said.empty() ? "perf stat does not start" : "perf stat: " + said, why);
    }
    return true;
  }

  // Stops counting: the system calls since Start, if perf counted them.
  std::optional<int64_t> Stop() {
    if (perf_ <= 0 || !command("disable")) {
      end();
      return std::nullopt;
    }
    end();
    for (std::string_view line : util::SplitAll(testsupport::ReadFile(out_), '\n')) {
      const std::vector<std::string_view> f = util::SplitAll(line, ',');
      if (f.size() > 2 && f[2] == "raw_syscalls:sys_enter") return util::TryDecimalInt64(f[0]);
    }
    return std::nullopt;
  }

 private:
  static bool fail(const std::string& what, std::string& why) {
    why = what;
    return false;
  }

  // Sends perf a command and waits (a few seconds at most) for its ack.
  bool command(std::string_view what) {
    const std::string line = std::string(what) + "\n";
    if (::write(ctl_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{ack_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[64];
        const ssize_t n = ::read(ack_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        if (got.find("ack\n") != std::string::npos) return true;
      }
      int st = 0;
      if (::waitpid(perf_, &st, WNOHANG) == perf_) {
        perf_ = -1;
        return false;
      }
    }
    return false;
  }

  // Ends perf (it writes its count as it goes) and closes the fifos.
  void end() {
    if (perf_ > 0) {
      ::kill(perf_, SIGINT);
      ::waitpid(perf_, nullptr, 0);
      perf_ = -1;
    }
    for (int* fd : {&ctl_, &ack_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  std::string dir_, out_;
  pid_t perf_ = -1;
  int ctl_ = -1, ack_ = -1;
};

}  // namespace benchsupport
