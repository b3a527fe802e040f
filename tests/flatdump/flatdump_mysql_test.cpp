// flatdump as a program, against a MariaDB server of the test's own (the store
// is the fixed database "vireo", which no other test run may share).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>

#include "flatdump/flatdump_fixture.h"
#include "flatdump/flatdump_program.h"
#include "support/private_mysql_server.h"
#include "support/program_run.h"
#include "simulator/sim_dir.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FillStore;
using testsupport::Outcome;
using testsupport::ReadDir;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::WriteExtres;
using util::Time;

const std::string kBin = testsupport::FlatdumpBin();

TEST(FlatdumpProgram, ShardInfoExportAndFailures) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  // The database that Open makes on the local server by Dbname.
  testsupport::ScratchDatabase dbname("flatdump");
  ASSERT_TRUE(dbname.Err().ok());

  std::string t = (fs::temp_directory_path() / "flatdump-run-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  testsupport::WriteExportFixture(work / "src");
  err = FillStore(server, (work / "src").string());
  ASSERT_TRUE(err.ok()) << err.Message();
  WriteExtres(work, server, dbname.Name());
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", work / "config.json5");

  // -s: the shard of one metric on the fixed day, and nothing written.
  auto r = RunProgram(kBin, work, {"-s", "USDJPYEXClose"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, util::Sprintf("            date: January 1, 2023\n          Metric: EXClose\n             MID: -1\n"
                                 "    BucketNumber: %d\n           Table: Metrics_%d_2020\n",
                                 newdata::GetMetricBucketCore("EXClose"), newdata::GetMetricBucketCore("EXClose")));
  r = RunProgram(kBin, work, {"--s=JPYNoSuchMetric"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("          Metric: NoSuchMetric\n             MID: 0\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(work / "data"));

  // The export into data/, created.
  const std::string dayBefore = Time::Now().Add(-24 * util::Hour).UTC().Format("1/2/2006");
  r = RunProgram(kBin, work, {}, 300);
  const std::string dayBeforeEnd = Time::Now().Add(-24 * util::Hour).UTC().Format("1/2/2006");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Completed. CSV files were created in directory: data/\nDuration: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nElapsed: 00 hr "), std::string::npos);
  const auto exported = ReadDir(work / "data");
  ASSERT_EQ(exported.size(), 5u);
  const std::string& daily = exported.at("vireodb.csv");
  // The last row is the day before the run's, whole: a row for the run's own
  // day after it is one too many. (A run across midnight may end on either.)
  ASSERT_TRUE(daily.ends_with(",\n")) << daily.substr(daily.size() - 40);
  const size_t lastRow = daily.rfind('\n', daily.size() - 2) + 1;
  const std::string last = daily.substr(lastRow);
  EXPECT_TRUE(last == "\"" + dayBefore + "\",,,,,\n" || last == "\"" + dayBeforeEnd + "\",,,,,\n") << last;
  EXPECT_NE(daily.find("\n\"7/2/2019\",105.015626,250.750000,,-0.125000,\n"), std::string::npos);
  EXPECT_NE(daily.find("\n\"1/1/2014\",,,,,\n"), std::string::npos);
  EXPECT_EQ(exported.at("msm.csv"), "Metric,GDELT GKG,Trading Economics\nCPI,,cpi_yoy\nTone,avg_tone,\nVIX,,vix_close\n");

  // The simulator's reader takes the files back.
  testsupport::CSVStore back;
  back.cfg.C1 = "USD";
  back.cfg.C2 = "JPY";
  err = back.Load((work / "data").string());
  ASSERT_TRUE(err.ok()) << err.Message();
  EXPECT_TRUE(back.db->FirstDate().Equal(Time::Date(2014, 1, 1, 0, 0, 0, 0, util::Location::UTC())));

  // A store changed since, and a file-size limit below the daily file's
  // size: the write fails, the program ends with status 1, and the earlier
  // export is whole, the side files written before the failure included.
  {
    auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo"), {.MaxOpen = 1});
    ASSERT_TRUE(perr.ok());
    ASSERT_TRUE(pool->Exec("UPDATE MISubclasses SET Name = 'Renamed' WHERE Metric = 'VIX'").err.ok());
    ASSERT_TRUE(pool->Exec("UPDATE MetricsSources SET URL = 'https://example.org/moved' WHERE MSID = 3").err.ok());
  }
  r = RunProgram(kBin, work, {}, 300, [] {
    struct rlimit lim {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("**** FATAL ERROR ****"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("*** FATAL ERROR ***  CopySQLRecsToCSV returned error: write data/vireodb.csv: file too large"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadDir(work / "data"), exported);

  // A side file that cannot take its place (a directory holds its name): the
  // program ends with status 1 when the files are put in place, and every
  // other file is as the earlier export left it.
  for (const char* side : {"metricssources.csv", "locales.csv", "misubclasses.csv", "msm.csv", "vireodb.csv"}) {
    const fs::path blocked = work / "data" / side;
    fs::remove(blocked);
    fs::create_directories(blocked / "taken");
    r = RunProgram(kBin, work, {}, 300);
    EXPECT_EQ(r.status, 1) << side;
    const std::string failed =
        util::Sprintf("*** FATAL ERROR ***  Could not put the exported files in place: rename data/%s: ", side);
    EXPECT_NE(r.err.find(failed), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Completed."), std::string::npos) << r.out;
    fs::remove_all(blocked);
    auto left = ReadDir(work / "data");
    EXPECT_EQ(left.count(side), 0u) << side;
    left[side] = exported.at(side);
    EXPECT_EQ(left, exported) << side;
    testsupport::WriteFile(blocked, exported.at(side));
  }
  EXPECT_EQ(ReadDir(work / "data"), exported);

  // A store that is not on the server: the run fails, and makes no database.
  r = RunProgram(kBin, work, {}, 60, [] { ::setenv("VIREO_SQL_DATABASE", "vireo_not_here", 1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("db.Open returned error: no store `vireo_not_here` on the server: "), std::string::npos)
      << r.err;
  {
    auto [admin, aerr] = newdata::SQLPool::Open(server.Params(), {.MaxOpen = 1});
    ASSERT_TRUE(aerr.ok());
    auto [row, qerr] = admin->QueryRow("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                                       {std::string("vireo_not_here")});
    int64_t n = -1;
    ASSERT_TRUE(qerr.ok() && row.Scan(&n).ok());
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(ReadDir(work / "data"), exported);

  // A catalogue entry of a locale type without columns: the daily file
  // cannot be written, so no file of the export changes.
  {
    auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo"), {.MaxOpen = 1});
    ASSERT_TRUE(pool->Exec("UPDATE MISubclasses SET LocaleType = 2 WHERE Metric = 'VIX'").err.ok());
  }
  r = RunProgram(kBin, work, {}, 300);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("*** FATAL ERROR ***  CopySQLRecsToCSV returned error: unrecognized LocaleType on metric VIX: 2"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadDir(work / "data"), exported);

  // A command line that does not parse.
  r = RunProgram(kBin, work, {"-x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("flag provided but not defined: -x"), std::string::npos);
  EXPECT_NE(r.err.find("print the shard info for the supplied metric"), std::string::npos);

  fs::remove_all(work);
}

// The bundled sample loaded into the store from 2014 on (where the export
// begins) and exported: every cell of those days reads back as the sample's
// double, and a seeded simulator run on the export gives the results it gives
// on the sample itself.
TEST(FlatdumpProgram, TheExportOfTheSampleRunsTheSimulatorAsTheSampleDoes) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  testsupport::ScratchDatabase dbname("flatdump");
  ASSERT_TRUE(dbname.Err().ok());
  const fs::path sample = fs::path(VIREO_SOURCE_DIR) / "data";
  testsupport::CSVLoadOptions opt;
  opt.First = Time::Date(2014, 1, 1, 0, 0, 0, 0, util::Location::UTC());
  err = FillStore(server, sample.string(), opt);
  ASSERT_TRUE(err.ok()) << err.Message();
  std::string t = (fs::temp_directory_path() / "flatdump-sample-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  const fs::path exportDir = work / "export", sampleDir = work / "sample";
  // A short seeded run of the sample's configuration, the same in both.
  const std::string config =
      simtest::WithKeys(ReadFile(fs::path(VIREO_SOURCE_DIR) / "config.json5"),
                        {{"Generations", "2"}, {"PopulationSize", "12"}, {"WorkerPoolSize", "1"}});
  for (const fs::path& dir : {exportDir, sampleDir}) {
    fs::create_directories(dir);
    testsupport::WriteFile(dir / "config.json5", config);
  }
  WriteExtres(exportDir, server, dbname.Name());
  auto r = RunProgram(kBin, exportDir, {}, 300);
  ASSERT_EQ(r.status, 0) << r.err;
  fs::copy(sample, sampleDir / "data", fs::copy_options::recursive);
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", sampleDir / "extres.json5");
  // The names the simulator gives its investors are no part of the export.
  for (const char* names : {"first_names.txt", "last_names.txt"}) {
    fs::copy_file(sample / names, exportDir / "data" / names);
  }

  // Every value of the sample from 2014 on, read back from the export.
  testsupport::CSVStore back, orig;
  back.cfg.C1 = orig.cfg.C1 = "USD";
  back.cfg.C2 = orig.cfg.C2 = "JPY";
  ASSERT_TRUE(back.Load((exportDir / "data").string()).ok());
  ASSERT_TRUE(orig.Load(sample.string()).ok());
  int64_t cells = 0, differ = 0;
  const std::vector<std::string>& columns = back.db->CSVDB->ColIdx;
  for (Time d = Time::Date(2014, 1, 1, 0, 0, 0, 0, util::Location::UTC()); !d.After(orig.db->LastDate());
       d = d.AddDate(0, 0, 1)) {
    std::vector<newdata::FieldSelector> sels;
    for (size_t c = 1; c < columns.size(); ++c) {
      newdata::FieldSelector f;
      f.Metric = columns[c];
      sels.push_back(std::move(f));
    }
    auto [a, aerr] = back.db->Select(d, sels);
    auto [b, berr] = orig.db->Select(d, sels);
    if (!b) continue;
    ASSERT_TRUE(a.has_value()) << d.Format("2006-01-02");
    for (const auto& [name, v] : b->Fields) {
      ++cells;
      auto it = a->Fields.find(name);
      if (it == a->Fields.end() || it->second.Value != v.Value) {
        if (++differ <= 5) ADD_FAILURE() << name << " " << d.Format("2006-01-02") << ": " << v.Value;
      }
    }
  }
  EXPECT_GT(cells, 100000);
  EXPECT_EQ(differ, 0);

  // The simulator, seeded, on each: the same console results and reports.
  auto simulate = [](const fs::path& dir) {
    Outcome o = RunProgram(simtest::SimulatorBin(), dir, {"-notalk", "-db", "data/vireodb.csv", "-r", "42"}, 300);
    EXPECT_EQ(o.status, 0) << dir << "\n" << o.out << o.err;
    std::string results = o.out.substr(std::min(o.out.size(), o.out.find("S I M U L A T I O N   R E S U L T S")));
    results = std::regex_replace(results, std::regex("Elapsed time: [^\n]*"), "");
    std::map<std::string, std::string> out{{"results", results}};
    for (const char* report : {"simstats.csv", "finrep.csv"}) {
      out[report] = std::regex_replace(ReadFile(dir / report), std::regex("(Run Date|Elapsed Run Time): [^\"\n]*"), "");
      EXPECT_FALSE(out[report].empty()) << report;
    }
    return out;
  };
  const auto fromExport = simulate(exportDir), fromSample = simulate(sampleDir);
  for (const auto& [name, text] : fromSample) EXPECT_EQ(fromExport.at(name), text) << name;
  if (!HasFailure()) fs::remove_all(work);
}

}  // namespace
