// The toneload program: command line, start-up, mode choice and summary.
#include <algorithm>

#include "apps/toneload/toneload.h"
#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "newdata/tool_store.h"
#include "util/dates.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/log.h"
#include "util/random.h"

namespace toneload {

namespace {

// Strips every dash, so "2025-01-31" becomes "20250131"; a text without dashes passes as it is.
std::string withoutDashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// One part of ParseDate: a decimal integer with an optional sign.
util::Result<int> part(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // A bare sign, an empty part or any non-digit fails; a part here is at most four characters, so
  // v cannot overflow.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return {0, util::Errorf("parsing %q: invalid syntax", util::Excerpt(s))};
  }
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  // The sign is read from s, since digits has lost it: "-1" gives -1.
  return {s[0] == '-' ? -v : v, {}};
}

util::Result<util::Time> parseDate(std::string_view text, bool exists) {
  // Any length other than 8 fails before a part is read.
  if (text.size() != 8) return {{}, util::Errorf("invalid date length: %s", text)};
  auto [y, yerr] = part(text.substr(0, 4));
  if (yerr) return {{}, util::Errorf("invalid year format: %w", yerr)};
  auto [m, merr] = part(text.substr(4, 2));
  if (merr) return {{}, util::Errorf("invalid month format: %w", merr)};
  auto [d, derr] = part(text.substr(6, 2));
  if (derr) return {{}, util::Errorf("invalid day format: %w", derr)};
  // Time::Date carries out-of-range parts over; when exists is set, a part that comes back changed
  // means the text named no real day, as month 13 or day 31 of April.
  const util::Time t = util::Time::Date(y, m, d);
  if (exists && (t.Year() != y || t.Month() != m || t.Day() != d)) {
    return {{}, util::Errorf("no such day: %s", text)};
  }
  return {t, {}};
}

// Closes the store, if one was opened, before the process ends with status.
[[noreturn]] void endWith(ToneLoad& app, int status) {
  if (app.SQLDB) newdata::CloseToolStore(*app.SQLDB);
  util::ExitNow(status);
}

}  // namespace

util::Result<util::Time> ParseDate(std::string_view text) { return parseDate(text, false); }

util::Result<util::Time> ParseDay(std::string_view text) { return parseDate(text, true); }

void ToneLoad::readCommandLine(int argc, const char* const* argv) {
  // Static, so the flag set outlives this call.
  static util::FlagSet fs("toneload");
  // The default import file is the day before the start, in local time, as YYYY-MM-DD.
  const std::string yesterday = ProgramStarted.Local().AddDate(0, 0, -1).Format(util::LayoutDateOnly);
  fs.String(&d1, "d1", "", "Start date in the format YYYY-MM-DD");
  fs.String(&d2, "d2", "", "End date in the format YYYY-MM-DD");
  fs.Bool(&FixMiscompares, "F", false, "Fix miscompares by overwriting miscompared values with the API values");
  fs.Bool(&Verbose, "verbose", false, "Verbose mode, show all data found and the actions taken");
  fs.String(&cfName, "c", "", "configuration file to use (instead of config.json)");
  fs.String(&masterlist, "gml", "masterlist.txt", "GDELT MasterList filename");
  fs.String(&gdeltfile, "gf", yesterday, "GDELT csv filename");
  fs.String(&gdeltbasedir, "gd", "./gdelt", "GDELT base directory");
  util::ParseFlagsOrExit(fs, argc, argv);
}

void ToneLoad::startUp() {
  util::Init(-1);
  extres = std::make_unique<util::ExternalResources>(
      util::ReadExternalResourcesOrDie("failed to read extres file: %v"));
  cfg = std::make_unique<util::AppConfig>(util::LoadConfigOrDie(cfName, "failed to read config file: %v"));
  SQLDB = newdata::OpenToolStoreOrDie(*cfg, *extres);

  // Takes the first cached source whose name contains MetricSource; MSID stays 0 when none does,
  // which ends the process.
  for (const newdata::MetricsSource& s : SQLDB->SQLDB->MetricSrcCache) {
    if (s.Name.find(MetricSource) != std::string::npos) {
      MSID = s.MSID;
      break;
    }
  }
  if (MSID == 0) {
    util::Printf("Could not find MSID for %s\n", MetricSource);
    endWith(*this, 1);
  }
  // A date of the command line, written with or without dashes.
  auto readDate = [this](const std::string& text, const char* which, util::Time& out) {
    // An empty flag leaves the date as it was.
    if (text.empty()) return;
    auto [t, err] = util::ParseDateLayout("20060102", withoutDashes(text));
    if (err) {
      util::Printf("Error parsing %s date: %v\n", which, err);
      endWith(*this, 1);
    }
    out = t;
  };
  readDate(d1, "start", StartDate);
  readDate(d2, "end", StopDate);
}

int ToneLoad::run() {
  // Address mode needs both dates and a start no later than the stop; any other case falls through
  // to the import.
  if (!d1.empty() && !d2.empty() && !StartDate.After(StopDate)) {
    extractURLmode = true;
    util::Error err = extractURLs();
    if (err) util::Fprintf(stderr, "Error extracting URLs: %v\n", err);
    newdata::CloseToolStore(*SQLDB);
    return err ? 1 : 0;
  }
  if (!gdeltfile.empty()) {
    const std::string day = withoutDashes(gdeltfile);
    // The day the values are stored under must be the day of the file.
    auto [t, err] = ParseDay(day);
    if (err) {
      util::Printf("Error parsing GDELT CSV filename: %v\n", err);
      newdata::CloseToolStore(*SQLDB);
      return 1;
    }
    // dt is set only after the file name has proved to be a real day.
    dt = t;
    // For -gf 2025-01-31 and the default base directory this is ./gdelt/20250131/20250131.csv.
    PathProcessed = gdeltbasedir + "/" + day + "/" + day + ".csv";
    if (util::Error e = ProcessGDELTCSV(PathProcessed)) {
      util::Printf("Error processing GDELT CSV file: %s\n", e);
      newdata::CloseToolStore(*SQLDB);
      return 1;
    }
  }
  // Reached also when -gf is empty, so a run with no import still prints its summary.
  printSummary(util::Time::Now());
  newdata::CloseToolStore(*SQLDB);
  return 0;
}

void ToneLoad::printSummary(const util::Time& finished) const {
  util::Printf("Program Started......: %s\n", newdata::SummaryStamp(ProgramStarted));
  util::Printf("Processing...........: %s\n", PathProcessed);
  util::Printf("Total countries......: %d\n", locs.size());
  util::Printf("Total metrics seen...: %d\n", MetricsTotal);
  newdata::PrintSummaryTail(*SQLDB, Verified, Miscompared, Corrected, ProgramStarted, finished);
}

int Main(int argc, const char* const* argv) {
  // The client library is set up before anything opens a connection; the steps then run in order:
  // start time, flags, start-up, mode.
  if (util::Error e = newdata::MySQLLibraryInit()) util::LogFatalf("%v", e);
  ToneLoad app;
  app.ProgramStarted = util::Time::Now();
  app.readCommandLine(argc, argv);
  app.startUp();
  return app.run();
}

}  // namespace toneload
