// Linked into every test program that uses the fixed HTTP ports. CTest's
// resource lock keeps one suite's port tests apart; this file lock keeps them
// apart from the port tests of any other suite running on the same machine
// (another build tree, another checkout), which would otherwise answer on the
// ports this test expects to be free or its own.
// A suite that scripts/run-tests runs in a network namespace of its own
// (VIREO_TEST_NETNS=private) has ports that no other suite can meet, and
// takes no lock.
//
// The lock is taken when the tests start, not when the program only lists
// them, and the kernel drops it when the process ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

constexpr const char* kLockPath = "/tmp/vireo-httpports.lock";

class PortLock : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* ns = std::getenv("VIREO_TEST_NETNS"); ns != nullptr && std::strcmp(ns, "private") == 0) return;
    const mode_t old = ::umask(0);
    fd_ = ::open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ::umask(old);
    if (fd_ < 0) {
      std::fprintf(stderr, "port lock: cannot open %s: %s (running without it)\n", kLockPath, std::strerror(errno));
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[maybe_unused]] ::testing::Environment* const kPortLock = ::testing::AddGlobalTestEnvironment(new PortLock);

}  // namespace
