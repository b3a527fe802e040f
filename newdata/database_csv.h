// The "CSV" back end: the whole econometric history of the CSV database file
// (data/vireodb.csv and its side files) loaded into memory once, at Init.
//
// Storage. The days are kept sorted by date in one dense table: day index d
// (0 .. NumDays()-1) and column id c (0 .. NumColumns()-1, one per distinct
// metric column name of the header) give the cell Row(d)[c], a MetricInfo, with
// Present(d)[c] telling whether the day has a value for that metric. Nothing in
// the table changes after Init, so it is read without a lock.
//
// Two ways to read it:
//  * Select (the facade's): a date and a list of FieldSelector in, a new
//    EconometricsRecord out, with the miss accounting (Nildata, MissingData).
//  * The index API, for the simulator's hot path: resolve names and dates once,
//    then read by number with no text handling and no allocation:
//      ColumnRef c = csv.ResolveColumn("USDJPYEXClose");   // once
//      int d = csv.DayIndex(t);                              // or DayIndexOfCivil
//      const MetricInfo* v = csv.Cell(d, c.col);            // nullptr: no value
//    Lookup() does a day search plus several cells with exactly the miss
//    accounting of Select.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "newdata/database.h"
#include "newdata/database_csv_alloc.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/pending_file.h"

namespace newdata {

struct Locale;
struct MInfluencerSubclass;

// The default relative path of the CSV database file.
inline constexpr const char* VIREODB = "data/vireodb.csv";

class DatabaseCSV;

// Where the calling thread's misses go instead of being noted at once: a
// caller that runs work out of its usual order (the simulator's chunked day
// walk) collects them and notes them later in that order, so the first date
// kept for a metric and the order of the "Missing metric" lines stay as
// they were.
class MissSink {
 public:
  virtual void Miss(const DatabaseCSV& csv, const std::string& fqname, int day) = 0;

 protected:
  ~MissSink() = default;
};
// Sets the calling thread's sink (nullptr: note misses at once).
void SetMissSink(MissSink* sink);

// Moving-window mean and population variance of one series.
struct RollingStats {
  // The latest values, at most WindowSize. Until the window is full they stand
  // oldest first; after that it is a ring whose oldest value is at the position
  // of the next write. Values() gives them oldest first.
  std::vector<double> Window;
  int64_t WindowSize = 1;
  // 0: the pair's columns (C1 followed by C2 and more); 1: everything else (own
  // statistics); 2: a C1 column; 3: a C2 column.
  int SDType = 0;

  // Sets SDType from the column name and C1, C2 of db's configuration.
  util::Error Init(const DatabaseCSV& db, std::string_view name);
  // Sets SDType from the column name and the given currencies.
  void InitFor(std::string_view c1, std::string_view c2, std::string_view name);

  struct Stats {
    double mean = 0;
    double stdDevSquared = 0;
    bool statsValid = false;
  };
  // Appends v (dropping the oldest beyond WindowSize); once the window is full,
  // the mean and the population variance of the window.
  Stats AddValue(double v);
  std::vector<double> Values() const;

