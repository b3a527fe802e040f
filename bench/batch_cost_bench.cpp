// What one SaveDNABatch costs quilld: the server process's processor time
// (user and system, all its threads) and its resident peak above its rest,
// for the batches that are dear for their size: 200,000 tiny items, 200,000
// items padded with a text that names no field, and 20,000 items of 100 keys
// that name no field. No item holds a DNA string, so each is answered with
// its own error and the store is never asked: what is measured is the
// reading of the body and the writing of the reply.
//
// With -other, a second quilld binary (another tree's build, e.g. a worktree
// of an older commit) is measured in the same run over the same store, its
// requests interleaved with this build's (this, other, this, other, ...), so
// that a drift of the machine's speed meets both alike; the medians of both
// and their ratio are printed.
//
//   unshare -n bash -c 'ip link set lo up; build/bench/batch_cost_bench [-other OLD/build/bin/quilld] [-requests 5]'
//
// Figures vary with the machine and what else runs on it: they are measured
// here, never asserted.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quilld/process_memory.h"
#include "quilld/quilld_server.h"
#include "quilld_store.h"
#include "support/raw_http.h"
#include "util/flags.h"
#include "util/format.h"

namespace {

namespace fs = std::filesystem;

// n copies of item in a list.
std::string listOf(const std::string& item, int n) {
  std::string body = "[";
  body.reserve(static_cast<size_t>(n) * (item.size() + 1) + 2);
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += item;
  }
  return body + "]";
}

struct Load {
  const char* what;
  std::string body;
  int items;
};

std::vector<Load> loads() {
  std::string keys = "{";
  for (int i = 0; i < 100; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  keys += "}";
  return {
      {"200,000 tiny items", listOf("{\"DNAString\":\"\"}", 200000), 200000},
      {"200,000 padded items", listOf("{\"DNAString\":\"\",\"Padding\":\"" + std::string(135, 'x') + "\"}", 200000), 200000},
      {"20,000 items of 100 unknown keys", listOf(keys, 20000), 20000},
  };
}

// The processor time that a process has used so far, all its threads, the
// ended ones included.
double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits until the process has been idle for 50 ms (what it does once a
// reply has gone, giving back what the request held, is its cost too).
double settledCPU(pid_t pid) {
  double last = cpuSeconds(pid);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = cpuSeconds(pid);
    if (now - last < 1e-4) return now;
    last = now;
  }
  return last;
}

struct Sample {
  double cpu = 0;       // seconds
  int64_t peakKiB = 0;  // above the resident size before
};

// One request on a fresh connection, its reply checked: 200 and a reply for
// each item.
Sample one(benchsupport::QuilldStore& store, quilldtest::Server& q, const Load& load) {
  const std::string req = "POST /v1/SaveDNABatch HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(load.body.size()) + "\r\n\r\n" + load.body;
  testsupport::Conn c(q.port);
  const double before = settledCPU(q.pid);
  const int64_t rest = quilldtest::StatusKiB(q.pid, "VmRSS");
  quilldtest::ResetPeak(q.pid);
  if (!c.Send(req)) store.Fail("the request could not be sent");
  const testsupport::Conn::Reply r = c.Read();
  if (r.status != 200) store.Fail(util::Sprintf("%s: status %d %s", load.what, r.status, r.body.substr(0, 200)));
  size_t replies = 0;
  for (size_t at = r.body.find("\"RequestIndex\""); at != std::string::npos; at = r.body.find("\"RequestIndex\"", at + 1)) {
    ++replies;
  }
  if (replies != static_cast<size_t>(load.items)) store.Fail(util::Sprintf("%s: %d replies", load.what, replies));
  return {settledCPU(q.pid) - before, quilldtest::StatusKiB(q.pid, "VmHWM") - rest};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
  std::vector<double> cpu, peakMiB;
};

}  // namespace

int main(int argc, char** argv) {
  util::FlagSet flags("batch_cost_bench");
  std::string other;
  int64_t requests = 5;
  flags.String(&other, "other", "", "a second quilld binary to measure beside this build's");
  flags.Int64(&requests, "requests", 5, "requests of each load to each server, after one not counted");
  switch (flags.Parse(argc, argv)) {
    case util::FlagSet::ParseResult::Ok: break;
    case util::FlagSet::ParseResult::Help: return 0;
    case util::FlagSet::ParseResult::Error: return 2;
  }
  if (requests < 1) requests = 1;

  benchsupport::QuilldStore store("batch_cost_bench");
  struct Measured {
    std::string bin;
    fs::path work;
    std::unique_ptr<quilldtest::Server> q;
  };
  std::vector<Measured> servers;
  servers.push_back({quilldtest::kBin, {}, {}});
  if (!other.empty()) servers.push_back({other, {}, {}});
  for (Measured& m : servers) {
    m.work = quilldtest::MakeWorkDir(store.mysql, "vireo");
    m.q = std::make_unique<quilldtest::Server>();
    m.q->Start(m.work, nullptr, m.bin);
    if (!m.q->Ready()) store.Fail(m.bin + " does not answer: " + testsupport::ReadFile(m.work / "quilld.err"));
  }

  util::Printf("%d requests of each load to each server, interleaved; the medians\n", requests);
  for (const Load& load : loads()) {
    std::vector<Series> series(servers.size());
    for (int64_t i = 0; i <= requests; ++i) {
      for (size_t s = 0; s < servers.size(); ++s) {
        const Sample got = one(store, *servers[s].q, load);
        if (i == 0) continue;  // the warm-up
        series[s].cpu.push_back(got.cpu);
        series[s].peakMiB.push_back(static_cast<double>(got.peakKiB) / 1024);
      }
    }
    util::Printf("%s (%.1f MiB)\n", load.what, static_cast<double>(load.body.size()) / (1 << 20));
    for (size_t s = 0; s < servers.size(); ++s) {
      util::Printf("  %-60s cpu %.3f s (%.3f to %.3f)  peak %.0f MiB above rest\n", servers[s].bin, median(series[s].cpu),
                   *std::min_element(series[s].cpu.begin(), series[s].cpu.end()),
                   *std::max_element(series[s].cpu.begin(), series[s].cpu.end()), median(series[s].peakMiB));
    }
    if (servers.size() == 2) {
      util::Printf("  this build / other: cpu %.2f, peak %.2f\n", median(series[0].cpu) / median(series[1].cpu),
                   median(series[0].peakMiB) / median(series[1].peakMiB));
    }
    std::fflush(stdout);
  }
  return 0;
}
