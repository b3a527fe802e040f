// The writers of the CSV database: the four side files through the CSV writer
// and the daily file piece by piece, each from an SQL store into DBPath.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "util/config.h"
#include "util/csv.h"
#include "util/files.h"
#include "util/format.h"
#include "util/numfmt.h"
#include "util/pending_file.h"

namespace newdata {

namespace {

// Names of the catalogue codes, in code order.
const std::vector<std::string> LocalStringList = {"LocaleNone", "LocaleC1C2", "LocaleBloc"};
const std::vector<std::string> PredictoryStringList = {"SingleValGT", "SingleValLT", "C1C2RatioGT", "C1C2RatioLT",
                                                       "CustomPredict"};

// About 25 MB of a day's values: the most the daily file's export holds at
// once beyond a single year.
constexpr int64_t kCellsPerRead = 1 << 18;

util::Time firstExportDay() { return util::Time::Date(2014, 1, 1); }

// One side file: records go through the CSV writer into a pending file that
// Finish renames into place. The first failure is kept and later calls do
// nothing, so a writer reads as a plain list of records.
class SideFile {
 public:
  SideFile(const std::string& dir, const char* name) {
    auto [f, err] = util::PendingFile::Create(util::PathJoin(dir, name));
    err_ = err;
    if (!err) {
      file_ = std::move(f);
      csv_ = std::make_unique<util::CsvWriter>(file_.File());
    }
  }

  // what: the text that leads the writer's error ("error writing record to
  // CSV file: %v"); empty keeps the writer's error unchanged.
  void Write(const std::vector<std::string>& record, const char* what = "") {
    if (err_) return;
    if (util::Error e = csv_->Write(record)) err_ = wrap(what, e);
  }

  // Puts the file in place, or into staging when that is set.
  util::Error Finish(util::PendingFiles* staging) {
    if (!err_) {
      if (util::Error e = csv_->Flush()) err_ = util::Errorf("error flushing data to CSV file: %v", e);
    }
    csv_.reset();
    if (err_) {
      file_.Discard();
      return err_;
    }
    return staging ? staging->Add(std::move(file_)) : file_.Commit();
  }

 private:
  static util::Error wrap(const char* what, const util::Error& e) {
    return *what ? util::Errorf(what, e) : e;
  }
  util::PendingFile file_;
  std::unique_ptr<util::CsvWriter> csv_;
  util::Error err_;
};

std::string itoa(int64_t v) { return std::to_string(v); }

}  // namespace

const std::vector<std::string>& DatabaseCSV::ExportFileNames() {
  static const std::vector<std::string> names = {"metricssources.csv", "locales.csv", "misubclasses.csv", "msm.csv",
                                                 "vireodb.csv"};
  return names;
}

util::Result<std::string> DatabaseCSV::EnsureDataDirectory() const {
  const std::string path = DBPath.empty() ? std::string("data") : util::PathJoin(DBPath, "data");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (::mkdir(path.c_str(), 0755) != 0) return {"", util::PathError("mkdir", path, errno)};
  }
  return {path, {}};
}

util::Error DatabaseCSV::WriteMetricsSourcesToCSV(const std::vector<MetricsSource>& sources) const {
  SideFile f(DBPath, "metricssources.csv");
  f.Write({"MSID", "LastUpdate", "URL", "Name"});
  for (const MetricsSource& s : sources) {
    f.Write({itoa(s.MSID), s.LastUpdate.Format("01/02/2006"), s.URL, s.Name});
  }
  return f.Finish(Staging);
}

util::Error DatabaseCSV::WriteLocalesToCSV(const std::map<std::string, Locale, std::less<>>& locales) const {
  SideFile f(DBPath, "locales.csv");
  f.Write({"LID", "Name", "Currency", "Description"}, "error writing header to CSV file: %v");
  for (const auto& [code, l] : locales) {
    f.Write({itoa(l.LID), l.Name, l.Currency, l.Description}, "error writing record to CSV file: %v");
  }
  return f.Finish(Staging);
}

util::Error DatabaseCSV::WriteMISubclassesToCSV(const std::map<std::string, MInfluencerSubclass>& subclasses) const {
  // A code without a name would make a file that no reader takes back.
  for (const auto& [metric, m] : subclasses) {
    const int localeType = static_cast<int>(m.LocaleType), predictor = static_cast<int>(m.Predictor);
    if (localeType < 0 || localeType >= static_cast<int>(LocalStringList.size())) {
      return util::Errorf("unrecognized LocaleType on metric %s: %d", metric, localeType);
    }
    if (predictor < 0 || predictor >= static_cast<int>(PredictoryStringList.size())) {
      return util::Errorf("unrecognized Predictor on metric %s: %d", metric, predictor);
    }
  }
  SideFile f(DBPath, "misubclasses.csv");
  f.Write({"MID", "Name", "Metric", "BlocType", "LocaleType", "Predictor", "Subclass", "MinDelta1", "MaxDelta1",
           "MinDelta2", "MaxDelta2", "FitnessW1", "FitnessW2"},
          "error writing header to CSV file: %v");
  for (const auto& [metric, m] : subclasses) {
    f.Write({itoa(m.MID), m.Name, m.Metric, itoa(m.BlocType), LocalStringList[static_cast<size_t>(m.LocaleType)],
             PredictoryStringList[static_cast<size_t>(m.Predictor)], m.Subclass, itoa(m.MinDelta1), itoa(m.MaxDelta1),
             itoa(m.MinDelta2), itoa(m.MaxDelta2), util::FormatExact(m.FitnessW1, 6),
             util::FormatExact(m.FitnessW2, 6)},
            "error writing record to CSV file: %v");
  }
  return f.Finish(Staging);
}

