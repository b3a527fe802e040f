// The list's visible order without the trading code: a list given directly
// shows in its own order until a sale ranks it, and the descending sort keeps
// equal keys in place. The sales of the trading tests check the visible order
// after sales against a plain stable sort of the whole list at every sale.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "newcore/investor.h"

using namespace newcore;

TEST(SettlementSort, AListGivenDirectlyShowsInItsOwnOrder) {
  std::mt19937_64 rng(7);
  Investor inv;
  for (int i = 0; i < 40; ++i) {
    Investment m;
    m.id = std::to_string(i);
    m.Completed = rng() % 4 != 0;
    m.ERT4 = static_cast<double>(rng() % 5);
    inv.Investments.push_back(m);
  }
  std::vector<const Investment*> listed = inv.ListedInvestments();
  ASSERT_EQ(listed.size(), inv.Investments.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], &inv.Investments[i]);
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
