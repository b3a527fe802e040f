// Mutation: the keys, the rate, the bounds of adds and removes, a replace
// when the catalogue is used up, the weight mutation with a locked part, and
// the invalid operation.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "evolve_fixture.h"
#include "util/random.h"

namespace {

using evolvetest::Capture;
using evolvetest::World;
using newcore::Investor;
using newcore::LSMInfluencer;
using newcore::Simulator;

TEST(Mutation, KeysAreTheTopLevelKeysOfADNA) {
  World w;
  Simulator& s = w.Init();
  // EnsureMutationKeys fills FactoryInfo.Keys with the DNA's top-level keys only; weight keys such
  // as Wcon are not among them.
  s.factory.EnsureMutationKeys();
  std::set<std::string> keys(newcore::FactoryInfo.Keys.begin(), newcore::FactoryInfo.Keys.end());
  for (const char* k : {"BirthCertificate", "Options", "C1", "C2", "Influencers", "Strategy"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
  EXPECT_FALSE(keys.count("Wcon"));
  EXPECT_LE(keys.size(), 7u);
}

TEST(Mutation, RateDecidesHowOftenAChildMutates) {
  World w;
  Simulator& s = w.Init();
  Investor inv = s.Investors[0];
  w.cfg.MutationRate = 100;
  for (int i = 0; i < 50; ++i) s.factory.Mutate(inv);
  // MutateCalls counts every call and Mutations only the calls that mutated: a rate of 100 always
  // mutates, 0 never.
  EXPECT_EQ(s.factory.MutateCalls, 50);
  EXPECT_EQ(s.factory.Mutations, 50);
  w.cfg.MutationRate = 0;
  for (int i = 0; i < 50; ++i) s.factory.Mutate(inv);
  EXPECT_EQ(s.factory.MutateCalls, 100);
  EXPECT_EQ(s.factory.Mutations, 50);
  // At 50 about half of many children mutate (a standard deviation of 32 in
  // 4000 draws).
  w.cfg.MutationRate = 50;
  // Seeding makes the 4000 draws repeatable; the 150 tolerance is about 4.7 times the standard
  // deviation sqrt(4000 * 0.25), about 32.
  util::Init(5);
  for (int i = 0; i < 4000; ++i) {
    Investor child = s.Investors[1];
    s.factory.Mutate(child);
  }
  // 100 earlier calls plus 4000 here.
  EXPECT_EQ(s.factory.MutateCalls, 4100);
  EXPECT_NEAR(static_cast<double>(s.factory.Mutations - 50), 2000, 150);
  // Mutations never put a metric twice into a list nor leave the bounds.
  w.cfg.MutationRate = 100;
  for (int i = 0; i < 300; ++i) {
    s.factory.Mutate(inv);
    for (const auto* list : {&inv.Influencers, &inv.PDDInfluencers}) {
      std::set<std::string> m;
      for (const auto& inf : *list) EXPECT_TRUE(m.insert(inf.Metric).second) << inf.Metric;
      EXPECT_LE(static_cast<int64_t>(list->size()), w.cfg.MaxInfluencers);
    }
    // At least one regular influencer must remain whenever the minimum is positive.
    EXPECT_GE(static_cast<int64_t>(inv.Influencers.size()), std::min<int64_t>(w.cfg.MinInfluencers, 1));
  }
}

TEST(Mutation, AddAndRemoveRespectTheBounds) {
  World w;
  Simulator& s = w.Init();
  Investor inv = s.Investors[0];
  auto& list = inv.Influencers;
  w.cfg.MinInfluencers = static_cast<int64_t>(list.size());
  w.cfg.MaxInfluencers = static_cast<int64_t>(list.size());
  std::string before = inv.GetDNACoreString();
  // Operation 1 removes and 0 adds; with minimum and maximum both at the current size neither
  // changes the DNA.
  s.factory.doMutateInfluencer(inv, 1, newcore::RegularInfluencers);  // remove at the minimum
  s.factory.doMutateInfluencer(inv, 0, newcore::RegularInfluencers);  // add at the maximum
  EXPECT_EQ(inv.GetDNACoreString(), before);

  // One more allowed slot lets the add succeed with a metric not yet in the list and a new ID.
  w.cfg.MaxInfluencers = static_cast<int64_t>(list.size()) + 1;
  s.factory.doMutateInfluencer(inv, 0, newcore::RegularInfluencers);
  ASSERT_EQ(static_cast<int64_t>(list.size()), w.cfg.MaxInfluencers);
  std::set<std::string> m;
  for (const auto& inf : list) m.insert(inf.Metric);
  EXPECT_EQ(m.size(), list.size());
  EXPECT_FALSE(list.back().GetID().empty());

  w.cfg.MinInfluencers = 0;
  size_t n = list.size();
  s.factory.doMutateInfluencer(inv, 1, newcore::RegularInfluencers);
  EXPECT_EQ(list.size(), n - 1);
}

TEST(Mutation, ReplaceWhenEveryMetricIsTakenKeepsTheMetric) {
  World w;
  w.cfg.MaxInfluencers = static_cast<int64_t>(evolvetest::kMetrics.size());
  Simulator& s = w.Init();
  Investor inv = s.Investors[0];
  inv.Influencers.clear();
  for (const auto& metric : evolvetest::kMetrics) {
    auto [inf, err] = s.factory.NewInfluencer("{LSMInfluencer,Metric=" + metric + ",BuySign=false}");
    ASSERT_FALSE(err) << err.Message();
    inf.Init(inv, w.cfg);
    inv.Influencers.push_back(inf);
  }
  // With every metric in use there is a subclass but no metric, and createInfluencer yields
  // nothing.
  auto [sub, metric] = s.factory.RandomUnusedSubclassAndMetric(inv, newcore::RegularInfluencers);
  EXPECT_EQ(sub, "LSMInfluencer");
  EXPECT_EQ(metric, "");
  EXPECT_FALSE(s.factory.createInfluencer(inv, newcore::RegularInfluencers).has_value());

  std::vector<std::string> before;
  for (const auto& inf : inv.Influencers) before.push_back(inf.Metric);
  // Operation 2 replaces an influencer, here always with its own metric.
  for (int i = 0; i < 10; ++i) s.factory.doMutateInfluencer(inv, 2, newcore::RegularInfluencers);
  std::vector<std::string> after;
  int reset = 0;
  for (const auto& inf : inv.Influencers) {
    after.push_back(inf.Metric);
    // All were built with BuySign false, so any true one shows that a replacement took place.
    if (inf.BuySign) ++reset;
  }
  EXPECT_EQ(after, before);
  EXPECT_GT(reset, 0) << "a replaced influencer has BuySign true";
}

TEST(Mutation, UnusedMetricIsNeverInTheList) {
  World w;
  Simulator& s = w.Init();
  const Investor& inv = s.Investors[0];
  std::set<std::string> used;
  for (const auto& inf : inv.Influencers) used.insert(inf.Metric);
  for (int i = 0; i < 50; ++i) {
    auto [sub, metric] = s.factory.RandomUnusedSubclassAndMetric(inv, newcore::RegularInfluencers);
    EXPECT_EQ(sub, "LSMInfluencer");
    EXPECT_FALSE(metric.empty());
    EXPECT_FALSE(used.count(metric)) << metric;
  }
}

TEST(Mutation, WeightsByNumberOfLockedParts) {
  World w;
  Simulator& s = w.Init();
  Investor inv = s.Investors[0];
  inv.Wprf = 0.1;
  inv.Wcor = 0.7;
  inv.Wcon = 0.2;
  w.cfg.NumFitnessLocks = 1;
  w.cfg.Correctness.Locked = true;
  // With one lock on correctness, Wcor stays 0.7 and the two free weights are drawn to sum to 1.
  newcore::handleMutateWeight(inv);
  EXPECT_EQ(inv.Wcor, 0.7);
  EXPECT_NEAR(inv.Wprf + inv.Wcon, 1.0, 1e-12);

  // With two locks neither free weight changes.
  w.cfg.NumFitnessLocks = 2;
  Investor kept = inv;
  newcore::handleMutateWeight(inv);
  EXPECT_EQ(inv.Wprf, kept.Wprf);
  EXPECT_EQ(inv.Wcon, kept.Wcon);

  // With no lock all three weights are drawn to sum to 1.
  w.cfg.NumFitnessLocks = 0;
  newcore::handleMutateWeight(inv);
  EXPECT_NEAR(inv.Wprf + inv.Wcor + inv.Wcon, 1.0, 1e-12);
}

TEST(Mutation, InvalidOperationIsReportedAndIgnored) {
  World w;
  Simulator& s = w.Init();
  Investor inv = s.Investors[0];
  std::string before = inv.GetDNACoreString();
  // Capture collects what the call prints; operation 7 is reported and the DNA is left unchanged.
  auto c = Capture([&] { s.factory.doMutateInfluencer(inv, 7, newcore::RegularInfluencers); });
  EXPECT_EQ(c.out, "*** INVALID MUTATION OPERATION *** --> 7, ignored.\n");
  EXPECT_EQ(inv.GetDNACoreString(), before);
}

TEST(Mutation, EmptyListIsLeftAlone) {
  World w;
  Simulator& s = w.Init();
  Investor inv = s.Investors[0];
  inv.PDDInfluencers.clear();
  // Forty mutations leave an empty PDD list empty.
  for (int i = 0; i < 40; ++i) s.factory.MutateInfluencer(inv);
  EXPECT_TRUE(inv.PDDInfluencers.empty());
}

}  // namespace
