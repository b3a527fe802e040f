// The chunked day walk gives what the day-by-day walk gives: the same console
// (the missing-metric lines among it, in the same order), the same first date
// of each missing metric and the same miss count, the same errors in the same
// order, the same investors with the same investments and reference numbers,
// and the shared random source left in the same state, which the breeding of
// the next generations goes on from; at one worker and at several.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evolve_fixture.h"
#include "newdata/database_csv.h"
#include "util/random.h"

namespace {

using evolvetest::Capture;
using evolvetest::Day;
using evolvetest::World;

// The synthetic store with holes (calendar days from 2023-10-01, trading days
// Monday to Friday): cells emptied so that look-backs miss metrics, a trading
// day without a rate and one without a record, both walked alone.
std::string holedCSV() {
  const std::string text = evolvetest::DailyCSV(Day(2023, 10, 1), Day(2024, 12, 31));
  // Columns: Date, USDEUREXClose (the rate), USDGBPEXClose, USDJPYEXClose,
  // EURGBPEXClose, USDCHFEXClose, EURJPYEXClose, GBPJPYEXClose.
  const std::map<std::string, std::vector<int>> emptied = {
      {"1/10/2024", {3}}, {"1/11/2024", {3, 4}}, {"1/24/2024", {4}},
      {"2/14/2024", {2}}, {"2/21/2024", {1}},    {"3/20/2024", {5}},
  };
  const std::string dropped = "2/5/2024";
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) f.push_back(cell);
    if (f[0] == dropped) continue;
    auto it = emptied.find(f[0]);
    if (it != emptied.end()) {
      for (int c : it->second) f[static_cast<size_t>(c)].clear();
    }
    for (size_t i = 0; i < f.size(); ++i) out += (i > 0 ? "," : "") + f[i];
    out += "\n";
  }
  return out;
}

std::string hex(double v) {
  std::ostringstream os;
  os << std::hexfloat << v;
  return os.str();
}

struct Outcome {
  std::string out, err;
  std::map<std::string, std::string> missing;  // metric -> first date
  int64_t nildata = 0;
  std::vector<std::string> investors;
  int64_t nextDraw = 0;
  int64_t chunkedDays = 0;
  int64_t preparedAhead = 0;
};

// What a run varies: lifetime, three generations of one month with an elite
// (otherwise one generation); the investors that fail every day (no regular
// list); the value path on or off; the stop-loss fraction.
struct Variant {
  bool lifetime = false;
  std::vector<size_t> failing;
  bool valuePath = true;
  double stopLoss = 0.05;
  int64_t minStopLosses = 0;  // the day-by-day walk makes at least these
  util::Time dtStop = Day(2024, 3, 31);
  int64_t minPreparedAhead = 0;  // chunks whose book the chunk before prepared
};

Outcome run(bool chunks, int workers, const Variant& v) {
  const bool lifetime = v.lifetime;
  World w;
  w.store.WriteAll(holedCSV(), evolvetest::CatalogueCSV());
  if (auto err = w.store.Load()) ADD_FAILURE() << err.Message();
  w.cfg.DtStart = Day(2024, 1, 1);
  w.cfg.DtStop = v.dtStop;
  w.cfg.TradingDaysMask = 0b0111110;
  w.cfg.PopulationSize = 24;
  if (lifetime) {
    w.cfg.GenDurSpec = "1 M";
    w.cfg.GenDur = util::GenerationDuration{0, 1, 0, 0};
    w.cfg.PreserveElite = true;
    w.cfg.PreserveElitePct = 20;
  }
  w.cfg.TxnFeeFactor = 0.001;
  w.cfg.TxnFee = 0.5;
  w.cfg.StopLoss = v.stopLoss;
  w.cfg.Consistency.Enabled = v.valuePath;
  w.cfg.WorkerPoolSize = workers;
  Outcome o;
  auto setUp = Capture([&] { w.Init(); });
  newcore::Simulator& s = *w.sim;
  s.WalkInChunks = chunks;
  if (!v.failing.empty()) {
    // Investors without a regular list fail every day.
    for (size_t i : v.failing) s.Investors[i].Influencers.clear();
    s.NotePopulationChanged();
  }
  auto c = Capture([&] { s.Run(); });
  o.out = setUp.out + c.out;
  // Log lines without their time stamps.
  o.err = std::regex_replace(setUp.err + c.err, std::regex("(^|\n)[0-9/]{10} [0-9:]{8} "), "$1");
  for (const auto& [metric, first] : w.store.csv().MissingData) o.missing[metric] = first.Format("2006-01-02");
  o.nildata = w.store.csv().Nildata.load();
  for (const newcore::Investor& inv : s.Investors) {
    std::string t = inv.ID + " " + hex(inv.BalanceC1) + " " + hex(inv.BalanceC2) + " " + hex(inv.PortfolioValueC1) +
                    " " + hex(inv.VSTotalLenSq) + " " + hex(inv.Fitness) + " " + std::to_string(inv.StopLossCount);
    t += " " + std::to_string(inv.VolatilitySegmentCount) + " " + hex(inv.VolatilitySegmentLast);
    for (const newcore::Investment& m : inv.Investments) {
      t += "\n  " + std::string(m.id) + " " + hex(m.T3C1) + " " + hex(m.T3C2Buy) + " " + hex(m.T4C2Sold) + " " +
           hex(m.ERT3) + " " + hex(m.ERT4) + " " + hex(m.T4C1) + " " + hex(m.Fee) + " " +
           std::to_string(m.Completed) + " " + std::to_string(m.ChunkCount);
    }
    o.investors.push_back(t);
  }
  o.nextDraw = util::RandIntn(1000000007);
  o.chunkedDays = s.ChunkedTradingDays;
  o.preparedAhead = s.ChunksPreparedAhead;
  return o;
}

