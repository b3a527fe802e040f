#include "newdata/database_csv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

#include "newdata/catalogue.h"
#include "util/config.h"
#include "util/csv.h"
#include "util/dates.h"
#include "util/files.h"
#include "util/format.h"
#include "util/log.h"
#include "util/numbers.h"

namespace newdata {

// ---- Numbers ---------------------------------------------------------------

util::Result<double> ParseCellFloat(std::string_view cell) {
  if (cell.find(',') == std::string_view::npos) return util::ParseDecimalFloat(cell);
  std::string s;
  s.reserve(cell.size());
  for (char c : cell)
    if (c != ',') s += c;
  return util::ParseDecimalFloat(s);
}

namespace {

// Reads a whole file into out (any container of char with resize and data).
template <class Buf>
util::Error readWholeFile(const std::string& path, Buf& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return util::PathError("open", path, errno);
  struct stat st;
  size_t want = (fstat(fileno(f), &st) == 0 && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 0;
  out.resize(want + 1);
  size_t len = 0;
  for (;;) {
    if (len == out.size()) out.resize(out.size() * 2 + 4096);
    size_t n = std::fread(out.data() + len, 1, out.size() - len, f);
    len += n;
    if (n == 0) break;
  }
  int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  out.resize(len);
  if (err) return util::PathError("read", path, err);
  return {};
}

}  // namespace

util::Result<std::string> readFileText(const std::string& path) {
  std::string text;
  if (auto err = readWholeFile(path, text)) return {"", err};
  return {std::move(text), {}};
}

std::string HandleUTF8FileChars(std::string_view text) {
  if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return std::string(text.substr(3));
  return std::string(text);
}

// ---- Rolling statistics ----------------------------------------------------

RollingStats NewRollingStats(int64_t windowSize) {
  RollingStats rs;
  rs.WindowSize = windowSize < 1 ? 1 : windowSize;
  rs.SDType = 0;
  return rs;
}

int ColumnKind(std::string_view c1, std::string_view c2, std::string_view name) {
  const std::string pair = std::string(c1) + std::string(c2);
  if (name.size() > 6 && pair.size() == 6 && name.substr(0, 6) == pair) return 0;
  if (name.size() > 3 && c1.size() == 3 && name.substr(0, 3) == c1) return 2;
  if (name.size() > 3 && c2.size() == 3 && name.substr(0, 3) == c2) return 3;
  return 1;
}

void RollingStats::InitFor(std::string_view c1, std::string_view c2, std::string_view name) {
  SDType = ColumnKind(c1, c2, name);
  Window.clear();
  head_ = 0;
  if (SDType == 1 || SDType == 2) Window.reserve(static_cast<size_t>(WindowSize));
}

util::Error RollingStats::Init(const DatabaseCSV& db, std::string_view name) {
  const util::AppConfig* cfg = db.ParentDB ? db.ParentDB->cfg : nullptr;
  InitFor(cfg ? std::string_view(cfg->C1) : std::string_view(), cfg ? std::string_view(cfg->C2) : std::string_view(),
          name);
  return {};
}

RollingStats::Stats RollingStats::AddValue(double v) {
  size_t w = static_cast<size_t>(WindowSize);
  if (Window.size() < w) {
    Window.push_back(v);
  } else {
    Window[head_] = v;
    head_ = (head_ + 1) % w;
  }
  Stats st;
  if (Window.empty() || Window.size() != w) return st;
  // Sums oldest first, the same order as the loader's batch computation.
  double sum = 0;
  for (size_t k = 0; k < w; k++) sum += Window[(head_ + k) % w];
  double mean = sum / static_cast<double>(w);
  double sq = 0;
  for (size_t k = 0; k < w; k++) {
    double d = Window[(head_ + k) % w] - mean;
    sq += d * d;
  }
  st.mean = mean;
  st.stdDevSquared = sq / static_cast<double>(w);
  st.statsValid = true;
  return st;
}

std::vector<double> RollingStats::Values() const {
  std::vector<double> out;
  out.reserve(Window.size());
  for (size_t k = 0; k < Window.size(); k++) out.push_back(Window[(head_ + k) % Window.size()]);
  return out;
}

namespace {

typedef double v2d __attribute__((vector_size(16)));

inline v2d load2(const double* p) {
  v2d r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// The window statistics of a whole series at once: for every i >= w - 1,
// mean[i] and var[i] of v[i-w+1 .. i], summed oldest first exactly as
// RollingStats::AddValue sums (each sum its own sequential chain; eight chains
// run side by side, which changes no rounding). Entries below w - 1 are left.
void rollingSeries(const double* v, size_t n, size_t w, double* mean, double* var) {
  if (w == 0 || n < w) return;
  const double wd = static_cast<double>(w);
  size_t i = w - 1;
  for (; i + 8 <= n; i += 8) {
    const double* base = v + (i - (w - 1));
    v2d a0 = {0, 0}, a1 = {0, 0}, a2 = {0, 0}, a3 = {0, 0};
    for (size_t k = 0; k < w; k++) {
      const double* p = base + k;
      a0 += load2(p);
      a1 += load2(p + 2);
      a2 += load2(p + 4);
      a3 += load2(p + 6);
    }
    v2d m0 = a0 / wd, m1 = a1 / wd, m2 = a2 / wd, m3 = a3 / wd;
    v2d s0 = {0, 0}, s1 = {0, 0}, s2 = {0, 0}, s3 = {0, 0};
    for (size_t k = 0; k < w; k++) {
      const double* p = base + k;
      v2d d0 = load2(p) - m0, d1 = load2(p + 2) - m1, d2 = load2(p + 4) - m2, d3 = load2(p + 6) - m3;
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    v2d ms[4] = {m0, m1, m2, m3}, ss[4] = {s0, s1, s2, s3};
    for (int j = 0; j < 8; j++) {
      mean[i + j] = ms[j / 2][j % 2];
      var[i + j] = ss[j / 2][j % 2] / wd;
    }
  }
  for (; i < n; i++) {
    const double* base = v + (i - (w - 1));
    double sum = 0;
    for (size_t k = 0; k < w; k++) sum += base[k];
    double m = sum / wd;
    double sq = 0;
    for (size_t k = 0; k < w; k++) {
      double d = base[k] - m;
      sq += d * d;
    }
    mean[i] = m;
    var[i] = sq / wd;
  }
}

}  // namespace

std::vector<std::string> processBaseStrings(const std::vector<std::string>& names, std::string_view c1,
                                            std::string_view c2) {
  std::map<std::string, int> seen;  // base -> bit 1: with C1, bit 2: with C2
  auto startsWith = [](std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; };
  for (const auto& name : names) {
    std::string_view n = name;
    bool withC1 = startsWith(n, c1);
    bool withC2 = startsWith(n, c2);
    if (!withC1 && !withC2) continue;
    std::string_view base = n;
    if (startsWith(base, c1)) base.remove_prefix(c1.size());
    if (startsWith(base, c2)) base.remove_prefix(c2.size());
    seen[std::string(base)] |= withC1 ? 1 : 2;
  }
  std::vector<std::string> out;
  for (const auto& [b, bits] : seen)
    if (bits == 3) out.push_back(b);
  return out;
}

// ---- Loading ---------------------------------------------------------------

util::Error DatabaseCSV::CSVInit() {
  if (!ParentDB) return util::Errorf("the csv store is not opened");
  if (!ParentDB->Mim) ParentDB->Mim = NewInfluencerManager();
  if (auto err = ParentDB->Mim->Init(*ParentDB)) return util::Errorf("%w\n%s", err, LookupNote());
  if (auto err = LoadCsvDB()) return err;
  if (auto err = LoadMetricsSourceCache()) return err;
  if (auto err = LoadMetricSourceMapFromCSV()) return err;
  std::lock_guard<std::mutex> lk(dbgmutex);
  MissingData.clear();
  return {};
}

std::string DatabaseCSV::LookupNote() const {
  auto [cwd, werr] = util::GetWorkingDirectory();
  const std::string here = werr ? std::string("the working directory") : "the working directory " + cwd;
  struct stat st;
  if (!DBFname.empty()) {
    const bool found = ::stat(DBFname.c_str(), &st) == 0;
    const std::string dir = util::PathDir(DBFname);
    return util::Sprintf("CSV database file asked for: %s%s (%s); its side files are looked for beside it, in %s/",
                         DBFname, found ? "" : ", not found", here, dir);
  }
  if (::stat(VIREODB, &st) == 0) return util::Sprintf("CSV database file: %s, in %s", VIREODB, here);
  auto [exe, eerr] = util::GetExecutableDir();
  if (eerr) return util::Sprintf("CSV database file: none named, and no %s in %s", VIREODB, here);
  return util::Sprintf("CSV database file: none named, and no %s in %s, so it was looked for beside the program: %s/%s",
                       VIREODB, here, exe, VIREODB);
}

// The whole file and every day of it are held at once, several times the
// file's size: a file too large for that ends with a message, not an abort.
util::Error DatabaseCSV::LoadCsvDB() try {
  // Said before the search below fills in DBFname.
  const std::string note = LookupNote();
  std::string path = DBFname;
  if (path.empty()) {
    struct stat st;
    if (::stat(VIREODB, &st) == 0) {
      path = VIREODB;
    } else if (errno == ENOENT) {
      auto [dir, err] = util::GetExecutableDir();
      if (err) {
        util::Printf("Error getting executable directory: %s\n", err.Message());
        util::ExitNow(1);
      }
      path = dir + "/" + VIREODB;
    } else {
      util::Error e = util::PathError("stat", VIREODB, errno);
      util::LogFatalf("Error accessing %s: %s\n", VIREODB, e.Message());
    }
    DBFname = path;
  }
  // The file in one zero-filled buffer of its size (a file that grows while
  // it is read is read again whole).
  ZeroTable<char> buf;
  std::string grown;
  std::string_view text;
  util::Error rerr;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      rerr = util::PathError("open", path, errno);
    } else {
      struct stat st;
      size_t want = (fstat(fileno(f), &st) == 0 && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 0;
      buf = ZeroTable<char>(want + 1);
      size_t len = 0, n;
      while (len < buf.size() && (n = std::fread(buf.data() + len, 1, buf.size() - len, f)) > 0) len += n;
      int ferr = std::ferror(f) ? errno : 0;
      std::fclose(f);
      if (ferr) {
        rerr = util::PathError("read", path, ferr);
      } else if (len < buf.size()) {
        text = std::string_view(buf.data(), len);
      } else {
        rerr = readWholeFile(path, grown);
        text = grown;
      }
    }
  }
  if (rerr) {
    util::Printf("%s\n%s\n", rerr.Message(), note);
    util::ExitNow(1);
  }
  DBFname = path;
  DBPath = util::PathDir(path);
  return loadFromText(text, path);
} catch (const std::bad_alloc&) {
  util::Printf("Error reading %s: the file does not fit in memory\n", DBFname.empty() ? VIREODB : DBFname);
  util::ExitNow(1);
}

namespace {

// Every record of a CSV text in one arena: field f of record r is
// text(offs[first[r] + f], offs[first[r] + f + 1]).
template <class T>
using BigVector = std::vector<T, HugePageAllocator<T>>;

// Where each record of a CSV text starts, found by one strict read of the
// whole text (which also finds any syntax error, before anything else is
// looked at). Readers over text.substr(start[i]) then read records i, i+1, ...
// again, on any thread.
struct RecordIndex {
  std::vector<size_t> start;        // byte offset of record i (0: the header)
  std::vector<std::string> header;  // record 0
  size_t records() const { return start.size(); }
};

util::Error indexRecords(std::string_view text, RecordIndex& idx) {
  util::CsvReader reader(text);
  std::vector<std::string> rec;
  for (;;) {
    size_t at = static_cast<size_t>(reader.InputOffset());
    auto [more, err] = reader.Read(rec);
    if (err) return err;
    if (!more) break;
    if (idx.start.empty()) idx.header = rec;
    idx.start.push_back(at);
  }
  return {};
}

// Threads for a piece of the load of about `work` cells (a window statistic
// counts as many cells as its window holds): one for a small file, up to eight
// for a large one.
size_t loadWorkers(size_t work) {
  constexpr size_t kCellsPerWorker = 50000;
  size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({hw, size_t(8), work / kCellsPerWorker}));
}

// Runs fn(0) .. fn(n-1) on up to `threads` threads (the calling one included).
template <class F>
void parallelFor(size_t n, size_t threads, F&& fn) {
  threads = std::min(threads, n);
  if (threads <= 1) {
    for (size_t i = 0; i < n; i++) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  // An exception (out of memory) must not end a thread: the first one is
  // thrown again on the calling thread once all have stopped.
  std::mutex mu;
  std::exception_ptr failed;
  auto run = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    } catch (...) {
      next.store(n);
      std::lock_guard<std::mutex> lk(mu);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < threads; t++) pool.emplace_back(run);
  } catch (const std::system_error&) {
    // Short of memory for a thread's stack: the threads started do the work.
  }
  run();
  for (auto& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
}


// The header's columns: the names (spaces dropped) by file position, and the
// distinct names as column ids (a repeated name is one column).
struct HeaderColumns {
  std::vector<std::string> byPos;               // "Date" first
  std::map<std::string, int> posOf;             // name -> last file position
  std::vector<std::string> names;               // column id -> name
  std::unordered_map<std::string, int> idOf;    // name -> column id
  std::vector<int> colOfPos;                    // file position -> column id (-1: the date)
};

HeaderColumns readHeader(const std::vector<std::string>& header, const std::string& path) {
  std::string first = HandleUTF8FileChars(header[0]);
  if (first != "Date")
    util::Abortf("Problem with %s, column 1 is labelled %q, it should be %q\n", path, util::Excerpt(first), "Date");
  HeaderColumns h;
  h.byPos.push_back("Date");
  const size_t nf = header.size();
  h.colOfPos.assign(nf, -1);
  for (size_t p = 1; p < nf; p++) {
    std::string name;
    for (char c : header[p])
      if (c != ' ') name += c;
    h.posOf[name] = static_cast<int>(p);
    auto [it, added] = h.idOf.emplace(name, static_cast<int>(h.names.size()));
    if (added) h.names.push_back(name);
    h.colOfPos[p] = it->second;
    h.byPos.push_back(std::move(name));
  }
  return h;
}

// The values of a load as its passes fill them, record by record in file
// order until the date sort: cell (r, c) of the tables is at r * ncol + c.
struct LoadTables {
  size_t nrec = 0;  // data records
  size_t ncol = 0;  // column ids
  std::vector<util::Time> dates;
  ZeroTable<MetricInfo> cells;
  ZeroTable<uint8_t> present;

