// The SQL store's write side against the private test server: where each field
// goes, values read back bit for bit, updates, the counters, the once-only
// message of an unrecognised metric, and failures that leave nothing written.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "newdata/database.h"
#include "newdata/database_sql.h"
#include "support/mysql_test_env.h"
#include "support/tool_store.h"
#include "util/format.h"

namespace newdata {
namespace {

using testsupport::ToolStore;
using util::Time;

// A UTC instant with optional hour and minute; Day(2024, 3, 5) is midnight of that day.
Time Day(int y, int m, int d, int h = 0, int mi = 0) { return Time::Date(y, m, d, h, mi, 0, 0, util::Location::UTC()); }

// As the cases below show, an MSID of 0 or below stores the default source 3. An ID of 0 means no
// row key is given, so Update looks the row up by date.
MetricInfo Val(double v, int msid = 0, int64_t id = 0) {
  MetricInfo m;
  m.Value = v;
  m.MSID = msid;
  m.ID = id;
  return m;
}

// A record for one date whose fields come, in the order given, from key/MetricInfo pairs.
EconometricsRecord Rec(const Time& d, std::initializer_list<std::pair<const std::string, MetricInfo>> f) {
  EconometricsRecord r;
  r.Date = d;
  r.Fields = FieldMap(f);
  return r;
}

// Name of the table a metric's values for a year go to, chosen from the metric's core name. Years
// of one decade share a table: 2019 goes to the 2010 table.
std::string Shard(const std::string& metric, int year) { return ShardTableName(GetMetricBucketCore(metric), year); }

// Neither the test server's password nor anything like it may reach a text.
void ExpectNoSecret(const std::string& text) {
  EXPECT_EQ(text.find(testsupport::MySQLTestParams().password), std::string::npos) << text;
}

// Columns scanned from one written row. lid2 is always 0 for metric tables, because their query
// selects a literal 0 there.
struct Stored {
  double value;
  int lid, lid2, msid;
  Time date;
};

// Each test gets a freshly filled and opened store. The process-wide set of unrecognised metrics
// is emptied, so the once-only report in one test does not depend on earlier tests.
class MetricWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.Fill().ok()) << store.Fill().Message();
    util::Error e = store.OpenAndInit();
    ASSERT_TRUE(e.ok()) << e.Message();
    unrecognized().clear();
  }
  // One value read back through Select (the binary protocol).
  std::optional<MetricInfo> Read(const Time& day, const std::string& key) {
    // One selector for the key on the given day. A missing record or a missing field both give
    // nullopt, and a Select error is a non-fatal expectation.
    FieldSelector s;
    s.Metric = key;
    auto [rec, err] = store.db->Select(day, {s});
    EXPECT_TRUE(err.ok()) << err.Message();
    if (!rec) return std::nullopt;
    auto it = rec->Fields.find(key);
    if (it == rec->Fields.end()) return std::nullopt;
    return it->second;
  }
  ToolStore store;
};

