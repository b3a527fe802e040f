// The store that quilld's benches drive it over: a private MariaDB server
// with the store and the sample data (quilldtest::StartWithStore), and the
// test server on 127.0.0.1:3306 beside it when none answers there, since the
// store's start-up makes its database on the local server at the standard
// port. A failure to set up ends the bench with status 1.
//
//   benchsupport::QuilldStore store("quilld_bench");
//   const fs::path work = quilldtest::MakeWorkDir(store.mysql, "vireo");
#pragma once

#include <cstdlib>
#include <string>

#include "quilld/quilld_server.h"
#include "util/format.h"
#include "util/log.h"

namespace benchsupport {

class QuilldStore {
 public:
  explicit QuilldStore(std::string bench) : bench_(std::move(bench)) {
    if (util::Error e = newdata::MySQLLibraryInit()) Fail(e.Message());
    auto [local, lerr] = newdata::SQLPool::Open(testsupport::MySQLTestParams(), {.MaxOpen = 1, .ConnectTimeoutSeconds = 2});
    if (lerr || local->Ping()) {
      if (std::system(script("start").c_str()) != 0) Fail("the test MariaDB server on 127.0.0.1:3306 does not start");
      startedLocal_ = true;
    }
    if (util::Error e = quilldtest::StartWithStore(mysql)) Fail("mysql and store: " + e.Message());
  }
  QuilldStore(const QuilldStore&) = delete;
  QuilldStore& operator=(const QuilldStore&) = delete;
  // The test server goes again when this started it.
  ~QuilldStore() {
    if (startedLocal_ && std::system(script("stop").c_str()) != 0) {
      util::Fprintf(stderr, "%s: the test MariaDB server did not stop\n", bench_);
    }
  }

  [[noreturn]] void Fail(const std::string& what) const {
    util::Fprintf(stderr, "%s: %s\n", bench_, what);
    util::ExitNow(1);
  }

  testsupport::PrivateMySQLServer mysql;

 private:
  static std::string script(const char* verb) {
    return std::string("'") + VIREO_SOURCE_DIR + "/scripts/mysql-test-server' " + verb + " '" + VIREO_BINARY_DIR + "'";
  }
  std::string bench_;
  bool startedLocal_ = false;
};

}  // namespace benchsupport
