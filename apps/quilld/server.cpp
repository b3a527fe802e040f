// The HTTP side of quilld: CORS, the routes, the command table and its
// dispatcher, the reply forms and the Shutdown command.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/request_body.h"
#include "apps/quilld/status_text.h"
#include "apps/quilld/swagger.h"
#include "apps/quilld/work_budget.h"
#include "net/http_server.h"
#include "net/messages.h"
#include "newdata/database_sql.h"
#include "util/casefold.h"
#include "util/format.h"
#include "util/log.h"
#include "util/numbers.h"

namespace quilld {

namespace {

struct Command {
  const char* Name;
  Handler handler;
};

// The commands in table order; the first whose name matches wins.
const Command commands[] = {
    {"AddGroupMembers", AddGroupMembers},
    {"CountExistingDNA", CountExistingDNA},
    {"DeleteGroupMembers", DeleteGroupMembers},
    {"GenerateRandomName", GenerateRandomName},
    {"GenerateRandomNames", GenerateRandomNames},
    {"GetDNAGroup", GetDNAGroup},
    {"GetGroupByName", GetGroupByName},
    {"GetGroupMembers", GetGroupMembers},
    {"GetFund", GetFund},
    {"GetMInfluencerSubclasses", GetMInfluencerSubclassesHandler},
    {"SaveDNA", SaveDNA},
    {"SaveDNABatch", SaveDNABatch},
    {"SaveDNAGroup", SaveDNAGroup},
    {"SaveFund", SaveFund},
    {"SaveFundCurrency", SaveFundCurrency},
    {"SearchGroupNames", SearchGroupNames},
    {"SearchFunds", SearchFunds},
    {"Shutdown", ShutdownHandler},
};

void commandHandler(App& a, const net::Request& req, net::Response& res) {
  // "/v1/<name>[/...]": the third piece of the path split at "/".
  std::string_view path = req.path;
  path.remove_prefix(4);
  std::string name(path.substr(0, path.find('/')));
  if (Handler h = FindCommand(name)) {
    h(a, req, res, name);
    return;
  }
  WritePlainError(res, 404, "Command not recognized");
}

// A setting that only the tests give, through the environment.
std::optional<int64_t> testSetting(const char* env) {
  const char* v = std::getenv(env);
  if (!v) return std::nullopt;
  return util::TryFromCharsInt64(v);
}

void setCORS(net::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept");
}

// Every reply carries the CORS headers, and a preflight (OPTIONS, any path)
// is answered 200 with no body before any route sees it.
net::Handler withCORS(net::Handler h) {
  return [h = std::move(h)](const net::Request& req, net::Response& res) {
    setCORS(res);
    if (req.method == "OPTIONS") {
      res.status = 200;
      return;
    }
    h(req, res);
  };
}

}  // namespace

Handler FindCommand(std::string_view name) {
  for (const Command& c : commands) {
    if (util::EqualFold(c.Name, name)) return c.handler;
  }
  return nullptr;
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> out;
  for (const Command& c : commands) out.emplace_back(c.Name);
  return out;
}

void WriteJSON(net::Response& res, int status, std::string json, const char* contentType) {
  res.status = status;
  json += '\n';
  res.set_content(std::move(json), contentType);
}

void WriteErrorResponse(net::Response& res, int status, const std::string& msg) {
  WriteReply(res, net::ErrorResponse{"error", StatusText(status), msg}, status);
}

void WritePlainError(net::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(msg + "\n", "text/plain; charset=utf-8");
}

void logIfEnabled(const std::string& line) {
  if (app().EnableDetailedLogging) util::LogTextLine(line);
}

void ShutdownHandler(App&, const net::Request& req, net::Response& res, const std::string&) {
  if (req.method == "POST") {
    util::Json obj = util::Json::object();
    if (!req.body.empty()) {
      auto [j, err] = util::ParseJSONRequest(req.body);
      if (err && RefusedForWhatItAsks(res, err)) return;
      if (err || !j.is_object()) {
        WritePlainError(res, 400, "Invalid JSON");
        return;
      }
      obj = std::move(j);
    }
    util::LogTextf("Received shutdown command with POST data: %s", util::Excerpt(obj.dump()));
  } else if (req.method == "GET") {
    std::string params;
    const std::multimap<std::string, std::string> byKey(req.params.begin(), req.params.end());
    for (const auto& [k, v] : byKey) params += (params.empty() ? "" : " ") + k + ":" + v;
    util::LogTextf("Received shutdown command with GET parameters: map[%s]", util::Excerpt(params));
  }
  WriteReply(res, net::StatusOnly{"shutdown initiated"});
  // Requests go on being served meanwhile; the process ends without running
  // destructors under the request threads.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    util::ExitNow(0);
  }).detach();
}

