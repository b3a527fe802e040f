/*
 * Tests LSMInfluencer, which reads one metric on two look-back days before a date T3, takes the
 * daily change between them and votes buy, sell, hold or abstain. Each case goes through two paths
 * that must agree: GetPrediction, which returns a Prediction and an error, and Evaluate, which
 * returns a Signal whose misses AccountMisses then counts. Both must give the same vote and values
 * and add the same amount to the CSV database's nildata counter. Further tests cover the
 * significance threshold, copies staying bound to their data, the DNA text, prediction
 * bookkeeping, fatal configurations and the Prognosticate table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "newcore/engine_fixture.h"
#include "newcore/factory.h"
#include "newcore/influencer.h"
#include "newdata/database_csv.h"
#include "util/format.h"

using namespace newcore;
using enginetest::Day;

namespace {

class InfluencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = enginetest::OpenFixture();
    ASSERT_NE(env, nullptr);
    f.Init(&env->cfg, env->db.get(), nullptr, nullptr);
  }
  // With both offsets 0 the Delta keys are left out of the DNA, leaving the offsets to the
  // factory; BuySign is printed with %t.
  LSMInfluencer make(const std::string& metric, int d1, int d2, bool buy = true) {
    std::string dna = d1 == 0 && d2 == 0
                          ? util::Sprintf("{LSMInfluencer,BuySign=%t,Metric=%s}", buy, metric)
                          : util::Sprintf("{LSMInfluencer,BuySign=%t,Delta1=%d,Delta2=%d,Metric=%s}", buy, d1, d2,
                                          metric);
    auto [inf, err] = f.NewInfluencer(dna);
    EXPECT_FALSE(err) << err.Message();
    return inf;
  }
  // Reads the atomic miss counter; tests compare its value before and after a call, never its
  // absolute value.
  int64_t nildata() const { return env->db->CSVDB->Nildata.load(); }
  std::unique_ptr<enginetest::Env> env;
  Factory f;
};

// t3 is the prediction date, d1 and d2 are day offsets from it, and val1, val2 and delta are the
// expected values on those days and their daily change.
struct Case {
  const char* name;
  const char* metric;
  util::Time t3;
  int d1, d2;
  bool buySign;
  const char* action;  // "" for a nildata error
  double val1, val2, delta;
};

TEST_F(InfluencerTest, PredictionRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // DailyDelta is (Val2 - Val1) / (Delta2 - Delta1); for example, Tone 4 then 2 one day apart
  // gives -2. With BuySign true a significant rise sells and a fall buys, and BuySign false swaps
  // the two.
  const Case cases[] = {
      // Tone 4 -> 8 in one day: rising and significant.
      {"rising sells", "Tone", Day(2020, 1, 5), -2, -1, true, "sell", 4, 8, 4},
      {"rising buys with the sign turned", "Tone", Day(2020, 1, 5), -2, -1, false, "buy", 4, 8, 4},
      // Tone 4 -> 2: falling.
      {"falling buys", "Tone", Day(2020, 1, 8), -2, -1, true, "buy", 4, 2, -2},
      {"falling sells with the sign turned", "Tone", Day(2020, 1, 8), -2, -1, false, "sell", 4, 2, -2},
      // Tone 1 -> 1: a zero delta is never significant.
      {"flat holds", "Tone", Day(2020, 1, 10), -2, -1, true, "hold", 1, 1, 0},
      // Equal offsets: 0/0 is not a number, which is not significant.
      {"equal offsets hold", "Tone", Day(2020, 1, 6), -1, -1, true, "hold", 8, 8, nan},
      // Offsets in either order: (1 - 8) / (-1 - -3).
      {"offsets over two days", "Tone", Day(2020, 1, 9), -3, -1, true, "buy", 4, 1, -1.5},
      // Sparse lacks its value on the 3rd: the found record lacks it.
      {"missing cell abstains", "Sparse", Day(2020, 1, 4), -2, -1, true, "abstain", 0, 0, 0},
      // USDGDP/EURGDP 110/50 -> 120/60.
      {"ratio falls", "GDP", Day(2020, 1, 5), -2, -1, true, "buy", 2.2, 2, 2 - 2.2},
      // EURGDP 0 divides by 1e-7.
      {"ratio with zero divisor", "GDP", Day(2020, 1, 6), -2, -1, true, "sell", 2, 120 / 0.0000001,
       (120 / 0.0000001 - 2)},
      // A C1C2 metric with a single-value rule reads the bare name: never there.
      {"locale mismatch abstains", "CPI", Day(2020, 1, 6), -2, -1, true, "abstain", 0, 0, 0},
      {"ratio on a bare metric abstains", "Mood", Day(2020, 1, 6), -2, -1, true, "abstain", 0, 0, 0},
      {"metric absent from the store abstains", "Ghost", Day(2020, 1, 6), -2, -1, true, "abstain", 0, 0, 0},
      // No record on the 11th.
      {"first look-back day missing", "Tone", Day(2020, 1, 12), -1, 0, true, "", 0, 0, 0},
      {"second look-back day missing", "Tone", Day(2020, 1, 12), -2, -1, true, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Offsets outside the catalogue's ranges are set after the build.
    LSMInfluencer inf = make(c.metric, 0, 0, c.buySign);
    inf.SetDelta1(c.d1);
    inf.SetDelta2(c.d2);
    // The misses counted by GetPrediction are kept so the Evaluate path can be held to the same
    // count.
    int64_t before = nildata();
    auto [p, err] = inf.GetPrediction(c.t3);
    int64_t selectMisses = nildata() - before;
    EXPECT_EQ(p.Delta1, c.d1);
    EXPECT_EQ(p.Delta2, c.d2);
    EXPECT_TRUE(p.T3.Equal(c.t3));
    // An empty action marks a day with no record: the error names nildata and the missing day in
    // M/D/Y form, and action, weight and probability stay zero.
    if (std::string(c.action).empty()) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find("nildata"), std::string::npos);
      EXPECT_NE(err.Message().find("1/11/2020"), std::string::npos) << err.Message();
      EXPECT_EQ(p.Action, "");
      EXPECT_EQ(p.Weight, 0);
      EXPECT_EQ(p.Probability, 0);
      // From Jan 12, an offset of -2 first finds Jan 10 and keeps that record before Jan 11 fails;
      // an offset of -1 fails on Jan 11 itself and keeps none.
      EXPECT_EQ(p.Recs.size(), c.d1 == -2 ? 1u : 0u);
    } else {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(p.Action, c.action);
      EXPECT_EQ(p.Weight, 1);
      EXPECT_EQ(p.Probability, 1);
      ASSERT_EQ(p.Recs.size(), 2u);
      // The two records must be dated T3 + d1 and T3 + d2, in that order.
      EXPECT_TRUE(p.Recs[0].Date.Equal(c.t3.AddDate(0, 0, c.d1)));
      EXPECT_TRUE(p.Recs[1].Date.Equal(c.t3.AddDate(0, 0, c.d2)));
      EXPECT_EQ(p.Val1, c.val1);
      EXPECT_EQ(p.Val2, c.val2);
      // NaN never equals itself, so the equal-offsets case is checked with isnan.
      if (std::isnan(c.delta)) {
        EXPECT_TRUE(std::isnan(p.DailyDelta));
      } else {
        EXPECT_DOUBLE_EQ(p.DailyDelta, c.delta);
      }
    }
    // The index path gives the same vote and values, and counts the same misses.
    before = nildata();
    util::Error e;
    // Evaluate reports a miss through the signal's status, not through e, which stays unset in
    // every case.
    Signal s = inf.Evaluate(c.t3, &e);
    inf.AccountMisses(s);
    EXPECT_EQ(nildata() - before, selectMisses);
    EXPECT_FALSE(e);
    if (std::string(c.action).empty()) {
      EXPECT_NE(s.status, SignalStatus::Ok);
      // NilDataError rebuilds, from the status and T3 alone, the exact message GetPrediction
      // returned.
      EXPECT_EQ(inf.NilDataError(s.status, c.t3).Message(), err.Message());
    } else {
      ASSERT_EQ(s.status, SignalStatus::Ok);
      // SignedVote applies BuySign to the raw vote, so its text matches the Prediction's action.
      EXPECT_EQ(VoteText(SignedVote(s.vote, inf.BuySign)), c.action);
      EXPECT_EQ(s.val1, p.Val1);
      EXPECT_EQ(s.val2, p.Val2);
      EXPECT_EQ(std::isnan(s.dailyDelta), std::isnan(p.DailyDelta));
      if (!std::isnan(s.dailyDelta)) {
        EXPECT_EQ(s.dailyDelta, p.DailyDelta);
      }
      EXPECT_EQ(s.stdDevSquared, p.StdDevSquared);
    }
  }
}

TEST_F(InfluencerTest, SignificanceUsesTheSecondDaysDeviation) {
  // Tone on the 3rd and 4th: 4 then 8. The window (2, 4, 8) of the 4th has the
  // population variance 56/9; with F = 2 the trigger is 4 * 56/9 > 16: hold.
  LSMInfluencer inf = make("Tone", -2, -1);
  auto [p, err] = inf.GetPrediction(Day(2020, 1, 5));
  ASSERT_FALSE(err);
  EXPECT_DOUBLE_EQ(p.StdDevSquared, 56.0 / 9);
  EXPECT_EQ(p.Action, "sell");
  // Up to here the change counts as significant and sells; a factor of 2 raises the bar above 16,
  // the squared delta.
  env->cfg.StdDevVariationFactor = 2;
  auto [q, err2] = inf.GetPrediction(Day(2020, 1, 5));
  ASSERT_FALSE(err2);
  EXPECT_EQ(q.Action, "hold");
  // Evaluate uses the same threshold as GetPrediction.
  EXPECT_EQ(VoteText(inf.Evaluate(Day(2020, 1, 5), nullptr).vote), "hold");
  // A factor of 0 makes every non-zero change significant.
  env->cfg.StdDevVariationFactor = 0;
  EXPECT_EQ(inf.GetPrediction(Day(2020, 1, 5)).value.Action, "sell");
}

TEST_F(InfluencerTest, MissesAreCountedOncePerMetricInTheList) {
  LSMInfluencer inf = make("Ghost", -2, -1);
  int64_t before = nildata();
  auto [p, err] = inf.GetPrediction(Day(2020, 1, 6));
  ASSERT_FALSE(err);
  // Two found days, each lacking its one requested metric: 2 misses + 2 empty results.
  EXPECT_EQ(nildata() - before, 4);
  // MissingData records the metric name once, however many misses it causes.
  EXPECT_EQ(env->db->CSVDB->MissingData.count("Ghost"), 1u);
  // The index path counts the same on every later day, noted once or not.
  for (int day = 6; day <= 8; ++day) {
    before = nildata();
    inf.AccountMisses(inf.Evaluate(Day(2020, 1, day), nullptr));
    EXPECT_EQ(nildata() - before, 4) << day;
    // GetPrediction runs on a copy, so across the loop the influencer itself is touched only by
    // the index path.
    LSMInfluencer copy = inf;
    before = nildata();
    (void)copy.GetPrediction(Day(2020, 1, day));  // only the misses it counts are looked at
    EXPECT_EQ(nildata() - before, 4) << day;
  }
}

TEST_F(InfluencerTest, DNAAndInterface) {
  LSMInfluencer inf = make("Tone", -3, -1, false);
  // The DNA lists its keys in the order BuySign, Delta1, Delta2, Metric.
  EXPECT_EQ(inf.DNA(), "{LSMInfluencer,BuySign=false,Delta1=-3,Delta2=-1,Metric=Tone}");
  EXPECT_EQ(inf.Subclass(), "LSMInfluencer");
  EXPECT_EQ(inf.LocaleType, newdata::LocaleKind::LocaleNone);
  EXPECT_EQ(inf.Predictor, newdata::PredictorKind::SingleValGT);
  // CalculateFitnessScore returns 1 without marking the score as calculated; only SetFitnessScore
  // does that.
  EXPECT_EQ(inf.CalculateFitnessScore(), 1);
  EXPECT_FALSE(inf.IsFitnessCalculated());
  inf.SetFitnessScore(0.5);
  EXPECT_TRUE(inf.IsFitnessCalculated());
  EXPECT_EQ(inf.GetFitnessScore(), 0.5);
  EXPECT_EQ(inf.GetNilDataCount(), 0);
  EXPECT_EQ(inf.GetID(), "");
  // The ID is empty until SetID gives it 20 characters, exactly 10 of them capital letters.
  inf.SetID();
  std::string id = inf.GetID();
  ASSERT_EQ(id.size(), 20u);
  int letters = 0;
  for (char c : id) letters += (c >= 'A' && c <= 'Z');
  EXPECT_EQ(letters, 10);

  // A default influencer has BuySign true, Delta1 0 and no metric.
  LSMInfluencer fresh = NewInfluencer();
  EXPECT_TRUE(fresh.BuySign);
  EXPECT_EQ(fresh.Delta1, 0);
  EXPECT_TRUE(fresh.Metric.empty());

  // FinalizePrediction settles the first open prediction of the day only.
  Prediction a, b;
  a.T3 = b.T3 = Day(2020, 1, 5);
  inf.AppendPrediction(a);
  inf.AppendPrediction(b);
  // The first call settles a with the given correctness, and b stays open until the second call
  // for the same T3.
  inf.FinalizePrediction(Day(2020, 1, 5), Day(2020, 1, 6), true);
  ASSERT_EQ(inf.GetLenMyPredictions(), 2);
  EXPECT_TRUE(inf.GetMyPredictions()[0].Completed);
  EXPECT_TRUE(inf.GetMyPredictions()[0].Correct);
  EXPECT_FALSE(inf.GetMyPredictions()[1].Completed);
  inf.FinalizePrediction(Day(2020, 1, 5), Day(2020, 1, 7), false);
  EXPECT_TRUE(inf.GetMyPredictions()[1].Completed);
  EXPECT_FALSE(inf.GetMyPredictions()[1].Correct);
}

TEST_F(InfluencerTest, CopiedInfluencerStaysBound) {
  std::vector<LSMInfluencer> list;
  list.push_back(make("Tone", -2, -1));
  // The 100 extra pushes force the vector to reallocate before it is copied and cleared.
  for (int i = 0; i < 100; ++i) list.push_back(make("GDP", -2, -1));  // reallocations
  std::vector<LSMInfluencer> copy = list;
  list.clear();
  // The copy still gives the Tone sell from Jan 5, so its binding does not depend on the
  // original's storage.
  EXPECT_EQ(copy[0].GetPrediction(Day(2020, 1, 5)).value.Action, "sell");
  EXPECT_EQ(VoteText(copy[0].Evaluate(Day(2020, 1, 5), nullptr).vote), "sell");
}

TEST(InfluencerFatal, BlocLocaleAndUnknownPredictorStop) {
  auto env = enginetest::OpenFixture();
  ASSERT_NE(env, nullptr);
  // A hand-built influencer needs cfg, db and Metric set before Bind.
  LSMInfluencer bloc;
  bloc.cfg = &env->cfg;
  bloc.db = env->db.get();
  bloc.Metric = "Tone";
  bloc.LocaleType = newdata::LocaleKind::LocaleBloc;
  bloc.Bind();
  // A bloc locale exits with code 1 on both paths.
  EXPECT_EXIT(bloc.GetPrediction(Day(2020, 1, 5)), ::testing::ExitedWithCode(1), "Need to implement this!");
  EXPECT_EXIT(bloc.Evaluate(Day(2020, 1, 5), nullptr), ::testing::ExitedWithCode(1), "Need to implement this!");
  LSMInfluencer custom = bloc;
  custom.LocaleType = newdata::LocaleKind::LocaleNone;
  // An unrecognized predictor also exits with code 1 on both paths, but only once data has been
  // found.
  custom.Predictor = newdata::PredictorKind::CustomPredict;
  custom.Delta1 = -2;
  custom.Delta2 = -1;
  custom.Bind();
  EXPECT_EXIT(custom.GetPrediction(Day(2020, 1, 5)), ::testing::ExitedWithCode(1),
              "INVALID Influencer: Predictor value is unrecognized");
  EXPECT_EXIT(custom.Evaluate(Day(2020, 1, 5), nullptr), ::testing::ExitedWithCode(1),
              "INVALID Influencer: Predictor value is unrecognized");
  // Without data there is nothing to predict from: the nildata error comes first.
  auto [p, err] = custom.GetPrediction(Day(2020, 1, 12).AddDate(0, 0, 1));
  EXPECT_TRUE(err);
}

TEST(Prognosticate, Table) {
  // A false first flag abstains and a false second flag holds; otherwise a third argument of -1
  // buys and 0 sells under a true fourth flag, and a false fourth flag swaps buy and sell.
  EXPECT_EQ(Prognosticate(false, true, -1, true), Vote::Abstain);
  EXPECT_EQ(Prognosticate(true, false, -1, true), Vote::Hold);
  EXPECT_EQ(Prognosticate(true, true, -1, true), Vote::Buy);
  EXPECT_EQ(Prognosticate(true, true, -1, false), Vote::Sell);
  EXPECT_EQ(Prognosticate(true, true, 0, true), Vote::Sell);
  EXPECT_EQ(Prognosticate(true, true, 0, false), Vote::Buy);
  // Month and day are printed without leading zeros.
  EXPECT_EQ(DateMDY(Day(2021, 3, 7)), "3/7/2021");
}

}  // namespace