  LoadTables(size_t records, size_t columns)
      : nrec(records), ncol(columns), dates(records), cells(records * columns), present(records * columns) {}
};

// The first bad cell of a range of records.
struct CellError {
  size_t rec = SIZE_MAX;  // record of the table (the header is 0)
  bool date = false;
  std::string field;
  util::Error err;
};

// Pass 1: dates and values, by ranges of records on several threads for a
// large file. Each range stops at its first bad cell; the first in file order
// is returned (rec SIZE_MAX when none).
CellError readCells(std::string_view text, const RecordIndex& table, const std::vector<int>& colOfPos,
                    LoadTables& t) {
  const size_t nrec = t.nrec, ncol = t.ncol, nf = colOfPos.size();
  const size_t workers = loadWorkers(nrec * nf);
  const size_t chunk = (nrec + workers - 1) / workers;
  std::vector<CellError> errors(workers);
  parallelFor(workers, workers, [&](size_t k) {
    size_t r0 = k * chunk, r1 = std::min(nrec, r0 + chunk);
    if (r0 >= r1) return;
    util::CsvReader reader(text.substr(table.start[r0 + 1]));
    std::vector<std::string> rec;
    for (size_t r = r0; r < r1; r++) {
      const size_t tr = r + 1;
      (void)reader.Read(rec);  // the index's strict read found every record sound
      std::string_view dfield = rec[0];
      auto [d, derr] = util::StringToDate(dfield);
      if (derr) {
        errors[k] = CellError{tr, true, std::string(dfield), derr};
        return;
      }
      t.dates[r] = d;
      // Offsets, not indexing: without metric columns both tables are empty.
      MetricInfo* row = t.cells.data() + r * ncol;
      uint8_t* prow = t.present.data() + r * ncol;
      for (size_t p = 1; p < nf; p++) {
        std::string_view cell = rec[p];
        if (cell.empty()) continue;
        auto [v, verr] = ParseCellFloat(cell);
        if (verr) {
          errors[k] = CellError{tr, false, std::string(cell), verr};
          return;
        }
        int c = colOfPos[p];
        row[c] = MetricInfo{};
        row[c].Value = v;
        prow[c] = 1;
      }
    }
  });
  for (auto& e : errors)
    if (e.rec != SIZE_MAX) return std::move(e);
  return {};
}

// A bad date is the load's error; a bad value ends the program.
util::Error reportCellError(const CellError& e) {
  if (e.rec == SIZE_MAX) return {};
  if (e.date) {
    util::Printf("*** ERROR *** on line %d, date = %q%s\n", static_cast<int>(e.rec), util::Excerpt(e.field),
                 e.err.Message());
    return e.err;
  }
  util::Abortf("invalid float value: %q, err = %s\n", util::Excerpt(e.field), e.err.Message());
}

// Own statistics of the kind-1 columns, one column at a time on each thread.
// A value's statistics describe the window that ends with it. Where a name
// repeats, every cell of it enters the window, left first, and the record
// keeps the statistics of its right-hand value.
void ownStatistics(std::string_view text, const RecordIndex& table, const std::vector<int>& colOfPos,
                   const std::vector<std::string>& names, std::string_view c1, std::string_view c2, size_t w,
                   LoadTables& t) {
  const size_t nrec = t.nrec, ncol = t.ncol, nf = colOfPos.size();
  std::vector<std::vector<size_t>> positions(ncol);
  for (size_t p = 1; p < nf; p++) positions[colOfPos[p]].push_back(p);
  std::vector<size_t> statCols;
  for (size_t c = 0; c < ncol; c++)
    if (ColumnKind(c1, c2, names[c]) == 1) statCols.push_back(c);
  parallelFor(statCols.size(), loadWorkers(statCols.size() * nrec * w), [&](size_t j) {
    const size_t c = statCols[j];
    std::vector<double> v, mean, var;
    std::vector<uint32_t> recs;  // record of each value
    v.reserve(nrec);
    recs.reserve(nrec);
    if (positions[c].size() == 1) {
      for (size_t r = 0; r < nrec; r++)
        if (t.present[r * ncol + c]) {
          v.push_back(t.cells[r * ncol + c].Value);
          recs.push_back(static_cast<uint32_t>(r));
        }
    } else {
      util::CsvReader reader(text.substr(table.start[1]));
      std::vector<std::string> fields;
      for (size_t r = 0; r < nrec; r++) {
        (void)reader.Read(fields);  // as above: the index read it without error
        for (size_t p : positions[c]) {
          const std::string& cell = fields[p];
          if (cell.empty()) continue;
          v.push_back(ParseCellFloat(cell).value);
          recs.push_back(static_cast<uint32_t>(r));
        }
      }
    }
    if (v.size() < w) return;
    mean.assign(v.size(), 0);
    var.assign(v.size(), 0);
    rollingSeries(v.data(), v.size(), w, mean.data(), var.data());
    for (size_t i = w - 1; i < v.size(); i++) {
      MetricInfo& mi = t.cells[recs[i] * ncol + c];
      mi.Mean = mean[i];
      mi.StdDevSquared = var[i];
      mi.StatsValid = true;
    }
  });
}

// The ratio pass: for each metric held for both currencies, the C1 column
// carries the statistics of C1 value / C2 value. The series are computed
// side by side; the walk below applies them and reports in file order.
void ratioStatistics(const DatabaseCSV& db, const std::string& c1, const std::string& c2, size_t w, LoadTables& t) {
  const size_t nrec = t.nrec, ncol = t.ncol;
  std::vector<std::string> bases = processBaseStrings(db.ColIdx, c1, c2);
  struct RatioCol {
    int k1, k2;
    std::string name1;
    std::vector<double> v;
    std::vector<uint32_t> rec;
    std::vector<double> mean, var;
  };
  std::vector<RatioCol> ratios;
  for (const auto& b : bases) {
    int k1 = db.ColumnIndex(c1 + b), k2 = db.ColumnIndex(c2 + b);
    if (k1 < 0 || k2 < 0) continue;
    ratios.push_back(RatioCol{k1, k2, c1 + b, {}, {}, {}, {}});
  }
  parallelFor(ratios.size(), loadWorkers(ratios.size() * nrec * w), [&](size_t j) {
    RatioCol& rc = ratios[j];
    rc.v.reserve(nrec);
    rc.rec.reserve(nrec);
    for (size_t r = 0; r < nrec; r++) {
      size_t i1 = r * ncol + rc.k1, i2 = r * ncol + rc.k2;
      if (!t.present[i1] || !t.present[i2]) continue;
      double divisor = t.cells[i2].Value == 0 ? 0.0000001 : t.cells[i2].Value;
      rc.v.push_back(t.cells[i1].Value / divisor);
      rc.rec.push_back(static_cast<uint32_t>(r));
    }
    rc.mean.assign(rc.v.size(), 0);
    rc.var.assign(rc.v.size(), 0);
    rollingSeries(rc.v.data(), rc.v.size(), w, rc.mean.data(), rc.var.data());
  });
  // Apply and report in the order of the walk: records in file order, then the
  // base names.
  if (ratios.empty()) return;
  std::vector<size_t> at(ratios.size(), 0);
  for (size_t r = 0; r < nrec; r++) {
    for (size_t j = 0; j < ratios.size(); j++) {
      RatioCol& rc = ratios[j];
      if (at[j] >= rc.rec.size() || rc.rec[at[j]] != r) continue;
      size_t i = at[j]++;
      double ratio = rc.v[i];
      if (std::isinf(ratio) || std::isnan(ratio))
        util::Printf("Invalid ratio: C1 = %f, C2 = %f\n", t.cells[r * ncol + rc.k1].Value,
                     t.cells[r * ncol + rc.k2].Value);
      if (i + 1 >= w) {
        if (std::isnan(rc.mean[i]) || std::isnan(rc.var[i]))
          util::Printf("invalid mean/stdDevSquared value: %q\n", util::Excerpt(rc.name1));
        MetricInfo& mi = t.cells[r * ncol + rc.k1];
        mi.Mean = rc.mean[i];
        mi.StdDevSquared = rc.var[i];
        mi.StatsValid = true;
      }
    }
  }
}

// The check pass.
void checkStatistics(const LoadTables& t, const std::vector<std::string>& names) {
  for (size_t r = 0; r < t.nrec; r++)
    for (size_t c = 0; c < t.ncol; c++) {
      const MetricInfo& mi = t.cells[r * t.ncol + c];
      if (t.present[r * t.ncol + c] && mi.StatsValid && std::isnan(mi.StdDevSquared))
        util::Printf("invalid stdDevSquared value: %q\n", util::Excerpt(names[c]));
    }
}

// Sorted by date, earlier first (records of one date keep their file order).
void sortByDate(LoadTables& t) {
  const size_t nrec = t.nrec, ncol = t.ncol;
  std::vector<uint32_t> order(nrec);
  std::iota(order.begin(), order.end(), 0);
  bool sorted = true;
  for (size_t r = 1; r < nrec && sorted; r++) sorted = !t.dates[r].Before(t.dates[r - 1]);
  if (sorted) return;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return t.dates[a].Before(t.dates[b]); });
  std::vector<util::Time> d2(nrec);
  ZeroTable<MetricInfo> c2v(nrec * ncol);
  ZeroTable<uint8_t> p2(nrec * ncol);
  for (size_t r = 0; r < nrec; r++) {
    d2[r] = t.dates[order[r]];
    std::copy_n(t.cells.data() + order[r] * ncol, ncol, c2v.data() + r * ncol);
    std::copy_n(t.present.data() + order[r] * ncol, ncol, p2.data() + r * ncol);
  }
  t.dates.swap(d2);
  t.cells = std::move(c2v);
  t.present = std::move(p2);
}

// The day tables of ascending dates: each date's UnixNano and civil day, and
// the dense civil-day table (the first record of a date wins).
void indexDates(const std::vector<util::Time>& dates, std::vector<int64_t>& nanos, std::vector<int64_t>& civil,
                int64_t& firstCivil, std::vector<int>& civilToDay) {
  const size_t n = dates.size();
  nanos.resize(n);
  civil.resize(n);
  for (size_t r = 0; r < n; r++) {
    nanos[r] = dates[r].UnixNano();
    civil[r] = dates[r].CivilDay();
  }
  firstCivil = *std::min_element(civil.begin(), civil.end());
  const int64_t lastCivil = *std::max_element(civil.begin(), civil.end());
  civilToDay.assign(static_cast<size_t>(lastCivil - firstCivil + 1), -1);
  for (size_t r = 0; r < n; r++) {
    int& slot = civilToDay[static_cast<size_t>(civil[r] - firstCivil)];
    if (slot < 0) slot = static_cast<int>(r);
  }
}

}  // namespace

