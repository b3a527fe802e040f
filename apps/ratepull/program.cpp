// The ratepull program: command line, start-up, request lists, run, summary.
#include <algorithm>
#include <cstdlib>

#include "apps/ratepull/ratepull.h"
#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "newdata/tool_store.h"
#include "util/ascii.h"
#include "util/dates.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/log.h"
#include "util/random.h"

namespace ratepull {

namespace {

// Prints each handle of a request list with its zero-based index; because it goes through Say, any
// text that echoes the key comes out hidden.
void printList(const RatePull& app, const char* title, const std::vector<Tether>& list) {
  app.Say("%s\n", title);
  for (size_t i = 0; i < list.size(); ++i) app.Say("%3d. %s\n", static_cast<int>(i), list[i].Handle);
}

}  // namespace

// If now is day N of a month at some local clock time, stop becomes day N-1 and start day N-8,
// both at that same clock time, so the window spans eight calendar days counted inclusively.
void DefaultWindow(const util::Time& now, util::Time& start, util::Time& stop) {
  stop = now.Local().AddDate(0, 0, -1);
  start = stop.AddDate(0, 0, -7);
}

void RatePull::readCommandLine(int argc, const char* const* argv) {
  // Each flag writes straight into its member. ParseFlagsOrExit ends the process on a bad command
  // line or after -h, so the members are set once this returns.
  static util::FlagSet fs("ratepull");
  fs.String(&cfName, "c", "", "configuration file to use (instead of config.json)");
  fs.String(&Dt1, "d1", "",
            "Start Date for data, YYYY-mm-dd, default is 7 days ago. Both d1 and d2 are required if either are "
            "specified.");
  fs.String(&Dt2, "d2", "",
            "Stop Date for data, YYYY-mm-dd, default is 1 day ago. Both d1 and d2 are required if either are "
            "specified.");
  fs.String(&SingleMetric, "metric", "", "Update data only for the supplied metric");
  fs.Bool(&SkipIndicators, "SI", false, "Skip updates and verification of indicators");
  fs.Bool(&SkipForex, "SF", false, "Skip updates and verification of forex data");
  fs.Bool(&APIFixMiscompares, "F", false, "Fix miscompares by overwriting miscompared values with the API values");
  fs.Bool(&Verbose, "verbose", false, "Verbose mode, show all data found and the actions taken");
  util::ParseFlagsOrExit(fs, argc, argv);
}

// The external resources and config are read before the key, tolerance and endpoint are taken from
// them. The window and the environment durations are checked before the store is opened, so a bad
// date or duration ends the process before any connection is made.
void RatePull::startUp() {
  util::Init(-1);
  extres = std::make_unique<util::ExternalResources>(
      util::ReadExternalResourcesOrDie("failed to read extres file: %v"));
  cfg = std::make_unique<util::AppConfig>(util::LoadConfigOrDie(cfName, "failed to read config file: %v"));
  APIKey = extres->TradingeconomicsAPIKey;
  // Values differing by more than this count as a miscompare: stored 1.000 against fetched 1.005
  // verifies, while 1.000 against 1.006 miscompares.
  Tolerance = 0.0051;
  Endpoint = EndpointSetting();

  DefaultWindow(ProgramStarted, StartDate, StopDate);
  // Only -d1 starts the date check; -d2 given alone is ignored and the default window stays.
  if (!Dt1.empty()) {
    auto [start, err] = util::StringToDate(Dt1);
    if (err) util::LogFatal(err);
    if (Dt2.empty()) util::LogFatalf("Both d1 and d2 are required.\n");
    auto [stop, serr] = util::StringToDate(Dt2);
    if (serr) util::LogFatal(serr);
    // A reversed window would be sent as it stands and answered with nothing.
    if (start.After(stop)) util::LogFatalf("the start date -d1 %s is after the end date -d2 %s\n", Dt1, Dt2);
    StartDate = start;
    StopDate = stop;
  }
  // An unset or empty variable keeps the member's default. A set one must parse to a positive
  // duration, so "0s" or "abc" ends the process.
  auto durationFrom = [](const char* env, util::Duration& out) {
    const char* v = std::getenv(env);
    if (!v || !*v) return;
    auto [d, err] = util::ParseDuration(v);
    if (err || d <= 0) util::LogFatalf("%s=%q is not a positive duration such as 500ms or 60s\n", env, v);
    out = d;
  };
  durationFrom(kTimeoutEnv, ReadTimeout);
  durationFrom(kRetryPauseEnv, RetryPause);
  durationFrom(kBatchPauseEnv, BatchPause);
  countries = {"Australia", "Japan", "United States"};
  SQLDB = newdata::OpenToolStoreOrDie(*cfg, *extres);
}

// The dates are not used. The supplier is the first cached source whose lowercased name contains
// "trading economics". Each of its metric/handle pairs is sorted by the handle: one holding ':'
// such as "USDJPY:CUR" goes to forex, and any other goes to indicators.
util::Error RatePull::BuildMetricLists(const util::Time&, const util::Time&, std::vector<Tether>& indicators,
                                       std::vector<Tether>& forex) {
  indicators.clear();
  forex.clear();
  const newdata::MetricsSource* supplier = nullptr;
  for (const newdata::MetricsSource& s : SQLDB->SQLDB->MetricSrcCache) {
    if (util::ToLowerASCII(s.Name).find("trading economics") != std::string::npos) {
      supplier = &s;
      break;
    }
  }
  if (!supplier) return util::Error::New("could not find Trading Economics supplier");
  if (auto it = SQLDB->MSMap.find(supplier->Name); it != SQLDB->MSMap.end()) {
    for (const auto& [metric, handle] : it->second) {
      if (!SingleMetric.empty() && metric != SingleMetric) continue;
      (handle.find(':') != std::string::npos ? forex : indicators).push_back({metric, handle});
    }
  }
  // With -metric, finding no match closes the store and exits 1 here rather than returning an
  // error, and the two fixed forex pairs below are not added.
  if (!SingleMetric.empty()) {
    if (indicators.empty() && forex.empty()) {
      Say("Metric not found: %s\n", SingleMetric);
      newdata::CloseToolStore(*SQLDB);
      util::ExitNow(1);
    }
    return {};
  }
  forex.push_back({"USDJPYEXClose", "USDJPY:CUR"});
  forex.push_back({"AUDUSDEXClose", "AUDUSD:CUR"});
  return {};
}

// Indicators are fetched and reconciled first, then forex. The first error is written to standard
// error, the store is closed, and the run returns 1 without a summary.
int RatePull::run(const std::vector<Tether>& indicators, const std::vector<Tether>& forex) {
  // A failed step exits 1, so that a scheduler running the import sees it.
  auto fail = [this](const char* what, const util::Error& e) {
    Complain("%s %s\n", what, e);
    newdata::CloseToolStore(*SQLDB);
    return 1;
  };
  if (!SkipIndicators && !indicators.empty()) {
    Say("Updating Indicators...\n");
    auto [inds, err] = FetchIndicators(StartDate, StopDate, indicators);
    if (err) return fail("Error fetching indicators:", err);
    if (util::Error e = UpdateIndicators(inds)) return fail("Error updating indicators:", e);
    // Waits one batch pause between the indicator requests and the forex requests.
    pause(BatchPause);
  }
  Say("Updating Foreign Exchange Rates...\n");
  if (!SkipForex && !forex.empty()) {
    auto [rates, err] = FetchForexRates(StartDate, StopDate, forex);
    if (err) return fail("Error fetching forex rates:", err);
    if (util::Error e = UpdateForex(rates, forex)) return fail("Error updating forex rates:", e);
  }
  // The summary is printed only when every step succeeded; the store is closed on both the success
  // and failure paths.
  printSummary(indicators.size(), forex.size(), util::Time::Now());
  newdata::CloseToolStore(*SQLDB);
  return 0;
}

void RatePull::printSummary(size_t indicators, size_t forex, const util::Time& finished) const {
  Say("Program Started......: %s\n", newdata::SummaryStamp(ProgramStarted));
  Say("Update time period...: %s - %s\n", StartDate.Format(util::LayoutDateOnly),
               StopDate.Format(util::LayoutDateOnly));
  Say("Total HTTP calls.....: %d\n", HTTPGetCalls);
  Say("Total HTTP errors....: %d\n", HTTPGetErrs);
  Say("Total countries......: %d\n", countries.size());
  Say("Total indicators.....: %d\n", indicators);
  Say("Total forex..........: %d\n", forex);
  newdata::PrintSummaryTail(*SQLDB, Verified, Miscompared, Corrected, ProgramStarted, finished);
}

// ProgramStarted is stamped before startUp, so the default window and the summary's start time
// both count from it.
int Main(int argc, const char* const* argv) {
  if (util::Error e = newdata::MySQLLibraryInit()) util::LogFatalf("%v", e);
  RatePull app;
  app.ProgramStarted = util::Time::Now();
  app.readCommandLine(argc, argv);
  app.startUp();

  std::vector<Tether> indicators, forex;
  if (util::Error e = app.BuildMetricLists(app.StartDate, app.StopDate, indicators, forex)) util::LogFatal(e);
  if (app.Verbose) {
    printList(app, "Indicators:", indicators);
    printList(app, "Forex:", forex);
  }
  app.Say("Found %d forex, %d indicators\n", forex.size(), indicators.size());

  // Unlike BuildMetricLists, this match drops spaces, so "TradingEconomics" also matches. The MSID
  // found here is written as the source id on every value that reconciliation inserts or corrects.
  for (const newdata::MetricsSource& s : app.SQLDB->SQLDB->MetricSrcCache) {
    std::string n = util::ToLowerASCII(s.Name);
    n.erase(std::remove(n.begin(), n.end(), ' '), n.end());
    if (n.find("tradingeconomics") != std::string::npos) {
      app.MSID = s.MSID;
      app.metricsSrc = s.Name;
      break;
    }
  }
  if (app.metricsSrc.empty()) util::LogFatalf("Could not find metric source: %s\n", "tradingeconomics");
  return app.run(indicators, forex);
}

}  // namespace ratepull