util::Error Serve(App& a) {
  // A connection has kHeadTimeout for each request head, and may stay idle
  // between requests as long; a body must keep the server's least pace and
  // come within its time, the handler is not timed, and its reply must be
  // taken within kHeadTimeout.
  net::ServerOptions opts;
  opts.headTimeout = kHeadTimeout;
  if (const std::optional<int64_t> ms = testSetting(kHeadTimeoutEnv); ms && *ms >= 1 && *ms <= kHeadTimeout / util::Millisecond) {
    opts.headTimeout = *ms * util::Millisecond;
  }
  // A reply must have been taken whole within the same time, so that a
  // client that reads it a little at a time holds what was built for it no
  // longer than one that takes nothing of it.
  opts.replyTime = opts.headTimeout;
  if (const std::optional<int64_t> ms = testSetting(kBodyWindowEnv); ms && *ms >= 1 && *ms <= net::kBodyWindow / util::Millisecond) {
    opts.bodyWindow = *ms * util::Millisecond;
  }
  if (const std::optional<int64_t> ms = testSetting(kBodyTimeEnv); ms && *ms >= 1 && *ms <= net::kBodyTime / util::Millisecond) {
    opts.bodyTime = *ms * util::Millisecond;
  }
  if (const std::optional<int64_t> n = testSetting(kThreadCeilingEnv); n && *n >= 1 && *n <= 1 << 20) {
    opts.testThreadCeiling = static_cast<int>(*n);
  }
  if (const std::optional<int64_t> n = testSetting(kBodyBudgetEnv); n && *n >= 1 && *n <= int64_t{1} << 40) {
    opts.bodyBudget = static_cast<size_t>(*n);
  }
  int64_t work = kWorkBudget;
  if (const std::optional<int64_t> n = testSetting(kWorkBudgetEnv); n && *n >= 1 && *n <= int64_t{1} << 40) work = *n;
  a.work = std::make_unique<WorkBudget>(work);
  if (const std::optional<int64_t> ms = testSetting(kReleaseDelayEnv); ms && *ms >= 1 && *ms <= 10000) {
    a.work->SetReleaseDelay(std::chrono::milliseconds(*ms));
  }
  if (testSetting(kInsertBesideEnv) == 1 && a.sdb && a.sdb->SQLDB) a.sdb->SQLDB->InsertBesideForTest = true;
  // The server's own refusals (a body too large or too slow, bodies in
  // progress past their budget, a compressed body, too many header lines, a
  // handler that broke down) are plain text, CORS included.
  opts.refuse = [](const net::Request&, net::Response& res, int status, const std::string& why) {
    setCORS(res);
    WritePlainError(res, status, why);
  };
  // Serves until the process ends, which never runs its destructor.
  auto* svr = new net::HttpServer(std::move(opts));
  // The routes are prefixes of the path; they do not overlap.
  util::Logf("Setting up Swagger UI routes...");
  svr->RoutePrefix("/swagger/", withCORS(SwaggerHandler));
  util::Logf("Setting up Quill Server routes...");
  svr->RoutePrefix("/v1/", withCORS([&a](const net::Request& req, net::Response& res) { commandHandler(a, req, res); }));

  util::Logf("Enabling CORS middleware...");
  svr->Fallback(withCORS([](const net::Request&, net::Response& res) { WritePlainError(res, 404, "404 page not found"); }));

  util::Logf("Server starting on port %d...\n", a.port);
  util::Error err = svr->Listen("127.0.0.1", a.port);
  if (!err) err = svr->Start();
  if (err) return util::Errorf("listening on 127.0.0.1:%d and serving failed: %v", a.port, err);
  for (;;) ::pause();
}

}  // namespace quilld
