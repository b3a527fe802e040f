// ratepull run as a program over the fake service and the private MariaDB
// server: a first run inserts, a second verifies, a changed value is reported
// and corrected with -F; failed fetches, -metric and bad command lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "newdata/database.h"
#include "support/fake_te_server.h"
#include "support/program_cases.h"
#include "support/program_run.h"
#include "support/summary.h"
#include "support/tool_store.h"
#include "util/format.h"
#include "util/json5.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeTE;
using testsupport::Outcome;
using testsupport::Summary;
using util::Time;

constexpr const char* kKey = "FAKEKEY-91c2:topsecret";
const std::string kBin = std::string(VIREO_BIN_DIR) + "/ratepull";
const std::string kFixtures = std::string(VIREO_FIXTURES_DIR) + "/ratepull";

Time Day(int y, int m, int d) { return Time::Date(y, m, d); }

// A scratch store, the fake service serving the fixture replies, and a
// working directory with extres.json5 and config.json5.
struct Rig {
  testsupport::ToolStore store;
  FakeTE te;
  fs::path dir;
  util::Json markets;
  std::string indicators;
  std::string endpoint;

  Rig() {
    if (auto e = store.Fill()) ADD_FAILURE() << e.Message();
    dir = testsupport::MakeToolWorkDir("ratepull", store.scratch.Name(), kKey);
    markets = util::ParseJSON5(testsupport::ReadFile(kFixtures + "/markets.json")).value;
    indicators = testsupport::ReadFile(kFixtures + "/indicators.json");
    endpoint = te.URL();
    te.Default = [this](const std::string& target) {
      FakeTE::Reply r;
      if (target.rfind("/historical/country/", 0) == 0) {
        r.body = indicators;
        return r;
      }
      // The market reply holds the asked symbols' elements.
      const std::string prefix = "/markets/historical/";
      std::string list = target.substr(prefix.size(), target.find('?') - prefix.size());
      std::set<std::string> asked;
      for (size_t b = 0, e; b <= list.size(); b = e + 1) {
        e = list.find(',', b);
        if (e == std::string::npos) e = list.size();
        asked.insert(list.substr(b, e - b));
      }
      util::Json out = util::Json::array();
      for (const auto& el : markets)
        if (asked.count(el["Symbol"].get<std::string>())) out.push_back(el);
      r.body = out.dump();
      return r;
    };
  }
  ~Rig() { fs::remove_all(dir); }

  Outcome Run(std::vector<std::string> args, unsigned timeout = 90) {
    const std::string db = store.scratch.Name(), url = endpoint;
    Outcome o = testsupport::RunProgram(kBin, dir, std::move(args), timeout, [db, url] {
      ::setenv("VIREO_TE_BASEURL", url.c_str(), 1);
      ::setenv("VIREO_SQL_DATABASE", db.c_str(), 1);
    });
    // Neither secret may reach any output.
    for (const std::string& secret : {std::string(kKey), std::string("FAKEKEY"), testsupport::MySQLTestParams().password}) {
      EXPECT_EQ(o.out.find(secret), std::string::npos) << o.out;
      EXPECT_EQ(o.err.find(secret), std::string::npos) << o.err;
    }
    return o;
  }

  void SetClose(const std::string& symbol, const std::string& date, double close) {
    for (auto& el : markets)
      if (el["Symbol"] == symbol && el["Date"] == date) el["Close"] = close;
  }
};

const std::vector<std::string> kJanuary = {"-d1", "2024-01-01", "-d2", "2024-01-31"};

std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<std::string> more) {
  a.insert(a.end(), more);
  return a;
}

