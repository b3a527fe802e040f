// toneload: turns one day's GDELT GKG article file into daily news-tone
// metrics in the SQL store, or, given a start and an end date, prints the
// addresses of the GKG files of those days from a GDELT master file list.
//
// ToneLoad is the program's one record; everything runs on one thread and
// nothing is guarded. Each step of main is a member that tests can run on a
// record of their own:
//   - the import (apps/toneload/gkg_import.cpp): ProcessGDELTCSV;
//   - the address list (apps/toneload/masterlist.cpp): extractURLs;
//   - the program (apps/toneload/program.cpp): command line, start-up, mode
//     choice and summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "newdata/database.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/extres.h"

namespace toneload {

// Longest line of a GKG file, and of a master list.
inline constexpr size_t kMaxGKGLine = 10 * 1024 * 1024;
inline constexpr size_t kMaxListLine = 64 * 1024;
// Fields a GKG line must have for field 17 (the GCAM values) to exist.
inline constexpr size_t kMinGKGFields = 18;

// One watched country of the GKG locations.
struct LocInfo {
  std::string Country;       // as GKG writes it
  std::string CurrencyCode;  // the currency prefix of its metrics
  bool Mentioned = false;    // for the current article
};

// "United States" (USD), then "Japan" (JPY), both not mentioned.
std::vector<LocInfo> WatchedCountries();

// The plain metric of a GCAM measure: "GCAM_" and the measure in upper case,
// "." as "_" (c12.1 gives GCAM_C12_1).
std::string GCAMMetricName(std::string_view measure);

struct ToneLoad {
  // ---- flags
  std::string cfName;        // -c
  std::string d1, d2;        // -d1, -d2 as given
  bool FixMiscompares = false;  // -F
  bool Verbose = false;      // -verbose
  std::string masterlist;    // -gml
  std::string gdeltfile;     // -gf
  std::string gdeltbasedir;  // -gd

  // ---- state
  util::Time ProgramStarted;
  util::Time StartDate, StopDate;
  bool extractURLmode = false;
  std::unique_ptr<util::ExternalResources> extres;
  std::unique_ptr<util::AppConfig> cfg;
  std::unique_ptr<newdata::Database> SQLDB;
  std::string MetricSource = "GDELT";
  int MSID = 0;
  util::Time dt;              // the imported file's day, midnight UTC
  std::string PathProcessed;  // empty when nothing was imported
  double Tolerance = 0;       // any difference is a miscompare
  int64_t MetricsTotal = 0, Verified = 0, Miscompared = 0, Corrected = 0;
  std::vector<LocInfo> locs;

  // Imports one GKG day file; counters and output as it goes. A file that
  // cannot be read to its end writes nothing.
  util::Error ProcessGDELTCSV(const std::string& path);
  // Prints the addresses of the GKG files of StartDate to StopDate.
  util::Error extractURLs();

  void readCommandLine(int argc, const char* const* argv);
  // Start-up through the source id and the dates: fatal failures end the
  // process.
  void startUp();
  // The mode choice, the import and the summary: the exit status.
  int run();

 private:
  void printSummary(const util::Time& finished) const;
};

// Reads an 8-character date YYYYMMDD; each part may carry a sign and values
// out of range carry over (month 13 is January of the next year, day 0 the
// last day of the month before).
util::Result<util::Time> ParseDate(std::string_view text);
// ParseDate of a day that exists: "20250230" is the error "no such day:
// 20250230" rather than 2 March.
util::Result<util::Time> ParseDay(std::string_view text);

// The path of a web address ("http://host/a/b.zip" gives "/a/b.zip").
util::Result<std::string> URLPath(std::string_view address);

int Main(int argc, const char* const* argv);

}  // namespace toneload
