// Shared helpers of the CSV store tests: a scratch directory with the files of a
// CSV database, and a store loaded from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "newdata/catalogue.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "util/config.h"
#include "util/extres.h"

namespace csvdbtest {

inline const std::string kMinimalCatalogue =
    "MID,Name,Metric,BlocType,LocaleType,Predictor,Subclass,MinDelta1,MaxDelta1,MinDelta2,MaxDelta2,FitnessW1,"
    "FitnessW2\n";
inline const std::string kMinimalSources = "MSID,LastUpdate,URL,Name\n1,2024-03-05,http://x.invalid,Source One\n";
inline const std::string kMinimalMSM = "Metric\n";

// A directory under the system's scratch space (TMPDIR, which the test
// runner points into its own run directory), removed at the end; a test that
// ends through a fatal exit leaves it to the runner.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "csvdb-test.XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream out(File(name), std::ios::binary);
    out << content;
  }

 private:
  std::string path_;
};

// A CSV store over a scratch directory: vireodb.csv is the given text, the side
// files are minimal unless given.
struct Store {
  util::AppConfig cfg;
  util::ExternalResources extres;
  std::unique_ptr<newdata::Database> db;
  TempDir dir;

  Store(const std::string& c1 = "USD", const std::string& c2 = "JPY", int64_t window = 3) {
    cfg.C1 = c1;
    cfg.C2 = c2;
    cfg.HoldWindowStatsLookBack = window;
  }

  void WriteAll(const std::string& dbText, const std::string& catalogue = kMinimalCatalogue,
                const std::string& sources = kMinimalSources, const std::string& msm = kMinimalMSM) {
    dir.Write("vireodb.csv", dbText);
    dir.Write("misubclasses.csv", catalogue);
    dir.Write("metricssources.csv", sources);
    dir.Write("msm.csv", msm);
  }

  // NewDatabase, SetCSVFilename(path), Open, Init.
  util::Error Load(const std::string& path) {
    auto [d, err] = newdata::NewDatabase("CSV", cfg, extres);
    if (err) return err;
    db = std::move(d);
    db->SetCSVFilename(path);
    if (auto e = db->Open()) return e;
    return db->Init();
  }
  util::Error Load() { return Load(dir.File("vireodb.csv")); }

  newdata::DatabaseCSV& csv() { return *db->CSVDB; }
};

inline util::Time Day(int y, int m, int d) { return util::Time::Date(y, m, d); }

inline newdata::FieldSelector Sel(const std::string& metric, const std::string& locale = "",
                                  const std::string& locale2 = "") {
  newdata::FieldSelector f;
  f.Metric = metric;
  f.Locale = locale;
  f.Locale2 = locale2;
  return f;
}

inline std::string FixtureDir() { return std::string(VIREO_FIXTURES_DIR) + "/csvdb"; }
inline std::string SampleDB() { return std::string(VIREO_SOURCE_DIR) + "/data/vireodb.csv"; }

// Runs f with standard output captured; returns what it printed.
template <class F>
std::string CaptureOut(F&& f) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// In a death test: sends standard output to standard error, where the death
// test's pattern looks.
inline void StdoutToStderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

}  // namespace csvdbtest