int DatabaseCSV::columnOf(std::string_view name) const {
  auto it = colByName_.find(std::string(name));
  return it == colByName_.end() ? -1 : it->second;
}

util::Error DatabaseCSV::loadFromText(std::string_view text, const std::string& path) {
  // A byte-order mark at the very start is no part of the data (this also lets
  // a quoted first header field follow it).
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  RecordIndex table;
  if (auto err = indexRecords(text, table)) {
    util::Printf("Error reading %s: %s\n", path, err.Message());
    util::ExitNow(1);
  }
  if (table.records() == 0) return util::Errorf("%s holds no header record", path);

  HeaderColumns h = readHeader(table.header, path);
  ColIdx = std::move(h.byPos);
  CSVMap = std::move(h.posOf);
  colNames_ = std::move(h.names);
  colByName_ = std::move(h.idOf);
  NumMetricFields = static_cast<int>(ColIdx.size());
  const size_t nrec = table.records() - 1;
  if (nrec == 0) return util::Errorf("%s holds no data records", path);

  const util::AppConfig* cfg = ParentDB ? ParentDB->cfg : nullptr;
  const std::string c1 = cfg ? cfg->C1 : std::string();
  const std::string c2 = cfg ? cfg->C2 : std::string();
  int64_t window = cfg ? cfg->HoldWindowStatsLookBack : 0;
  if (window < 1) window = 1;
  const size_t w = static_cast<size_t>(window);

  LoadTables t(nrec, colNames_.size());
  if (auto err = reportCellError(readCells(text, table, h.colOfPos, t))) return err;
  ownStatistics(text, table, h.colOfPos, colNames_, c1, c2, w, t);
  ratioStatistics(*this, c1, c2, w, t);
  checkStatistics(t, colNames_);
  sortByDate(t);

  numDays_ = static_cast<int>(nrec);
  dates_ = std::move(t.dates);
  cells_ = std::move(t.cells);
  present_ = std::move(t.present);
  indexDates(dates_, dateNanos_, dateCivil_, firstCivil_, civilToDay_);
  DtStart = dates_.front();
  DtStop = dates_.back();
  return {};
}

