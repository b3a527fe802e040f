// Running a built program from a test: in a working directory of the test's,
// with its standard output and standard error captured, bounded in time.
//
//   auto r = testsupport::RunProgram(bin, dir, {"-v"});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, "...");
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when ended by a signal
  std::string out, err;
};

namespace detail {

// In a forked child whose streams are set: runs setup, arms the alarm and
// becomes bin.
[[noreturn]] inline void ExecProgram(const std::string& bin, std::vector<std::string>& args, unsigned timeoutSeconds,
                                     const std::function<void()>& setup) {
  if (setup) setup();
  ::alarm(timeoutSeconds);
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(bin.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace detail

// Starts bin with args in dir, its standard output and error written to the
// two files; setup runs in the child before the program starts. A program
// still running after timeoutSeconds is ended by SIGALRM.
inline pid_t SpawnProgram(const std::string& bin, const std::filesystem::path& dir, std::vector<std::string> args,
                          unsigned timeoutSeconds, const std::filesystem::path& outPath,
                          const std::filesystem::path& errPath, const std::function<void()>& setup = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    detail::ExecProgram(bin, args, timeoutSeconds, setup);
  }
  return pid;
}

// Runs bin with args in dir; setup runs in the child before the program starts.
// A program still running after timeoutSeconds is ended by SIGALRM (status -1).
// The streams are captured in two files in dir that are removed afterwards.
inline Outcome RunProgram(const std::string& bin, const std::filesystem::path& dir, std::vector<std::string> args,
                          unsigned timeoutSeconds = 60, const std::function<void()>& setup = {}) {
  const std::filesystem::path outPath = dir / ".stdout", errPath = dir / ".stderr";
  pid_t pid = SpawnProgram(bin, dir, std::move(args), timeoutSeconds, outPath, errPath, setup);
  int st = 0;
  ::waitpid(pid, &st, 0);
  Outcome r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return r;
}

// Runs bin like RunProgram, with standard output and standard error written
// into one pipe, as in `bin 2>&1 | tee log`: out holds the two streams in the
// order in which their lines reached the reader, err stays empty.
inline Outcome RunProgramPiped(const std::string& bin, const std::filesystem::path& dir, std::vector<std::string> args,
                               unsigned timeoutSeconds = 60, const std::function<void()>& setup = {}) {
  Outcome r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    detail::ExecProgram(bin, args, timeoutSeconds, setup);
  }
  ::close(fds[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace testsupport
