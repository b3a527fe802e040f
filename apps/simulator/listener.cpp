// The status listener: /status and /stopsim on the first free port of 8090 to
// 8100, for the console and for anyone with curl.
//
// Threads: startHTTPServer runs on the listener thread; each connection is
// served on a thread of its own (net::Listener). A request copies what it needs
// under the run-state lock as one snapshot and formats and writes its reply
// after releasing it.
#include <cstdio>
#include <limits>
#include <mutex>

#include "apps/simulator/simapp.h"
#include "net/listener.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/log.h"
#include "util/machine.h"

namespace simulator {

namespace {

constexpr const char* kStatusDateLayout = "Jan 2, 2006";
constexpr util::Duration kShutdownGrace = 5 * util::Second;

// Writes a JSON reply and its line end; text that cannot be encoded gives 500.
void writeJSON(net::Response& res, const util::Json& doc, const char* failure) {
  std::string body;
  try {
    body = doc.dump(-1, ' ', false, util::Json::error_handler_t::replace);
  } catch (const util::Json::exception&) {
    res.status = 500;
    res.set_content(std::string(failure) + "\n", "text/plain; charset=utf-8");
    return;
  }
  body += '\n';
  res.status = 200;
  res.set_content(body, "application/json");
}

void handleStatus(const net::Request&, net::Response& res) {
  const util::Time now = util::Time::Now();
  writeJSON(res, SimulatorStatus(TakeRunSnapshot(), now), "Failed to encode status");
}

void handleStop(const net::Request&, net::Response& res) {
  util::Printf("**** HTTP STATUS HANDLER has been entered\n");
  std::fflush(stdout);
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.sim.StopRequested = true;
    if (app.cfg != nullptr) {
      app.cfg->LoopCount = 1;
      app.cfg->Generations = 1;
    }
  }
  util::Json doc;
  doc["Status"] = "Success";
  doc["Message"] = "Stopping after current generation";
  doc["ID"] = 0;
  writeJSON(res, doc, "Failed to encode response");
}

int64_t saturatingProduct(int64_t a, int64_t b) {
  __int128 p = static_cast<__int128>(a) * b;
  if (p > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (p < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(p);
}

std::string rfc3339UTC(const util::Time& t) { return t.UTC().Format(util::LayoutRFC3339); }

}  // namespace

RunSnapshot TakeRunSnapshot() {
  RunSnapshot s;
  std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
  if (app.cfg != nullptr) {
    s.HaveConfig = true;
    s.ConfigFile = app.cfg->ConfigFilename;
    s.DtStart = app.cfg->DtStart;
    s.DtStop = app.cfg->DtStop;
    s.PopulationSize = app.cfg->PopulationSize;
    s.LoopCount = app.cfg->LoopCount;
    s.Generations = app.cfg->Generations;
  }
  s.LoopsCompleted = app.sim.LoopsCompleted;
  s.GensCompleted = app.sim.GensCompleted;
  s.TrackingGenStart = app.sim.TrackingGenStart;
  s.TrackingGenStop = app.sim.TrackingGenStop;
  s.URL = app.URL;
  s.MachineID = app.MachineID;
  return s;
}

EndTimeEstimate endTimeEstimator(const RunSnapshot& s, const util::Time& now) {
  EndTimeEstimate e;
  e.PerGeneration = s.TrackingGenStop.Sub(s.TrackingGenStart);
  e.TotalGenerations = saturatingProduct(s.LoopCount, s.Generations);
  e.Remaining = saturatingProduct(e.PerGeneration, e.TotalGenerations - s.GensCompleted);
  e.Completion = now.Add(e.Remaining);
  return e;
}

std::string formatDuration(util::Duration d) {
  int64_t seconds = d / util::Second;
  int64_t minutes = d / util::Minute;
  const int64_t hours = d / util::Hour;
  if (seconds < 60) return util::Sprintf("%d seconds", seconds);
  seconds %= 60;
  if (minutes < 60) return util::Sprintf("%d minutes, %d seconds", minutes, seconds);
  minutes %= 60;
  if (hours < 24) return util::Sprintf("%d hours, %d minutes, %d seconds", hours, minutes, seconds);
  return util::Sprintf("%d days, %d hours, %d minutes, %d seconds", hours / 24, hours % 24, minutes, seconds);
}

namespace {

std::string strElapsedTime(const util::Time& start, const util::Time& end) { return formatDuration(end.Sub(start)); }

}  // namespace

util::Json SimulatorStatus(const RunSnapshot& s, const util::Time& now) {
  const EndTimeEstimate e = endTimeEstimator(s, now);
  util::Json j;
  j["ProgramStarted"] = rfc3339UTC(app.ProgramStarted);
  j["RunDuration"] = strElapsedTime(app.ProgramStarted, now);
  j["ConfigFile"] = s.ConfigFile;
  j["SimulationDateRange"] =
      s.HaveConfig ? s.DtStart.Format(kStatusDateLayout) + " - " + s.DtStop.Format(kStatusDateLayout) : "";
  j["PopulationSize"] = s.PopulationSize;
  j["LoopCount"] = s.LoopCount;
  j["GenerationsRequested"] = s.Generations;
  j["CompletedLoops"] = s.LoopsCompleted;
  j["CompletedGenerations"] = s.GensCompleted;
  j["ElapsedTimeLastGen"] = s.TrackingGenStop.IsZero() ? "" : util::ElapsedDuration(e.PerGeneration);
  j["EstimatedTimeRemaining"] = formatDuration(e.Remaining);
  j["EstimatedCompletion"] = rfc3339UTC(e.Completion);
  j["SID"] = app.SID;
  j["URL"] = s.URL;
  j["MachineID"] = s.MachineID;
  j["WorkingDirectory"] = app.WorkingDirectory;
  return j;
}

void RegisterStatusRoutes(net::HttpServer& svr) {
  // Any method; the body and the query are not read.
  svr.Route("/status", handleStatus);
  svr.Route("/stopsim", handleStop);
}

namespace {

// Binds the first free port of basePort to maxPort on every interface and
// sets Parleyport; the cancellation ends the search early.
util::Error findAvailablePort(net::Listener& lst, const Signal& cancel) {
  for (int port = app.basePort; port <= app.maxPort; ++port) {
    if (lst.Bind("0.0.0.0", port)) {
      std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
      app.Parleyport = port;
      return {};
    }
    if (cancel.Fired()) return util::Error::New("context canceled");
  }
  return util::Errorf("could not find an available port between %d and %d", 8090, 8100);
}

}  // namespace

util::Error startHTTPServer(const Signal& cancel) {
  app.basePort = 8090;
  app.maxPort = 8100;
  net::Listener lst;
  RegisterStatusRoutes(lst);
  if (util::Error e = findAvailablePort(lst, cancel)) return e;
  if (util::Error e = lst.Start()) util::LogFatalf("HTTP server listen and serve failed: %v", e);

  auto [uuid, uerr] = util::GetMachineUUID();
  if (uerr) {
    util::Printf("Error getting machine UUID: %v\n", uerr);
    uuid = "uknown";
  }
  {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    app.MachineID = uuid;
  }

  const int port = lst.Port();
  util::Error nerr;
  std::vector<util::NetworkInfo> addrs;
  if (app.SID != 0) {
    // Only the addresses are needed: no reverse lookups.
    auto r = util::GetNetworkInfoWithin(0);
    addrs = std::move(r.value);
    nerr = r.err;
  }
  if (app.SID == 0 || nerr) {
    util::Printf("Parley port: %d\n", port);
  } else {
    for (const util::NetworkInfo& a : addrs) {
      if (a.IPAddress == "127.0.0.1") continue;
      const std::string url = util::Sprintf("http://%s:%d", a.IPAddress, port);
      {
        std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
        app.URL = url;
      }
      util::Printf("Parley address: %s\n", url);
    }
  }
  // Whoever watches the output (a person, a script, the tests) learns the port now.
  std::fflush(stdout);

  cancel.Wait();
  return lst.Shutdown(kShutdownGrace);
}

}  // namespace simulator
