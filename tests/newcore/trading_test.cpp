#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "newcore/engine_fixture.h"
#include "newcore/simulator.h"
#include "newcore/test_access.h"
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
    EXPECT_TRUE(sim->Init(env->cfg, *env->db, nullptr, false, false, false).ok());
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
  ASSERT_EQ(inv.Investments.Chunks(s1).size(), 1u);
  EXPECT_EQ(inv.Investments.Chunks(s1)[0].T4C2Sold, 50);
  EXPECT_EQ(inv.Investments.Chunks(s1)[0].T4C1, 12.5);
  EXPECT_EQ(inv.Investments.Chunks(s1)[0].ChunkProfit, -12.5);
  EXPECT_EQ(inv.Investments.Chunks(s1)[0].Fee, 1.5625);
  EXPECT_EQ(inv.Investments.Chunks(s1)[0].T4C2Remaining, 50);
  EXPECT_EQ(inv.Investments.Chunks(s1)[0].ERT4, 4);
  EXPECT_FALSE(inv.Investments.Chunks(s1)[0].Profitable);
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
  ASSERT_EQ(inv.Investments.Chunks(s2).size(), 2u);
  EXPECT_EQ(inv.Investments.Chunks(s2)[1].T4C2Sold, 150);
  EXPECT_EQ(inv.Investments.Chunks(s2)[1].T4C1, 120);
  EXPECT_EQ(inv.Investments.Chunks(s2)[1].ChunkProfit, 45);
  EXPECT_TRUE(inv.Investments.Chunks(s2)[1].Profitable);
  EXPECT_EQ(inv.Investments.Chunks(s2)[1].T4C2Remaining, 200);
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
  EXPECT_EQ(TestAccess::BuyAmount(inv), 200);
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
  EXPECT_EQ(inv.Investments.Chunks(0)[0].T4C2Sold, 100);
  EXPECT_FALSE(inv.Investments.Chunks(0)[0].Profitable) << "an unchanged rate is not profitable";
  EXPECT_EQ(inv.Investments[1].id, second);
  EXPECT_FALSE(inv.Investments[1].Completed);
  EXPECT_EQ(inv.Investments[1].T4C2Sold, 50);
  EXPECT_EQ(inv.Investments.Chunks(1)[0].T4C2Remaining, 50);
  EXPECT_EQ(inv.BalanceC2, 50);
  EXPECT_EQ(inv.BalanceC1, 900 + 75);
}

TEST_F(TradingTest, ResiduesAndUncoveredC2) {
  env->cfg.TxnFeeFactor = 0;
  env->cfg.TxnFee = 0;
  Investor inv = investor();
  ASSERT_FALSE(inv.ExecuteBuy(Day(2020, 1, 1), 1));  // 200 EUR
  // Sell all but 0.009: the purchase counts as completed.
  auto [err, left] = TestAccess::SettleInvestment(inv, Day(2020, 1, 2), 199.991);
  EXPECT_FALSE(err);
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(inv.Investments[0].Completed);
  // 0.005 is not above the tolerance: it is sold from the balance as a record of its own.
  auto [err2, left2] = TestAccess::SettleInvestment(inv, Day(2020, 1, 2), 0.005);
  EXPECT_FALSE(err2);
  EXPECT_EQ(left2, 0);
  ASSERT_EQ(inv.Investments.size(), 2u);
  const Investment& r = inv.Investments[1];
  EXPECT_TRUE(r.Completed);
  EXPECT_TRUE(r.id.empty());
  EXPECT_TRUE(r.T3().Equal(env->cfg.DtStart));
  EXPECT_EQ(r.T4C2Sold, 0.005);
  EXPECT_EQ(r.ERT4, 2);
  EXPECT_TRUE(inv.Investments.Chunks(r).empty());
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
    // Each record with its chunks, told apart by their fees.
    struct Shown {
      Investment m;
      std::vector<SellInfo> chunks;
    };
    std::vector<Shown> list(g() % 40);
    inv.Investments.clear();
    for (size_t i = 0; i < list.size(); ++i) {
      list[i].m.id = std::to_string(i);
      list[i].m.ERT4 = static_cast<double>(g() % 4);
      list[i].chunks.resize(g() % 3);
      for (size_t k = 0; k < list[i].chunks.size(); ++k) list[i].chunks[k].Fee = static_cast<double>(i * 10 + k);
      inv.Investments.push_back(list[i].m, list[i].chunks);
    }
    std::vector<Shown> want = list;
    std::stable_sort(want.begin(), want.end(), [](const Shown& a, const Shown& b) { return a.m.ERT4 > b.m.ERT4; });
    inv.sortInvestmentsDescending();
    ASSERT_EQ(inv.Investments.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(inv.Investments[i].id, want[i].m.id);
      const auto chunks = inv.Investments.Chunks(i);
      ASSERT_EQ(chunks.size(), want[i].chunks.size());
      for (size_t k = 0; k < chunks.size(); ++k) EXPECT_EQ(chunks[k].Fee, want[i].chunks[k].Fee);
    }
  }
}

