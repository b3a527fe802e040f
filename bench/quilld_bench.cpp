// quilld's request rate per command, beside the rate of the same statements
// run directly through the store's MySQL client (newdata::SQLPool), and the
// rate of the bare HTTP hop beside that of a plain libmicrohttpd server
// (plain_mhd_server); with each rate, what one request costs in system calls
// of the server and in wake-ups of the client, the server and MariaDB.
//
// It starts a private MariaDB server with the store and the sample data,
// quilld on a free port of 127.0.0.1 over it and the plain server on another;
// seeds one group of 50 members and one fund with two holdings; then, for each
// command and each number of connections, keeps that many keep-alive clients
// (HTTP/1.1, one request at a time on each) sending the command for a fixed
// time, again for a shorter time with the server's system calls counted, and
// runs as many threads running the command's statements on a pool of
// quilld's size. Every reply is checked for its status, so an error cannot
// pass for speed.
//
//   build/bench/quilld_bench [-seconds 2] [-count-seconds 1] [-conns 1,8,64] [-only SaveDNA,GetFund,Plain]
//
// Figures vary with the machine and what else runs on it: they are measured
// here, never asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "newdata/database_sql.h"
#include "process_counts.h"
#include "quilld_store.h"
#include "quilld/quilld_server.h"
#include "support/program_start.h"
#include "support/raw_http.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One request on a keep-alive connection, written in one piece: the reply's
// status and body, status 0 when the connection failed (it is opened again
// for the next request).
testsupport::Conn::Reply Do(std::unique_ptr<testsupport::Conn>& c, int port, const std::string& method,
                            const std::string& path, const std::string& body) {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty()) req += "Content-Type: application/json\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  testsupport::Conn::Reply r;
  if (c->Send(req)) r = c->Read();
  if (r.status == 0) c = std::make_unique<testsupport::Conn>(port);
  return r;
}

// One command as a client sends it, and the statements that it runs in the
// store (none for a command that does not reach it). The plain one goes to the
// plain libmicrohttpd server, not to quilld.
struct Command {
  std::string name;
  std::string method, path, body;
  std::function<util::Error(newdata::SQLPool&)> direct;
  bool plain = false;
};

struct Rate {
  double perSecond = 0;
  int64_t calls = 0, errors = 0;
  // The context switches of the calling threads.
  int64_t callerWakeUps = 0;
};

// n workers calling one(worker) until the time is up; the calls per second
// of all of them, the calls made and failed, and the workers' context
// switches.
Rate Measure(int n, double seconds, const std::function<bool(int)>& one) {
  std::atomic<int64_t> done{0}, failed{0}, wakeUps{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  const auto start = Clock::now();
  for (int w = 0; w < n; ++w) {
    ts.emplace_back([&, w] {
      const int64_t switches = benchsupport::OwnContextSwitches();
      int64_t d = 0, f = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        (one(w) ? d : f) += 1;
      }
      wakeUps += benchsupport::OwnContextSwitches() - switches;
      done += d;
      failed += f;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : ts) t.join();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(done.load()) / took, done.load() + failed.load(), failed.load(), wakeUps.load()};
}

// Wake-ups per call: the context switches of the calling threads, of the
// server's and of MariaDB's.
struct WakeUps {
  double caller = 0, server = 0, mysql = 0;
};

// Measure, with the wake-ups per call of the callers and of the two processes
// (no server when server is -1) over the same span. The server's threads are
// those of connections opened before, so its readings cover them all.
Rate MeasureWatching(int n, double seconds, pid_t server, pid_t mysql, WakeUps& per,
                     const std::function<bool(int)>& one) {
  const auto serverBefore = benchsupport::ContextSwitches(server);
  const auto mysqlBefore = benchsupport::ContextSwitches(mysql);
  const Rate r = Measure(n, seconds, one);
  const double calls = static_cast<double>(std::max<int64_t>(r.calls, 1));
  per.caller = static_cast<double>(r.callerWakeUps) / calls;
  auto since = [&](pid_t pid, const std::map<int, int64_t>& before) {
    return static_cast<double>(benchsupport::SwitchesBetween(before, benchsupport::ContextSwitches(pid))) / calls;
  };
  per.server = server > 0 ? since(server, serverBefore) : 0;
  per.mysql = since(mysql, mysqlBefore);
  return r;
}

// MariaDB's process, by the pid file that scripts/mysql-test-server keeps
// beside the data directory.
pid_t MySQLPid(const testsupport::PrivateMySQLServer& mysql) {
  const fs::path pidFile = fs::path(mysql.DataDir()).parent_path() / "mysqld.pid";
  const std::optional<int64_t> pid = util::TryDecimalInt64(util::TrimSpace(testsupport::ReadFile(pidFile)));
  return pid ? static_cast<pid_t>(*pid) : -1;
}

[[noreturn]] void Fail(const std::string& what) {
  util::Fprintf(stderr, "quilld_bench: %s\n", what);
  util::ExitNow(1);
}

}  // namespace

