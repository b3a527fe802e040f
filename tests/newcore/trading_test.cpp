#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "newcore/engine_fixture.h"
#include "newcore/simulator.h"
#include "newdata/database_csv.h"
#include "util/format.h"

using namespace newcore;
using enginetest::Day;

namespace {

std::string capture(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Rates of the fixture (EUR per USD): Jan 1-2: 2, 3-4: 4, 5: 1.25, 6: 0.5, 7:
// none (the day has no rate), 8-10: 2, 11: no record, 12: 2, 13-15: 4, 16-20: 2.
class TradingTest : public ::testing::Test {
 protected:
  void open(const std::string& sub = "") {
    util::AppConfig c = enginetest::FixtureConfig();
    c.PopulationSize = 0;
    c.TxnFeeFactor = 0.125;
    c.TxnFee = 1;
    if (!sub.empty()) c.DtStop = Day(2020, 1, 7);
    env = enginetest::OpenFixture(&c, sub);
    ASSERT_NE(env, nullptr);
    sim = std::make_unique<Simulator>();
    sim->Init(env->cfg, *env->db, nullptr, false, false, false);
  }
  void SetUp() override { open(); }
  Investor investor() {
    auto [inv, err] = sim->factory.NewInvestorFromDNA("{Investor;C1=USD;C2=EUR;Influencers=[];Strategy=MajorityRules}");
    EXPECT_FALSE(err);
    return inv;
  }
  std::unique_ptr<enginetest::Env> env;
  std::unique_ptr<Simulator> sim;
};

TEST_F(TradingTest, BuyThenSellInChunks) {
  Investor inv = investor();
  ASSERT_EQ(inv.BalanceC1, 1000);
  // Rate 2: 100 USD buy 200 EUR; the fee is 0.125 * 100 + 1.
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  ASSERT_EQ(inv.Investments.size(), 1u);
  const Investment& b = inv.Investments[0];
  EXPECT_EQ(b.id.size(), 20u);
  EXPECT_EQ(b.T3C1, 100);
  EXPECT_EQ(b.T3C2Buy, 200);
  EXPECT_EQ(b.ERT3, 2);
  EXPECT_EQ(b.Fee, 13.5);
  EXPECT_EQ(inv.BalanceC1, 886.5);
  EXPECT_EQ(inv.BalanceC2, 200);
  EXPECT_EQ(b.T3BalanceC1, 886.5);
  EXPECT_EQ(b.T3BalanceC2, 200);
  EXPECT_FALSE(b.Completed);

  // Rate 4 on the 3rd: sell half the standard amount, 50 EUR, for 12.5 USD;
  // those 50 EUR cost 25 USD, so the chunk lost 12.5 and is not profitable.
  ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 3), 0.5));
  ASSERT_EQ(inv.Investments.size(), 2u);
  const Investment& s1 = inv.Investments[0];
  ASSERT_EQ(s1.Chunks.size(), 1u);
  EXPECT_EQ(s1.Chunks[0].T4C2Sold, 50);
  EXPECT_EQ(s1.Chunks[0].T4C1, 12.5);
  EXPECT_EQ(s1.Chunks[0].ChunkProfit, -12.5);
  EXPECT_EQ(s1.Chunks[0].Fee, 1.5625);
  EXPECT_EQ(s1.Chunks[0].T4C2Remaining, 50);
  EXPECT_EQ(s1.Chunks[0].ERT4, 4);
  EXPECT_FALSE(s1.Chunks[0].Profitable);
  EXPECT_EQ(s1.T4C2Sold, 50);
  EXPECT_EQ(s1.T4C1, 12.5);
  EXPECT_FALSE(s1.Completed);
  EXPECT_EQ(s1.T4BalanceC1, 886.5 + 12.5 - 1.5625);
  // The fixed fee comes as a record of its own.
  const Investment& fee = inv.Investments[1];
  EXPECT_TRUE(fee.Completed);
  EXPECT_TRUE(fee.id.empty());
  EXPECT_EQ(fee.Fee, 1);
  EXPECT_EQ(fee.T3BalanceC1, 897.4375);
  EXPECT_EQ(fee.T4BalanceC1, 896.4375);
  EXPECT_EQ(inv.BalanceC1, 896.4375);
  EXPECT_EQ(inv.BalanceC2, 150);

  // Rate 1.25 on the 5th: the 150 EUR left give 120 USD; they cost 75.
  ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 5), 2));
  const Investment& s2 = inv.Investments[0];
  ASSERT_EQ(s2.Chunks.size(), 2u);
  EXPECT_EQ(s2.Chunks[1].T4C2Sold, 150);
  EXPECT_EQ(s2.Chunks[1].T4C1, 120);
  EXPECT_EQ(s2.Chunks[1].ChunkProfit, 45);
  EXPECT_TRUE(s2.Chunks[1].Profitable);
  EXPECT_EQ(s2.Chunks[1].T4C2Remaining, 200);
  EXPECT_TRUE(s2.Completed);
  // 200 - 150 = 50 EUR were asked beyond the purchase, but no EUR are left.
  EXPECT_EQ(inv.BalanceC2, 0);
  EXPECT_EQ(inv.BalanceC1, 896.4375 + 120 - 15 - 1);
  EXPECT_EQ(inv.Investments.size(), 3u);
  // No C2 left: no sale, no fee.
  ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 6), 1));
  EXPECT_EQ(inv.Investments.size(), 3u);
  EXPECT_EQ(inv.PortfolioValue(Day(2020, 1, 11)), inv.BalanceC1) << "no rate needed without C2";
}