// ---- Side files ------------------------------------------------------------

namespace {

// Reads a side file whole and its header record; text keeps the bytes the
// reader works on.
util::Error openSideFile(const std::string& path, std::string& text, std::unique_ptr<util::CsvReader>& reader,
                         std::vector<std::string>& header) {
  auto [t, ferr] = readFileText(path);
  if (ferr) return ferr;
  text = std::move(t);
  reader = std::make_unique<util::CsvReader>(text);
  auto [more, err] = reader->Read(header);
  if (err) return err;
  if (!more) return util::Errorf("read %s: EOF", path);
  return {};
}

}  // namespace

util::Error DatabaseCSV::LoadMetricsSourceCache() {
  std::string path = util::PathJoin(util::PathDir(DBFname), "metricssources.csv");
  std::string text;
  std::unique_ptr<util::CsvReader> reader;
  std::vector<std::string> header;
  if (auto err = openSideFile(path, text, reader, header)) return err;
  std::map<std::string, size_t> pos;
  for (size_t i = 0; i < header.size(); i++) pos[header[i]] = i;
  std::vector<MetricsSource> list;
  std::vector<std::string> rec;
  for (;;) {
    auto [more, err] = reader->Read(rec);
    if (err) return err;
    if (!more) break;
    MetricsSource ms;
    for (const auto& [name, i] : pos) {
      const std::string& cell = rec[i];
      if (name == "MSID") {
        // An MSID is an int wherever it is used (the store's column is INT):
        // one beyond that is refused rather than cut to another source's id.
        auto [v, e] = util::ParseDecimalInt(cell, 32);
        if (e) return util::Errorf("error parsing MSID: %v", e);
        ms.MSID = static_cast<int>(v);
      } else if (name == "LastUpdate") {
        auto [t, e] = util::StringToDate(cell);
        if (e) return util::Errorf("error parsing LastUpdate: %v", e);
        ms.LastUpdate = t;
      } else if (name == "URL") {
        ms.URL = cell;
      } else if (name == "Name") {
        ms.Name = cell;
      }
    }
    list.push_back(std::move(ms));
  }
  MetricSrcCache = std::move(list);
  return {};
}

