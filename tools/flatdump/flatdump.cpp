#include "tools/flatdump/flatdump.h"

#include <unistd.h>

#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "util/files.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/log.h"
#include "util/pending_file.h"
#include "util/random.h"

namespace flatdump {

namespace {

// The record of the set being put in place (util::PendingFiles), beside it.
constexpr const char* kJournal = ".flatdump.journal";

}  // namespace

void ReadCommandLine(Application& app, int argc, char** argv) {
  util::FlagSet fs("flatdump");
  fs.String(&app.ShardMetric, "s", "",
            "print the shard info for the supplied metric (as seen in CSV column header)");
  fs.String(&app.cfName, "c", "", "configuration file to use (instead of config.json)");
  util::ParseFlagsOrExit(fs, argc, argv);
}

void StartUp(Application& app) {
  // The configuration may draw from the random source, so it is seeded first.
  util::Init(-1);
  auto [extres, xerr] = util::ReadExternalResources();
  if (xerr) util::LogFatalf("ReadExternalResources returned error: %s\n", xerr);
  app.extres = std::make_unique<util::ExternalResources>(std::move(extres));

  auto [cfg, cerr] = util::LoadConfig(app.cfName);
  if (cerr) util::LogFatalf("failed to read config file: %v\n%s\n", cerr, util::ConfigFileLookup(app.cfName));
  app.cfg = std::make_unique<util::AppConfig>(std::move(cfg));

  auto [db, derr] = newdata::NewDatabase("SQL", *app.cfg, *app.extres);
  if (derr) util::LogFatalf("Error creating database: %s\n", derr);
  app.sqldb = std::move(db);
  app.sqldb->SQLDB->CreateMissing = false;  // an export only reads the store
  if (util::Error e = app.sqldb->Open()) util::LogFatalf("db.Open returned error: %s\n", e);
  if (util::Error e = app.sqldb->Init()) util::LogFatalf("db.Init returned error: %s\n", e);
}

void PrintShardInfo(Application& app) {
  newdata::DatabaseSQL& sql = *app.sqldb->SQLDB;
  const util::Time date = util::Time::Date(2023, 1, 1, 0, 0, 0, 0, util::Location::UTC());
  newdata::FieldSelector f;
  sql.FieldSelectorFromCSVColName(app.ShardMetric, f);
  sql.GetShardInfo(date, f);
  util::Printf("            date: %s\n          Metric: %s\n             MID: %d\n    BucketNumber: %d\n"
               "           Table: %s\n",
               date.Format("January 2, 2006"), f.Metric, f.MID, f.BucketNumber, f.Table);
}

void Export(Application& app) {
  auto [db, derr] = newdata::NewDatabase("CSV", *app.cfg, util::ExternalResources());
  if (derr) util::LogFatalf("*** FATAL ERROR ***  NewDatabase returned error: %s\n", derr);
  app.csvdb = std::move(db);
  newdata::DatabaseCSV& csv = *app.csvdb->CSVDB;
  auto [dir, err] = csv.EnsureDataDirectory();
  if (err) util::LogFatalf("*** FATAL ERROR ***  Could not create data directory: %s\n", err);
  csv.DBPath = dir;
  // A second export at once would take this one's waiting files for a killed
  // run's and remove them. The lock is the directory's own, so that data/
  // holds nothing but the export; it goes with the process.
  auto [lock, lerr] = util::TryLockDirectory(dir);
  if (lerr) util::LogFatalf("*** FATAL ERROR ***  Could not lock the data directory: %s\n", lerr);
  if (lock < 0) util::LogFatalf("*** FATAL ERROR ***  Another flatdump is exporting into %s/\n", dir);
  // What a run killed before its end left: the set it was putting in place is
  // undone (the earlier export stands whole again), then its files go.
  // The record may name the export's files only: a record edited by hand, or
  // something else at its path, is left to a person, with data/ as it is.
  const std::string journal = util::PathJoin(dir, kJournal);
  if (util::Error e = util::PendingFiles::Recover(journal, newdata::DatabaseCSV::ExportFileNames())) {
    if (e.Is(util::ErrorKind::kInvalidArgument)) {
      util::LogFatalf(
          "*** FATAL ERROR ***  %s is no record of an unfinished export that flatdump may undo, so nothing in %s/ "
          "was changed: %s\nLook at the files of %s/ (the export's, their .tmp- and .old- files, and your own), put "
          "back by hand what you want kept, then remove %s and run flatdump again.\n",
          journal, dir, e, dir, journal);
    }
    util::LogFatalf("*** FATAL ERROR ***  Could not undo an unfinished export: %s\n", e);
  }
  std::vector<std::string> ours = newdata::DatabaseCSV::ExportFileNames();
  ours.push_back(kJournal);
  if (util::Error e = util::RemoveLeftovers(dir, ours)) {
    util::LogFatalf("*** FATAL ERROR ***  Could not remove what an unfinished export left: %s\n", e);
  }
  if (util::Error e = app.csvdb->Open()) util::LogFatalf("*** FATAL ERROR ***  db.Open returned error: %s\n", e);

  const newdata::Database& sqldb = *app.sqldb;
  const newdata::DatabaseSQL& sql = *sqldb.SQLDB;
  // Every file waits under a temporary name until the last is written, so a
  // failure leaves the earlier export whole. A fatal end runs no destructor:
  // the waiting files are removed first.
  util::PendingFiles staged(journal);
  csv.Staging = &staged;
  auto check = [&staged](const char* writer, const util::Error& e) {
    if (!e) return;
    staged.Discard();
    util::LogFatalf("*** FATAL ERROR ***  %s returned error: %s\n", writer, e);
  };
  check("WriteMetricsSources", app.csvdb->WriteMetricsSources(sql.MetricSrcCache));
  check("WriteLocalesToCSV", csv.WriteLocalesToCSV(sql.LocaleCache));
  check("WriteMISubclassesToCSV", csv.WriteMISubclassesToCSV(sqldb.Mim->MInfluencerSubclasses));
  check("WriteMetricSourcesMappingToCSV", csv.WriteMetricSourcesMappingToCSV(sqldb));
  check("CopySQLRecsToCSV", csv.CopySQLRecsToCSV(sqldb));
  csv.Staging = nullptr;
  if (util::Error e = staged.Commit()) {
    util::LogFatalf("*** FATAL ERROR ***  Could not put the exported files in place: %s\n", e);
  }
  ::close(lock);
  util::Printf("Completed. CSV files were created in directory: %s/\n", csv.DBPath);
  FormatDuration(app.Start, util::Time::Now());
}

void ShutDown(Application& app) {
  if (app.sqldb && app.sqldb->SQLDB && app.sqldb->SQLDB->DB) app.sqldb->SQLDB->DB->Close();
}

std::string DurationText(const util::Time& start, const util::Time& end) {
  const util::Duration d = end.Sub(start);
  const int64_t ms = d / util::Millisecond;
  return util::Sprintf("Duration: %s\nElapsed: %02d hr %02d min %02d sec %03d msec\n", util::DurationString(d),
                       ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

void FormatDuration(const util::Time& start, const util::Time& end) { util::Printf("%s", DurationText(start, end)); }

}  // namespace flatdump