TEST_F(TradingTest, BuyAmountsAndLimits) {
  Investor inv = investor();
  inv.BalanceC1 = 0.99;
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  EXPECT_TRUE(inv.Investments.empty());

  env->cfg.StdBuyAmount = 1000;
  env->cfg.TxnFee = 0;
  inv.BalanceC1 = 500;
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  EXPECT_EQ(inv.Investments[0].T3C1, 500);
  EXPECT_EQ(inv.BalanceC1, -62.5) << "the fee is not part of the cap";

  env->cfg.BuyIsPct = true;
  env->cfg.StdBuyPercent = 0.25;
  inv.BalanceC1 = 800;
  EXPECT_EQ(inv.getBuyAmount(), 200);
  env->cfg.SellIsPct = true;
  env->cfg.StdSellPercent = 0.5;
  inv.BalanceC2 = 30;
  EXPECT_EQ(inv.getSellAmount(), 15);
}

TEST_F(TradingTest, SaleSpreadOverTwoPurchasesOldestFirst) {
  env->cfg.TxnFeeFactor = 0;
  env->cfg.TxnFee = 0;
  Investor inv = investor();
  env->cfg.StdBuyAmount = 50;
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 2), 1));
  std::string first = inv.Investments[0].id, second = inv.Investments[1].id;
  env->cfg.StdSellAmount = 150;
  ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 8), 1));  // rate 2 as at both purchases
  ASSERT_EQ(inv.Investments.size(), 2u);
  EXPECT_EQ(inv.Investments[0].id, first);
  EXPECT_TRUE(inv.Investments[0].Completed);
  EXPECT_EQ(inv.Investments[0].Chunks[0].T4C2Sold, 100);
  EXPECT_FALSE(inv.Investments[0].Chunks[0].Profitable) << "an unchanged rate is not profitable";
  EXPECT_EQ(inv.Investments[1].id, second);
  EXPECT_FALSE(inv.Investments[1].Completed);
  EXPECT_EQ(inv.Investments[1].T4C2Sold, 50);
  EXPECT_EQ(inv.Investments[1].Chunks[0].T4C2Remaining, 50);
  EXPECT_EQ(inv.BalanceC2, 50);
  EXPECT_EQ(inv.BalanceC1, 900 + 75);
}

