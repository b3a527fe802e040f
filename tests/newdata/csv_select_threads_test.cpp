// Select of the CSV store from many threads at once: hits and misses mixed, the
// miss counter exact, every missing metric noted and printed once.
#include <gmock/gmock.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "newdata/csvdb_testutil.h"

using namespace newdata;
using csvdbtest::Day;
using csvdbtest::Sel;

namespace {

TEST(CsvSelectThreads, ManyThreadsCountExactly) {
  csvdbtest::Store s("USD", "JPY", 3);
  ASSERT_FALSE(s.Load(csvdbtest::FixtureDir() + "/vireodb.csv"));
  auto& c = s.csv();
  constexpr int kThreads = 16;
  constexpr int kRounds = 300;
  // Per round: on a full day (12/16) one hit and one miss (MISSA); on 1/2/2025
  // the JPY pair and MISSB both miss (two misses and one empty result); on a
  // day without a row (12/25) nothing is counted. The index API adds one miss
  // of MISSC per round.
  const std::vector<FieldSelector> full = {Sel("EXClose", "USD", "JPY"), Sel("MISSA")};
  const std::vector<FieldSelector> empty = {Sel("EXClose", "USD", "JPY"), Sel("MISSB", "USD")};
  const ColumnRef refs[2] = {c.ResolveColumn("USDEUREXClose"), c.ResolveColumn("MISSC")};
  std::atomic<int> wrong{0};
  std::barrier start(kThreads);
  std::string out = csvdbtest::CaptureOut([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; r++) {
          auto [a, ea] = s.db->Select(Day(2024, 12, 16).Add((t % 24) * util::Hour), full);
          if (!a || a->Fields.size() != 1 || a->Fields.at("USDJPYEXClose").Value != 153.8799) wrong++;
          auto [b, eb] = s.db->Select(Day(2025, 1, 2), empty);
          if (!b || !b->Fields.empty()) wrong++;
          auto [n, en] = s.db->Select(Day(2024, 12, 25), full);
          if (n) wrong++;
          const MetricInfo* cells[2];
          if (c.Lookup(Day(2024, 12, 17), refs, cells) != 1 || !cells[0] || cells[1]) wrong++;
        }
      });
    for (auto& th : threads) th.join();
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(c.Nildata.load(), int64_t(kThreads) * kRounds * (1 + 3 + 1));
  ASSERT_EQ(c.MissingData.size(), 4u);
  EXPECT_TRUE(c.MissingData.at("MISSA").Equal(Day(2024, 12, 16)));
  EXPECT_TRUE(c.MissingData.at("USDMISSB").Equal(Day(2025, 1, 2)));
  EXPECT_TRUE(c.MissingData.at("USDJPYEXClose").Equal(Day(2025, 1, 2)));
  EXPECT_TRUE(c.MissingData.at("MISSC").Equal(Day(2024, 12, 17)));
  // Each metric printed once in all.
  for (const char* m : {"MISSA,", "USDMISSB,", "USDJPYEXClose,", "MISSC,"}) {
    std::string line = std::string("Missing metric ") + m;
    size_t first = out.find(line);
    EXPECT_NE(first, std::string::npos) << m;
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << m;
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
}

}  // namespace
