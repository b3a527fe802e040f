// storeadmin as a program, against a MariaDB server of the test's own (the
// store is the fixed database "vireo", which no other test run may share).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <sys/wait.h>

#include "newdata/schema.h"
#include "support/private_mysql_server.h"
#include "support/program_run.h"
#include "support/server_untouched.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunProgram;

const std::string kBin = std::string(VIREO_BIN_DIR) + "/storeadmin";
const std::string kMiniDir = std::string(VIREO_FIXTURES_DIR) + "/sql/minidb";

fs::path MakeWorkDir(int port, const newdata::SQLParams& p, const std::string& dbname) {
  std::string t = (fs::temp_directory_path() / "storeadmin-run-XXXXXX").string();
  const fs::path work = ::mkdtemp(t.data());
  testsupport::WriteFile(work / "extres.json5",
                         util::Sprintf("{Env: 2, Dbuser: %q, Dbpass: %q, Dbhost: \"127.0.0.1\", Dbport: %d, Dbname: %q}\n",
                                       p.user, p.password, port, dbname));
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "simulator" / "config.json5", work / "config.json5");
  return work;
}

int64_t Count(newdata::SQLPool& pool, const std::string& q, const newdata::SQLArgs& args = {}) {
  auto [rows, err] = pool.Query(q, args);
  int64_t n = -1;
  if (err.ok() && !rows.empty()) (void)rows[0].Scan(&n);
  return n;
}

