// Starting a built program from a test and talking to it while it runs: its
// standard output and standard error go to files in its working directory,
// which the test can read at any time; Wait collects the outcome.
//
//   testsupport::Started p = testsupport::StartProgram(bin, dir, {"-db", "x"});
//   std::string line = p.WaitForOutput(std::regex("Parley port: (\\d+)\n"));
//   testsupport::Outcome r = p.Wait();
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

namespace testsupport {

class Started {
 public:
  Started(pid_t pid, std::filesystem::path out, std::filesystem::path err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  Started(Started&& o) noexcept : pid_(o.pid_), out_(o.out_), err_(o.err_) { o.pid_ = -1; }
  // A program the test did not wait for is ended.
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

  // Waits until the standard output matches re (searched anywhere) and gives
  // the first submatch, or the whole match when re has none; empty when the
  // program ended or seconds passed first.
  std::string WaitForOutput(const std::regex& re, int seconds = 30) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      const bool running = Running();
      std::smatch m;
      const std::string out = Out();
      if (std::regex_search(out, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
      if (!running) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  pid_t Pid() const { return pid_; }

  bool Running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // Waits for the end (the program's own alarm bounds it).
  Outcome Wait() {
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = Out();
    r.err = Err();
    return r;
  }

 private:
  pid_t pid_;
  std::filesystem::path out_, err_;
};

// Starts bin with args in dir; a program still running after timeoutSeconds is
// ended by SIGALRM (status -1).
inline Started StartProgram(const std::string& bin, const std::filesystem::path& dir, std::vector<std::string> args,
                            unsigned timeoutSeconds = 120) {
  const std::filesystem::path outPath = dir / ".stdout", errPath = dir / ".stderr";
  const pid_t pid = SpawnProgram(bin, dir, std::move(args), timeoutSeconds, outPath, errPath);
  return Started(pid, outPath, errPath);
}

}  // namespace testsupport