 private:
  size_t head_ = 0;  // index of the oldest value once the window has wrapped
};

// An empty window of windowSize values (at least 1), SDType 0.
RollingStats NewRollingStats(int64_t windowSize);

// The kind of a column name for the run's C1 and C2 (see RollingStats::SDType).
int ColumnKind(std::string_view c1, std::string_view c2, std::string_view name);

// The base names that the columns hold for both currencies: a name beginning
// with C1 or C2 gives the rest without a leading C1 and then without a leading
// C2. Sorted, each once.
std::vector<std::string> processBaseStrings(const std::vector<std::string>& names, std::string_view c1,
                                            std::string_view c2);

// The text without a leading UTF-8 byte-order mark (only when longer than 2 bytes).
std::string HandleUTF8FileChars(std::string_view text);

// A number cell of the CSV database file: commas are ignored; an optional sign,
// digits with an optional fraction and exponent, or Inf, Infinity, NaN in any
// letter case. Blanks are not allowed. Fails with the error of
// util::ParseDecimalFloat, which reads the cell without its commas.
util::Result<double> ParseCellFloat(std::string_view cell);

// The whole content of a file; a failure gives "open <path>: <reason>" or
// "read <path>: <reason>".
util::Result<std::string> readFileText(const std::string& path);

// A metric column resolved once for the index API.
struct ColumnRef {
  int col = -1;      // column id, -1 when the file has no such column
  std::string name;  // fully qualified name (for the miss records)
};

class DatabaseCSV {
 public:
  std::string DBFname;  // path of the CSV database file
  std::string DBPath;   // its directory
  util::Time DtStart;   // first stored day
  util::Time DtStop;    // last stored day
  std::map<std::string, int> CSVMap;   // column name -> file position (Date is 0)
  std::vector<MetricsSource> MetricSrcCache;
  std::vector<std::string> ColIdx;     // column names by file position, "Date" first
  mutable std::atomic<int64_t> Nildata{0};
  Database* ParentDB = nullptr;
  int NumMetricFields = 0;             // header fields, Date included
  // Metric -> date of the stored day on which it was first missed. Guarded by
  // dbgmutex while workers run; reports read it between days.
  mutable std::map<std::string, util::Time> MissingData;
  // Guards MissingData alone: nothing else is done while it is held, and no
  // other lock is taken under it.
  mutable std::mutex dbgmutex;

  // Loads the catalogue, the database file, metricssources.csv and msm.csv.
  util::Error CSVInit();
  util::Error LoadCsvDB();
  util::Error LoadMetricsSourceCache();
  util::Error LoadMetricSourceMapFromCSV();
  // One line that says which database file was asked for and where its files
  // were looked for. A failed load prints it after its own message: the
  // catalogue is read before the database file, so that message names a side
  // file, and without a named file the search may have gone beside the program.
  std::string LookupNote() const;

  // The requested metrics of the stored day of dt; none when no day matches.
  // The error is always none. Safe from any number of threads.
  SelectResult Select(const util::Time& dt, const std::vector<FieldSelector>& fields) const;
  void IncrementNildata() const { Nildata.fetch_add(1, std::memory_order_relaxed); }

  // ---- Index API -----------------------------------------------------------
  int NumDays() const { return numDays_; }
  int NumColumns() const { return static_cast<int>(colNames_.size()); }
  const std::string& ColumnName(int col) const { return colNames_[col]; }
  // Column id of a fully qualified name, -1 when absent. Not for the hot path.
  int ColumnIndex(std::string_view fqname) const;
  ColumnRef ResolveColumn(std::string_view fqname) const;
  // The stored day of dt as Select finds it (binary search), -1 when none.
  int DayIndex(const util::Time& dt) const;
  // The stored day of a civil day number (util::Time::CivilDay of the day's
  // date), in constant time; -1 when none. Of two records of one date, the
  // first in date order.
  int DayIndexOfCivil(int64_t civilDay) const {
    int64_t k = civilDay - firstCivil_;
    return (k < 0 || k >= static_cast<int64_t>(civilToDay_.size())) ? -1 : civilToDay_[k];
  }
  const util::Time& DayDate(int day) const { return dates_[day]; }
  // Pointer arithmetic rather than indexing: a file without metric columns has
  // empty tables, whose data() is null.
  const MetricInfo* Row(int day) const { return cells_.data() + static_cast<size_t>(day) * colNames_.size(); }
  const uint8_t* Present(int day) const { return present_.data() + static_cast<size_t>(day) * colNames_.size(); }
  // The cell, or nullptr when the day has no value for the column (or col < 0).
  const MetricInfo* Cell(int day, int col) const {
    if (col < 0) return nullptr;
    size_t i = static_cast<size_t>(day) * colNames_.size() + col;
    return present_[i] ? &cells_[i] : nullptr;
  }
  // The day search of Select plus one cell per column into out[i] (nullptr when
  // missing), with the same miss accounting as Select. Returns the day, -1 when
  // none (nothing counted then).
  int Lookup(const util::Time& dt, std::span<const ColumnRef> cols, const MetricInfo** out) const;
  // Notes one miss of a metric on a day: MissingData (first time, with the
  // message) and Nildata; or hands it to the calling thread's MissSink.
  void NoteMiss(const std::string& fqname, int day) const;
  // NoteMiss without the sink.
  void NoteMissNow(const std::string& fqname, int day) const;
  // The whole stored day as a record.
  EconometricsRecord Record(int day) const;