util::Error DatabaseCSV::LoadMetricSourceMapFromCSV() {
  if (!ParentDB) return util::Errorf("the csv store is not opened");
  std::string path = util::PathJoin(util::PathDir(DBFname), "msm.csv");
  std::string text;
  std::unique_ptr<util::CsvReader> reader;
  std::vector<std::string> header;
  if (auto err = openSideFile(path, text, reader, header)) return err;
  header[0] = HandleUTF8FileChars(header[0]);
  if (header[0] != "Metric") return util::Errorf("first column must be 'Metric'");
  auto& msmap = ParentDB->MSMap;
  for (size_t p = 1; p < header.size(); p++) {
    const std::string& h = header[p];
    bool found = false;
    for (const auto& src : MetricSrcCache)
      if (src.Name.find(h) != std::string::npos) {
        found = true;
        break;
      }
    if (!found) return util::Errorf("could not find metric source: %s", util::Excerpt(h));
    msmap[h] = MetricSourceMap{};
  }
  std::vector<std::string> rec;
  for (;;) {
    auto [more, err] = reader->Read(rec);
    if (err) return err;
    if (!more) break;
    for (size_t p = 1; p < header.size(); p++)
      if (!rec[p].empty()) msmap[header[p]][rec[0]] = rec[p];
  }
  return {};
}

