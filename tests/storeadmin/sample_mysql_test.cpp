// The bundled sample from an empty server: storeadmin create and load, then
// the SQL store gives the values the CSV files give, and flatdump writes them
// back.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/private_mysql_server.h"
#include "support/program_run.h"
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
  // The last two months of the sample keep the test short.
  r = RunProgram(bin, work, {"load", "-d1", "2024-11-04", "-d2", "2025-01-03", kSampleDir});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("vireodb.csv: 61 of 61 days\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Values...............: 2562 inserted, 0 already present, 0 refused\n"), std::string::npos)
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
  ASSERT_EQ(fields.size(), 42u);
  int days = 0;
  for (Time d = Day(2024, 11, 4); !d.After(Day(2025, 1, 3)); d = d.AddDate(0, 0, 1), ++days) {
    auto [a, aerr] = csv.db->Select(d, fields);
    auto [b, berr] = sql->Select(d, fields);
    ASSERT_TRUE(aerr.ok() && berr.ok() && a && b);
    ASSERT_EQ(a->Fields.size(), 42u) << d.Format("2006-01-02");
    ASSERT_EQ(b->Fields.size(), 42u) << d.Format("2006-01-02");
    for (const auto& [name, v] : a->Fields) {
      EXPECT_EQ(b->Fields.at(name).Value, v.Value) << name << " " << d.Format("2006-01-02");
    }
  }
  EXPECT_EQ(days, 61);
  // Outside the window nothing was loaded.
  auto [before, perr] = sql->Select(Day(2024, 11, 3), fields);
  ASSERT_TRUE(perr.ok() && before);
  EXPECT_TRUE(before->Fields.empty());

  // flatdump of that store: the sample's values on the days both cover.
  r = RunProgram(std::string(VIREO_BIN_DIR) + "/flatdump", work, {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  testsupport::CSVStore dumped;
  util::Error lerr = dumped.Load((work / "data").string());
  ASSERT_TRUE(lerr.ok()) << lerr.Message();
  int compared = 0;
  for (Time d = Day(2024, 11, 4); !d.After(Day(2025, 1, 3)); d = d.AddDate(0, 0, 1)) {
    auto [a, aerr] = csv.db->Select(d, fields);
    auto [b, berr] = dumped.db->Select(d, fields);
    ASSERT_TRUE(aerr.ok() && berr.ok() && a && b) << d.Format("2006-01-02");
    for (const auto& [name, v] : b->Fields) {
      ASSERT_TRUE(a->Fields.count(name)) << name;
      // The export writes six decimals.
      EXPECT_NEAR(v.Value, a->Fields.at(name).Value, 5.0000001e-7) << name << " " << d.Format("2006-01-02");
      ++compared;
    }
  }
  EXPECT_GT(compared, 61);
  EXPECT_EQ((r.out + r.err).find(p.password), std::string::npos);
  fs::remove_all(work);
}

}  // namespace
