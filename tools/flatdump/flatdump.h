// flatdump: exports the SQL store into the CSV database files (the side files
// and data/vireodb.csv under the working directory), or with -s prints where
// one metric's values are stored.
//
// One thread. main reads the flags into an Application, runs StartUp, then
// either PrintShardInfo or Export; every failure ends the process through
// LogFatalf (status 1).
#pragma once

#include <memory>
#include <string>

#include "newdata/database.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/extres.h"

namespace flatdump {

struct Application {
  std::unique_ptr<newdata::Database> sqldb;  // the source
  std::unique_ptr<newdata::Database> csvdb;  // the target of the writers
  std::unique_ptr<util::AppConfig> cfg;
  std::unique_ptr<util::ExternalResources> extres;
  std::string cfName;       // -c
  std::string ShardMetric;  // -s
  util::Time Start;         // when the program started: the export's duration counts from it
};

// Reads the flags into app (a rejected command line exits 2).
void ReadCommandLine(Application& app, int argc, char** argv);
// Seeds the random source, reads extres.json5 and the configuration, and
// creates, opens and initialises the SQL store.
void StartUp(Application& app);
// The shard block of ShardMetric on 1 January 2023, on standard output.
void PrintShardInfo(Application& app);
// The export into "data"; prints where the files went and the time since
// Start.
void Export(Application& app);
// Closes the SQL store's connections.
void ShutDown(Application& app);

// "Duration: 1h2m3.5s" and "Elapsed: 01 hr 02 min 03 sec 500 msec", each with
// its line end.
std::string DurationText(const util::Time& start, const util::Time& end);
void FormatDuration(const util::Time& start, const util::Time& end);

}  // namespace flatdump