util::Error DatabaseCSV::WriteMetricSourcesMappingToCSV(const Database& sqldb) const {
  if (!sqldb.Mim) return util::Error::New("the sql store has no catalogue");
  SideFile f(DBPath, "msm.csv");
  std::vector<std::string> header = {"Metric"};
  for (const auto& [source, map] : sqldb.MSMap) header.push_back(source);
  f.Write(header);
  for (const auto& [metric, entry] : sqldb.Mim->MInfluencerSubclasses) {
    std::vector<std::string> rec = {metric};
    for (const auto& [source, map] : sqldb.MSMap) {
      auto it = map.find(metric);
      rec.push_back(it == map.end() ? std::string() : it->second);
    }
    f.Write(rec);
  }
  return f.Finish(Staging);
}

util::Error DatabaseCSV::CopySQLRecsToCSV(const Database& sqldb) const {
  return CopySQLRecsToCSVUntil(sqldb, util::Time::Now().Add(-24 * util::Hour));
}

util::Error DatabaseCSV::CopySQLRecsToCSVUntil(const Database& sqldb, const util::Time& last) const {
  const util::AppConfig* cfg = ParentDB && ParentDB->cfg ? ParentDB->cfg : sqldb.cfg;
  if (!cfg) return util::Error::New("the csv store has no configuration");
  if (!sqldb.Mim) return util::Error::New("the sql store has no catalogue");

  auto [file, ferr] = util::PendingFile::Create(util::PathJoin(DBPath, "vireodb.csv"));
  if (ferr) return ferr;
  // clang 14 (the fuzzing builds) cannot capture a structured binding.
  auto& out = file;
  // A failed write is kept by the file and given again by its Commit.
  auto put = [&out](const std::string& s) { (void)out.Write(s); };
  // The whole file in place, or into staging when that is set.
  auto finish = [&out, this] { return Staging ? Staging->Add(std::move(out)) : out.Commit(); };

  // The columns after the date: their names and the selectors that fetch them.
  // A day's values are found by name, so two selectors of one name (a metric
  // of no locale named like a currency's column, such as USDCPI beside CPI of
  // both currencies) would give two columns of the same cells: the name is
  // written once, so that every reader sees each column name once.
  std::vector<std::string> names;
  std::set<std::string, std::less<>> named;
  std::vector<FieldSelector> selectors;
  auto addColumn = [&](std::string name, std::string metric, std::string locale, std::string locale2) {
    FieldSelector f;
    f.Metric = std::move(metric);
    f.Locale = std::move(locale);
    f.Locale2 = std::move(locale2);
    selectors.push_back(std::move(f));
    if (!named.insert(name).second) return;
    put("," + util::Quote(name));
    names.push_back(std::move(name));
  };
  put("\"Date\"");
  addColumn(cfg->C1 + cfg->C2 + "EXClose", "EXClose", cfg->C1, cfg->C2);
  // The catalogue map is ordered by metric name, byte by byte.
  for (const auto& [metric, entry] : sqldb.Mim->MInfluencerSubclasses) {
    if (entry.LocaleType == LocaleKind::LocaleNone) {
      addColumn(metric, metric, "", "");
    } else if (entry.LocaleType == LocaleKind::LocaleC1C2) {
      addColumn(cfg->C1 + metric, metric, cfg->C1, "");
      addColumn(cfg->C2 + metric, metric, cfg->C2, "");
    } else {
      return util::Errorf("unrecognized LocaleType on metric %s: %d", metric, static_cast<int>(entry.LocaleType));
    }
  }
  put("\n");

  std::string row;
  auto writeDay = [&](const util::Time& day, const EconometricsRecord* rec) {
    row.assign("\"" + day.Format("1/2/2006") + "\"");
    for (const std::string& name : names) {
      row.push_back(',');
      if (!rec) continue;
      auto it = rec->Fields.find(name);
      if (it != rec->Fields.end()) row += util::FormatExact(it->second.Value, 6);
    }
    row.push_back('\n');
    return !out.Write(row);
  };
  if (sqldb.Datatype == "SQL" && sqldb.SQLDB) {
    // The SQL store reads a range in one query per column and shard table (one
    // query per column and day made the export of a decade take minutes). The
    // range is read a shard table's decade at a time, cut into fewer whole
    // years when the columns are many, so that the days held in memory never
    // exceed kCellsPerRead cells (or one year), however long the history.
    const int64_t columns = std::max<int64_t>(1, static_cast<int64_t>(selectors.size()));
    for (util::Time from = firstExportDay(); !from.After(last);) {
      int endYear = from.Year();
      while (endYear % 10 != 9 &&
             util::Time::Date(endYear + 2, 1, 1).Sub(from) / (24 * util::Hour) * columns <= kCellsPerRead) {
        ++endYear;
      }
      const util::Time next = util::Time::Date(endYear + 1, 1, 1);
      const util::Time to = next.AddDate(0, 0, -1).After(last) ? last : next.AddDate(0, 0, -1);
      auto [recs, err] = sqldb.SQLDB->SelectDays(from, to, selectors);
      if (err) return err;
      for (const EconometricsRecord& rec : recs) {
        if (!writeDay(rec.Date, &rec)) return file.Commit();  // Commit reports the failed write
      }
      from = next;
    }
    return finish();
  }
  for (util::Time day = firstExportDay(); !day.After(last); day = day.AddDate(0, 0, 1)) {
    auto [rec, err] = sqldb.Select(day, selectors);
    if (err) return err;
    if (!writeDay(day, rec ? &*rec : nullptr)) return file.Commit();  // Commit reports it
  }
  return finish();
}

}  // namespace newdata