TEST_F(TradingTest, ResiduesAndUncoveredC2) {
  env->cfg.TxnFeeFactor = 0;
  env->cfg.TxnFee = 0;
  Investor inv = investor();
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));  // 200 EUR
  // Sell all but 0.009: the purchase counts as completed.
  auto [err, left] = inv.settleInvestment(Day(2020, 1, 2), 199.991);
  EXPECT_FALSE(err);
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(inv.Investments[0].Completed);
  // 0.005 is not above the tolerance: it is sold from the balance as a record of its own.
  auto [err2, left2] = inv.settleInvestment(Day(2020, 1, 2), 0.005);
  EXPECT_FALSE(err2);
  EXPECT_EQ(left2, 0);
  ASSERT_EQ(inv.Investments.size(), 2u);
  const Investment& r = inv.Investments[1];
  EXPECT_TRUE(r.Completed);
  EXPECT_TRUE(r.id.empty());
  EXPECT_TRUE(r.T3.Equal(env->cfg.DtStart));
  EXPECT_EQ(r.T4C2Sold, 0.005);
  EXPECT_EQ(r.ERT4, 2);
  EXPECT_TRUE(r.Chunks.empty());
  // C2 that no purchase covers (start funds) is sold from the balance.
  Investor funds = investor();
  funds.BalanceC2 = 40;
  ASSERT_FALSE(funds.ExecuteSell(Day(2020, 1, 3), 1));  // asks 100, holds 40
  EXPECT_EQ(funds.BalanceC2, 0);
  EXPECT_EQ(funds.BalanceC1, 1010);
}

TEST_F(TradingTest, FixedFeeEvenWhenNothingIsSold) {
  env->cfg.TxnFee = 2;
  Investor inv = investor();
  inv.BalanceC2 = 5;
  ASSERT_FALSE(inv.ExecuteSell(Day(2020, 1, 3), 0));
  EXPECT_EQ(inv.BalanceC1, 998);
  ASSERT_EQ(inv.Investments.size(), 1u);
  EXPECT_EQ(inv.Investments[0].Fee, 2);
}

TEST_F(TradingTest, MissingRatesChangeNothing) {
  Investor inv = investor();
  inv.BalanceC2 = 100;
  // No record on the 11th.
  util::Error err = inv.ExecuteBuy(Day(2020, 1, 11), 1);
  EXPECT_EQ(err.Message(), "*** ERROR *** SellConversion: ExchangeRate Record for 1/11/2020 not found");
  // A record without the rate: the buy is refused, not paid for nothing.
  err = inv.ExecuteBuy(Day(2020, 1, 7), 1);
  EXPECT_EQ(err.Message(), "*** ERROR *** SellConversion: ExchangeRate value for 1/7/2020 not found");
  EXPECT_TRUE(inv.Investments.empty());
  EXPECT_EQ(inv.BalanceC1, 1000);
  EXPECT_EQ(inv.BalanceC2, 100);
  // Sales on those days report and sell nothing.
  std::string out = capture([&] {
    EXPECT_FALSE(inv.ExecuteSell(Day(2020, 1, 11), 1));
    EXPECT_FALSE(inv.ExecuteSell(Day(2020, 1, 7), 1));
  });
  EXPECT_EQ(out,
            "*** ERROR *** SellConversion: ExchangeRate Record for 1/11/2020 not found; nothing sold\n"
            "*** ERROR *** SellConversion: ExchangeRate value for 1/7/2020 not found; nothing sold\n");
  EXPECT_EQ(inv.BalanceC2, 100);
  EXPECT_TRUE(inv.Investments.empty());
}

TEST_F(TradingTest, DayWithoutRateSkipsTheValuationOnce) {
  env->cfg.StopLoss = 0.1;
  auto [inv, err] = sim->factory.NewInvestorFromDNA(
      "{Investor;C1=USD;C2=EUR;Influencers=[{LSMInfluencer,Delta1=-2,Delta2=-1,Metric=Ghost}];Strategy="
      "MajorityRules}");
  ASSERT_FALSE(err);
  inv.BalanceC2 = 100;
  inv.StopLossThreshold = 5000;
  inv.DtLastVSSeg = Day(2020, 1, 1);
  std::string out = capture([&] { EXPECT_FALSE(inv.DailyRun(Day(2020, 1, 12).AddDate(0, 0, -1), false)); });
  size_t n = 0;
  for (size_t p = out.find("*** ERROR ***"); p != std::string::npos; p = out.find("*** ERROR ***", p + 1)) ++n;
  EXPECT_EQ(n, 1u) << out;
  EXPECT_EQ(inv.StopLossCount, 0);
  EXPECT_EQ(inv.VSTotalLenSq, 0);
  EXPECT_EQ(inv.BalanceC2, 100);
  // The next day with a rate goes on as usual: the stop loss fires.
  capture([&] { EXPECT_FALSE(inv.DailyRun(Day(2020, 1, 12), false)); });
  EXPECT_EQ(inv.StopLossCount, 1);
  EXPECT_GT(inv.VSTotalLenSq, 0);
}

