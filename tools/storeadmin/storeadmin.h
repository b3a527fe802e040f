// storeadmin: the administrator's commands for the SQL store. It reads
// config.json5 and extres.json5 as the other tools do and reaches the server
// that extres.json5 names for its Env.
//
//   storeadmin [-c config] create             the creation procedure
//   storeadmin [-c config] grant [-read] ACCOUNT HOST
//                                             all rights (or SELECT only) on the store
//   storeadmin [-c config] drop -yes          drops the store (and the empty Dbname)
//   storeadmin [-c config] upgrade            an older store's unique keys and collation
//   storeadmin [-c config] load [-d1 D] [-d2 D] DIR
//                                             a CSV database directory into the store
//
// Exit status 0 when done, 1 when the command failed, 2 for a command line that
// does not parse. No output holds the store's password: every message comes
// from the client layer, which never shows it.
//
// One thread. main hands the arguments to Run; every step is a function of
// this library, so that the tests can call the load directly as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "newdata/database.h"
#include "util/datetime.h"
#include "util/error.h"

namespace storeadmin {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadCommandLine = 2;

// Rows of one kind that a load met: written, found already stored with the
// same content, or refused (an unknown metric, or a stored value that differs
// from the file's: a load never overwrites).
struct LoadCount {
  int64_t Inserted = 0;
  int64_t Present = 0;
  int64_t Refused = 0;
};

struct LoadSummary {
  LoadCount Locales, Sources, Metrics, Mappings, Values;
  int64_t Inserted() const {
    return Locales.Inserted + Sources.Inserted + Metrics.Inserted + Mappings.Inserted + Values.Inserted;
  }
};

struct LoadOptions {
  util::Time First;  // only the days from First to Last (unset: no limit)
  util::Time Last;
};

// Loads the CSV database in dir (vireodb.csv and its side files locales.csv,
// misubclasses.csv, metricssources.csv, msm.csv) into the store that the
// resources reach, whose tables must exist: the side files through the
// catalogue inserts, then the daily file through the metric writer, printing
// the progress on the days (at most a line a second) on standard output.
util::Result<LoadSummary> Load(const util::AppConfig& cfg, const util::ExternalResources& er,
                               const std::string& dir, const LoadOptions& opt);

// The summary lines of a load.
void PrintLoadSummary(const LoadSummary& s);

// The whole program: argv as main receives it; returns the exit status.
int Run(int argc, char** argv);

}  // namespace storeadmin