// ---- Day lookup --------------------------------------------------------------

int DatabaseCSV::ColumnIndex(std::string_view fqname) const { return columnOf(fqname); }

ColumnRef DatabaseCSV::ResolveColumn(std::string_view fqname) const {
  return ColumnRef{columnOf(fqname), std::string(fqname)};
}

int DatabaseCSV::DayIndex(const util::Time& dt) const {
  constexpr int64_t kDay = 86400000000000LL;
  static const int64_t kEpochCivil = util::Time::Date(1970, 1, 1).CivilDay();
  // Midnight UTC of dt's calendar date (in dt's zone), in nanoseconds since 1970
  // and saturated like UnixNano.
  const int64_t civil = dt.CivilDay();
  const __int128 t = static_cast<__int128>(civil - kEpochCivil) * kDay;
  const int64_t target = t > INT64_MAX ? INT64_MAX : t < INT64_MIN ? INT64_MIN : static_cast<int64_t>(t);
  int left = 0, right = numDays_ - 1;
  while (left <= right) {
    int mid = left + (right - left) / 2;
    int64_t rn = dateNanos_[mid];
    // |target - rn| < one day, without overflow at the saturated ends.
    bool near = target >= rn ? static_cast<uint64_t>(target) - static_cast<uint64_t>(rn) < static_cast<uint64_t>(kDay)
                             : static_cast<uint64_t>(rn) - static_cast<uint64_t>(target) < static_cast<uint64_t>(kDay);
    if (near) {
      if (dateCivil_[mid] == civil) return mid;  // the same calendar date
      if (!dates_[mid].Before(dt))
        right = mid - 1;
      else
        left = mid + 1;
    } else if (target > rn) {
      left = mid + 1;
    } else {
      right = mid - 1;
    }
  }
  return -1;
}

