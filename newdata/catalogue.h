// The metric catalogue: the metrics that influencers may watch, with their locale
// type, predictor type, look-back ranges and fitness weights.
//
// Each Database has one (its Mim), made empty by Open and loaded once by the back
// end's initialisation: from misubclasses.csv for a "CSV" store, from the table
// MISubclasses for an "SQL" store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "newdata/database.h"
#include "util/error.h"

namespace newdata {

// One catalogue entry.
struct MInfluencerSubclass {
  int MID = 0;            // id in the SQL store; 0 when loaded from the file
  std::string Name;       // display name; may be empty
  std::string Metric;     // the metric's own name (no locales); the entry's key
  int BlocType = 0;       // kept for the file writer; the loaders leave it 0
  LocaleKind LocaleType = LocaleKind::LocaleNone;
  int MetricType = 0;     // as stored (1 econometric, 2 linguistic)
  PredictorKind Predictor = PredictorKind::SingleValGT;
  std::string Subclass;   // the influencer subclass that watches it
  int MinDelta1 = 0, MaxDelta1 = 0;  // range of the first look-back distance, days
  int MinDelta2 = 0, MaxDelta2 = 0;  // range of the second look-back distance, days
  double FitnessW1 = 0, FitnessW2 = 0;

  // Name, or Metric when Name is empty.
  const std::string& GetName() const { return Name.empty() ? Metric : Name; }
};

class MetricInfluencerManager {
 public:
  Database* ParentDB = nullptr;
  // Metric -> entry.
  std::map<std::string, MInfluencerSubclass> MInfluencerSubclasses;
  // Every key of MInfluencerSubclasses once. Loading leaves it in ascending byte
  // order; the engine reorders it in place when it sets investors up.
  std::vector<std::string> MInfluencerSubclassMetricNames;
  // The influencer subclasses that exist: after loading exactly "LSMInfluencer".
  std::vector<std::string> InfluencerSubclasses;

  // Loads the catalogue once (a second call returns at once without error).
  util::Error Init(Database& db);
  // By the type of ParentDB: "CSV" reads the file, "SQL" the table.
  util::Error LoadMInfluencerSubclasses();
  bool Initialized() const { return initialized; }

 private:
  friend struct TestAccess;

  // The path misubclasses.csv is read from: beside the named CSV database file,
  // else <executable dir>/data/misubclasses.csv.
  util::Result<std::string> csvPath() const;
  util::Error loadMInfluencerSubclassesSQL();
  util::Error loadMInfluencerSubclassesCSV();
  void finishLoad(std::map<std::string, MInfluencerSubclass> entries);

  bool initialized = false;
};

// An empty, unloaded catalogue.
std::unique_ptr<MetricInfluencerManager> NewInfluencerManager();

// Reads misubclasses.csv-form text (header first) into a map keyed by Metric,
// fileName and line numbers only serving the messages. The caller's map is
// replaced only on success. A bad number ends the process (see below).
util::Error ParseMISubclassesCSV(std::string_view text, const std::string& fileName,
                                 std::map<std::string, MInfluencerSubclass>& out);

// A decimal integer with an optional sign. Anything else prints
// "Error in %s, line %d, bad integer: %q, error: %s" on standard output and ends
// the process with status 1.
int parseAndCheckInt(std::string_view text, const std::string& fileName, int line);
// A decimal real. Anything else prints
// "Error in %s, line %d, bad floating point number: %q, error: %s" on standard
// output and ends the process with status 1.
double parseAndCheckFloat64(std::string_view text, const std::string& fileName, int line);

}  // namespace newdata