// The settlement as a plain stable sort of the whole list followed by the walk
// over it, for comparison with the trading code's.
struct PlainBook {
  std::vector<Investment> list;  // ChunkCount counts the record's chunks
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
      m.ChunkCount = m.ChunkCount + 1;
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
        if (inv.Investments.size() > before) {
          ref.list.push_back(inv.Investments.back());
          ref.list.back().ChunkCount = 0;
        }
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
        ASSERT_EQ(inv.Investments.Chunks(a).size(), b.ChunkCount);
        ++checked;
      }
    }
  }
  EXPECT_GT(sales, 1000);
  EXPECT_GT(checked, 50000);
}

// Every chunk of every purchase, against a settlement that keeps a list of
// chunks per investment: many small partial sales, so that purchases stay open
// over many sales, and the investor copied along the way as an elite is
// carried into the next generation, the copy trading on.
TEST_F(TradingTest, PartialSalesKeepEveryChunkWhenCarriedOver) {
  struct Rec {
    double t3c2 = 0, sold = 0, c1 = 0, ert3 = 0;
    bool completed = false;
    std::vector<SellInfo> chunks;
  };
  const int days[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const double shares[] = {0.05, 0.1, 0.25, 0.5};
  std::mt19937 g(5);
  Investor inv = investor();
  std::vector<Rec> ref;  // one per record of the list, in the order made
  size_t partial = 0;
  for (int op = 0; op < 3000; ++op) {
    if (op % 1000 == 999) {
      Investor carried = inv;  // the next generation's elite
      inv = investor();
      inv = carried;
    }
    const util::Time t = Day(2020, 1, days[g() % 18]);
    const double share = shares[g() % 4];
    const size_t before = inv.Investments.size();
    if (g() % 3 == 0) {
      ASSERT_FALSE(inv.ExecuteBuy(t, share));
      for (size_t i = before; i < inv.Investments.size(); ++i) {
        Rec r;
        r.t3c2 = inv.Investments[i].T3C2Buy;
        r.ert3 = inv.Investments[i].ERT3;
        ref.push_back(r);
      }
      continue;
    }
    if (inv.BalanceC2 < 1) continue;
    RateLookup rate = sim->RateOf(t);
    ASSERT_EQ(rate.status, RateLookup::Status::Ok);
    double amount = inv.getSellAmount() * share;
    ASSERT_FALSE(inv.ExecuteSell(t, share));
    for (size_t i = 0; i < before && amount > rnderr; ++i) {
      Rec& r = ref[i];
      if (r.completed) continue;
      double c2 = std::min(r.t3c2 - r.sold, amount);
      SellInfo c;
      c.SetT4(t);
      c.ERT4 = rate.rate;
      c.T4C2Sold = c2;
      c.T4C1 = c2 / rate.rate;
      r.sold += c2;
      r.c1 += c.T4C1;
      c.T4C2Remaining = r.sold;
      c.Profitable = rate.rate < r.ert3;
      c.ChunkProfit = c.T4C1 - c2 / r.ert3;
      c.Fee = c.T4C1 * env->cfg.TxnFeeFactor;
      r.chunks.push_back(c);
      r.completed = r.sold + rnderr >= r.t3c2;
      if (!r.completed) ++partial;
      amount -= c2;
    }
    while (ref.size() < inv.Investments.size()) {
      Rec r;
      r.completed = true;
      ref.push_back(r);
    }
  }
  EXPECT_GT(partial, 200u);
  ASSERT_EQ(inv.Investments.size(), ref.size());
  size_t chunks = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const Investment& m = inv.Investments[i];
    const auto got = inv.Investments.Chunks(m);
    ASSERT_EQ(m.Completed, ref[i].completed) << i;
    ASSERT_EQ(got.size(), ref[i].chunks.size()) << i;
    if (got.empty()) continue;
    EXPECT_EQ(m.T4C2Sold, ref[i].sold) << i;
    EXPECT_EQ(m.T4C1, ref[i].c1) << i;
    EXPECT_EQ(m.T4Day, got.back().T4Day) << i;
    for (size_t k = 0; k < got.size(); ++k) {
      const SellInfo &a = got[k], &b = ref[i].chunks[k];
      ASSERT_TRUE(a.T4().Equal(b.T4())) << i << " " << k;
      ASSERT_EQ(a.ERT4, b.ERT4) << i << " " << k;
      ASSERT_EQ(a.T4C2Sold, b.T4C2Sold) << i << " " << k;
      ASSERT_EQ(a.T4C2Remaining, b.T4C2Remaining) << i << " " << k;
      ASSERT_EQ(a.T4C1, b.T4C1) << i << " " << k;
      ASSERT_EQ(a.ChunkProfit, b.ChunkProfit) << i << " " << k;
      ASSERT_EQ(a.Fee, b.Fee) << i << " " << k;
      ASSERT_EQ(a.Profitable, b.Profitable) << i << " " << k;
      ++chunks;
    }
  }
  EXPECT_GT(chunks, 1000u);
}