TEST(RatepullProgram, InsertsThenVerifiesThenReportsAndCorrects) {
  Rig rig;
  // First run: every value is new.
  Outcome o = rig.Run(kJanuary);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find("Program Started")),
            "Found 3 forex, 2 indicators\nUpdating Indicators...\nUpdating Foreign Exchange Rates...\n");
  // The summary: 14 lines, in this order.
  const std::vector<std::pair<std::string, std::string>> summary = {
      {"Update time period", "2024-01-01 - 2024-01-31"},
      {"Total HTTP calls", "2"},
      {"Total HTTP errors", "0"},
      {"Total countries", "3"},
      {"Total indicators", "2"},
      {"Total forex", "3"},
      {"Total SQL inserts", "9"},
      {"Total SQL updates", "0"},
      {"Verified Correct", "0"},
      {"Miscompared", "0"},
      {"Corrected", "0"},
  };
  for (const auto& [label, value] : summary) EXPECT_EQ(Summary(o.out, label), value) << label;
  const std::string tail = o.out.substr(o.out.find("Program Started"));
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 14);
  EXPECT_EQ(tail.substr(tail.find("Program Finished") - 1, 1), "\n");
  EXPECT_NE(tail.find("\nElapsed time.........: "), std::string::npos);
  const auto targets = rig.te.Targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0],
            "/historical/country/Australia,Japan,United%20States/indicator/GDP%20Growth%20Rate,Unemployment%20Rate/"
            "2024-01-01/2024-01-31?f=json&c=" + std::string(kKey));
  EXPECT_EQ(targets[1], "/markets/historical/XAUUSD:CUR,USDJPY:CUR,AUDUSD:CUR?c=" + std::string(kKey) +
                            "&d1=2024-01-01&d2=2024-01-31&f=json");
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.9513);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 3), "AUDUSDEXClose"), 0.67123);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 3), "Gold"), 2041.55);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 15), "JPYGDP"), -0.7);
  // Stored at midnight although the service gave 12:30.
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 18), "AUDUnemployment"), 3.9);

  // Second run: all nine found and verified, nothing written.
  o = rig.Run(kJanuary);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Summary(o.out, "Total SQL inserts"), "0");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "9");

  // A close moved beyond the tolerance is reported, one within it is not;
  // without -F nothing changes.
  rig.SetClose("USDJPY:CUR", "02/01/2024", 141.9613);
  rig.SetClose("USDJPY:CUR", "03/01/2024", 143.2815);
  o = rig.Run(kJanuary);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("*** MISCOMPARE - FOREX VALUE ***\n"
                       "    Rec:  Date = 2024-01-02 00:00:00 +0000 UTC, f.Metric = USDJPYEXClose, "
                       "rec.Fields[f.Metric] = 141.9513\n"
                       "    API:  Date = 2024-01-02 00:00:00 +0000 UTC, i = 0, forex[i].Close = 141.96\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(Summary(o.out, "Miscompared"), "1");
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "8");
  EXPECT_EQ(Summary(o.out, "Total SQL updates"), "0");
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.9513);

  // -F writes the service's value over it.
  o = rig.Run(With(kJanuary, {"-F", "-verbose"}));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(Summary(o.out, "Corrected"), "1");
  EXPECT_EQ(Summary(o.out, "Total SQL updates"), "1");
  EXPECT_NE(o.out.find("2024-01-02 - USDJPY:CUR: 141.9613 || SQL Record miscompare\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("2024-01-03 - USDJPY:CUR: 143.2815 || SQL Record values matched, verified\n"),
            std::string::npos);
  EXPECT_NE(o.out.find("Indicators:\n  0. GDP Growth Rate\n  1. Unemployment Rate\nForex:\n  0. XAUUSD:CUR\n"),
            std::string::npos);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), 141.9613);
  o = rig.Run(kJanuary);
  EXPECT_EQ(Summary(o.out, "Verified Correct"), "9");
  EXPECT_EQ(Summary(o.out, "Miscompared"), "0");
}

TEST(RatepullProgram, FailedFetchExitsOneWithoutSummary) {
  Rig rig;
  // A reply that is no list of records.
  rig.te.Push({.status = 500, .body = "Internal Server Error", .type = "text/plain"});
  Outcome o = rig.Run(With(kJanuary, {"-SI"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Updating Foreign Exchange Rates...\nError fetching forex rates: error unmarshaling response: "),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("Program Started"), std::string::npos);

  // No service at all: five attempts, then the address with the key masked.
  {
    FakeTE gone;
    rig.endpoint = gone.URL();
  }
  o = rig.Run(With(kJanuary, {"-SF"}), 120);
  EXPECT_EQ(o.status, 1);
  const std::string want = "Error fetching indicators: error making request: Get \"" + rig.endpoint +
                           "/historical/country/Australia,Japan,United%20States/indicator/"
                           "GDP%20Growth%20Rate,Unemployment%20Rate/2024-01-01/2024-01-31?f=json&c=***\": ";
  EXPECT_NE(o.out.find(want), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Program Started"), std::string::npos);
  EXPECT_EQ(rig.store.Stored(Day(2024, 1, 2), "USDJPYEXClose"), std::nullopt);
}

TEST(RatepullProgram, CommandLines) {
  Rig rig;
  testsupport::ExpectProgramCases(
      {
          {{"-metric", "Nope"}, 1, "Metric not found: Nope\n", ""},
          {With(kJanuary, {"-metric", "GDP"}), 0, "Found 0 forex, 1 indicators\nUpdating Indicators...\n", ""},
          {{"-SI", "-SF"}, 0, "Found 3 forex, 2 indicators\nUpdating Foreign Exchange Rates...\nProgram Started", ""},
          {{"-d1", "2024-01-01"}, 1, "", "Both d1 and d2 are required."},
          {{"-d1", "2024-13-45", "-d2", "2024-01-31"}, 1, "", "date could not be decoded"},
          {{"-d1", "2024-01-01", "-d2", "soon"}, 1, "", "date could not be decoded"},
          {{"-bogus"}, 2, "", "flag provided but not defined: -bogus"},
          {{"-h"}, 0, "", "Skip updates and verification of forex data"},
      },
      [&rig](const std::vector<std::string>& args) { return rig.Run(args); });
  // -metric GDP asked for that indicator only, and -SI -SF for nothing.
  const auto targets = rig.te.Targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("/indicator/GDP%20Growth%20Rate/"), std::string::npos);
}

}  // namespace