namespace {
thread_local MissSink* tMissSink = nullptr;
}  // namespace

void SetMissSink(MissSink* sink) { tMissSink = sink; }

void DatabaseCSV::NoteMiss(const std::string& fqname, int day) const {
  if (tMissSink != nullptr) {
    tMissSink->Miss(*this, fqname, day);
    return;
  }
  NoteMissNow(fqname, day);
}

void DatabaseCSV::NoteMissNow(const std::string& fqname, int day) const {
  bool added = false;
  {
    std::lock_guard<std::mutex> lk(dbgmutex);
    added = MissingData.emplace(fqname, dates_[day]).second;
  }
  if (added) util::Printf("Missing metric %s, date = %s\n", fqname, dates_[day].Format("Jan 2, 2006"));
  Nildata.fetch_add(1, std::memory_order_relaxed);
}

EconometricsRecord DatabaseCSV::Record(int day) const {
  EconometricsRecord rec;
  rec.Date = dates_[day];
  const size_t ncol = colNames_.size();
  rec.Fields.reserve(static_cast<size_t>(NumMetricFields));
  const MetricInfo* row = Row(day);
  const uint8_t* prow = Present(day);
  for (size_t c = 0; c < ncol; c++)
    if (prow[c]) rec.Fields.emplace(colNames_[c], row[c]);
  return rec;
}

