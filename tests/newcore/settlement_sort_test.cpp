// The settlement sort against a plain stable sort of the whole list: the same
// order, the same keys and the position of the first open investment, over
// random lists shaped like those of a run (sorted runs of completed
// investments, open ones among them, records appended since the last sale,
// many equal keys). The sales of the trading tests check the same through
// the trading code itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "newcore/investor.h"

using namespace newcore;

namespace {

// The order that a plain stable sort of the whole list gives, with the open
// investments keyed by the rate first.
std::vector<Investment> reference(std::vector<Investment> list, const double* rate) {
  if (rate != nullptr) {
    for (Investment& inv : list) {
      if (!inv.Completed) inv.ERT4 = *rate;
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const Investment& a, const Investment& b) { return a.ERT4 > b.ERT4; });
  return list;
}

}  // namespace

TEST(SettlementSort, SameOrderAsAStableSortOfTheWholeList) {
  std::mt19937_64 rng(7);
  const double keys[] = {0, 1.05, 1.1, 1.1, 1.15, 1.2, 1.25, 1.3};
  int lists = 0, moved = 0;
  for (int round = 0; round < 3000; ++round) {
    Investor inv;
    const int n = static_cast<int>(rng() % 60);
    int serial = 0;
    // A list as one sale leaves it, then some appended records, then more
    // sales with completions between them.
    for (int i = 0; i < n; ++i) {
      Investment m;
      m.id = std::to_string(serial++);
      m.Completed = rng() % 4 != 0;
      m.ERT4 = keys[rng() % 8];
      m.T3C2Buy = static_cast<double>(i);
      inv.Investments.push_back(m);
    }
    for (int sale = 0; sale < 6; ++sale) {
      const double rate = keys[1 + rng() % 7];
      const bool withRate = rng() % 5 != 0;
      std::vector<Investment> want = reference(inv.Investments, withRate ? &rate : nullptr);
      const size_t first = inv.sortInvestmentsFrom(withRate ? &rate : nullptr);
      ASSERT_EQ(inv.Investments.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(inv.Investments[i].id, want[i].id) << "round " << round << " sale " << sale << " at " << i;
        ASSERT_EQ(inv.Investments[i].ERT4, want[i].ERT4);
        ASSERT_EQ(inv.Investments[i].T3C2Buy, want[i].T3C2Buy);
      }
      size_t wantFirst = want.size();
      for (size_t i = 0; i < want.size(); ++i) {
        if (!want[i].Completed) {
          wantFirst = i;
          break;
        }
      }
      ASSERT_EQ(first, wantFirst);
      ++lists;
      // The sale completes some open investments from the front and appends
      // records and purchases.
      for (size_t i = first; i < inv.Investments.size(); ++i) {
        if (!inv.Investments[i].Completed && rng() % 2 == 0) {
          inv.Investments[i].Completed = true;
          ++moved;
        }
      }
      // Changed in place outside the trading code: the keys are taken afresh
      // from a new investor holding the list.
      Investor next;
      next.Investments = std::move(inv.Investments);
      inv = std::move(next);
      const int extra = static_cast<int>(rng() % 5);
      for (int e = 0; e < extra; ++e) {
        Investment m;
        m.id = std::to_string(serial++);
        m.Completed = rng() % 2 == 0;
        m.ERT4 = m.Completed ? keys[rng() % 8] : 0;
        inv.Investments.push_back(m);
      }
    }
  }
  EXPECT_GT(lists, 10000);
  EXPECT_GT(moved, 1000);
}

TEST(SettlementSort, DescendingSortKeepsTiesInPlace) {
  Investor inv;
  for (double k : {1.0, 2.0, 1.0, 3.0, 2.0}) {
    Investment m;
    m.id = std::to_string(inv.Investments.size());
    m.ERT4 = k;
    m.Completed = true;
    inv.Investments.push_back(m);
  }
  inv.sortInvestmentsDescending();
  std::vector<std::string> ids;
  for (const Investment& m : inv.Investments) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "1", "4", "0", "2"}));
}