TEST_F(MetricWriter, EachFieldGoesToItsTableAndReadsBackBitForBit) {
  // Values that a lossy round trip would change: a third, the smallest subnormal negated, and the
  // double just above 108.6712345678. 0.1 + 0.2 below is also not 0.3.
  const double third = 1.0 / 3.0;
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double near = std::nextafter(108.6712345678, 200.0);
  struct Case {
    std::string key;
    MetricInfo v;
    std::string table;  // table the row must land in
    int lid, lid2, msid;
  };
  // The first currency of a pair is LID and the second LID2: USDJPY gives 2, 3 and AUDUSD gives 4,
  // 2. A bare metric gets locale 1, USD 2 and JPY 3. Source 5 is kept, while 0 and -2 both store
  // the default 3.
  const std::vector<Case> cases = {
      {"USDJPYEXClose", Val(near), "ExchangeRate", 2, 3, 3},
      {"AUDUSDEXClose", Val(0.1 + 0.2, 5), "ExchangeRate", 4, 2, 5},
      {"GDP", Val(third), Shard("GDP", 2024), 1, 0, 3},
      {"USDGDP", Val(-tiny, -2), Shard("GDP", 2024), 2, 0, 3},
      {"JPYUnemployment", Val(1e300, 5), Shard("Unemployment", 2024), 3, 0, 5},
  };
  // A time of day is stored at midnight, so that Select finds the row.
  const Time at = Day(2024, 3, 5, 14, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each stored field raises InsertCount by exactly one.
    const int64_t before = store.sql().InsertCount;
    ASSERT_TRUE(store.db->Insert(Rec(at, {{c.key, c.v}})).ok());
    EXPECT_EQ(store.sql().InsertCount, before + 1);

    auto got = Read(Day(2024, 3, 5), c.key);
    ASSERT_TRUE(got.has_value());
    // Bit patterns are compared, so even a one-ulp change or a lost sign on the subnormal fails.
    EXPECT_EQ(std::bit_cast<uint64_t>(got->Value), std::bit_cast<uint64_t>(c.v.Value));
    // Read fills ID with the row's key, which the row query below uses.
    EXPECT_GT(got->ID, 0);

    // The row itself: its locales, its source and its date.
    const bool fx = c.table == "ExchangeRate";
    // Exchange rows are keyed by XID and have two locales; metric rows are keyed by MEID and have
    // one. The literal 0 lets one Stored scan serve both.
    std::string q = fx ? "SELECT EXClose, LID, LID2, MSID, Date FROM ExchangeRate WHERE XID=?"
                       : "SELECT MetricValue, LID, 0, MSID, Date FROM " + c.table + " WHERE MEID=?";
    auto [row, err] = store.pool().QueryRow(q, {got->ID});
    ASSERT_TRUE(err.ok()) << err.Message();
    Stored s{};
    ASSERT_TRUE(row.Scan(&s.value, &s.lid, &s.lid2, &s.msid, &s.date).ok());
    EXPECT_EQ(s.lid, c.lid);
    EXPECT_EQ(s.lid2, c.lid2);
    EXPECT_EQ(s.msid, c.msid);
    EXPECT_TRUE(s.date.Equal(Day(2024, 3, 5))) << util::FormatValue(s.date);
  }
  // Two exchange cases. The three metric rows are summed over the distinct shard tables, since GDP
  // and Unemployment may share one.
  EXPECT_EQ(store.Count("ExchangeRate"), 2);
  int64_t shardRows = 0;
  for (const std::string& t : std::set<std::string>{Shard("GDP", 2024), Shard("Unemployment", 2024)})
    shardRows += store.Count(t);
  EXPECT_EQ(shardRows, 3);
  // The decade picks the table.
  ASSERT_TRUE(store.db->Insert(Rec(Day(2019, 12, 31), {{"GDP", Val(2.5)}})).ok());
  EXPECT_EQ(store.Count(Shard("GDP", 2010)), 1);
  // Inserting never counts as an update.
  EXPECT_EQ(store.sql().UpdateCount, 0);
}

