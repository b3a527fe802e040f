// The bundled sample from an empty server: storeadmin create and load, then
// the SQL store gives the values the CSV files give, a seeded simulator run on
// it completes as the same run on the files does, and flatdump writes the
// values back.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/private_mysql_server.h"
#include "support/program_run.h"
#include "simulator/sim_dir.h"
#include "support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunProgram;
using util::Time;

const std::string kSampleDir = std::string(VIREO_SOURCE_DIR) + "/data";

Time Day(int y, int m, int d) { return Time::Date(y, m, d, 0, 0, 0, 0, util::Location::UTC()); }

std::vector<newdata::FieldSelector> Selectors(const newdata::DatabaseCSV& csv) {
  std::vector<newdata::FieldSelector> out;
  for (int c = 0; c < csv.NumColumns(); ++c) {
    newdata::FieldSelector f;
    f.Metric = csv.ColumnName(c);
    out.push_back(f);
  }
  return out;
}

TEST(StoreadminSample, CreateAndLoadThenBothStoresAgreeAndFlatdumpGivesTheValuesBack) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  std::string t = (fs::temp_directory_path() / "storeadmin-sample-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  testsupport::WriteFile(work / "extres.json5",
                         util::Sprintf("{Env: 2, Dbuser: %q, Dbpass: %q, Dbhost: \"127.0.0.1\", Dbport: %d, "
                                       "Dbname: \"vireo_admin\"}\n",
                                       p.user, p.password, p.port));
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", work / "config.json5");

  const std::string bin = std::string(VIREO_BIN_DIR) + "/storeadmin";
  auto r = RunProgram(bin, work, {"create"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Three months of the sample keep the test short. The SQL store takes its
  // first and last days from the metric shards, which hold nothing here, and
  // then stands for 2020 to 2023: the months lie in that span.
  r = RunProgram(bin, work, {"load", "-d1", "2023-01-02", "-d2", "2023-03-31", kSampleDir});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("vireodb.csv: 89 of 89 days\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Values...............: 4361 inserted, 0 already present, 0 refused\n"), std::string::npos)
      << r.out;

  testsupport::CSVStore csv;
  ASSERT_TRUE(csv.Load(kSampleDir).ok());
  util::AppConfig cfg;
  util::ExternalResources er = testsupport::TestServerResources("vireo_admin");
  er.DbPort = p.port;
  auto [sql, nerr] = newdata::NewDatabase("SQL", cfg, er);
  ASSERT_TRUE(nerr.ok());
  ASSERT_TRUE(sql->Open().ok());
  util::Error ierr = sql->Init();
  ASSERT_TRUE(ierr.ok()) << ierr.Message();
  const auto fields = Selectors(*csv.db->CSVDB);
  ASSERT_EQ(fields.size(), 49u);
  int days = 0;
  for (Time d = Day(2023, 1, 2); !d.After(Day(2023, 3, 31)); d = d.AddDate(0, 0, 1), ++days) {
    auto [a, aerr] = csv.db->Select(d, fields);
    auto [b, berr] = sql->Select(d, fields);
    ASSERT_TRUE(aerr.ok() && berr.ok() && a && b);
    ASSERT_EQ(a->Fields.size(), 49u) << d.Format("2006-01-02");
    ASSERT_EQ(b->Fields.size(), 49u) << d.Format("2006-01-02");
    for (const auto& [name, v] : a->Fields) {
      EXPECT_EQ(b->Fields.at(name).Value, v.Value) << name << " " << d.Format("2006-01-02");
    }
  }
  EXPECT_EQ(days, 89);
  // Outside the window nothing was loaded.
  auto [before, perr] = sql->Select(Day(2023, 1, 1), fields);
  ASSERT_TRUE(perr.ok() && before);
  EXPECT_TRUE(before->Fields.empty());

  // A seeded run on each store. Both complete with the same population and
  // the same reports; the values differ, as the SQL store keeps no rolling
  // statistics (every value reads with StatsValid false) and counts no missing
  // data.
  auto runOn = [&](const char* source) {
    simtest::SimDir d;
    for (const auto& e : fs::directory_iterator(kSampleDir)) {
      fs::copy_file(e.path(), d.path() / "data" / e.path().filename(), fs::copy_options::overwrite_existing);
    }
    fs::copy_file(work / "extres.json5", d.path() / "extres.json5", fs::copy_options::overwrite_existing);
    d.WriteConfig({{"DBSource", util::Sprintf("%q", source)},
                   {"DtStart", "\"2023-02-01\""},
                   {"DtStop", "\"2023-03-15\""},
                   {"WorkerPoolSize", "1"}});
    testsupport::Outcome o = d.Run({"-r", "42", "-inv", "-fit"});
    EXPECT_EQ(o.status, 0) << source << "\n" << o.out << o.err;
    std::map<std::string, std::string> out{{"stdout", o.out}};
    for (const char* report : {"simstats.csv", "finrep.csv", "invrep.csv", "fitnessScores.csv"}) {
      out[report] = d.Read(report);
    }
    return out;
  };
  // The lines that tell what ran, without the values a run computes, the
  // times, the database's name and the CSV store's missing-data lines.
  auto shape = [](const std::string& text) {
    static const std::regex drop("^(\"?Database: |\"?Nil [Dd]ata [Rr]equests|Missing |     [A-Za-z]+: first date|"
                                 "Current Time|Elapsed|\"Run Date|\"Elapsed)");
    static const std::regex numbers(" *[-0-9.,%]*[0-9%]");
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, drop)) continue;
      // A row's DNA cell, empty where no investor qualified.
      static const std::regex dna("\"(\\{Investor;.*)?\"$");
      out.push_back(std::regex_replace(std::regex_replace(line, dna, "<dna>"), numbers, "#"));
    }
    return out;
  };
  // The DNA of the first generation's investors, as the fitness report lists them.
  auto population = [](const std::string& fitness) {
    std::multiset<std::string> dna;
    std::istringstream in(fitness);
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find("\"{Investor;");
      if (line.rfind("1,", 0) == 0 && at != std::string::npos) dna.insert(line.substr(at));
    }
    return dna;
  };
  auto onCSV = runOn("CSV");
  auto onSQL = runOn("SQL");
  for (const char* name : {"stdout", "simstats.csv", "finrep.csv"}) {
    EXPECT_FALSE(onCSV[name].empty()) << name;
    const auto a = shape(onCSV[name]), b = shape(onSQL[name]);
    EXPECT_EQ(b.size(), a.size()) << name;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) EXPECT_EQ(b[i], a[i]) << name << " line " << i;
  }
  EXPECT_FALSE(onSQL["invrep.csv"].empty());
  EXPECT_EQ(population(onCSV["fitnessScores.csv"]).size(), 8u);
  EXPECT_EQ(population(onSQL["fitnessScores.csv"]), population(onCSV["fitnessScores.csv"]));

  // flatdump of that store gives every value back: each column it writes
  // holds, on every day of the window, the sample's value (to the six
  // decimals the export writes) where the sample has one and nothing where it
  // has none; on the days outside the window, which the store does not hold,
  // every cell is empty.
  const Time first = Day(2014, 1, 1);
  // The days of the export: from its first through the day before the run.
  auto exportDays = [&first](const Time& now) { return now.Add(-24 * util::Hour).Sub(first) / (24 * util::Hour) + 1; };
  const Time started = Time::Now();
  r = RunProgram(std::string(VIREO_BIN_DIR) + "/flatdump", work, {});
  const Time ended = Time::Now();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  testsupport::CSVStore dumped;
  util::Error lerr = dumped.Load((work / "data").string());
  ASSERT_TRUE(lerr.ok()) << lerr.Message();
  const auto written = Selectors(*dumped.db->CSVDB);
  // The pair, the 21 rates of no locale, and the 14 columns of the 7 rates of
  // both currencies, less the 10 of those that are named like one of the 21.
  ASSERT_EQ(written.size(), 26u);
  for (const auto& f : written) EXPECT_GE(csv.db->CSVDB->ColumnIndex(f.Metric), 0) << f.Metric;
  const int exported = dumped.db->CSVDB->NumDays();
  EXPECT_TRUE(exported == exportDays(started) || exported == exportDays(ended)) << exported;
  int compared = 0, emptyDays = 0;
  for (Time d = first; d.Before(first.AddDate(0, 0, exported)); d = d.AddDate(0, 0, 1)) {
    auto [b, berr] = dumped.db->Select(d, written);
    ASSERT_TRUE(berr.ok()) << d.Format("2006-01-02");
    if (d.Before(Day(2023, 1, 2)) || d.After(Day(2023, 3, 31))) {
      if (!b || b->Fields.empty()) ++emptyDays;
      continue;
    }
    auto [a, aerr] = csv.db->Select(d, written);
    ASSERT_TRUE(aerr.ok() && a && b) << d.Format("2006-01-02");
    for (const auto& f : written) {
      const std::string& name = f.Metric;
      ASSERT_EQ(b->Fields.count(name), a->Fields.count(name)) << name << " " << d.Format("2006-01-02");
      if (!a->Fields.count(name)) continue;
      EXPECT_NEAR(b->Fields.at(name).Value, a->Fields.at(name).Value, 5.0000001e-7)
          << name << " " << d.Format("2006-01-02");
      ++compared;
    }
  }
  EXPECT_EQ(compared, 89 * 26);
  EXPECT_EQ(emptyDays, exported - 89);
  EXPECT_EQ((r.out + r.err).find(p.password), std::string::npos);
  fs::remove_all(work);
}

}  // namespace