// A chunk for an investment whose chunks are not the last of the pool (a list
// built by hand) moves them to the end: each investment still reads its own.
TEST(InvestmentList, AChunkOutOfPlaceMovesItsInvestmentsChunks) {
  auto chunk = [](double fee) {
    SellInfo c;
    c.Fee = fee;
    return c;
  };
  InvestmentList list;
  Investment m;
  list.push_back(m, {chunk(1), chunk(2)});
  list.push_back(m, {chunk(3)});
  list.push_back(m);
  list.AddChunk(0, chunk(4), 0);
  list.AddChunk(2, chunk(5), 0);
  list.AddChunk(1, chunk(6), 0);
  auto fees = [&list](size_t i) {
    std::vector<double> out;
    for (const SellInfo& c : list.Chunks(i)) out.push_back(c.Fee);
    return out;
  };
  EXPECT_EQ(fees(0), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(fees(1), (std::vector<double>{3, 6}));
  EXPECT_EQ(fees(2), (std::vector<double>{5}));
  // A copy reads the same; a record appended from elsewhere brings no chunks.
  InvestmentList copy = list;
  EXPECT_EQ(copy.Chunks(0).size(), 3u);
  copy.push_back(list[0]);
  EXPECT_TRUE(copy.Chunks(3).empty());
  copy.resize(1);
  EXPECT_EQ(copy.Chunks(0).size(), 3u);
}

// A chunk reads back as it was added, whether its C1, fee and profit follow
// from its rate and C2 (kept short) or not (kept whole): a second fee factor,
// a fee of its own; added as any chunk or as the settlement's own (whose
// derived values the pool trusts unless it charges another fee factor).
TEST(InvestmentList, ChunksReadBackAsAdded) {
  auto sold = [](double rate, double c2, double factor) {
    SellInfo c;
    c.T4Day = 737425;
    c.ERT4 = rate;
    c.T4C2Sold = c2;
    c.T4C2Remaining = c2 + 1;
    c.T4C1 = c2 / rate;
    c.Fee = c.T4C1 * factor;
    c.ChunkProfit = c.T4C1 - c2 / 2;
    c.Profitable = rate < 2;
    return c;
  };
  SellInfo own = sold(3, 7, 0.125);
  own.Fee = 0.3;
  own.Profitable = true;  // kept whole, it says so itself
  const SellInfo added[] = {sold(1.25, 50, 0.125), sold(4, 0.1, 0.125), sold(3, 7, 0.5), own};
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled);
    InvestmentList list;
    Investment m;
    m.ERT3 = 2;
    list.push_back(m);
    auto add = [&](const SellInfo& c, double factor) {
      if (settled) {
        list.AddSettledChunk(0, c, factor);
      } else {
        list.AddChunk(0, c, factor);
      }
    };
    add(added[0], 0.125);
    add(added[1], 0.125);
    add(added[2], 0.5);
    list.AddChunk(0, added[3], 0.125);
    const InvestmentList::ChunkRange got = list.Chunks(0);
    ASSERT_EQ(got.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      const SellInfo a = got[k];
      EXPECT_EQ(a.T4Day, added[k].T4Day) << k;
      EXPECT_EQ(a.ERT4, added[k].ERT4) << k;
      EXPECT_EQ(a.T4C2Sold, added[k].T4C2Sold) << k;
      EXPECT_EQ(a.T4C2Remaining, added[k].T4C2Remaining) << k;
      EXPECT_EQ(a.T4C1, added[k].T4C1) << k;
      EXPECT_EQ(a.Fee, added[k].Fee) << k;
      EXPECT_EQ(a.ChunkProfit, added[k].ChunkProfit) << k;
      EXPECT_EQ(a.Profitable, added[k].Profitable) << k;
    }
    const InvestmentList::ChunkCounts n = list.CountChunks(list[0]);
    EXPECT_EQ(n.total, 4);
    EXPECT_EQ(n.profitable, 2);  // the first at 1.25 and the one kept whole
  }
}