TEST(StoreadminProgram, CreateLoadGrantDropAndFailures) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  const fs::path work = MakeWorkDir(server.Port(), p, "vireo_named");
  auto [admin, aerr] = newdata::SQLPool::Open(p, {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  std::vector<testsupport::Outcome> all;
  auto run = [&](std::vector<std::string> args) {
    auto r = RunProgram(kBin, work, std::move(args), 60);
    all.push_back(r);
    return r;
  };

  auto r = run({"create"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Table Metrics_0_2000 created successfully.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Created the store vireo on 127.0.0.1:" + std::to_string(server.Port())), std::string::npos);
  r = run({"load", kMiniDir});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("vireodb.csv: 7 of 7 days\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Locales..............: 4 inserted, 0 already present, 0 refused\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Metrics..............: 4 inserted, 0 already present, 0 refused\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Nothing inserted"), std::string::npos) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Values\\.+: (\\d+) inserted, 0 already present, (\\d+) refused")))
      << r.out;
  const std::string values = m[1], unknown = m[2];
  auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo"), {.MaxOpen = 1});
  ASSERT_TRUE(perr.ok());
  const int64_t rates = Count(*pool, "SELECT COUNT(*) FROM ExchangeRate");
  EXPECT_GT(rates, 0);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM MetricSourcesMapping"), 3);
  // locales.csv has no Country column: the name stands for the country.
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Locales WHERE Currency = 'JPY' AND Country = 'Japan'"), 1);

  // create on the store: refused with what to do, and nothing changed.
  r = run({"create"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "storeadmin create: the store `vireo` on 127.0.0.1:" + std::to_string(server.Port()) +
                       " exists already (32 tables) and is left as it is; \"storeadmin drop -yes\" drops it\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate"), rates);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Locales"), 4);

  r = run({"load", kMiniDir});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Values...............: 0 inserted, " + values + " already present, " + unknown + " refused\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(": USDJPYEXClose on "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Nothing inserted: the store holds everything the directory has.\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate"), rates);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM MetricSourcesMapping"), 3);
  // A stored value that differs from the file's is refused and named, with
  // the file's line, and stays as it is.
  ASSERT_TRUE(pool->Exec("UPDATE ExchangeRate SET EXClose = 1 WHERE Date = '2019-12-30' AND EXClose > 100").err.ok());
  r = run({"load", kMiniDir});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("refused: " + kMiniDir +
                       "/vireodb.csv line 2: USDJPYEXClose on 2019-12-30: the store holds 1, the file 108.6712345678\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Values...............: 0 inserted, " + std::to_string(std::stoll(values) - 1) +
                       " already present, " + std::to_string(std::stoll(unknown) + 1) + " refused\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate WHERE EXClose = 1"), 1);

  ASSERT_TRUE(admin->Exec("CREATE USER IF NOT EXISTS 'reader'@'localhost'").err.ok());
  r = run({"grant", "-read", "reader", "localhost"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto [grants, gerr] = admin->Query("SHOW GRANTS FOR 'reader'@'localhost'", {});
  ASSERT_TRUE(gerr.ok());
  std::string all_grants;
  for (const auto& g : grants) all_grants += *g[0].Text().value + "\n";
  EXPECT_NE(all_grants.find("GRANT SELECT ON `vireo`.*"), std::string::npos) << all_grants;
  r = run({"grant", "nobody-here", "localhost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed to grant privileges to nobody-here"), std::string::npos) << r.err;

  // drop names the store and drops it, with the empty database that opening
  // the store makes by Dbname.
  auto databases = [&] {
    return Count(*admin, "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME IN ('vireo', 'vireo_named')");
  };
  ASSERT_EQ(databases(), 2);
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  r = run({"drop"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "storeadmin drop: refused without -yes; it would drop the database `vireo` on " + at +
                       " with all its tables and rows, and the empty database `vireo_named` that opening the store "
                       "creates\n");
  EXPECT_EQ(databases(), 2);
  r = run({"drop", "-yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dropped the database `vireo` on " + at + ".\nDropped the database `vireo_named` on " + at + ".\n");
  EXPECT_EQ(databases(), 0);
  // A Dbname database that holds tables is no side effect of opening the
  // store: it stays, with its rows, and the output says why.
  ASSERT_TRUE(admin->Exec("CREATE DATABASE vireo_named").err.ok());
  ASSERT_TRUE(admin->Exec("CREATE TABLE vireo_named.kept (x INT)").err.ok());
  ASSERT_TRUE(admin->Exec("INSERT INTO vireo_named.kept VALUES (7)").err.ok());
  r = run({"drop", "-yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "There is no database `vireo` on " + at + ".\nLeft the database `vireo_named` on " + at +
                       " as it is: it holds 1 tables, and only an empty one is dropped.\n");
  EXPECT_EQ(Count(*admin, "SELECT COUNT(*) FROM vireo_named.kept"), 1);
  ASSERT_TRUE(admin->Exec("DROP DATABASE vireo_named").err.ok());

  struct Bad {
    std::vector<std::string> args;
    const char* says;
    bool usage = true;
  } bad[] = {
      {{}, "no command given"},
      {{"create", "x"}, "create takes 0 arguments, not 1"},
      {{"drop", "-yes", "x"}, "drop takes 0 arguments, not 1"},
      {{"upgrade", "x"}, "upgrade takes 0 arguments, not 1"},
      {{"load", kMiniDir, "x"}, "load takes 1 argument, not 2"},
      {{"grant", "a", "b", "c"}, "grant takes 2 arguments, not 3"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"-nosuch"}, "flag provided but not defined: -nosuch", false},
      {{"load"}, "load takes 1 argument, not 0"},
      {{"grant", "only-one"}, "grant takes 2 arguments, not 1"},
      {{"drop", "-yes=maybe"}, "invalid", false},
      {{"load", "-d1", "2020-13-01", kMiniDir}, "-d1 \"2020-13-01\" is not a date"},
      {{"load", "-d1", "2020-01-02", "-d2", "2020-01-01", kMiniDir}, "-d1 2020-01-02 is after -d2 2020-01-01"},
  };
  for (const Bad& b : bad) {
    r = run(b.args);
    EXPECT_EQ(r.status, 2) << b.says;
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    if (b.usage) {
      EXPECT_NE(r.err.find("\nUsage: storeadmin [-c config] COMMAND [ARGS]\n"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(databases(), 0);
  r = run({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("storeadmin"), std::string::npos);

  // A server that is down: a clear message naming it, status 1.
  const int downPort = testsupport::FreeLoopbackPort();
  const fs::path down = MakeWorkDir(downPort, p, "vireo_named");
  auto d = RunProgram(kBin, down, {"create"}, 60);
  all.push_back(d);
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("cannot connect to the mysql server at 127.0.0.1:" + std::to_string(downPort)),
            std::string::npos)
      << d.err;

  // Both streams in one pipe keep the order they have on a terminal: the line
  // on the bad date comes before the command's error that follows it.
  const fs::path badDates = down / "baddates";
  fs::copy(kMiniDir, badDates);
  std::string days = testsupport::ReadFile(badDates / "vireodb.csv");
  days.replace(days.find("\n12/31/2019,"), 12, "\n12/32/2019,");
  testsupport::WriteFile(badDates / "vireodb.csv", days);
  auto piped = testsupport::RunProgramPiped(kBin, down, {"load", badDates.string()}, 60);
  all.push_back(piped);
  EXPECT_EQ(piped.status, 1) << piped.out;
  const size_t dateLine = piped.out.find("*** ERROR *** on line 2, date = \"12/32/2019\"");
  ASSERT_NE(dateLine, std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("storeadmin load: ", dateLine), std::string::npos) << piped.out;

  for (const auto& o : all) {
    EXPECT_EQ(o.out.find(p.password), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(p.password), std::string::npos) << o.err;
  }
  fs::remove_all(work);
  fs::remove_all(down);
}

// A copy of the small fixture directory, as dir.
fs::path CopyMiniDir(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(kMiniDir))
    fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  return dir;
}

// The small fixture directory with one text of one file replaced.
fs::path MiniDirWith(const fs::path& under, const std::string& file, const std::string& from, const std::string& to) {
  const fs::path dir = CopyMiniDir(under / ("minidb-" + std::to_string(std::hash<std::string>()(file + from + to))));
  std::string text = testsupport::ReadFile(dir / file);
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  testsupport::WriteFile(dir / file, text);
  return dir;
}

TEST(StoreadminProgram, LoadRefusesImpossibleValuesNamingFileAndLine) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  const fs::path work = MakeWorkDir(server.Port(), p, "vireo_named");
  auto r = RunProgram(kBin, work, {"create"}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo"), {.MaxOpen = 1});
  ASSERT_TRUE(perr.ok());

  // Files the store must not take at all: the load ends before it stores
  // anything, with status 1 and the file, the line and the reason.
  struct Bad {
    const char* file;
    const char* from;
    const char* to;
    const char* says;  // after "storeadmin load: " and the directory
  } bad[] = {
      {"vireodb.csv", "12/31/2019,108.61,", "12/31/2019,1e400,",
       "/vireodb.csv line 3, column USDJPYEXClose: parsing \"1e400\": value out of range\n"},
      {"vireodb.csv", "1/2/2020,108.5487,1.1218", "1/2/2020,108.5487,-1e-400",
       "/vireodb.csv line 5, column EURUSDEXClose: parsing \"-1e-400\": value out of range\n"},
      {"misubclasses.csv", "-30,-8,-7,-1,0.500000,0.500000", "-30,-8,-7,-1,nan,0.500000",
       "/misubclasses.csv line 2: FitnessW1 \"nan\" is not a finite number\n"},
      {"misubclasses.csv", "0.250000,0.750000", "0.250000,-Inf",
       "/misubclasses.csv line 3: FitnessW2 \"-Inf\" is not a finite number\n"},
      {"misubclasses.csv", "12,News tone,Tone,0,LocaleNone", "12,News tone,Tone,0,LocaleMoon",
       "/misubclasses.csv line 4: LocaleType \"LocaleMoon\" is none of LocaleNone, LocaleC1C2, LocaleBloc\n"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.says);
    const fs::path dir = MiniDirWith(work, b.file, b.from, b.to);
    r = RunProgram(kBin, work, {"load", dir.string()}, 60);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "storeadmin load: " + dir.string() + b.says);
    EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Locales"), 0);
  }

  // Values the store must not hold: each is refused with the file, its line,
  // the day and the value, and the rest of the file is loaded. A rate is
  // finite and above 0; a metric's value needs its year's shard table.
  const fs::path dir = MiniDirWith(work, "vireodb.csv", "12/30/2019,108.6712345678,1.1193,",
                                   "12/30/2019,0,-3,");
  testsupport::WriteFile(dir / "vireodb.csv",
                         testsupport::ReadFile(dir / "vireodb.csv") + "6/30/1995,,,,,,,,-2.5,\n");
  // The values carry the file's first source, here not the store's default.
  testsupport::WriteFile(dir / "metricssources.csv",
                         "MSID,LastUpdate,URL,Name\n5,2024-03-02T10:30:00,https://example.org/gkg,GDELT GKG\n"
                         "3,2024-03-01,https://example.org/indicators,Trading Economics\n");
  // Where the file has a Country column, it gives the country.
  testsupport::WriteFile(dir / "locales.csv",
                         "LID,Name,Currency,Description,Country\n1,None,,no locale,\n2,United States,USD,US dollar,USA\n"
                         "3,Euro area,EUR,Euro,Euro Area\n4,Japan,JPY,Japanese yen,Japan\n");
  // A value that a concurrent load stores between the look-up and the
  // insert meets the key: the server's refusal (here made by a trigger) is
  // a refusal of the value like the others, with the file and its line.
  ASSERT_TRUE(pool->Exec("CREATE TRIGGER stored_meanwhile BEFORE INSERT ON ExchangeRate FOR EACH ROW "
                         "IF NEW.Date = '2019-12-31' AND NEW.EXClose = 108.61 THEN "
                         "SIGNAL SQLSTATE '23000' SET MYSQL_ERRNO = 1062, MESSAGE_TEXT = 'Duplicate entry'; END IF")
                  .err.ok());
  r = RunProgram(kBin, work, {"load", dir.string()}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string file = dir.string() + "/vireodb.csv";
  for (const std::string& says :
       {"refused: " + file + " line 9: Tone on 1995-06-30: the store has no table for the year 1995\n",
        "refused: " + file + " line 2: USDJPYEXClose on 2019-12-30: the exchange rate 0 is not above 0\n",
        "refused: " + file + " line 2: EURUSDEXClose on 2019-12-30: the exchange rate -3 is not above 0\n",
        "refused: " + file + " line 3: "}) {
    EXPECT_NE(r.out.find(says), std::string::npos) << says << r.out;
  }
  EXPECT_NE(r.out.find("Values...............: 43 inserted, 0 already present, 4 refused\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate WHERE EXClose <= 0"), 0);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate WHERE Date = '2019-12-30'"), 0);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate WHERE Date = '2019-12-31'"), 1);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Locales WHERE Currency = 'USD' AND Country = 'USA'"), 1);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate WHERE MSID = (SELECT MSID FROM MetricsSources WHERE "
                         "Name = 'GDELT GKG')"),
            11);
  fs::remove_all(work);
}

// The statements of other connections of the server that run now and
// whose text holds part (upgrade's work, its wait for the lock).
int64_t Running(newdata::SQLPool& pool, const std::string& part) {
  return Count(pool,
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND INSTR(INFO, ?) > 0",
               {part});
}

// Polls until count() gives want or, when pid is given, the program ends
// (for at most half a minute): whether want was seen.
bool Await(const std::function<int64_t()>& count, int64_t want, pid_t pid = 0) {
  for (int i = 0; i < 300; ++i) {
    if (count() == want) return true;
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) return count() == want;
    ::usleep(100 * 1000);
  }
  return false;
}

bool AwaitRunning(newdata::SQLPool& pool, const std::string& part, int64_t want, pid_t pid = 0) {
  return Await([&] { return Running(pool, part); }, want, pid);
}

// The connections that wait for a named lock.
int64_t LockWaits(newdata::SQLPool& pool) {
  return Count(pool, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User lock'");
}

TEST(StoreadminProgram, UpgradeKeepsEveryValueTakesTurnsWithLoadsAndStopsWhatItGivesUp) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  const fs::path work = MakeWorkDir(server.Port(), p, "vireo");
  auto r = RunProgram(kBin, work, {"create"}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = RunProgram(kBin, work, {"load", kMiniDir}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo"), {.MaxOpen = 4});
  ASSERT_TRUE(perr.ok());
  const int64_t mid = Count(*pool, "SELECT MIN(MID) FROM MISubclasses");
  ASSERT_GT(mid, 0);
  // Two shard tables of an older store, without their keys. Of the days of
  // the first, each holds one value at most, beside NULLs or repeats: the
  // value stays, on its first row. Each day of the second holds two values.
  auto row = [&](const std::string& table, const std::string& day, const std::string& value) {
    return util::Sprintf("INSERT INTO %s (Date, MID, LID, MSID, MetricValue) VALUES ('%s', %d, 1, NULL, %s)", table,
                         day, mid, value);
  };
  std::vector<std::string> setUp;
  for (const std::string t : {"Metrics_0_2020", "Metrics_1_2020"}) {
    setUp.push_back("ALTER TABLE " + t + " ADD INDEX (MID), DROP KEY " + newdata::ShardKeyName(t));
  }
  for (const auto& [day, values] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"2022-01-01", {"NULL", "42.5"}},
           {"2022-01-02", {"7", "7", "7"}},
           {"2022-01-03", {"NULL", "NULL"}},
           {"2022-01-04", {"5", "NULL", "5"}},
           {"2022-01-05", {"NULL", "NULL", "-0.5", "NULL", "-0.5"}},
       }) {
    for (const std::string& v : values) setUp.push_back(row("Metrics_0_2020", day, v));
  }
  for (int d = 1; d <= 11; ++d) {
    const std::string day = util::Sprintf("2022-02-%02d", d);
    for (const char* v : {"1", "NULL", "2"}) setUp.push_back(row("Metrics_1_2020", day, v));
  }
  for (const std::string& q : setUp) ASSERT_TRUE(pool->Exec(q).err.ok()) << q;
  // The first row with a value of each day, else the first row.
  const std::string january = "Date BETWEEN '2022-01-01' AND '2022-01-31'";
  const std::string firsts =
      "SELECT GROUP_CONCAT(MEID ORDER BY MEID) FROM (SELECT COALESCE(MIN(IF(MetricValue IS NULL, NULL, MEID)), "
      "MIN(MEID)) AS MEID FROM Metrics_0_2020 WHERE " +
      january + " GROUP BY Date) f";
  auto text = [&](const std::string& q) {
    auto [rows, qerr] = pool->Query(q);
    std::optional<std::string> t;
    if (qerr.ok() && !rows.empty()) (void)rows[0].Scan(&t);
    return t.value_or("");
  };
  const std::string kept = text(firsts);
  ASSERT_FALSE(kept.empty());
  const int64_t second = Count(*pool, "SELECT COUNT(*) FROM Metrics_1_2020");

  // A statement that upgrade gives up on (here past a read time-out of a
  // second, waiting for rows that another transaction holds, which the
  // server would wait for far longer) is stopped on the server: nothing of
  // upgrade's runs on after it ends.
  ASSERT_TRUE(pool->Exec("SET GLOBAL innodb_lock_wait_timeout = 600").err.ok());
  {
    auto [locker, lerr] = pool->Begin();
    ASSERT_TRUE(lerr.ok());
    ASSERT_TRUE(locker->Query("SELECT MEID FROM Metrics_0_2020 FOR UPDATE").err.ok());
    r = RunProgram(kBin, work, {"upgrade"}, 60, [] { ::setenv("VIREO_SQL_TIMEOUT", "1", 1); });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(AwaitRunning(*pool, "Metrics_0_2020", 0)) << "a statement of upgrade runs on";
    ASSERT_TRUE(locker->Rollback().ok());
  }
  ASSERT_TRUE(pool->Exec("SET GLOBAL innodb_lock_wait_timeout = DEFAULT").err.ok());
  EXPECT_EQ(text(firsts), kept);

  // While a load holds the catalogue, upgrade waits, changing nothing.
  {
    auto [holder, herr] = pool->Begin();
    ASSERT_TRUE(herr.ok());
    const std::string lock = "vireo catalogue " + std::to_string(std::hash<std::string>{}("vireo"));
    auto [got, gerr] = holder->QueryRow("SELECT GET_LOCK(?, 0)", {lock});
    int64_t one = 0;
    ASSERT_TRUE(gerr.ok() && got.Scan(&one).ok() && one == 1);
    const pid_t pid = testsupport::SpawnProgram(kBin, work, {"upgrade"}, 120, work / "upgrade.out",
                                                work / "upgrade.err");
    EXPECT_TRUE(AwaitRunning(*pool, "GET_LOCK", 1, pid)) << testsupport::ReadFile(work / "upgrade.out");
    EXPECT_EQ(text(firsts), kept);
    EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Metrics_0_2020 WHERE " + january), 15);
    ASSERT_TRUE(holder->Exec("DO RELEASE_LOCK(?)", {lock}).err.ok());
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = testsupport::ReadFile(work / "upgrade.out");
    r.err = testsupport::ReadFile(work / "upgrade.err");
  }
  // No value is lost: a NULL beside a value is what goes, and of equal
  // rows the first stays.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Metrics_0_2020: added the key " + newdata::ShardKeyName("Metrics_0_2020") +
                       " (MID, LID, Date), removed 10 repeated rows\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(text("SELECT GROUP_CONCAT(MEID ORDER BY MEID) FROM Metrics_0_2020 WHERE " + january), kept);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(COALESCE(MetricValue, 'NULL') ORDER BY Date) FROM Metrics_0_2020 WHERE " +
                 january),
            "42.5,7,NULL,5,-0.5");
  // The days of two values: the first ten listed (a NULL beside them is no
  // third value), the table as it was.
  std::string listed;
  for (size_t at = r.out.find("Metrics_1_2020: two values for "); at != std::string::npos;
       at = r.out.find("Metrics_1_2020: two values for ", at + 1)) {
    listed += r.out.substr(at, r.out.find('\n', at) - at + 1);
  }
  std::string want;
  for (int d = 1; d <= 10; ++d) {
    want += util::Sprintf("Metrics_1_2020: two values for %d 1 2022-02-%02d 00:00:00.000000 (MID, LID, Date); keep one, "
                          "then upgrade again\n",
                          mid, d);
  }
  EXPECT_EQ(listed, want) << r.out;
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Metrics_1_2020"), second);
  EXPECT_NE(r.err.find("keeps tables without their keys"), std::string::npos) << r.err;

  // While a load stores its values, upgrade waits for it, changing nothing.
  // The load is held at its first value by a trigger that waits for a lock
  // of the test's.
  for (const std::string& q : {
           "ALTER TABLE Metrics_2_2020 ADD INDEX (MID), DROP KEY " + newdata::ShardKeyName("Metrics_2_2020"),
           row("Metrics_2_2020", "2022-03-01", "3"),
           row("Metrics_2_2020", "2022-03-01", "3"),
           std::string("CREATE TRIGGER held BEFORE INSERT ON ExchangeRate FOR EACH ROW "
                       "IF GET_LOCK('storeadmin test gate', 60) THEN DO RELEASE_LOCK('storeadmin test gate'); END IF"),
       }) {
    ASSERT_TRUE(pool->Exec(q).err.ok()) << q;
  }
  const fs::path dir = CopyMiniDir(work / "newday");
  testsupport::WriteFile(dir / "vireodb.csv",
                         testsupport::ReadFile(dir / "vireodb.csv") + "1/6/2020,108.3,1.117,,,,,,,\n");
  {
    auto [gate, gerr] = pool->Begin();
    ASSERT_TRUE(gerr.ok());
    auto [got, lerr] = gate->QueryRow("SELECT GET_LOCK('storeadmin test gate', 0)");
    int64_t one = 0;
    ASSERT_TRUE(lerr.ok() && got.Scan(&one).ok() && one == 1);
    const pid_t load = testsupport::SpawnProgram(kBin, work, {"load", dir.string()}, 120, work / "load.out",
                                                 work / "load.err");
    EXPECT_TRUE(Await([&] { return LockWaits(*pool); }, 1, load)) << testsupport::ReadFile(work / "load.out");
    const pid_t upgrade = testsupport::SpawnProgram(kBin, work, {"upgrade"}, 120, work / "upgrade.out",
                                                    work / "upgrade.err");
    EXPECT_TRUE(Await([&] { return LockWaits(*pool); }, 2, upgrade)) << testsupport::ReadFile(work / "upgrade.out");
    EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Metrics_2_2020 WHERE Date = '2022-03-01'"), 2);
    ASSERT_TRUE(gate->Exec("DO RELEASE_LOCK('storeadmin test gate')").err.ok());
    int st = 0;
    ::waitpid(load, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << testsupport::ReadFile(work / "load.err");
    ::waitpid(upgrade, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << testsupport::ReadFile(work / "upgrade.err");
  }
  EXPECT_NE(testsupport::ReadFile(work / "load.out").find("Values...............: 2 inserted, "), std::string::npos)
      << testsupport::ReadFile(work / "load.out");
  EXPECT_NE(testsupport::ReadFile(work / "upgrade.out").find("Metrics_2_2020: added the key "), std::string::npos)
      << testsupport::ReadFile(work / "upgrade.out");
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Metrics_2_2020 WHERE Date = '2022-03-01'"), 1);
  fs::remove_all(work);
}

TEST(StoreadminProgram, DropCreateAndUpgradeActOnAStoreOnly) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  auto [admin, aerr] = newdata::SQLPool::Open(p, {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  auto schemas = [&](const std::string& name) {
    return Count(*admin, "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
  };
  auto tables = [&](const std::string& name) {
    return Count(*admin, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", {name});
  };
  // Each program run works on the database name as the store (and as Dbname).
  auto on = [&](const std::string& name, std::vector<std::string> args) {
    const fs::path work = MakeWorkDir(server.Port(), p, name);
    auto r = RunProgram(kBin, work, std::move(args), 60,
                        [name] { ::setenv("VIREO_SQL_DATABASE", name.c_str(), 1); });
    fs::remove_all(work);
    return r;
  };
  ASSERT_TRUE(admin->Exec("CREATE DATABASE notes").err.ok());
  ASSERT_TRUE(admin->Exec("CREATE TABLE notes.Locales (x INT)").err.ok());
  ASSERT_TRUE(admin->Exec("CREATE TABLE notes.jottings (x INT)").err.ok());

  // No database that is not a store is dropped, altered or advised to be
  // dropped: the server's own schemas, one that holds other tables.
  struct NoStore {
    const char* name;
    const char* why;
    bool byName;  // refused by its name, before create counts its tables
  } noStores[] = {
      {"mysql", "it is one of the server's own schemas", true},
      {"sys", "it is one of the server's own schemas", true},
      {"performance_schema", "it is one of the server's own schemas", true},
      {"information_schema", "it is one of the server's own schemas", true},
      {"notes", "it holds the table `jottings`, which is none of the store's", false},
  };
  for (const NoStore& c : noStores) {
    SCOPED_TRACE(c.name);
    const int64_t held = tables(c.name);
    ASSERT_GT(held, 0);
    auto r = on(c.name, {"drop", "-yes"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, util::Sprintf("storeadmin drop: refused: the database `%s` on %s is no store: %s; nothing is "
                                   "dropped\n",
                                   c.name, at, c.why));
    EXPECT_EQ(r.out, "");
    r = on(c.name, {"upgrade"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, util::Sprintf("storeadmin upgrade: the database `%s` on %s is no store: %s; nothing is changed\n",
                                   c.name, at, c.why));
    r = on(c.name, {"create"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, c.byName ? util::Sprintf("storeadmin create: the database `%s` on %s is no store: %s; nothing is "
                                              "created\n",
                                              c.name, at, c.why)
                              : util::Sprintf("storeadmin create: the database `%s` on %s is no store (%s; %d tables) "
                                              "and is left as it is; name another store's database\n",
                                              c.name, at, c.why, held));
    EXPECT_EQ(schemas(c.name), 1);
    EXPECT_EQ(tables(c.name), held);
  }
  EXPECT_EQ(tables("notes"), 2);

  // The store's name is quoted where drop names it: a store whose name holds
  // a backtick drops that database and nothing else.
  ASSERT_TRUE(admin->Exec("CREATE DATABASE keep").err.ok());
  ASSERT_TRUE(admin->Exec("CREATE TABLE keep.kept (x INT)").err.ok());
  const std::string odd = "keep`#";
  auto r = on(odd, {"create"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(tables(odd), 32);
  r = on(odd, {"drop", "-yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dropped the database `keep``#` on " + at + ".\n");
  EXPECT_EQ(schemas(odd), 0);
  EXPECT_EQ(tables("keep"), 1);
}

std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One rule says what names a store, for every command alike: a name that
// the server cannot hold as a database's, or one of the server's own schemas
// in any letter case, each command refuses before it sends any statement (it
// does not even connect, so no database is made or dropped, no privilege
// granted, no row loaded); a name that create takes, the others act on.
TEST(StoreadminProgram, OneRuleForTheStoreNameBeforeAnyStatement) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  auto [admin, aerr] = newdata::SQLPool::Open(p, {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  const std::string at = "127.0.0.1:" + std::to_string(server.Port());
  const fs::path work = MakeWorkDir(server.Port(), p, "vireo_side");
  auto on = [&](const std::string& name, std::vector<std::string> args) {
    return RunProgram(kBin, work, std::move(args), 60, [name] { ::setenv("VIREO_SQL_DATABASE", name.c_str(), 1); });
  };
  const std::string initial = testsupport::ServerUntouched(*admin).databases;
  ASSERT_FALSE(initial.empty());
  // The account that grant names: what it may do, as the server says.
  ASSERT_TRUE(admin->Exec("CREATE USER 'granted'@'localhost'").err.ok());
  auto grants = [&] {
    auto [rows, qerr] = admin->Query("SHOW GRANTS FOR 'granted'@'localhost'");
    std::string all = qerr.ok() ? "" : qerr.Message();
    for (const auto& g : rows) all += *g[0].Text().value + "\n";
    return all;
  };
  const std::string granted = grants();
  ASSERT_NE(granted.find("GRANT USAGE ON *.*"), std::string::npos) << granted;

  const std::string own = "it is one of the server's own schemas";
  const std::string blank = "), which the server's database names may not";
  struct Refused {
    std::string name;
    std::string shown;  // as the messages quote it
    std::string why;
  } refused[] = {
      {"mysql", "mysql", own},
      {"SYS", "SYS", own},
      {"Sys", "Sys", own},
      {"Mysql", "Mysql", own},
      {"Performance_Schema", "Performance_Schema", own},
      {"uni\U0001F600c", "uni\U0001F600c",
       "it holds U+1F600, a character outside the Basic Multilingual Plane, which the server's names (utf8mb3) cannot "
       "hold"},
      {std::string(65, 'a'), std::string(65, 'a'),
       "it has 65 characters, and the server's database names have at most 64"},
      {Repeated("\u00e9", 65), Repeated("\u00e9", 65),
       "it has 65 characters, and the server's database names have at most 64"},
      // Every blank that the server refuses at the end of a name.
      {"vireo ", "vireo ", "it ends in a blank (U+0020" + blank},
      {"vireo\t", "vireo\\t", "it ends in a blank (U+0009" + blank},
      {"vireo\n", "vireo\\n", "it ends in a blank (U+000A" + blank},
      {"vireo\v", "vireo\\v", "it ends in a blank (U+000B" + blank},
      {"vireo\f", "vireo\\f", "it ends in a blank (U+000C" + blank},
      {"vireo\r", "vireo\\r", "it ends in a blank (U+000D" + blank},
      {"#mysql50#vireo", "#mysql50#vireo",
       "it begins with \"#mysql50#\", which the server keeps for databases from before its file names"},
      // Each of these characters is "@" and four hex digits in the name of
      // the database's directory: 52 of them are more than a file name holds.
      {Repeated("\u4e2d", 52), Repeated("\u4e2d", 52),
       "its directory on the server would be named with 260 bytes, and a file name has at most 255"},
      {std::string(52, '-'), std::string(52, '-'),
       "its directory on the server would be named with 260 bytes, and a file name has at most 255"},
      {"vi\xffreo", "vi\\xffreo", "its byte 3 starts no UTF-8 character, and the server's names are UTF-8"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.shown);
    const testsupport::ServerUntouched before(*admin);
    ASSERT_GT(before.connections, 0);
    for (const auto& [command, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"create"}, "storeadmin create: the database `" + c.shown + "` on " + at + " is no store: " + c.why +
                              "; nothing is created\n"},
             {{"upgrade"}, "storeadmin upgrade: the database `" + c.shown + "` on " + at + " is no store: " + c.why +
                               "; nothing is changed\n"},
             {{"drop", "-yes"}, "storeadmin drop: refused: the database `" + c.shown + "` on " + at +
                                    " is no store: " + c.why + "; nothing is dropped\n"},
             {{"grant", "granted", "localhost"}, "storeadmin grant: refused: the database `" + c.shown + "` on " +
                                                     at + " is no store: " + c.why + "; nothing is granted\n"},
             {{"grant", "-read", "granted", "localhost"}, "storeadmin grant: refused: the database `" + c.shown +
                                                              "` on " + at + " is no store: " + c.why +
                                                              "; nothing is granted\n"},
             {{"load", kMiniDir}, "storeadmin load: the database `" + c.shown + "` on " + at + " is no store: " +
                                      c.why + "; nothing is loaded\n"},
         }) {
      auto r = on(c.name, command);
      EXPECT_EQ(r.status, 1) << command[0] << r.out;
      EXPECT_EQ(r.err, says);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(testsupport::ServerUntouched(*admin), before);
    EXPECT_EQ(before.databases, initial);
    EXPECT_EQ(grants(), granted);
  }

  // The database that opening the store creates beside it (Dbname) is held
  // to the same rule by every command that opens the store.
  for (const auto& [side, why] : {std::pair<std::string, std::string>{"Sys", own},
                                  {"uni\U0001F600c", "it holds U+1F600, a character outside the Basic Multilingual "
                                                      "Plane, which the server's names (utf8mb3) cannot hold"}}) {
    SCOPED_TRACE(side);
    const fs::path sideWork = MakeWorkDir(server.Port(), p, side);
    const testsupport::ServerUntouched before(*admin);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"create"}, {"upgrade"}, {"grant", "granted", "localhost"}, {"load", kMiniDir}}) {
      auto r = RunProgram(kBin, sideWork, command, 60, [] { ::unsetenv("VIREO_SQL_DATABASE"); });
      EXPECT_EQ(r.status, 1) << command[0] << r.out;
      EXPECT_EQ(r.err, "storeadmin " + command[0] + ": the database `" + side +
                           "` that Dbname of extres.json5 names is refused before any statement reaches the server: " +
                           why + "\n");
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(testsupport::ServerUntouched(*admin), before);
    EXPECT_EQ(grants(), granted);
    fs::remove_all(sideWork);
  }

  // At the limits: 64 characters (each "@" and two characters in the
  // directory's name), a directory's name of 255 bytes, and a blank at the
  // end that the server takes (a no-break space).
  for (const std::string& name : {Repeated("\u00e9", 64), Repeated("\u4e2d", 51), std::string("vireo\u00a0")}) {
    SCOPED_TRACE(name);
    const std::string store = "`" + name + "` on " + at;
    auto r = on(name, {"create"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Created the store " + name + " on " + at + ".\n"), std::string::npos) << r.out;
    EXPECT_EQ(Count(*admin, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", {name}), 32);
    r = on(name, {"upgrade"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "The store " + store + " is up to date.\n");
    r = on(name, {"grant", "-read", "granted", "localhost"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Granted SELECT on " + name + " to granted@localhost.\n");
    r = on(name, {"load", kMiniDir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Count(*admin, "SELECT COUNT(*) FROM " + newdata::QuoteIdentifier(name) + ".Locales"), 4);
    r = on(name, {"drop", "-yes"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Dropped the database " + store + ".\nDropped the database `vireo_side` on " + at + ".\n");
    EXPECT_EQ(testsupport::ServerUntouched(*admin).databases, initial);
  }
  fs::remove_all(work);
}

// A copy of the small CSV database with one more line at the end of its
// daily file.
fs::path MiniWithLine(const fs::path& under, const std::string& name, const std::string& line) {
  const fs::path dir = CopyMiniDir(under / name);
  testsupport::WriteFile(dir / "vireodb.csv", testsupport::ReadFile(dir / "vireodb.csv") + line);
  return dir;
}

TEST(StoreadminProgram, OneStoreForEveryProgramAndOneValueADay) {
  testsupport::PrivateMySQLServer server;
  util::Error err = server.Start();
  ASSERT_TRUE(err.ok()) << err.Message();
  const newdata::SQLParams p = server.Params();
  const fs::path work = MakeWorkDir(server.Port(), p, "vireo_side");
  auto [admin, aerr] = newdata::SQLPool::Open(p, {.MaxOpen = 1});
  ASSERT_TRUE(aerr.ok());
  const auto onOther = [] { ::setenv("VIREO_SQL_DATABASE", "vireo_other", 1); };
  auto run = [&](const std::string& bin, std::vector<std::string> args) {
    return RunProgram(bin, work, std::move(args), 120, onOther);
  };
  auto tables = [&](const std::string& db) {
    return Count(*admin, "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db + "'");
  };

  // The store that storeadmin makes is the one the readers open.
  auto r = run(kBin, {"create"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Created the store vireo_other on "), std::string::npos) << r.out;
  r = run(std::string(VIREO_BIN_DIR) + "/flatdump", {"-s", "USDJPYEXClose"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Table: Metrics_"), std::string::npos) << r.out;
  EXPECT_EQ(tables("vireo"), 0);
  auto [pool, perr] = newdata::SQLPool::Open(server.Params("vireo_other"), {.MaxOpen = 1});
  ASSERT_TRUE(perr.ok());

  // A day given twice with two values is refused before anything is stored;
  // the same values twice are stored once.
  const fs::path diff = MiniWithLine(work, "diff", "12/31/2019,200,,,,,,,,\n");
  r = run(kBin, {"load", diff.string()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "storeadmin load: " + (diff / "vireodb.csv").string() +
                       ": line 3 gives USDJPYEXClose on 2019-12-31 as 108.61, line 9 as 200\n");
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Locales"), 0);
  const fs::path same = MiniWithLine(work, "same", "12/31/2019,108.61,1.1227,,,,52.2,46.4,-1.5,0.625\n");
  r = run(kBin, {"load", same.string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate WHERE Date = '2019-12-31'"), 2);

  // Three loads of half a year at once: each value stored once, and counted
  // as inserted by exactly one of them. (The catalogue comes first, alone.)
  const std::string sample = std::string(VIREO_SOURCE_DIR) + "/data";
  r = run(kBin, {"load", "-d1", "2019-01-02", "-d2", "2019-01-02", sample});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const int64_t before = Count(*pool, "SELECT COUNT(*) FROM ExchangeRate");
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    pids.push_back(testsupport::SpawnProgram(kBin, work,
                                             {"load", "-d1", "2020-01-06", "-d2", "2020-06-30", sample},
                                             240, work / ("load" + std::to_string(i) + ".out"),
                                             work / ("load" + std::to_string(i) + ".err"), onOther));
  }
  int64_t inserted = 0, seen = 0;
  for (int i = 0; i < 3; ++i) {
    int st = 0;
    ::waitpid(pids[i], &st, 0);
    const std::string out = testsupport::ReadFile(work / ("load" + std::to_string(i) + ".out"));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << out << testsupport::ReadFile(work / ("load" + std::to_string(i) + ".err"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Values\\.+: (\\d+) inserted, (\\d+) already present, 0 refused")))
        << out;
    inserted += std::stoll(m[1]);
    seen = std::max<int64_t>(seen, std::stoll(m[1]) + std::stoll(m[2]));
  }
  const int64_t rows = Count(*pool, "SELECT COUNT(*) FROM ExchangeRate");
  EXPECT_EQ(rows, Count(*pool, "SELECT COUNT(DISTINCT LID, LID2, Date) FROM ExchangeRate"));
  EXPECT_GT(inserted, 6000);
  EXPECT_EQ(rows - before, inserted);
  EXPECT_EQ(seen, inserted);

  // A store made before the keys and the collation: upgrade gives it both,
  // removing repeated rows and leaving a day of two values to the
  // administrator.
  r = run(kBin, {"upgrade"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("The store `vireo_other` on 127.0.0.1:"), std::string::npos) << r.out;
  for (const char* q : {
           // The key serves the reference to Locales that an old store's own
           // index on LID served.
           "ALTER TABLE ExchangeRate ADD INDEX (LID), DROP KEY uq_ExchangeRate_Day",
           "ALTER TABLE InvestorGroups CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_520_ci",
           "INSERT INTO ExchangeRate (Date, LID, LID2, MSID, EXClose) SELECT Date, LID, LID2, MSID, EXClose "
           "FROM ExchangeRate WHERE Date = '2020-01-02' ORDER BY XID LIMIT 1",
           "INSERT INTO ExchangeRate (Date, LID, LID2, MSID, EXClose) SELECT Date, LID, LID2, MSID, EXClose + 1 "
           "FROM ExchangeRate WHERE Date = '2020-01-03' ORDER BY XID LIMIT 1",
       }) {
    ASSERT_TRUE(pool->Exec(q).err.ok()) << q;
  }
  r = run(kBin, {"upgrade"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" 2020-01-03 00:00:00 (LID, LID2, Date); keep one, then upgrade again\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("InvestorGroups: collation utf8mb4_unicode_520_nopad_ci, was utf8mb4_unicode_520_ci\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("keeps tables without their keys"), std::string::npos) << r.err;
  ASSERT_TRUE(pool->Exec("DELETE FROM ExchangeRate WHERE Date = '2020-01-03' ORDER BY XID DESC LIMIT 1").err.ok());
  r = run(kBin, {"upgrade"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ExchangeRate: added the key uq_ExchangeRate_Day (LID, LID2, Date), removed 1 repeated rows\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate"), rows);
  r = run(kBin, {"upgrade"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("is up to date.\n"), std::string::npos) << r.out;

  // Three first loads at once on a new store: the catalogue is stored once,
  // so every program still starts on it.
  r = run(kBin, {"drop", "-yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(kBin, {"create"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  pids.clear();
  for (int i = 0; i < 3; ++i) {
    pids.push_back(testsupport::SpawnProgram(kBin, work, {"load", "-d1", "2020-01-06", "-d2", "2020-01-10", sample}, 240,
                                             work / ("first" + std::to_string(i) + ".out"),
                                             work / ("first" + std::to_string(i) + ".err"), onOther));
  }
  for (int i = 0; i < 3; ++i) {
    int st = 0;
    ::waitpid(pids[i], &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << testsupport::ReadFile(work / ("first" + std::to_string(i) + ".err"));
  }
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM Locales"), 8);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM MetricsSources"), 1);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM MISubclasses"), 28);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM MetricSourcesMapping"), 28);
  EXPECT_EQ(Count(*pool, "SELECT COUNT(*) FROM ExchangeRate"), 5 * 49);
  r = run(std::string(VIREO_BIN_DIR) + "/flatdump", {"-s", "USDJPYEXClose"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  r = run(kBin, {"drop", "-yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tables("vireo_other"), 0);
  EXPECT_EQ(Count(*admin, "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'vireo_%'"), 0);
  fs::remove_all(work);
}

}  // namespace
