// The HTTP side of quilld: CORS, the routes, the command table and its
// dispatcher, the reply forms and the Shutdown command.
#include <httplib.h>

#include <chrono>
#include <thread>

#include "apps/quilld/quilld.h"
#include "apps/quilld/reply.h"
#include "apps/quilld/swagger.h"
#include "net/messages.h"
#include "util/casefold.h"
#include "util/format.h"
#include "util/log.h"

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

void commandHandler(App& a, const httplib::Request& req, httplib::Response& res) {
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

void route(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind("/v1/", 0) == 0) {
    commandHandler(app(), req, res);
  } else if (req.path.rfind("/swagger/", 0) == 0) {
    SwaggerHandler(req, res);
  } else {
    WritePlainError(res, 404, "404 page not found");
  }
}

// One thread per connection: a fixed pool would let idle keep-alive
// connections hold every worker while new requests wait.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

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

std::string StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

void WriteJSON(httplib::Response& res, int status, const std::string& json, const char* contentType) {
  res.status = status;
  res.set_content(json + "\n", contentType);
}

void WriteErrorResponse(httplib::Response& res, int status, const std::string& msg) {
  WriteReply(res, net::ErrorResponse{"error", StatusText(status), msg}, status);
}

void WritePlainError(httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(msg + "\n", "text/plain; charset=utf-8");
}

void logIfEnabled(const std::string& line) {
  if (app().EnableDetailedLogging) util::LogTextLine(line);
}

std::string QueryValue(const httplib::Request& req, const std::string& key) {
  const size_t q = req.target.find('?');
  if (q == std::string::npos) return "";
  std::string_view query = std::string_view(req.target).substr(q + 1);
  // Pairs split at "&" and then at the first "="; "+" is a blank. Of
  // repeated keys the first counts.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (httplib::detail::decode_url(std::string(pair.substr(0, eq)), true) != key) continue;
    return eq == std::string_view::npos ? "" : httplib::detail::decode_url(std::string(pair.substr(eq + 1)), true);
  }
  return "";
}

void ShutdownHandler(App&, const httplib::Request& req, httplib::Response& res, const std::string&) {
  if (req.method == "POST") {
    util::Json obj = util::Json::object();
    if (!req.body.empty()) {
      auto [j, err] = util::ParseJSONRequest(req.body);
      if (err || !j.is_object()) {
        WritePlainError(res, 400, "Invalid JSON");
        return;
      }
      obj = std::move(j);
    }
    util::LogTextf("Received shutdown command with POST data: %s", obj.dump());
  } else if (req.method == "GET") {
    std::string params;
    for (const auto& [k, v] : req.params) params += (params.empty() ? "" : " ") + k + ":" + v;
    util::LogTextf("Received shutdown command with GET parameters: map[%s]", params);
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
  httplib::Server svr;
  svr.new_task_queue = [] { return new ThreadPerConnection(); };
  // The server sets no time-outs of its own: a day stands for none.
  svr.set_read_timeout(24 * 3600, 0);
  svr.set_write_timeout(24 * 3600, 0);
  svr.set_keep_alive_timeout(24 * 3600);
  svr.set_keep_alive_max_count(1 << 30);
  // Larger bodies are answered 413 before any handler sees them.
  svr.set_payload_max_length(32 << 20);
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept");
    if (req.method == "OPTIONS") {
      res.status = 200;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A handler that breaks down fails its own request only; what it threw is
  // logged, never sent.
  svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    util::LogTextf("request %s %s failed: %s", req.method, req.path, what);
    WritePlainError(res, 500, "Internal Server Error");
  });
  svr.Get(".*", route);
  svr.Post(".*", route);
  svr.Put(".*", route);
  svr.Delete(".*", route);
  svr.Patch(".*", route);
  if (!svr.listen("127.0.0.1", a.port)) {
    return util::Errorf("listening on 127.0.0.1:%d and serving failed: the port cannot be used", a.port);
  }
  return {};
}

}  // namespace quilld
