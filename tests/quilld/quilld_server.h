// quilld as a program for the tests: a private MariaDB server with the store
// "vireo" made and the fixture's CSV database loaded into it, working
// directories for quilld, and quilld itself started in the background on a
// free port of 127.0.0.1 and driven over HTTP.
//
//   testsupport::PrivateMySQLServer mysql;
//   ASSERT_TRUE(quilldtest::StartWithStore(mysql).ok());
//   testsupport::ScratchDatabase dbname("quilld");
//   fs::path work = quilldtest::MakeWorkDir(mysql, dbname.Name());
//   quilldtest::Server q;
//   q.Start(work);
//   ASSERT_TRUE(q.Ready());
//   quilldtest::Reply r = quilldtest::Post(q.port, "/v1/SaveDNA", "{...}");
//
// or all of it at once, for a test that runs its cases against one server:
//
//   quilldtest::Bench bench;
//   bench.Start();
//   ASSERT_FALSE(::testing::Test::HasFatalFailure());
//   quilldtest::RunCases(bench.port(), {{"POST", "/v1/GetFund", "{}", 400, "..."}});
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quilld/error_body.h"
#include "support/mysql_csv_loader.h"
#include "support/private_mysql_server.h"
#include "support/program_run.h"

namespace quilldtest {

namespace fs = std::filesystem;

inline const std::string kBin = std::string(VIREO_BIN_DIR) + "/quilld";
inline const fs::path kData = fs::path(VIREO_FIXTURES_DIR) / "simulator" / "data";

// Creates "vireo" on the server with the store's tables and the fixture's CSV
// database in them.
inline util::Error PrepareStore(testsupport::PrivateMySQLServer& mysql) {
  auto [admin, aerr] = newdata::SQLPool::Open(mysql.Params(), {.MaxOpen = 1});
  if (aerr) return aerr;
  if (auto e = admin->Exec("CREATE DATABASE vireo").err) return e;
  auto [pool, perr] = newdata::SQLPool::Open(mysql.Params("vireo"), {.MaxOpen = 2});
  if (perr) return perr;
  if (auto e = testsupport::CreateStoreTables(pool, "vireo")) return e;
  auto [counts, lerr] = testsupport::LoadCSVDatabaseIntoSQL(*pool, kData.string());
  return lerr;
}

// Starts the server with the store of PrepareStore in it. Within one run of
// scripts/run-tests (VIREO_TEST_RUN_DIR set), the first caller keeps a copy of
// the prepared data directory there and later callers start from it; the
// directory goes with the run, so no copy outlives the code that made it.
inline util::Error StartWithStore(testsupport::PrivateMySQLServer& mysql) {
  const char* run = std::getenv("VIREO_TEST_RUN_DIR");
  if (!run || !*run) {
    if (auto e = mysql.Start()) return e;
    return PrepareStore(mysql);
  }
  const fs::path tpl = fs::path(run) / "mysql-quilld-store";
  if (fs::exists(tpl / "data" / "mysql")) {
    mysql.UseTemplate(tpl.string());
    return mysql.Start();
  }
  if (auto e = mysql.Start()) return e;
  if (auto e = PrepareStore(mysql)) return e;
  if (auto e = mysql.Stop()) return e;
  // Made aside and renamed into place, so a reader sees all of it or none.
  std::string t = (fs::path(run) / "mysql-quilld-store.XXXXXX").string();
  if (::mkdtemp(t.data())) {
    std::error_code ec;
    fs::copy(mysql.DataDir(), fs::path(t) / "data", fs::copy_options::recursive, ec);
    if (ec || ::rename(t.c_str(), tpl.c_str()) != 0) fs::remove_all(t, ec);
  }
  return mysql.Start();
}

// The DNA text of a one-influencer investor with the given names (no LastName
// when last is empty); investors that differ in delta1, buySign or delta2 are
// different ones.
inline std::string Dna(const std::string& first, const std::string& last, int delta1, bool buySign = true,
                       int delta2 = -2) {
  const std::string names = last.empty() ? "FirstName=" + first : "FirstName=" + first + ",LastName=" + last;
  return util::Sprintf(
      "{Investor;BirthCertificate={DtStart=2024-01-02|DtStop=2024-02-29|Wcon=0.2500|Wcor=0.2500|Wprf=0.5000};"
      "Options={%s};C1=USD;C2=JPY;Influencers=[{LSMInfluencer,BuySign=%t,Delta1=%d,"
      "Delta2=%d,Metric=USDJPYEXClose}];Strategy=DistributedDecision}",
      names, buySign, delta1, delta2);
}

// A new working directory with the fixture's data/ and config.json5, and an
// extres.json5 for the server whose Dbname is dbname.
inline fs::path MakeWorkDir(testsupport::PrivateMySQLServer& mysql, const std::string& dbname) {
  std::string t = (fs::temp_directory_path() / "quilld-run-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  fs::copy(kData, work / "data");
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", work / "config.json5");
  const newdata::SQLParams p = mysql.Params();
  testsupport::WriteFile(work / "extres.json5",
                         util::Sprintf("{Env: 2, Dbuser: %q, Dbpass: %q, Dbhost: \"127.0.0.1\", Dbport: %d, Dbname: %q}\n",
                                       p.user, p.password, p.port, dbname));
  return work;
}

// The lines of a log that say a connection had no thread.
inline size_t NoThreadLines(const std::string& log) {
  const std::string_view line = "no thread for a new connection: ";
  size_t n = 0;
  for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
  return n;
}

// The program in the background, its output in files of the working dir.
struct Server {
  pid_t pid = -1;
  int port = 0;
  fs::path dir;
  // bin: another build's quilld, for a bench that sets two side by side.
  void Start(const fs::path& work, const char* flag = nullptr, const std::string& bin = kBin) {
    dir = work;
    port = testsupport::FreeLoopbackPort();
    pid = ::fork();
    if (pid == 0) {
      if (::chdir(work.c_str()) != 0) ::_exit(126);
      int o = ::open("quilld.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open("quilld.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::string p = std::to_string(port);
      ::execl(bin.c_str(), bin.c_str(), "-port", p.c_str(), flag, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Waits until the port answers (up to 60 s), asking often: every test
  // starts one or two.
  bool Ready() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(1);
      if (auto r = c.Get("/")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The exit status once it ends (waits up to seconds), -1 by a signal or
  // still running.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

struct Reply {
  int status = 0;
  std::string type, body;
};

// path goes out as written: its escapes and "+" stay as they are.
inline Reply Send(int port, const std::string& method, const std::string& path, const std::string& body = "") {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30);
  c.set_url_encode(false);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  if (!body.empty()) req.set_header("Content-Type", "application/json");
  auto r = c.send(req);
  if (!r) return {};
  return {r->status, r->get_header_value("Content-Type"), r->body};
}

inline Reply Post(int port, const std::string& path, const std::string& body) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30);
  auto r = c.Post(path.c_str(), body, "application/json");
  if (!r) return {};
  return {r->status, r->get_header_value("Content-Type"), r->body};
}

// One request and the reply it must get: the whole body, or its start when
// prefix is set.
struct Case {
  std::string method, path, body;
  int status = 0;
  std::string reply;
  bool prefix = false;
};

inline void RunCases(int port, const std::vector<Case>& cases, const std::string& type = "application/json") {
  for (const Case& c : cases) {
    Reply r = Send(port, c.method, c.path, c.body);
    const std::string what = c.method + " " + c.path + " " + c.body.substr(0, 80);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.body;
    if (c.prefix) {
      EXPECT_EQ(r.body.rfind(c.reply, 0), 0u) << what << "\n" << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply) << what;
    }
    EXPECT_EQ(r.type, type) << what;
  }
}

// A private server with the store, its database on the shared server that
// Open makes by Dbname, a working directory and quilld running over them;
// all of it goes with the object. Each TEST runs in a process of its own, so
// a test binary holds one TEST that runs its cases against one bench.
class Bench {
 public:
  Bench() : dbname_("quilld") {}
  ~Bench() {
    vireo_.reset();
    q_.reset();
    if (!work_.empty()) {
      std::error_code ec;
      fs::remove_all(work_, ec);
    }
  }

  // Failures are fatal gtest failures of the caller.
  void Start() {
    util::Error err = StartWithStore(mysql_);
    ASSERT_TRUE(err.ok()) << err.Message();
    ASSERT_TRUE(dbname_.Err().ok()) << dbname_.Err().Message();
    work_ = MakeWorkDir(mysql_, dbname_.Name());
    q_ = std::make_unique<Server>();
    q_->Start(work_);
    ASSERT_TRUE(q_->Ready()) << testsupport::ReadFile(work_ / "quilld.err");
    auto [vpool, verr] = newdata::SQLPool::Open(mysql_.Params("vireo"), {.MaxOpen = 2});
    ASSERT_TRUE(verr.ok()) << verr.Message();
    vireo_ = vpool;
  }

  int port() const { return q_ ? q_->port : 0; }
  Server& server() { return *q_; }
  const fs::path& work() const { return work_; }
  testsupport::PrivateMySQLServer& mysql() { return mysql_; }
  // A pool on the store's database beside quilld's own.
  newdata::SQLPool& store() { return *vireo_; }
  // The first column of the first row of a query as an integer (-1 on an error).
  int64_t Count(const std::string& query) {
    auto [row, e] = vireo_->QueryRow(query);
    int64_t n = -1;
    if (!e && row.Scan(&n)) n = -1;
    return n;
  }

 private:
  testsupport::PrivateMySQLServer mysql_;
  testsupport::ScratchDatabase dbname_;
  fs::path work_;
  std::unique_ptr<Server> q_;
  std::shared_ptr<newdata::SQLPool> vireo_;
};

}  // namespace quilldtest