TEST_F(TradingTest, PortfolioValueNeedsARateForAnyC2) {
  Investor inv = investor();
  inv.BalanceC2 = 0.0000001;
  EXPECT_DOUBLE_EQ(inv.PortfolioValue(Day(2020, 1, 3)), 1000 + 0.0000001 / 4);
  EXPECT_EXIT(inv.PortfolioValue(Day(2020, 1, 11)), ::testing::ExitedWithCode(1), "Error converting C2 to C1: ");
}

TEST_F(TradingTest, FailedLookupDuringASaleIsAnError) {
  Investor inv = investor();
  inv.BalanceC2 = 100;
  // A store whose look-ups fail: the factory reads rates through Select.
  env->db->Datatype = "Broken";
  sim->factory.Init(&env->cfg, env->db.get(), nullptr, sim.get());
  util::Error err = inv.ExecuteSell(Day(2020, 1, 3), 1);
  env->db->Datatype = "CSV";
  EXPECT_EQ(err.Message(), "unrecognized data source: Broken");
  EXPECT_EQ(inv.BalanceC2, 100);
}

TEST_F(TradingTest, BadStoredRatesAtASale) {
  open("badrates");
  Investor inv = investor();
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));
  std::string out = capture([&] { EXPECT_FALSE(inv.ExecuteSell(Day(2020, 1, 4), 1)); });  // NaN
  EXPECT_NE(out.find("not found; nothing sold"), std::string::npos) << out;
  EXPECT_EQ(inv.BalanceC2, 200);
  // A zero or negative rate sells nothing, open purchase or not.
  for (int day : {2, 3}) {
    out = capture([&] { EXPECT_FALSE(inv.ExecuteSell(Day(2020, 1, day), 1)); });
    EXPECT_NE(out.find("is invalid: "), std::string::npos) << day << out;
    EXPECT_NE(out.find("; nothing sold"), std::string::npos) << day << out;
    EXPECT_EQ(inv.BalanceC2, 200) << day;
    EXPECT_FALSE(inv.Investments[0].Completed) << day;
  }
  // A rate below the floor with an open purchase stops the run.
  EXPECT_DEATH(inv.ExecuteSell(Day(2020, 1, 6), 1), "Invalid exchange rate on 1/6/2020:     0\\.000050");
  // A zero or negative rate refuses a buy.
  EXPECT_TRUE(inv.ExecuteBuy(Day(2020, 1, 2), 1));
  EXPECT_TRUE(inv.ExecuteBuy(Day(2020, 1, 3), 1));
  EXPECT_EQ(inv.Investments.size(), 1u);
}

TEST_F(TradingTest, SortKeepsOrderOfEqualRates) {
  Investor inv = investor();
  for (int i = 0; i < 5; ++i) {
    Investment x;
    x.id = std::to_string(i);
    x.ERT4 = i % 2 ? 3 : 1;
    inv.Investments.push_back(x);
  }
  inv.sortInvestmentsDescending();
  std::string order;
  for (const auto& x : inv.Investments) order += x.id;
  EXPECT_EQ(order, "13024");
  // The same order as a plain stable sort, for lists of every shape.
  std::mt19937 g(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<Investment> list(g() % 40);
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].id = std::to_string(i);
      list[i].ERT4 = static_cast<double>(g() % 4);
      list[i].Chunks.resize(g() % 3);
    }
    std::vector<Investment> want = list;
    std::stable_sort(want.begin(), want.end(), [](const Investment& a, const Investment& b) { return a.ERT4 > b.ERT4; });
    inv.Investments = list;
    inv.sortInvestmentsDescending();
    ASSERT_EQ(inv.Investments.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(inv.Investments[i].id, want[i].id);
      EXPECT_EQ(inv.Investments[i].Chunks.size(), want[i].Chunks.size());
    }
  }
}