  // ---- Export writers (newdata/csv_export.cpp) -----------------------------
  // They write the CSV database into DBPath from an SQL store. Each file is
  // written under a temporary name and renamed over the old one only when it is
  // complete, so a failed write leaves the previous file whole; every write,
  // flush and close is checked. With Staging set, a written file waits in it
  // instead, so that the caller puts a whole export in place at once
  // (Staging->Commit()) or none of it. A value is written with six decimals
  // where those hold it exactly, else in the shortest form that reads back as
  // the same double (util::FormatExact).

  util::PendingFiles* Staging = nullptr;

  // The names of the files that the writers below put into DBPath: what a
  // whole export consists of, for whoever has to tell them from other files.
  static const std::vector<std::string>& ExportFileNames();

  // DBPath joined with "data" ("data" for an empty DBPath), created with mode
  // 0755 when nothing exists there. The caller keeps the result in DBPath.
  util::Result<std::string> EnsureDataDirectory() const;
  // metricssources.csv: MSID, LastUpdate (01/02/2006), URL, Name, in list order.
  util::Error WriteMetricsSourcesToCSV(const std::vector<MetricsSource>& sources) const;
  // locales.csv: LID, Name, Currency, Description, by currency code.
  util::Error WriteLocalesToCSV(const std::map<std::string, Locale, std::less<>>& locales) const;
  // misubclasses.csv, by metric; the codes by name, the weights as the values
  // of the daily file. A locale type or predictor without a name is an error.
  util::Error WriteMISubclassesToCSV(const std::map<std::string, MInfluencerSubclass>& subclasses) const;
  // msm.csv: "Metric" and the sources of sqldb's MSMap (by name), then each
  // catalogue metric (by name) with each source's name for it or "".
  util::Error WriteMetricSourcesMappingToCSV(const Database& sqldb) const;
  // vireodb.csv: every day from 1 January 2014 to the day before now (UTC)
  // selected from sqldb, with the configuration's pair rate and the catalogue's
  // columns.
  util::Error CopySQLRecsToCSV(const Database& sqldb) const;
  // The same for the days that are not after the moment last.
  util::Error CopySQLRecsToCSVUntil(const Database& sqldb, const util::Time& last) const;

  // Builds the store from the text of a CSV database file (what LoadCsvDB does
  // after reading the file); path names the file in messages.
  util::Error loadFromText(std::string_view text, const std::string& path);

 private:
  // The requested metrics of day d (all of them when fields is empty), with the
  // miss accounting.
  EconometricsRecord mapSubset(int day, const std::vector<FieldSelector>& fields) const;
  int columnOf(std::string_view name) const;

  int numDays_ = 0;
  std::vector<std::string> colNames_;                  // column id -> name
  std::unordered_map<std::string, int> colByName_;     // name -> column id
  std::vector<util::Time> dates_;                      // day -> date, ascending
  std::vector<int64_t> dateNanos_;                     // day -> UnixNano of the date
  std::vector<int64_t> dateCivil_;                     // day -> CivilDay of the date
  ZeroTable<MetricInfo> cells_;  // day * cols + col
  ZeroTable<uint8_t> present_;   // same layout
  int64_t firstCivil_ = 0;
  std::vector<int> civilToDay_;                        // civil day - firstCivil_ -> day
};

}  // namespace newdata
