/*
 * Loads the metric catalogue into a manager and parses its CSV form. Init records the database and
 * loads once. The loader is picked by the database's Datatype: the SQL table or the
 * misubclasses.csv file. Each loader builds a map keyed by Metric and hands it to finishLoad,
 * which installs the map and lists its keys. The CSV parser matches header names to known columns
 * and fills one entry per record, and a malformed number ends the process.
 */
#include "newdata/catalogue.h"

#include <sys/stat.h>

#include <unordered_map>

#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "util/csv.h"
#include "util/files.h"
#include "util/format.h"
#include "util/log.h"
#include "util/numbers.h"


namespace newdata {

std::unique_ptr<MetricInfluencerManager> NewInfluencerManager() { return std::make_unique<MetricInfluencerManager>(); }

// A failed load returns before initialized is set, so a later call tries the whole load again.
util::Error MetricInfluencerManager::Init(Database& db) {
  if (initialized) return {};
  ParentDB = &db;
  MInfluencerSubclasses.clear();
  if (auto err = LoadMInfluencerSubclasses()) return err;
  InfluencerSubclasses.push_back("LSMInfluencer");
  initialized = true;
  return {};
}

// A missing ParentDB gives an empty type and so the unrecognized-type error.
util::Error MetricInfluencerManager::LoadMInfluencerSubclasses() {
  const std::string type = ParentDB ? ParentDB->Datatype : std::string();
  if (type == "CSV") return loadMInfluencerSubclassesCSV();
  if (type == "SQL") return loadMInfluencerSubclassesSQL();
  return util::Errorf("unrecognized database type: %s", util::Excerpt(type));
}

// The keys are appended to MInfluencerSubclassMetricNames, which is not cleared here.
void MetricInfluencerManager::finishLoad(std::map<std::string, MInfluencerSubclass> entries) {
  MInfluencerSubclasses = std::move(entries);
  // The map's order: every key once, ascending byte order.
  for (const auto& [metric, entry] : MInfluencerSubclasses) MInfluencerSubclassMetricNames.push_back(metric);
}

util::Error MetricInfluencerManager::loadMInfluencerSubclassesSQL() {
  if (!ParentDB || !ParentDB->SQLDB) return util::Errorf("unrecognized database type: %s", "SQL");
  auto [rows, err] = ParentDB->SQLDB->QueryMISubclasses();
  if (err) return err;
  std::map<std::string, MInfluencerSubclass> entries;
  for (auto& row : rows) {
    // SQL rows carry a BlocType, but the loaded entry keeps 0 as the header promises.
    row.BlocType = 0;
    std::string key = row.Metric;
    entries[key] = std::move(row);  // a later row of the same metric replaces the earlier
  }
  finishLoad(std::move(entries));
  return {};
}

// The choices are tried in order. A named database file wins: "/srv/x/vireodb.csv" gives
// "/srv/x/misubclasses.csv". Next comes VIREODB when a CSV store exists and that file is present,
// then the executable's data directory.
util::Result<std::string> MetricInfluencerManager::csvPath() const {
  const DatabaseCSV* csv = ParentDB ? ParentDB->CSVDB.get() : nullptr;
  if (csv && !csv->DBFname.empty()) return {util::PathJoin(util::PathDir(csv->DBFname), "misubclasses.csv"), {}};
  // The catalogue lies beside the database file; when no file was named, the file
  // that the load will find first is data/vireodb.csv below the working directory.
  struct stat st;
  if (csv && ::stat(VIREODB, &st) == 0) return {util::PathJoin(util::PathDir(VIREODB), "misubclasses.csv"), {}};
  // Reached when there is no CSV store or no file at VIREODB.
  auto [dir, err] = util::GetExecutableDir();
  if (err) return {"", util::Errorf("error getting executable directory: %s", err.Message())};
  return {dir + "/data/misubclasses.csv", {}};
}

// Every failure returns before finishLoad, so the manager's map keeps whatever it held.
util::Error MetricInfluencerManager::loadMInfluencerSubclassesCSV() {
  auto [path, perr] = csvPath();
  if (perr) return perr;
  auto [text, rerr] = readFileText(path);
  if (rerr) return rerr;
  std::map<std::string, MInfluencerSubclass> entries;
  if (auto err = ParseMISubclassesCSV(text, path, entries)) return err;
  finishLoad(std::move(entries));
  return {};
}

namespace {

enum class Col { Name, Metric, Subclass, LocaleType, Predictor, MetricType, MinDelta1, MaxDelta1, MinDelta2, MaxDelta2,
                 FitnessW1, FitnessW2 };

// A function-local static, built once on first use, so each lookup reuses one table.
const std::unordered_map<std::string, Col>& knownColumns() {
  static const std::unordered_map<std::string, Col> m = {
      {"Name", Col::Name},           {"Metric", Col::Metric},         {"Subclass", Col::Subclass},
      {"LocaleType", Col::LocaleType}, {"Predictor", Col::Predictor}, {"MetricType", Col::MetricType},
      {"MinDelta1", Col::MinDelta1}, {"MaxDelta1", Col::MaxDelta1},   {"MinDelta2", Col::MinDelta2},
      {"MaxDelta2", Col::MaxDelta2}, {"FitnessW1", Col::FitnessW1},   {"FitnessW2", Col::FitnessW2},
  };
  return m;
}

// An unknown name is the code numbered 0.
template <class Code>
Code lookupCode(const std::map<std::string, Code>& table, const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? Code{} : it->second;
}

}  // namespace

// Columns absent from the header leave their fields at the struct's defaults. Headers that are not
// known are ignored.
util::Error ParseMISubclassesCSV(std::string_view text, const std::string& fileName,
                                 std::map<std::string, MInfluencerSubclass>& out) {
  util::CsvReader reader(text);
  std::vector<std::string> rec;
  auto [more, err] = reader.Read(rec);
  if (err) return err;
  if (!more) return util::Errorf("%s: no header record", fileName);

  // Column position -> what it holds; of two headers with the same name the
  // later column counts.
  std::map<Col, size_t> pos;
  for (size_t i = 0; i < rec.size(); i++) {
    // Spaces anywhere in a header are dropped, so " Min Delta1" matches MinDelta1.
    std::string name;
    for (char c : rec[i])
      if (c != ' ') name += c;
    auto it = knownColumns().find(name);
    if (it != knownColumns().end()) pos[it->second] = i;
  }

  std::map<std::string, MInfluencerSubclass> entries;
  int line = 1;
  for (;;) {
    auto [ok, rerr] = reader.Read(rec);
    if (rerr) return rerr;
    if (!ok) break;
    line++;
    MInfluencerSubclass e;
    // Cells are read in Col order, whatever order the columns have in the file.
    for (const auto& [col, i] : pos) {
      const std::string& cell = rec[i];
      switch (col) {
        case Col::Name: e.Name = cell; break;
        case Col::Metric: e.Metric = cell; break;
        case Col::Subclass: e.Subclass = cell; break;
        case Col::LocaleType: e.LocaleType = lookupCode(LocaleTypeMap, cell); break;
        case Col::Predictor: e.Predictor = lookupCode(PredictorTypeMap, cell); break;
        case Col::MetricType: e.MetricType = parseAndCheckInt(cell, fileName, line); break;
        case Col::MinDelta1: e.MinDelta1 = parseAndCheckInt(cell, fileName, line); break;
        case Col::MaxDelta1: e.MaxDelta1 = parseAndCheckInt(cell, fileName, line); break;
        case Col::MinDelta2: e.MinDelta2 = parseAndCheckInt(cell, fileName, line); break;
        case Col::MaxDelta2: e.MaxDelta2 = parseAndCheckInt(cell, fileName, line); break;
        case Col::FitnessW1: e.FitnessW1 = parseAndCheckFloat64(cell, fileName, line); break;
        case Col::FitnessW2: e.FitnessW2 = parseAndCheckFloat64(cell, fileName, line); break;
      }
    }
    // The key is copied before e is moved from. A later record with the same Metric replaces the
    // earlier one.
    std::string key = e.Metric;
    entries[key] = std::move(e);
  }
  // The caller's map changes only here, after every record parsed.
  out = std::move(entries);
  return {};
}

int parseAndCheckInt(std::string_view text, const std::string& fileName, int line) {
  // The catalogue's fields are ints: a value beyond them is as bad as no number.
  auto [v, err] = util::ParseDecimalInt(text, 32);
  // Parsing with a 32-bit limit means a success always fits in int, so the cast below keeps the
  // value. For example, "3000000000" takes this branch.
  if (err) {
    util::Printf("Error in %s, line %d, bad integer: %q, error: %s\n", fileName, line, util::Excerpt(text),
                 err.Message());
    // ExitNow ends the process, so callers never see a value for a bad cell.
    util::ExitNow(1);
  }
  return static_cast<int>(v);
}

double parseAndCheckFloat64(std::string_view text, const std::string& fileName, int line) {
  auto [v, err] = util::ParseDecimalFloat(text);
  // Like the integer case, a bad cell prints its file and line and ends the process with status 1.
  if (err) {
    util::Printf("Error in %s, line %d, bad floating point number: %q, error: %s\n", fileName, line,
                 util::Excerpt(text), err.Message());
    util::ExitNow(1);
  }
  return v;
}

}  // namespace newdata
