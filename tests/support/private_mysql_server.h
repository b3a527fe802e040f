// A MariaDB server of the test's own, for tests that must stop a server or that
// need database names (such as the store's fixed "vireo") that no other test
// run on the shared server may touch. It runs scripts/mysql-test-server on a
// free port of 127.0.0.1 with its data in a temporary directory, and is stopped
// and removed when the object goes.
//
//   testsupport::PrivateMySQLServer server;
//   ASSERT_TRUE(server.Start().ok());
//   auto p = server.Params("vireo");        // the test account on its port
//   server.Stop(); ... server.Start();      // the same data come back
//
// Starting the first time takes a while (the data directory is made), so a
// test binary should start few of them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/mysql_test_env.h"
#include "util/error.h"
#include "util/format.h"

namespace testsupport {

// A port of 127.0.0.1 that nothing listens on just now (0 when none is found).
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

class PrivateMySQLServer {
 public:
  PrivateMySQLServer() {
    std::string templ = (std::filesystem::temp_directory_path() / "vireo-mysql-XXXXXX").string();
    if (::mkdtemp(templ.data())) dir_ = templ;
  }
  ~PrivateMySQLServer() {
    // Its data go with it, so no clean shutdown is needed.
    if (started_) script("kill");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  PrivateMySQLServer(const PrivateMySQLServer&) = delete;
  PrivateMySQLServer& operator=(const PrivateMySQLServer&) = delete;

  util::Error Start() {
    if (dir_.empty()) return util::Error::New("no temporary directory for the server");
    if (port_ == 0) port_ = FreeLoopbackPort();
    if (port_ == 0) return util::Error::New("no free port for the server");
    if (int rc = script("start")) return util::Errorf("mysql-test-server start failed (%d); see %s", rc, dir_);
    started_ = true;
    return {};
  }
  util::Error Stop() {
    if (int rc = script("stop")) return util::Errorf("mysql-test-server stop failed (%d)", rc);
    started_ = false;
    return {};
  }

  // Starts from a copy of this data directory (DIR/data) instead of the
  // build tree's fresh one.
  void UseTemplate(std::string dir) { template_ = std::move(dir); }
  // The server's data directory (to copy while it is stopped).
  std::string DataDir() const { return dir_ + "/mysql-test/data"; }

  int Port() const { return port_; }
  // The test account on this server, on the given database (none when empty).
  newdata::SQLParams Params(std::string database = "") const {
    newdata::SQLParams p = MySQLTestParams(std::move(database));
    p.port = port_;
    return p;
  }

 private:
  int script(const char* action) const {
    // The build tree keeps one fresh data directory that every private server
    // of its tests copies.
    const std::string tpl = template_.empty() ? std::string(VIREO_BIN_DIR) + "/../mysql-template" : template_;
    const std::string cmd =
        util::Sprintf("VIREO_MYSQL_PORT=%d VIREO_MYSQL_TEMPLATE='%s' '%s/scripts/mysql-test-server' %s '%s' "
                      ">>'%s/script.log' 2>&1",
                      port_, tpl, VIREO_SOURCE_DIR, action, dir_, dir_);
    return std::system(cmd.c_str());
  }

  std::string dir_;
  std::string template_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace testsupport