// The settlement's chunks as the pool keeps them (their C2 remaining added
// up again when read): chunks that sell the rest of their purchase or a part
// of it, several sales on one day, a chunk whose C2 remaining does not add
// up, a fee of its own, and chunks moved to the end of the pool; each reads
// back bit for bit as it was added, in the list and in a copy.
TEST(InvestmentList, SettledChunksReadBackAsAdded) {
  constexpr double kFactor = 0.125;
  const double bought[] = {100, 0.3, 7.25, 50, 1e-3, 40};
  InvestmentList list;
  std::vector<std::vector<SellInfo>> want(std::size(bought));
  std::vector<double> sold(std::size(bought), 0);
  for (double c2 : bought) {
    Investment m;
    m.ERT3 = 1.5;
    m.T3C1 = c2 / m.ERT3;
    m.T3C2Buy = m.T3C1 * m.ERT3;
    list.push_back(m);
  }
  enum How { Settled, Any, OddRemaining, OwnFee };
  // A chunk of purchase i that sells c2 (the rest when c2 is negative) on
  // day at rate, as the settlement makes it (unless how changes it).
  auto sell = [&](size_t i, int32_t day, double rate, double c2, How how = Settled) {
    const Investment& m = list[i];
    if (c2 < 0) c2 = m.T3C2Buy - sold[i];
    SellInfo c;
    c.T4Day = day;
    c.ERT4 = rate;
    c.T4C2Sold = c2;
    sold[i] += c2;
    c.T4C2Remaining = sold[i];
    c.T4C1 = c2 / rate;
    c.Profitable = rate < m.ERT3;
    c.ChunkProfit = c.T4C1 - c2 / m.ERT3;
    c.Fee = c.T4C1 * kFactor;
    if (how == OddRemaining) c.T4C2Remaining += 1;
    if (how == OwnFee) c.Fee = 0.5;
    if (how == Settled || how == OddRemaining) {
      list.AddSettledChunk(i, c, kFactor);
    } else {
      list.AddChunk(i, c, kFactor);
    }
    want[i].push_back(c);
  };
  sell(0, 10, 2, -1);
  sell(1, 10, 2, -1);
  sell(2, 10, 2, 3);  // a part, last of its sale
  sell(2, 11, 1.25, -1);
  sell(3, 11, 1.25, 20);
  sell(3, 11, 1.25, 10);  // the same day again, after a part
  sell(3, 12, 3, -1, Any);
  sell(4, 13, 0.75, 5e-4, OddRemaining);
  sell(4, 13, 0.75, -1);
  sell(5, 13, 0.75, 1);
  sell(5, 14, 0.75, 2, OwnFee);
  sell(5, 14, 0.75, 3);
  // Purchase 2's chunks are not at the end: the next one moves them there.
  sell(2, 15, 2.5, 1e-3);
  sell(0, 16, 2.5, 0, Any);
  auto check = [&](const InvestmentList& l) {
    const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
    for (size_t i = 0; i < want.size(); ++i) {
      const auto got = l.Chunks(i);
      ASSERT_EQ(got.size(), want[i].size()) << i;
      size_t k = 0;
      for (const SellInfo& a : got) {
        const SellInfo& b = want[i][k++];
        EXPECT_EQ(a.T4Day, b.T4Day) << i << " " << k;
        EXPECT_EQ(bits(a.ERT4), bits(b.ERT4)) << i << " " << k;
        EXPECT_EQ(bits(a.T4C2Sold), bits(b.T4C2Sold)) << i << " " << k;
        EXPECT_EQ(bits(a.T4C2Remaining), bits(b.T4C2Remaining)) << i << " " << k;
        EXPECT_EQ(bits(a.T4C1), bits(b.T4C1)) << i << " " << k;
        EXPECT_EQ(bits(a.Fee), bits(b.Fee)) << i << " " << k;
        EXPECT_EQ(bits(a.ChunkProfit), bits(b.ChunkProfit)) << i << " " << k;
        EXPECT_EQ(a.Profitable, b.Profitable) << i << " " << k;
      }
      // Read one at a time as well.
      if (!got.empty()) {
        EXPECT_EQ(bits(got.back().T4C2Remaining), bits(want[i].back().T4C2Remaining)) << i;
      }
      // Counted without reading them whole.
      int64_t profitable = 0;
      for (const SellInfo& b : want[i]) profitable += b.Profitable ? 1 : 0;
      const InvestmentList::ChunkCounts n = l.CountChunks(l[i]);
      EXPECT_EQ(n.total, static_cast<int64_t>(want[i].size())) << i;
      EXPECT_EQ(n.profitable, profitable) << i;
    }
  };
  check(list);
  const InvestmentList copy = list;
  check(copy);
  EXPECT_EQ(copy.ChunkTotal(), list.ChunkTotal());
  list.clear();
  EXPECT_EQ(list.ChunkTotal(), 0u);
  EXPECT_TRUE(list.empty());
}

}  // namespace