int main(int argc, char** argv) {
  util::FlagSet flags("quilld_bench");
  double seconds = 2, countSeconds = 1;
  std::string conns, only;
  flags.Float64(&seconds, "seconds", 2, "seconds per command and number of connections");
  flags.Float64(&countSeconds, "count-seconds", 1,
                "seconds per command and number of connections with the server's system calls counted (0: none)");
  flags.String(&conns, "conns", "1,8,64", "numbers of connections, comma-separated");
  flags.String(&only, "only", "", "commands to measure by their first word, comma-separated (empty: all)");
  switch (flags.Parse(argc, argv)) {
    case util::FlagSet::ParseResult::Ok: break;
    case util::FlagSet::ParseResult::Help: return 0;
    case util::FlagSet::ParseResult::Error: return 2;
  }

  benchsupport::QuilldStore store("quilld_bench");
  testsupport::PrivateMySQLServer& mysql = store.mysql;
  const fs::path work = quilldtest::MakeWorkDir(mysql, "vireo");
  testsupport::WriteFile(work / "first_names.txt", "Ann\nBo\nCy\n");
  testsupport::WriteFile(work / "last_names.txt", "Dee\nEck\n");
  quilldtest::Server q;
  q.Start(work);
  if (!q.Ready()) Fail("quilld does not answer: " + testsupport::ReadFile(work / "quilld.err"));
  auto [pool, perr] = newdata::SQLPool::Open(mysql.Params("vireo"), {.MaxOpen = newdata::kSQLStoreMaxConnections});
  if (perr) Fail(perr.Message());
  const pid_t mysqlPid = MySQLPid(mysql);
  if (mysqlPid <= 0) Fail("no pid file of the private MariaDB server");

  const fs::path plainDir = work / "plain";
  fs::create_directories(plainDir);
  const int plainPort = testsupport::FreeLoopbackPort();
  testsupport::Started plain = testsupport::StartProgram(std::string(VIREO_BINARY_DIR) + "/bench/plain_mhd_server", plainDir,
                                                         {"-port", std::to_string(plainPort)}, 24 * 3600);
  if (plain.WaitForOutput(std::regex("listening on \\d+\n")).empty()) Fail("plain_mhd_server does not start: " + plain.Err());

  // The seed: a group of 50 stored DNA, one fund with two holdings.
  auto seed = std::make_unique<testsupport::Conn>(q.port);
  auto post = [&](const std::string& what, const std::string& body) {
    testsupport::Conn::Reply r = Do(seed, q.port, "POST", "/v1/" + what, body);
    if (r.status != 200) Fail(what + ": " + r.body);
  };
  std::string dnas;
  std::vector<std::string> dnaList;
  for (int i = 0; i < 50; ++i) {
    // Distinct investors have distinct cores: the deltas make them so.
    const std::string d = quilldtest::Dna("N" + std::to_string(i), "Bench", -8 - i % 23, true, -1 - i / 23);
    dnaList.push_back(d);
    dnas += (i ? "," : "") + util::Quote(d);
  }
  post("SaveDNAGroup", "{\"Name\": \"bench\", \"Description\": \"d\", \"DNAStrings\": [" + dnas + "]}");
  post("SaveFund",
       "{\"FundName\": \"Bench Fund\", \"StartDate\": \"2024-01-02T00:00:00Z\", \"BaseCurrency\": \"USD\", "
       "\"GID\": 1, \"Description\": \"d\"}");
  for (const char* code : {"USD", "EUR"}) {
    post("SaveFundCurrency",
         util::Sprintf("{\"FundID\": 1, \"CurrencyCode\": \"%s\", \"Balance\": 10, \"OpeningBalance\": 10}", code));
  }
  auto [ids, ierr] = pool->Query("SELECT ID, DNAString FROM DNA ORDER BY DID LIMIT 10");
  if (ierr || ids.size() != 10) Fail("seed rows: " + ierr.Message());
  std::string idList;
  newdata::SQLArgs idArgs;
  std::string storedCore;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id, core;
    if (util::Error err = ids[i].Scan(&id, &core)) util::LogFatalf("reading the stored DNA: %v\n", err);
    if (i == 0) storedCore = core;
    idList += (i ? "," : "") + util::Quote(id);
    idArgs.emplace_back(id);
  }

  using newdata::SQLPool;
  auto one = [](SQLPool& p, const char* query, const newdata::SQLArgs& args) {
    return p.QueryEach(query, args, [](const newdata::SQLRow&) { return util::Error(); });
  };
  const std::string inList = "SELECT COUNT(*) FROM DNA WHERE ID IN (?,?,?,?,?,?,?,?,?,?)";
  const std::vector<Command> commands = {
      {"SaveDNA (stored)", "POST", "/v1/SaveDNA", "{\"DNAString\": " + util::Quote(dnaList[0]) + "}",
       [&](SQLPool& p) {
         return one(p, "SELECT DID, ID, DNAString,FirstName, LastName, BirthCertificate  FROM DNA WHERE DNAString = ?",
                    {storedCore});
       }},
      {"CountExistingDNA (10 IDs)", "POST", "/v1/CountExistingDNA", "{\"DNAStrings\": [" + idList + "]}",
       [&](SQLPool& p) { return one(p, inList.c_str(), idArgs); }},
      {"GetDNAGroup", "POST", "/v1/GetDNAGroup", "{\"GID\": 1}",
       [&](SQLPool& p) {
         if (auto e = one(p, "SELECT GID, GroupName, Description FROM InvestorGroups WHERE GID = ?", {1})) return e;
         return one(p, "SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = ?", {1});
       }},
      {"GetGroupByName", "GET", "/v1/GetGroupByName?GroupName=bench", "",
       [&](SQLPool& p) {
         if (auto e = one(p, "SELECT GID, GroupName, Description FROM InvestorGroups WHERE GroupName = ?", {"bench"})) return e;
         return one(p, "SELECT COUNT(*) FROM InvestorGroupMembers WHERE GID = ?", {1});
       }},
      {"GetGroupMembers (10 of 50)", "POST", "/v1/GetGroupMembers", "{\"GID\": 1, \"Offset\": 20, \"Count\": 10}",
       [&](SQLPool& p) {
         if (auto e = one(p, "SELECT COUNT(*) FROM InvestorGroupMembers m JOIN DNA d ON m.DID = d.DID WHERE m.GID = ?", {1}))
           return e;
         return one(p,
                    "SELECT d.DID, d.ID, d.DNAString, d.FirstName, d.LastName, d.BirthCertificate FROM "
                    "InvestorGroupMembers m JOIN DNA d ON m.DID = d.DID WHERE m.GID = ? LIMIT ? OFFSET ?",
                    {1, 10, 20});
       }},
      {"SearchGroupNames", "GET", "/v1/SearchGroupNames?query=ben", "",
       [&](SQLPool& p) { return one(p, "SELECT GroupName FROM InvestorGroups WHERE GroupName LIKE ? LIMIT 12", {"%ben%"}); }},
      {"GetFund", "POST", "/v1/GetFund", "{\"FundID\": 1}",
       [&](SQLPool& p) {
         if (auto e = one(p, "SELECT FundID, FundName, StartDate, BaseCurrency, GID, Description FROM Funds WHERE FundID = ?", {1}))
           return e;
         return one(p, "SELECT FundID, CurrencyCode, Balance, OpeningBalance FROM FundCurrencies WHERE FundID = ?", {1});
       }},
      {"SearchFunds", "GET", "/v1/SearchFunds?query=Bench", "",
       [&](SQLPool& p) {
         return one(p,
                    "SELECT FundID, FundName, StartDate, BaseCurrency, GID, Description FROM Funds WHERE FundName LIKE ? "
                    "ORDER BY FundID ASC LIMIT ? OFFSET ?",
                    {"%Bench%", 10, 0});
       }},
      {"GenerateRandomName", "POST", "/v1/GenerateRandomName", "", nullptr},
      {"Plain libmicrohttpd", "POST", "/v1/GenerateRandomName", "", nullptr, true},
  };

  std::set<std::string> wanted;
  for (std::string_view part : util::SplitAll(only, ',')) {
    if (!part.empty()) wanted.emplace(part);
  }
  std::vector<int> connCounts;
  for (std::string_view part : util::SplitAll(conns, ',')) {
    if (part.empty()) continue;
    const std::optional<int64_t> n = util::TryDecimalInt64(part);
    if (!n || *n < 1 || *n > 100000) Fail(util::Sprintf("-conns: %q is not a number of connections", part));
    connCounts.push_back(static_cast<int>(*n));
  }
  std::printf(
      "quilld_bench: %.1f s per figure; requests (or statement sets) per second; per request: the server's system\n"
      "calls (counted over %.1f s more) and the wake-ups of the clients, the server and MariaDB; per statement set\n"
      "run directly: the wake-ups of the callers and MariaDB\n\n",
      seconds, countSeconds);
  std::printf("%-28s %5s %9s %9s %6s %7s %21s %15s\n", "", "", "", "", "", "server", "wake-ups per request",
              "per set");
  std::printf("%-28s %5s %9s %9s %6s %7s %6s %6s %7s %7s %7s\n", "command", "conns", "served", "direct", "ratio",
              "calls", "client", "server", "MariaDB", "caller", "MariaDB");
  benchsupport::SyscallCounter counter;
  auto fixed = [](double v, const char* format) { return util::Sprintf(format, v); };
  for (const Command& c : commands) {
    if (!wanted.empty() && !wanted.count(c.name.substr(0, c.name.find(' ')))) continue;
    const int port = c.plain ? plainPort : q.port;
    const pid_t serverPid = c.plain ? plain.Pid() : q.pid;
    for (int n : connCounts) {
      std::vector<std::unique_ptr<testsupport::Conn>> clients;
      for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<testsupport::Conn>(port));
      auto request = [&](int w) { return Do(clients[static_cast<size_t>(w)], port, c.method, c.path, c.body).status == 200; };
      // One request on each connection first, so that the server's threads
      // for them are there before the counts begin.
      for (int w = 0; w < n; ++w) request(w);
      WakeUps servedPer, directPer;
      Rate served = MeasureWatching(n, seconds, serverPid, mysqlPid, servedPer, request);
      std::string calls = "-";
      if (countSeconds > 0) {
        std::string why;
        if (counter.Start(serverPid, why)) {
          const Rate counted = Measure(n, countSeconds, request);
          served.errors += counted.errors;
          if (std::optional<int64_t> sys = counter.Stop()) {
            calls = fixed(static_cast<double>(*sys) / static_cast<double>(std::max<int64_t>(counted.calls, 1)), "%.1f");
          }
        } else {
          util::Fprintf(stderr, "quilld_bench: the system calls are not counted: %s\n", why);
          countSeconds = 0;
        }
      }
      clients.clear();
      Rate direct;
      if (c.direct) direct = MeasureWatching(n, seconds, -1, mysqlPid, directPer, [&](int) { return !c.direct(*pool); });
      std::printf("%-28s %5d %9.0f %9s %6s %7s %6.1f %6.1f %7s %7s %7s%s\n", c.name.c_str(), n, served.perSecond,
                  c.direct ? fixed(direct.perSecond, "%.0f").c_str() : "-",
                  c.direct ? fixed(served.perSecond / direct.perSecond, "%.2f").c_str() : "-", calls.c_str(),
                  servedPer.caller, servedPer.server, c.plain ? "-" : fixed(servedPer.mysql, "%.1f").c_str(),
                  c.direct ? fixed(directPer.caller, "%.1f").c_str() : "-",
                  c.direct ? fixed(directPer.mysql, "%.1f").c_str() : "-",
                  served.errors || direct.errors
                      ? util::Sprintf("   (%d failed requests, %d failed statement sets)", served.errors, direct.errors).c_str()
                      : "");
      std::fflush(stdout);
    }
  }
  return 0;
}
