// flatdump [-c config] [-s metric]: the SQL store into the CSV database files.
#include <csignal>

#include "newdata/mysql.h"
#include "tools/flatdump/flatdump.h"
#include "util/log.h"

int main(int argc, char** argv) {
  util::LineBufferedOutput();
  const util::Time start = util::Time::Now();
  if (util::Error e = newdata::MySQLLibraryInit()) util::LogFatalf("%v", e);
  // A file-size limit then fails the write, which the export reports, instead
  // of killing the process halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  flatdump::Application app;
  app.Start = start;
  flatdump::ReadCommandLine(app, argc, argv);
  flatdump::StartUp(app);
  if (!app.ShardMetric.empty()) {
    flatdump::PrintShardInfo(app);
  } else {
    flatdump::Export(app);
  }
  flatdump::ShutDown(app);
  util::ExitNow(0);
}