EconometricsRecord DatabaseCSV::mapSubset(int day, const std::vector<FieldSelector>& fields) const {
  if (fields.empty()) return Record(day);
  EconometricsRecord rec;
  rec.Date = dates_[day];
  rec.Fields.reserve(fields.size());
  for (const auto& f : fields) {
    // The name is worked out on a copy: the caller's selector stays as it is.
    std::string key = f.FQname.empty() ? FQMetricName(f.Locale, f.Locale2, f.Metric) : f.FQname;
    const MetricInfo* mi = Cell(day, columnOf(key));
    if (mi) {
      rec.Fields.insert_or_assign(std::move(key), *mi);
    } else {
      NoteMiss(key, day);
    }
  }
  return rec;
}

SelectResult DatabaseCSV::Select(const util::Time& dt, const std::vector<FieldSelector>& fields) const {
  int day = DayIndex(dt);
  if (day < 0) return {std::nullopt, {}};
  EconometricsRecord rec = mapSubset(day, fields);
  if (rec.Fields.empty()) IncrementNildata();
  return {std::move(rec), {}};
}

int DatabaseCSV::Lookup(const util::Time& dt, std::span<const ColumnRef> cols, const MetricInfo** out) const {
  int day = DayIndex(dt);
  if (day < 0) return -1;
  bool any = false;
  if (cols.empty()) {
    const uint8_t* prow = Present(day);
    for (size_t c = 0; c < colNames_.size() && !any; c++) any = prow[c] != 0;
  }
  for (size_t i = 0; i < cols.size(); i++) {
    const MetricInfo* mi = Cell(day, cols[i].col);
    out[i] = mi;
    if (mi)
      any = true;
    else
      NoteMiss(cols[i].name, day);
  }
  if (!any) IncrementNildata();
  return day;
}

}  // namespace newdata