// run() in a child process, so that every run starts from the same process
// state (a second run of the same population in one process breeds other
// children).
Outcome runApart(bool chunks, int workers, const Variant& v) {
  const char kSep = '\x1e', kItem = '\x1f';
  std::string path = (std::filesystem::temp_directory_path() / "chunk-walk-XXXXXX").string();
  int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    Outcome o = run(chunks, workers, v);
    std::string t = o.out + kSep + o.err + kSep;
    for (const auto& [metric, first] : o.missing) t += metric + kItem + first + kItem;
    t += kSep + std::to_string(o.nildata) + kSep;
    for (const std::string& inv : o.investors) t += inv + kItem;
    t += kSep + std::to_string(o.nextDraw) + kSep + std::to_string(o.chunkedDays) + kSep + std::to_string(o.preparedAhead);
    std::ofstream(path, std::ios::binary) << t;
    std::_Exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path.c_str());
  auto split = [](const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1) parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
  };
  std::vector<std::string> f = split(ss.str(), kSep);
  Outcome o;
  if (f.size() != 8) {
    ADD_FAILURE() << "the child's outcome is incomplete";
    return o;
  }
  o.out = f[0];
  o.err = f[1];
  std::vector<std::string> m = split(f[2], kItem);
  for (size_t i = 0; i + 1 < m.size(); i += 2) o.missing[m[i]] = m[i + 1];
  o.nildata = std::stoll(f[3]);
  o.investors = split(f[4], kItem);
  o.investors.pop_back();
  o.nextDraw = std::stoll(f[5]);
  o.chunkedDays = std::stoll(f[6]);
  o.preparedAhead = std::stoll(f[7]);
  return o;
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The stop losses of all investors (the seventh item of each investor's line).
int64_t stopLosses(const Outcome& o) {
  int64_t n = 0;
  for (const std::string& inv : o.investors) {
    std::istringstream in(inv.substr(0, inv.find('\n')));
    std::string item;
    for (int k = 0; k < 7; ++k) in >> item;
    n += std::stoll(item);
  }
  return n;
}

void expectSame(const Variant& v) {
  const bool lifetime = v.lifetime;
  const Outcome ref = runApart(false, 1, v);
  // The case holds what it is meant to show.
  EXPECT_EQ(ref.chunkedDays, 0);
  EXPECT_GE(ref.missing.size(), 3u);
  EXPECT_NE(ref.out.find("Missing metric "), std::string::npos);
  EXPECT_NE(ref.out.find("*** ERROR *** no exchange rate for 2/21/2024"), std::string::npos);
  if (lifetime) {
    EXPECT_NE(ref.out.find("Completed generation 3,"), std::string::npos) << ref.out;
    EXPECT_EQ(ref.out.find("Completed generation 4,"), std::string::npos) << ref.out;
    // The wind-down walked on past the first generation's end day.
    EXPECT_EQ(ref.out.find("Completed generation 1, Jan  1, 2024 - Feb  1, 2024"), std::string::npos) << ref.out;
  }
  if (!v.failing.empty()) {
    EXPECT_NE(ref.err.find("Investors.DailyRun() returned: no predictions found"), std::string::npos);
  }
  EXPECT_GE(stopLosses(ref), v.minStopLosses);

  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const Outcome got = runApart(true, workers, v);
    EXPECT_GT(got.chunkedDays, 30);
    EXPECT_GE(got.preparedAhead, v.minPreparedAhead);
    EXPECT_EQ(got.missing, ref.missing);
    EXPECT_EQ(got.nildata, ref.nildata);
    EXPECT_EQ(got.investors, ref.investors);
    EXPECT_EQ(got.nextDraw, ref.nextDraw);
    if (workers == 1) {
      EXPECT_EQ(got.out, ref.out);
      EXPECT_EQ(got.err, ref.err);
    } else {
      // The days walked alone print from the workers as they come.
      EXPECT_EQ(sortedLines(got.out), sortedLines(ref.out));
      EXPECT_EQ(sortedLines(got.err), sortedLines(ref.err));
    }
  }
}

TEST(ChunkWalk, SameResultsAsTheDayByDayWalkOverGenerationsOfALifetime) {
  Variant v;
  v.lifetime = true;
  expectSame(v);
}

TEST(ChunkWalk, SameResultsAsTheDayByDayWalkWithDailyErrors) {
  Variant v;
  v.failing = {2, 7};
  expectSame(v);
}

// The day kernel's other ways: days ended by a stop loss, no value path, and
// value paths that start on other days than the first investor's (which
// never starts its own).
TEST(ChunkWalk, SameResultsWithFrequentStopLossesAndNoValuePath) {
  Variant v;
  v.lifetime = true;
  v.valuePath = false;
  v.stopLoss = 0.002;
  v.minStopLosses = 20;
  expectSame(v);
}

TEST(ChunkWalk, SameResultsWhenValuePathsStartOnOtherDays) {
  Variant v;
  v.failing = {0, 5};
  v.stopLoss = 0.002;
  v.minStopLosses = 20;
  expectSame(v);
}

// Chunks that run to their last day with another after them, whose day book
// the chunk before evaluated.
TEST(ChunkWalk, SameResultsOverChunksWhoseBookWasPreparedAhead) {
  Variant v;
  v.failing = {3};
  v.dtStop = Day(2024, 10, 31);
  v.minPreparedAhead = 2;
  expectSame(v);
}

}  // namespace
