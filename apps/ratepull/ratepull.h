// ratepull: imports Trading Economics indicator values and market closes into
// the SQL store, verifies the values already stored and, with -F, corrects
// them.
//
// RatePull is the program's one record: its flags, the loaded files, the
// store it owns, the request lists' counters and the reconciliation counters.
// Everything runs on one thread; nothing here is guarded. Each step of main is
// a member so that tests can run it on a record of their own:
//   - the client (apps/ratepull/client.cpp): FetchForexRates, FetchIndicators
//     and the single requests, in batches of 13 handles with a pause of 1 s
//     after each, up to 5 attempts 5 s apart;
//   - the reconciliation (apps/ratepull/reconcile.cpp): UpdateForex,
//     UpdateIndicators;
//   - the program (apps/ratepull/program.cpp): the command line, start-up,
//     BuildMetricLists, the run and the summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/ratepull/tradingeconomics.h"
#include "newdata/database.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/extres.h"
#include "util/format.h"

namespace ratepull {

// Handles per request, and the pauses of the client.
inline constexpr size_t kBatchSize = 13;
inline constexpr int kAttempts = 5;
inline constexpr util::Duration kBatchPause = util::Second;
inline constexpr util::Duration kRetryPause = 5 * util::Second;
// Addresses longer than this draw a warning (and are sent all the same).
inline constexpr size_t kLongAddress = 2000;
// Refused records of one reply told by name; the rest are only counted.
inline constexpr int64_t kShownRefusals = 10;

struct RatePull {
  // ---- flags
  std::string cfName;  // -c
  std::string Dt1, Dt2;  // -d1, -d2
  std::string SingleMetric;  // -metric
  bool SkipIndicators = false;  // -SI
  bool SkipForex = false;  // -SF
  bool APIFixMiscompares = false;  // -F
  bool Verbose = false;  // -verbose

  // ---- start-up
  util::Time ProgramStarted;
  util::Time StartDate, StopDate;  // the window of days asked for
  std::unique_ptr<util::ExternalResources> extres;
  std::unique_ptr<util::AppConfig> cfg;
  std::string APIKey;  // never printed
  std::unique_ptr<newdata::Database> SQLDB;
  std::vector<std::string> countries;
  int MSID = 0;
  std::string metricsSrc;
  double Tolerance = 0.0051;

  // ---- counters
  int64_t HTTPGetCalls = 0;  // requests sent
  int64_t HTTPGetErrs = 0;  // requests that got no response
  int64_t Verified = 0, Miscompared = 0, Corrected = 0;

  // ---- client settings
  std::string Endpoint = kDefaultEndpoint;  // EndpointSetting() at start-up
  util::Duration ConnectTimeout = 10 * util::Second;
  util::Duration ReadTimeout = 60 * util::Second;  // the whole reply, once connected
  util::Duration RetryPause = kRetryPause;
  util::Duration BatchPause = kBatchPause;
  size_t MaxReplyBody = 64 * 1024 * 1024;
  // The client's pauses; a plain sleep of the thread when empty.
  std::function<void(util::Duration)> Sleep;

  // ---- the client
  util::Result<std::vector<ForexRate>> FetchForexRates(const util::Time& start, const util::Time& end,
                                                       const std::vector<Tether>& list);
  util::Result<std::vector<Indicator>> FetchIndicators(const util::Time& start, const util::Time& end,
                                                       const std::vector<Tether>& list);
  void pause(util::Duration d);

  // ---- output: everything the program prints passes through Hide, since
  // the service's own texts (symbols, dates, error pages) may echo the key.
  std::string Hide(std::string text) const;
  template <class... Args>
  void Say(std::string_view fmt, const Args&... args) const {
    util::WriteStdout(Hide(util::Sprintf(fmt, args...)));
  }
  // The same for standard error, where the errors that end a run go.
  template <class... Args>
  void Complain(std::string_view fmt, const Args&... args) const {
    util::WriteFile(stderr, Hide(util::Sprintf(fmt, args...)));
  }

  // ---- the reconciliation
  util::Error UpdateForex(const std::vector<ForexRate>& rates, const std::vector<Tether>& forex);
  util::Error UpdateIndicators(const std::vector<Indicator>& inds);
  bool toleranceMiscompare(double stored, double fetched) const;

  // ---- the program
  // Reads the flags (exits 2 on a bad command line, 0 after -h).
  void readCommandLine(int argc, const char* const* argv);
  // Start-up through the source id; fatal failures end the process.
  void startUp();
  // The two request lists; -metric that finds nothing ends the process.
  util::Error BuildMetricLists(const util::Time& start, const util::Time& stop, std::vector<Tether>& indicators,
                               std::vector<Tether>& forex);
  // The fetches and reconciliation, then the summary: the exit status.
  int run(const std::vector<Tether>& indicators, const std::vector<Tether>& forex);

 private:
  // One request of the batched fetches.
  util::Result<std::vector<ForexRate>> doFetchForexRates(const std::string& symbols, const util::Time& start,
                                                         const util::Time& end);
  util::Result<std::vector<Indicator>> doFetch(const std::string& countries, const std::string& indicators,
                                               const util::Time& start, const util::Time& end);
  // One GET of base + pathAndQuery with the retry rule; the whole body.
  util::Result<std::string> httpGet(const std::string& pathAndQuery);
  bool isCurrency(std::string_view code) const;
  void printSummary(size_t indicators, size_t forex, const util::Time& finished) const;
};

// The window without -d1: StopDate is now less one calendar day at the same
// local clock time, StartDate seven calendar days before it.
void DefaultWindow(const util::Time& now, util::Time& start, util::Time& stop);

// Runs the whole program: the exit status.
int Main(int argc, const char* const* argv);

}  // namespace ratepull
