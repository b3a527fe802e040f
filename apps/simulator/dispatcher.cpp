// The dispatcher client: status updates of a run started by an outside
// dispatcher (-SID and -DISPATCHER), every period once a generation has
// completed, and once at the end with the completion time.
//
// Threads: the status loop runs on the dispatcher thread; the final update is
// sent by the main thread, and the two may overlap at the end. An update reads
// the shared state under the run-state lock as one snapshot and releases it
// before encoding and sending; every network wait is bounded by its time-outs.
#include <chrono>
#include <mutex>

#include "apps/simulator/simapp.h"
#include "net/client.h"
#include "net/jsonbody.h"
#include "util/ascii.h"
#include "util/format.h"
#include "util/log.h"

namespace simulator {

namespace {

// RFC 822 with a numeric zone: "02 Jan 06 15:04 -0700".
constexpr const char* kDispatcherDateLayout = "02 Jan 06 15:04 -0700";

}  // namespace

void DecodeFields(util::ObjectDecoder& d, ShortResponse& r) {
  d.Field("Status", &r.Status).Field("Message", &r.Message).Field("ID", &r.ID);
}

util::Error SendStatusUpdate(const util::Time* completed, const net::Timeouts& timeouts) {
  util::Printf("Entered SendStatusUpdate\n");

  std::string machineID;
  RunSnapshot snap;
  if (completed == nullptr) {
    snap = TakeRunSnapshot();
    machineID = snap.MachineID;
  } else {
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    machineID = app.MachineID;
  }

  util::Json data;
  data["SID"] = app.SID;
  data["MachineID"] = machineID;
  data["CPUs"] = 10;
  data["Memory"] = "64GB";
  data["CPUArchitecture"] = "ARM64";
  data["Availability"] = "";
  data["DtEstimate"] = "";
  data["DtCompleted"] = "";
  if (completed != nullptr) {
    data["DtCompleted"] = completed->Local().Format(kDispatcherDateLayout);
  } else {
    if (snap.GensCompleted == 0) return {};
    data["DtEstimate"] = endTimeEstimator(snap, util::Time::Now()).Completion.Local().Format(kDispatcherDateLayout);
  }

  std::string body;
  try {
    util::Json command;
    command["Command"] = "UpdateItem";
    command["Username"] = "simulator";
    command["Data"] = std::move(data);
    body = command.dump(-1, ' ', false, util::Json::error_handler_t::strict);
  } catch (const util::Json::exception& e) {
    return util::Errorf("failed to marshal book request: %v", e.what());
  }

  auto [url, uerr] = net::ParseURL(app.DispatcherURL + "command");
  if (uerr) return util::Errorf("failed to create request: %w", uerr);
  auto [reply, serr] = net::Do("POST", url, body, "application/json", timeouts);
  if (serr) return util::Errorf("failed to send book request: %w", serr);

  if (reply.status != 200) {
    return util::Errorf("unexpected status code: %v, body: %s", reply.status, util::Excerpt(reply.body));
  }
  ShortResponse r;
  if (util::Error e = net::DecodeJSONBody(reply.body, r)) {
    util::Printf("(SendStatusUpdate) failed to unmarshal response: %v", e);
  }
  if (util::ToLowerASCII(r.Status) != "success") {
    util::Printf("(SendStatusUpdate) unexpected dispatcher response: status: %s, message: %s", r.Status, r.Message);
  }
  return {};
}

void dispatcherStatusLoop(const Signal& closed, util::Duration period, const net::Timeouts& timeouts) {
  util::Logf("*** DISPATCHER STATUS LOOP STARTED ***");
  // Ticks come at fixed times from the start; one that falls due while an
  // update is still being sent is dropped, as a ticker drops it.
  auto next = std::chrono::steady_clock::now() + std::chrono::nanoseconds(period);
  for (;;) {
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - std::chrono::steady_clock::now());
    if (closed.WaitFor(wait.count() > 0 ? wait.count() : 0)) return;
    util::Logf("SENDING STATUS");
    if (util::Error e = SendStatusUpdate(nullptr, timeouts)) util::Logf("Error sending status update: %s\n", e);
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += std::chrono::nanoseconds(period);
  }
}

}  // namespace simulator