// The settlement as a plain stable sort of the whole list followed by the walk
// over it, for comparison with the trading code's.
struct PlainBook {
  std::vector<Investment> list;
  double c1 = 0, c2 = 0;
  void sell(const util::AppConfig& cfg, double rate, double amount) {
    for (Investment& m : list) {
      if (!m.Completed) m.ERT4 = rate;
    }
    std::stable_sort(list.begin(), list.end(), [](const Investment& a, const Investment& b) { return a.ERT4 > b.ERT4; });
    for (size_t i = 0; i < list.size() && amount > rnderr; ++i) {
      Investment& m = list[i];
      if (m.Completed) continue;
      double x2 = m.T3C2Buy - m.T4C2Sold;
      if (amount < x2) x2 = amount;
      double x1 = x2 / m.ERT4;
      m.T4C2Sold += x2;
      m.T4C1 += x1;
      c1 += x1 - x1 * cfg.TxnFeeFactor;
      c2 -= x2;
      m.Chunks.emplace_back();
      m.Completed = m.T4C2Sold + rnderr >= m.T3C2Buy;
      amount -= x2;
    }
    if (amount > 0 && c2 > 0) {
      double x2 = amount < c2 ? amount : c2;
      double x1 = x2 / rate;
      c1 += x1 - cfg.TxnFeeFactor * x1;
      c2 -= x2;
      Investment rec;
      rec.ERT4 = rate;
      rec.T4C2Sold = x2;
      rec.Completed = true;
      list.push_back(rec);
    }
    if (cfg.TxnFee > 0) {
      Investment fee;
      fee.Completed = true;
      list.push_back(fee);
      c1 -= cfg.TxnFee;
    }
  }
};

TEST_F(TradingTest, SalesSettleLikeAStableSortOfTheWholeList) {
  // Random purchases and sales on the fixture's days (few distinct rates, so
  // many equal keys), each sale checked against the plain settlement.
  const int days[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const double shares[] = {0.1, 0.25, 0.5, 1, 1.5};
  std::mt19937 g(11);
  int sales = 0, checked = 0;
  for (int round = 0; round < 20; ++round) {
    Investor inv = investor();
    PlainBook ref;
    ref.c1 = inv.BalanceC1;
    ref.c2 = inv.BalanceC2;
    for (int op = 0; op < 300; ++op) {
      util::Time t = Day(2020, 1, days[g() % 18]);
      double share = shares[g() % 5];
      if (g() % 2 == 0) {
        size_t before = inv.Investments.size();
        ASSERT_FALSE(inv.ExecuteBuy(t, share));
        if (inv.Investments.size() > before) ref.list.push_back(inv.Investments.back());
        ref.c1 = inv.BalanceC1;
        ref.c2 = inv.BalanceC2;
        continue;
      }
      if (inv.BalanceC2 < 1) continue;
      RateLookup r = sim->RateOf(t);
      ASSERT_EQ(r.status, RateLookup::Status::Ok);
      ref.sell(env->cfg, r.rate, inv.getSellAmount() * share);
      ASSERT_FALSE(inv.ExecuteSell(t, share));
      ++sales;
      ASSERT_EQ(inv.BalanceC1, ref.c1);
      ASSERT_EQ(inv.BalanceC2, ref.c2);
      ASSERT_EQ(inv.Investments.size(), ref.list.size());
      const std::vector<const Investment*> listed = inv.ListedInvestments();
      ASSERT_EQ(listed.size(), ref.list.size());
      for (size_t i = 0; i < ref.list.size(); ++i) {
        const Investment& a = *listed[i];
        const Investment& b = ref.list[i];
        ASSERT_EQ(a.id, b.id) << "round " << round << " op " << op << " at " << i;
        ASSERT_EQ(a.ERT4, b.ERT4);
        ASSERT_EQ(a.Completed, b.Completed);
        ASSERT_EQ(a.T4C2Sold, b.T4C2Sold);
        ASSERT_EQ(a.Chunks.size(), b.Chunks.size());
        ++checked;
      }
    }
  }
  EXPECT_GT(sales, 1000);
  EXPECT_GT(checked, 50000);
}

}  // namespace
