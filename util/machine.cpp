/*
 * Collects the machine's IPv4 addresses and a stable hardware identifier. GetNetworkInfoWithin
 * walks the interface list, keeping plain IPv4 addresses and IPv4 addresses in IPv6-mapped form.
 * It then starts one detached thread per address for a reverse lookup; the threads share a Lookups
 * record through a shared_ptr, and the caller waits on it up to the deadline. GetMachineUUID runs
 * ioreg through CommandOutput and parses its text with ParseIoregUUID on Apple systems. Elsewhere
 * it reads the first usable machine-id file with ReadMachineID.
 */
#include "util/machine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/files.h"
#include "util/format.h"
#include "util/text.h"

extern char** environ;

namespace util {

namespace {

constexpr Duration kDefaultLookupTimeout = 2 * Second;

// The reverse lookups of one listing: each runs on a thread of its own and
// leaves its answer here; the listing waits for them up to a deadline and then
// goes on without the late ones, whose threads finish on their own.
struct Lookups {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  // Kept apart from names because an empty name is also a finished answer (no name found); only
  // entries marked done are copied out, so a late thread's answer is never read.
  std::vector<bool> done;
  // Counts threads that have not answered; the thread that brings it to 0 wakes the waiting
  // listing.
  size_t pending = 0;
};

std::string reverseLookup(const std::string& ip) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return "";
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes getnameinfo fail instead of giving the numeric address back, so an address
  // without a name yields an empty string.
  int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return "";
  return host;
}

}  // namespace

Result<std::vector<NetworkInfo>> GetNetworkInfo() { return GetNetworkInfoWithin(kDefaultLookupTimeout); }

Result<std::vector<NetworkInfo>> GetNetworkInfoWithin(Duration lookupTimeout) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    Error cause = Error::New(std::strerror(errno));
    return {{}, Errorf("failed to get network interfaces: %v", cause)};
  }
  std::vector<NetworkInfo> out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Interfaces without an address are skipped.
    if (a->ifa_addr == nullptr) continue;
    char buf[INET_ADDRSTRLEN];
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) == nullptr) continue;
      out.push_back({buf, ""});
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)) continue;
      in_addr v4{};
      std::memcpy(&v4, sin6->sin6_addr.s6_addr + 12, 4);
      if (::inet_ntop(AF_INET, &v4, buf, sizeof buf) == nullptr) continue;
      out.push_back({buf, ""});
    }
  }
  ::freeifaddrs(list);
  // Nothing to look up, or a bound of 0 or less: return at once without starting threads or
  // waiting.
  if (out.empty() || lookupTimeout <= 0) return {out, Error()};

  // Shared ownership keeps the record alive for threads that finish after this function has
  // returned.
  auto st = std::make_shared<Lookups>();
  st->names.assign(out.size(), "");
  st->done.assign(out.size(), false);
  st->pending = out.size();
  for (size_t i = 0; i < out.size(); ++i) {
    try {
      // The address is copied into the thread so it never touches out, which is returned by value.
      std::thread([st, i, ip = out[i].IPAddress] {
        std::string name = reverseLookup(ip);
        std::lock_guard<std::mutex> lk(st->mu);
        st->names[i] = std::move(name);
        st->done[i] = true;
        if (--st->pending == 0) st->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: this address goes without a name.
      std::lock_guard<std::mutex> lk(st->mu);
      st->done[i] = true;
      --st->pending;
    }
  }
  std::unique_lock<std::mutex> lk(st->mu);
  // Returns when every thread has answered or the bound has passed; the lock is still held
  // afterwards, so done and names are read consistently with the threads' writes.
  st->cv.wait_for(lk, std::chrono::nanoseconds(lookupTimeout), [&] { return st->pending == 0; });
  for (size_t i = 0; i < out.size(); ++i) {
    if (st->done[i]) out[i].Hostname = st->names[i];
  }
  return {out, Error()};
}

std::string ParseIoregUUID(std::string_view output) {
  constexpr std::string_view kSep = " = ";
  size_t pos = 0;
  // The "<=" lets a last line without a line feed be examined; the break below ends the loop after
  // it.
  while (pos <= output.size()) {
    size_t nl = output.find('\n', pos);
    std::string_view line = output.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.find("IOPlatformUUID") != std::string_view::npos) {
      size_t eq = line.find(kSep);
      if (eq != std::string_view::npos) {
        // For the line `"IOPlatformUUID" = "ABC"` rest is `"ABC"`, and stripping the quotes gives
        // ABC.
        std::string_view rest = line.substr(eq + kSep.size());
        size_t next = rest.find(kSep);
        if (next != std::string_view::npos) rest = rest.substr(0, next);
        while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
        return std::string(rest);
      }
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return "";
}

Result<std::string> ReadMachineID(const std::vector<std::string>& paths) {
  // Reported only when paths is empty; otherwise each failing file replaces it.
  Error last = Error::New("no machine id file");
  for (const std::string& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      last = PathError("open", p, errno);
      continue;
    }
    std::string text;
    char buf[512];
    bool failed = false;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        last = PathError("read", p, errno);
        failed = true;
        break;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failed) continue;
    std::string id(TrimSpace(text));
    // A machine id that is empty or not yet set up identifies nothing.
    if (id.empty() || id == "uninitialized") {
      last = Errorf("%s: no machine id in the file", p);
      continue;
    }
    return {id, Error()};
  }
  // Wraps the last file's failure with %w.
  return {"", Errorf("machine id could not be read: %w", last)};
}

Result<std::string> CommandOutput(const std::string& path, const std::vector<std::string>& args) {
  if (path.empty() || path[0] != '/') return {"", Errorf("command %q: path must be absolute", path)};
  int fds[2];
#if defined(__linux__)
  // Close-on-exec keeps both pipe ends out of the program; dup2 in the child clears the flag on
  // the new standard output, so that copy stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {"", PathError("pipe", path, errno)};
#else
  if (::pipe(fds) != 0) return {"", PathError("pipe", path, errno)};
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  // After the dup2 the child needs only its standard output, not the original write end.
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {"", PathError("fork/exec", path, rc)};
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file, when the program's output is closed, ends the loop.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // Reaps the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {"", PathError("wait", path, errno)};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {out, Error()};
  if (WIFEXITED(status)) return {"", Errorf("exit status %d", WEXITSTATUS(status))};
  if (WIFSIGNALED(status)) return {"", Errorf("signal: %s", std::string(strsignal(WTERMSIG(status))))};
  return {"", Error::New("command ended abnormally")};
}

Result<std::string> GetMacUUID() {
  auto [out, err] = CommandOutput("/usr/sbin/ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (err) return {"", err};
  // A successful run with no qualifying line gives an empty identifier and no error.
  return {ParseIoregUUID(out), Error()};
}

Result<std::string> GetMachineUUID() {
#if defined(__APPLE__)
  return GetMacUUID();
#else
  return ReadMachineID(kMachineIDFiles);
#endif
}

}  // namespace util