TEST_F(MetricWriter, OneValueADayWhoeverWritesIt) {
  // What another writer stored after this one looked: the same value is no
  // error and no second row, another value is refused with both.
  const Time d = Day(2024, 3, 5);
  struct Case {
    std::string key, table;
  } cases[] = {{"USDJPYEXClose", "ExchangeRate"}, {"USDGDP", Shard("GDP", 2024)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(store.db->Insert(Rec(d, {{c.key, Val(150.5)}})).ok());
    // Counters taken after the first write, so the repeat's effect is measured alone.
    const int64_t inserted = store.sql().InsertCount, present = store.sql().PresentCount;
    util::Error err = store.db->Insert(Rec(d, {{c.key, Val(150.5)}}));
    EXPECT_TRUE(err.ok()) << err.Message();
    EXPECT_EQ(store.sql().InsertCount, inserted);
    EXPECT_EQ(store.sql().PresentCount, present + 1);
    // A different value for the same day is refused. The message gives the stored value and the
    // offered one, the duplicate-key errno is kept, and the row is left unchanged.
    err = store.db->Insert(Rec(d, {{c.key, Val(151)}}));
    EXPECT_EQ(err.Message(), c.key + " on 2024-03-05: the store holds 150.5, not 151");
    EXPECT_TRUE(err.HasServerErrno(kErrDupEntry));
    EXPECT_EQ(store.Count(c.table), 1);
    EXPECT_EQ(Read(d, c.key)->Value, 150.5);
  }
}

TEST_F(MetricWriter, UpdateRewritesOnlyWhatDiffers) {
  const Time d = Day(2024, 3, 5);
  ASSERT_TRUE(store.db->Insert(Rec(d, {{"USDGDP", Val(1.25)}, {"USDJPYEXClose", Val(150.5)}})).ok());
  // The row key, used by the cases that pass it explicitly.
  const int64_t gdpID = Read(d, "USDGDP")->ID;
  // Reset so the final check shows that Update never inserts.
  store.sql().InsertCount = 0;

  struct Case {
    const char* what;
    std::string key;
    MetricInfo v;
    bool ok;
    int64_t updates;  // UpdateCount afterwards
    double stored;    // value read back afterwards
  };
  // Each row's updates and stored value are cumulative. An equal value found by lookup runs
  // nothing (0). Each new value adds one. A given key always runs, even for an equal value (3). A
  // key with no row fails without counting, staying at 4. So does a key whose low 32 bits match
  // gdpID, so the key is not cut to 32 bits.
  const std::vector<Case> cases = {
      {"equal value, key looked up: nothing runs", "USDGDP", Val(1.25), true, 0, 1.25},
      {"new value, key looked up", "USDGDP", Val(1.5, 5), true, 1, 1.5},
      {"new close, key looked up", "USDJPYEXClose", Val(151.25), true, 2, 151.25},
      {"key given: runs even for an equal value", "USDGDP", Val(1.5, 0, gdpID), true, 3, 1.5},
      {"key given, new value", "USDGDP", Val(-7.75, 0, gdpID), true, 4, -7.75},
      {"key of no row", "USDGDP", Val(9, 0, gdpID + 1000), false, 4, -7.75},
      {"key above the 32-bit range, its low half a row's", "USDGDP", Val(9, 0, gdpID + (int64_t{1} << 32)), false, 4,
       -7.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    util::Error e = store.db->Update(Rec(d, {{c.key, c.v}}));
    EXPECT_EQ(e.ok(), c.ok) << e.Message();
    EXPECT_EQ(store.sql().UpdateCount, c.updates);
    EXPECT_EQ(Read(d, c.key)->Value, c.stored);
  }
  EXPECT_EQ(store.sql().InsertCount, 0);
  // The second case stored source 5; check what the last successful update left.
  auto [row, err] = store.pool().QueryRow("SELECT MSID FROM " + Shard("GDP", 2024) + " WHERE MEID=?", {gdpID});
  int msid = 0;
  ASSERT_TRUE(err.ok() && row.Scan(&msid).ok());
  EXPECT_EQ(msid, 3);  // the last update carried no source: the default

  // A day without a stored row: no statement, no count, an error, whatever
  // the value (0 included).
  for (double v : {0.0, 4.0}) {
    // The 6th has no stored row, so Update fails by lookup and never reaches a statement.
    util::Error e = store.db->Update(Rec(Day(2024, 3, 6), {{"USDGDP", Val(v)}}));
    ASSERT_FALSE(e.ok());
    EXPECT_NE(e.Message().find("no stored row"), std::string::npos) << e.Message();
  }
  // Still the 4 counted in the table above: the two failures ran no statement.
  EXPECT_EQ(store.sql().UpdateCount, 4);
  EXPECT_FALSE(Read(Day(2024, 3, 6), "USDGDP").has_value());
}

TEST_F(MetricWriter, UnrecognisedMetricIsReportedOncePerProcessAndSkipped) {
  testing::internal::CaptureStdout();
  // USDNoSuchMetric and NoSuchMetric share the core NoSuchMetric, so it is reported once, by core
  // name without the prefix. GDP in the same record is still inserted.
  ASSERT_TRUE(store.db->Insert(Rec(Day(2024, 3, 5), {{"USDNoSuchMetric", Val(1)}, {"GDP", Val(2)}})).ok());
  ASSERT_TRUE(store.db->Insert(Rec(Day(2024, 3, 6), {{"NoSuchMetric", Val(3)}})).ok());
  // Update uses the same set and the same "insert" wording, so JPYNoSuchMetric prints nothing new.
  ASSERT_TRUE(store.db->Update(Rec(Day(2024, 3, 6), {{"JPYNoSuchMetric", Val(3)}})).ok());
  ASSERT_TRUE(store.db->Update(Rec(Day(2024, 3, 6), {{"Other", Val(3)}})).ok());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Skipping all attempts to insert unrecognized metric NoSuchMetric\n"
            "Skipping all attempts to insert unrecognized metric Other\n");
  EXPECT_EQ(unrecognized(), (std::set<std::string>{"NoSuchMetric", "Other"}));
  // Only GDP was written, and skipped fields count neither as inserts nor as updates.
  EXPECT_EQ(store.sql().InsertCount, 1);
  EXPECT_EQ(store.sql().UpdateCount, 0);
  // An empty record writes nothing.
  EXPECT_TRUE(store.db->Insert(Rec(Day(2024, 3, 5), {})).ok());
  EXPECT_TRUE(store.db->Update(Rec(Day(2024, 3, 5), {})).ok());
  EXPECT_EQ(store.sql().InsertCount, 1);
}

TEST_F(MetricWriter, FailuresWriteNothingAndCountNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::string key;
    MetricInfo v;
    const char* message;  // part of the error's text
    bool checked;         // refused before any statement: beside a sound field, by Update too
  };
  // Checked cases are refused before any statement. Source 42 reaches the server and fails the
  // source's foreign key, so it is tried by Insert alone and without a sound neighbour.
  const std::vector<Case> cases = {
      {"EXClose without a second currency", "USDEXClose", Val(1), "pair of two currencies", true},
      {"EXClose against the no-locale row", "USDNONEXClose", Val(1), "pair of two currencies", true},
      {"EXClose from the no-locale row", "NONUSDEXClose", Val(1), "pair of two currencies", true},
      {"a source the store lacks", "GDP", Val(1, 42), "foreign key", false},
      {"a rate of 0", "USDJPYEXClose", Val(0),
       "cannot write USDJPYEXClose on 2024-03-05: the exchange rate 0 is not above 0", true},
      {"a negative rate", "AUDUSDEXClose", Val(-3, 5),
       "cannot write AUDUSDEXClose on 2024-03-05: the exchange rate -3 is not above 0", true},
      {"an infinite rate", "USDJPYEXClose", Val(inf), "cannot write USDJPYEXClose on 2024-03-05: ", true},
      {"a NaN of a metric", "JPYUnemployment", Val(std::nan("")), "is not a finite number", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<EconometricsRecord> recs = {Rec(Day(2024, 3, 5), {{c.key, c.v}})};
    if (c.checked) {
      // The sound field beside the bad one in both orders of the record's
      // map: the writer meets it first or second.
      recs.push_back(Rec(Day(2024, 3, 5), {{"USDGDP", Val(2)}, {c.key, c.v}}));
      recs.push_back(Rec(Day(2024, 3, 5), {{c.key, c.v}, {"USDGDP", Val(2)}}));
      std::set<std::string> firsts;
      // The two records must begin with different keys. This holds only if FieldMap keeps
      // insertion order, which makes sure both visiting orders are really exercised.
      for (size_t i = 1; i < recs.size(); ++i) firsts.insert(recs[i].Fields.begin()->first);
      EXPECT_EQ(firsts, (std::set<std::string>{"USDGDP", c.key}));
    }
    for (const EconometricsRecord& rec : recs) {
      // For unchecked cases this runs Insert twice, never Update.
      for (bool update : {false, c.checked}) {
        util::Error e = update ? store.db->Update(rec) : store.db->Insert(rec);
        ASSERT_FALSE(e.ok());
        EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
      }
    }
  }
  // Nothing was counted and nothing stored, not even the sound USDGDP beside a bad field. The 2020
  // table is the one 2024-03-05 would go to.
  EXPECT_EQ(store.sql().InsertCount, 0);
  EXPECT_EQ(store.sql().UpdateCount, 0);
  EXPECT_EQ(store.Count("ExchangeRate"), 0);
  EXPECT_EQ(store.Count(Shard("GDP", 2020)), 0);
}

// A port on loopback where nothing listens.
int DeadPort() {
  // Binds port 0 on loopback so the kernel picks a free port, reads the port back, then closes the
  // socket so nothing listens on it.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

TEST_F(MetricWriter, LostServerGivesAClearErrorAndWritesNothing) {
  // Kept so the original pool can be closed and put back below.
  const std::shared_ptr<SQLPool> live = store.sql().DB;
  // The server is gone: a pool on a port where nothing listens.
  SQLParams gone = testsupport::MySQLTestParams(store.scratch.Name());
  gone.port = DeadPort();
  // Open succeeds without reaching the server. The failure only comes at the first statement,
  // bounded by the 2-second connect timeout.
  auto [pool, perr] = SQLPool::Open(gone, {.MaxOpen = 1, .ConnectTimeoutSeconds = 2});
  ASSERT_TRUE(perr.ok());
  store.sql().DB = pool;
  for (bool update : {false, true}) {
    // Update gets row key 1 so it runs its statement directly instead of stopping at a lookup.
    auto rec = Rec(Day(2024, 3, 5), {{"USDGDP", Val(1, 0, update ? 1 : 0)}});
    util::Error e = update ? store.db->Update(rec) : store.db->Insert(rec);
    ASSERT_FALSE(e.ok());
    // The message names the server address it tried, but not the password.
    EXPECT_NE(e.Message().find(gone.Address()), std::string::npos) << e.Message();
    ExpectNoSecret(e.Message());
  }
  // A pool that was closed.
  live->Close();
  // A closed pool, not an unreachable one: a different failure path that must also write and count
  // nothing.
  store.sql().DB = live;
  util::Error e = store.db->Insert(Rec(Day(2024, 3, 5), {{"USDGDP", Val(1)}}));
  ASSERT_FALSE(e.ok());
  ExpectNoSecret(e.Message());
  EXPECT_EQ(store.sql().InsertCount, 0);
  EXPECT_EQ(store.sql().UpdateCount, 0);
  // The 2020 table is where the 2024 insert would have gone.
  EXPECT_EQ(store.Count(Shard("GDP", 2020)), 0);
}

// A CSV database refuses both writes. Changing Datatype afterwards changes the message, so the
// check is made on each call, not when the database is built.
TEST(MetricWriterFacade, OnlyTheSQLStoreWrites) {
  util::AppConfig cfg;
  util::ExternalResources er;
  auto [csv, err] = NewDatabase("CSV", cfg, er);
  ASSERT_TRUE(err.ok());
  EconometricsRecord rec;
  EXPECT_EQ(csv->Insert(rec).Message(), "this function is not valid for database type: CSV");
  EXPECT_EQ(csv->Update(rec).Message(), "this function is not valid for database type: CSV");
  csv->Datatype = "XLS";
  EXPECT_EQ(csv->Insert(rec).Message(), "unknown database type: XLS");
  EXPECT_EQ(csv->Update(rec).Message(), "unknown database type: XLS");
}

}  // namespace
}  // namespace newdata
