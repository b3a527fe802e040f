// The day book's signals of a run of days: slot by slot and day by day what
// each slot's own look-up gives, with the same compact bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "newcore/engine_fixture.h"
#include "newcore/factory.h"
#include "newcore/influencer.h"
#include "newcore/simulator.h"
#include "newdata/database_csv.h"
#include "util/format.h"

using namespace newcore;
using enginetest::Day;

namespace {

uint8_t hotByte(const Signal& s) {
  uint8_t h = s.status == SignalStatus::Ok ? static_cast<uint8_t>(s.vote) : static_cast<uint8_t>(Vote::None);
  if (s.status == SignalStatus::Ok && s.dailyDelta > 0) h |= DayBook::kRising;
  if (s.missMask != 0) h |= DayBook::kMiss;
  return h;
}

// Every rule and column kind of the fixture's catalogue: a plain metric, a
// ratio of the two currencies' columns, a metric with holes, a two-currency
// metric whose rule reads a column it did not request, a ratio rule of a
// plain metric, a metric the store lacks. The days run from before the first
// stored day to past the last, over the missing 11th, with gaps between them;
// the offsets reach before and after the store too. Far-apart offsets make
// the book read each slot's days on its own rather than share its reads.
TEST(DayBook, SignalsOfADayRunAreEachSlotsOwn) {
  auto env = enginetest::OpenFixture();
  ASSERT_NE(env, nullptr);
  Factory f;
  f.Init(&env->cfg, env->db.get(), nullptr, nullptr);
  const newdata::DatabaseCSV& csv = *env->db->CSVDB;
  const char* const metrics[] = {"Tone", "GDP", "Sparse", "CPI", "Mood", "Ghost"};
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> offsets;
    bool probed;
  };
  const Case cases[] = {
      {"near offsets share their reads", {{-3, -1}, {-2, 0}, {-1, -1}, {0, -4}, {2, 5}, {-25, -20}, {-9, 1}}, true},
      {"far offsets read alone", {{-3, -1}, {-4000, 3}, {-2, 0}}, false},
  };
  std::vector<util::Time> days;
  for (int i = 0; i < 45; ++i) {
    if (i % 3 != 1) days.push_back(Day(2019, 12, 18).AddDate(0, 0, i));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Investor> pop;
    for (const char* m : metrics) {
      Investor inv;
      bool sign = true;
      for (auto [d1, d2] : c.offsets) {
        auto [inf, err] = f.NewInfluencer(util::Sprintf("{LSMInfluencer,BuySign=%t,Metric=%s}", sign, m));
        ASSERT_FALSE(err) << err.Message();
        inf.Delta1 = d1;
        inf.Delta2 = d2;
        sign = !sign;
        inv.Influencers.push_back(std::move(inf));
      }
      pop.push_back(std::move(inv));
    }
    DayBook book;
    book.Assign(pop, &env->cfg, env->db.get());
    ASSERT_EQ(book.Slots(), std::size(metrics) * c.offsets.size());
    ASSERT_GE(book.Capacity(), days.size());
    ASSERT_TRUE(book.BeginDays(days.data(), days.size(), f));
    // Two ranges, as two threads would take them.
    book.EvaluateSlots(0, book.Slots() / 2);
    book.EvaluateSlots(book.Slots() / 2, book.Slots());
    book.EndDays();
    EXPECT_EQ(book.Probed(), c.probed);
    int statuses[4] = {}, abstains = 0, misses = 0;
    for (const Investor& inv : pop) {
      for (const LSMInfluencer& inf : inv.Influencers) {
        ASSERT_GE(inf.signalSlot, 0);
        for (size_t d = 0; d < days.size(); ++d) {
          SCOPED_TRACE(util::Sprintf("%s %d/%d day %d", inf.Metric, inf.Delta1, inf.Delta2, static_cast<int>(d)));
          const Signal want =
              EvaluateRecipe(csv, inf.Recipe(), env->cfg.StdDevVariationFactor, days[d].CivilDay());
          const Signal& got = book.SignalAt(inf.signalSlot, static_cast<int>(d));
          EXPECT_EQ(got.status, want.status);
          EXPECT_EQ(got.vote, want.vote);
          EXPECT_EQ(std::bit_cast<uint64_t>(got.dailyDelta), std::bit_cast<uint64_t>(want.dailyDelta));
          EXPECT_EQ(std::bit_cast<uint64_t>(got.val1), std::bit_cast<uint64_t>(want.val1));
          EXPECT_EQ(std::bit_cast<uint64_t>(got.val2), std::bit_cast<uint64_t>(want.val2));
          EXPECT_EQ(std::bit_cast<uint64_t>(got.stdDevSquared), std::bit_cast<uint64_t>(want.stdDevSquared));
          EXPECT_EQ(got.day1, want.day1);
          EXPECT_EQ(got.day2, want.day2);
          EXPECT_EQ(got.missMask, want.missMask);
          EXPECT_EQ(book.Hot(static_cast<int>(d))[static_cast<size_t>(inf.signalSlot) * book.Stride()],
                    hotByte(want));
          ++statuses[static_cast<int>(want.status)];
          abstains += want.status == SignalStatus::Ok && want.vote == Vote::Abstain;
          misses += want.missMask != 0;
        }
      }
    }
    // The days and offsets reach every outcome.
    EXPECT_GT(statuses[static_cast<int>(SignalStatus::Ok)], abstains);
    EXPECT_GT(statuses[static_cast<int>(SignalStatus::NilData1)], 0);
    EXPECT_GT(statuses[static_cast<int>(SignalStatus::NilData2)], 0);
    EXPECT_GT(abstains, 0);
    EXPECT_GT(misses, 0);
  }
}

}  // namespace
