// Breeding: the invariants of bred children, the roulette, the crossover of
// one metric, the bounded re-breeding of children already seen, and the
// errors of a parent without influencers and of a population too small.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "evolve_fixture.h"
#include "util/random.h"
#include "newdata/catalogue.h"
#include "util/ids.h"

namespace {

using evolvetest::Capture;
using evolvetest::World;
using newcore::Investor;
using newcore::LSMInfluencer;
using newcore::Simulator;

// Collects the metric names of a list into a set, so repeats collapse and a set smaller than the
// list shows that two entries shared a metric.
std::set<std::string> metricsOf(const std::vector<LSMInfluencer>& list) {
  std::set<std::string> out;
  for (const auto& inf : list) out.insert(inf.Metric);
  return out;
}

// Passes only when no two influencers of the list watch the same metric, since the set drops every
// repeat.
void expectUniqueMetrics(const std::vector<LSMInfluencer>& list) {
  EXPECT_EQ(metricsOf(list).size(), list.size());
}

TEST(Breeding, ChildrenKeepTheInvariants) {
  World w;
  w.cfg.PopulationSize = 12;
  w.cfg.MutationRate = 60;
  Simulator& s = w.Init();
  ASSERT_EQ(s.Investors.size(), 12u);
  // Fitness runs 0, 1, 2, 3 three times over, so the sum recomputed below comes to 3 × (0+1+2+3) =
  // 18 and stays in step with the values just set.
  for (size_t i = 0; i < s.Investors.size(); ++i) s.Investors[i].Fitness = static_cast<double>(i % 4);
  s.FitnessSum = 0;
  for (const auto& inv : s.Investors) s.FitnessSum += inv.Fitness;

  std::set<std::string> catalogue(evolvetest::kMetrics.begin(), evolvetest::kMetrics.end());
  std::set<std::string> ids;
  // The parents' identifiers are seeded first, so a child that repeats a parent's identifier fails
  // the insert below as well as one that repeats another child's.
  for (auto& inv : s.Investors) ids.insert(inv.ID);

  // Three generations of 12 give 36 children, the count the mutate-call check at the end is built
  // on.
  for (int gen = 0; gen < 3; ++gen) {
    auto [children, err] = s.factory.NewPopulation(s.Investors);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(children.size(), 12u);
    for (Investor& c : children) {
      expectUniqueMetrics(c.Influencers);
      expectUniqueMetrics(c.PDDInfluencers);
      EXPECT_GE(static_cast<int64_t>(c.Influencers.size()), w.cfg.MinInfluencers);
      EXPECT_LE(static_cast<int64_t>(c.Influencers.size()), w.cfg.MaxInfluencers);
      EXPECT_LE(static_cast<int64_t>(c.PDDInfluencers.size()), w.cfg.MaxInfluencers);
      for (const auto& m : metricsOf(c.Influencers)) EXPECT_TRUE(catalogue.count(m)) << m;
      for (const auto& m : metricsOf(c.PDDInfluencers)) EXPECT_TRUE(catalogue.count(m)) << m;
      std::string id = c.ID;
      // A child's identifier must be the hash of its core DNA string, which ties the duplicate
      // check to the DNA and not to any stored field.
      EXPECT_EQ(id, util::HashDNA(c.GetDNACoreString()));
      EXPECT_TRUE(ids.insert(id).second) << "identifier accepted twice: " << id;
      EXPECT_NEAR(c.Wprf + c.Wcor + c.Wcon, 1.0, 1e-12);
      EXPECT_EQ(c.InitialPV, w.cfg.InitFundsC1);
      EXPECT_TRUE(c.Investments.empty());
      EXPECT_EQ(c.Fitness, 0);
      for (const auto& inf : c.Influencers) EXPECT_FALSE(inf.GetID().empty());
    }
    // Every child gets fitness 1 and the sum is set to 12 to match, so the next generation is bred
    // from parents of equal weight.
    for (auto& c : children) c.Fitness = 1;
    s.FitnessSum = static_cast<double>(children.size());
    s.Investors = std::move(children);
  }
  // One mutate call per accepted child, plus one for each child rejected as a hash duplicate and
  // bred again: 36 plus the duplicates.
  EXPECT_EQ(s.factory.MutateCalls, 36 + s.factory.HashDuplicates);
}

TEST(Breeding, WithoutMutationChildMetricsComeFromTheParents) {
  World w;
  w.cfg.PopulationSize = 10;
  w.cfg.MutationRate = 0;
  Simulator& s = w.Init();
  for (int round = 0; round < 20; ++round) {
    // The second parent is three places on, wrapping at 10: round 8 pairs investors 8 and 1, and
    // the 20 rounds go over each pair twice.
    int p1 = round % 10, p2 = (round + 3) % 10;
    auto [child, err] = s.factory.BreedNewInvestor(s.Investors, p1, p2);
    ASSERT_FALSE(err) << err.Message();
    const Investor& a = s.Investors[static_cast<size_t>(p1)];
    const Investor& b = s.Investors[static_cast<size_t>(p2)];
    std::set<std::string> uni = metricsOf(a.Influencers);
    for (const auto& m : metricsOf(b.Influencers)) uni.insert(m);
    for (const auto& m : metricsOf(child.Influencers)) EXPECT_TRUE(uni.count(m)) << m;
    // The count is one parent's length.
    size_t n = child.Influencers.size();
    EXPECT_TRUE(n == a.Influencers.size() || n == b.Influencers.size());
    expectUniqueMetrics(child.Influencers);
    // Without mutation the strategy still comes out as one of the two, whatever the parents hold.
    EXPECT_TRUE(child.Strategy == newcore::InvestmentStrategy::DistributedDecision ||
                child.Strategy == newcore::InvestmentStrategy::MajorityRules);
  }
}

// Two parents watching the same metric, and one metric each of their own.
TEST(Breeding, CrossoverTakesKeysAlternatelyFromTheParents) {
  World w;
  w.cfg.MutationRate = 0;
  Simulator& s = w.Init();
  // Builds an investor's DNA with fixed weights 0.5, 0.3 and 0.2 and only the influencer list
  // varying, so each parent differs only in what it watches.
  auto dna = [](const std::string& infl) {
    return "{Investor;BirthCertificate={DtStart=2024-01-01|DtStop=2024-03-31|Wcon=0.2|Wcor=0.3|Wprf=0.5};"
           "Options={ID=x};C1=USD;C2=EUR;Influencers=[" +
           infl + "];Strategy=MajorityRules}";
  };
  auto [a, e1] = s.factory.NewInvestorFromDNA(
      dna("{LSMInfluencer,BuySign=true,Delta1=-10,Delta2=-2,Metric=USDGBPEXClose}|"
          "{LSMInfluencer,BuySign=true,Delta1=-9,Delta2=-3,Metric=USDJPYEXClose}"));
  auto [b, e2] = s.factory.NewInvestorFromDNA(
      dna("{LSMInfluencer,BuySign=false,Delta1=-8,Delta2=-3,Metric=USDGBPEXClose}|"
          "{LSMInfluencer,BuySign=false,Delta1=-4,Delta2=-1,Metric=EURGBPEXClose}"));
  ASSERT_FALSE(e1) << e1.Message();
  ASSERT_FALSE(e2) << e2.Message();
  std::vector<Investor> pop = {a, b};

  std::set<std::string> seen;
  // Forty breedings of the same pair give the random choices room to show every metric of the
  // union.
  for (int i = 0; i < 40; ++i) {
    auto [child, err] = s.factory.BreedNewInvestor(pop, 0, 1);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(child.Influencers.size(), 2u);
    for (const auto& inf : child.Influencers) {
      std::string d = inf.DNA();
      seen.insert(d);
      // The shared metric mixes both parents key by key: BuySign from a (true), Delta1 from b
      // (-8), Delta2 from a again (-2).
      if (inf.Metric == "USDGBPEXClose") {
        EXPECT_EQ(d, "{LSMInfluencer,BuySign=true,Delta1=-8,Delta2=-2,Metric=USDGBPEXClose}");
      } else if (inf.Metric == "USDJPYEXClose") {
        EXPECT_EQ(d, "{LSMInfluencer,BuySign=true,Delta1=-9,Delta2=-3,Metric=USDJPYEXClose}");
      } else {
        EXPECT_EQ(d, "{LSMInfluencer,BuySign=false,Delta1=-4,Delta2=-1,Metric=EURGBPEXClose}");
      }
    }
    // Both parents carry the same weights, so the child's weights must match them whatever the
    // crossover picks.
    EXPECT_NEAR(child.Wprf, 0.5, 1e-12);
    EXPECT_NEAR(child.Wcor, 0.3, 1e-12);
    EXPECT_NEAR(child.Wcon, 0.2, 1e-12);
  }
  // Each child has two of the three metrics in the union; over 40 tries each of the three must
  // turn up at least once.
  EXPECT_EQ(seen.size(), 3u) << "every metric of the union is inherited at some point";
}

TEST(Breeding, RouletteWalk) {
  World w;
  Simulator& s = w.Init();
  std::vector<Investor> pop(4);
  // All fitness 0: the first index not excluded.
  EXPECT_EQ(s.factory.rouletteSelect(pop, -1, 0), 0);
  // With index 0 excluded and nothing to weigh, the walk stops at index 1, the next one not
  // excluded.
  EXPECT_EQ(s.factory.rouletteSelect(pop, 0, 0), 1);
  // Only the last investor has fitness; when it is excluded, the walk still
  // ends at the last index.
  pop[3].Fitness = 5;
  // A total of 5 equals the last investor's fitness, so every draw lands on it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.factory.rouletteSelect(pop, -1, 5), 3);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.factory.rouletteSelect(pop, 3, 5), 3);
}

TEST(Breeding, ParentsWithoutWeightsGiveAChildTheReaderTakesBack) {
  World w;
  w.cfg.AllowDuplicateInvestors = true;
  Simulator& s = w.Init();
  for (Investor& inv : s.Investors) inv.Wprf = inv.Wcor = inv.Wcon = 0;
  auto [child, err] = s.factory.BreedNewInvestor(s.Investors, 0, 1);
  ASSERT_FALSE(err) << err.Message();
  // Zero weights are passed on as they are, not normalised to sum to one.
  EXPECT_EQ(child.Wprf + child.Wcor + child.Wcon, 0);
  // Writing the child's DNA and reading it back must give the same identifier, so the reader
  // accepts the all-zero weights.
  const std::string text = child.DNA();
  auto [back, rerr] = s.factory.NewInvestorFromDNA(text);
  ASSERT_FALSE(rerr) << text << ": " << rerr.Message();
  EXPECT_EQ(back.ID, child.ID);
}

TEST(Breeding, RouletteIsProportionalToFitness) {
  // Seeded draws over fitness 1, 2, 3 and 4: each index is picked in
  // proportion to its fitness; with an index excluded the total still counts
  // it, and what it would have drawn falls to the last index.
  World w;
  Simulator& s = w.Init();
  std::vector<Investor> pop(4);
  for (int i = 0; i < 4; ++i) pop[i].Fitness = i + 1;
  // Seeds the shared random source, so the counts below come out the same on every run.
  util::Init(11);
  const struct {
    int excluded;
    double want[4];
  } cases[] = {
      {-1, {0.1, 0.2, 0.3, 0.4}},
      {1, {0.1, 0, 0.3, 0.6}},
  };
  // sqrt(0.25 / 20000) ≈ 0.0035, so the 0.02 tolerance is about five standard errors.
  const int draws = 20000;  // a share's standard error is below 0.004
  for (const auto& c : cases) {
    int count[4] = {0, 0, 0, 0};
    for (int i = 0; i < draws; ++i) ++count[s.factory.rouletteSelect(pop, c.excluded, 10)];
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(static_cast<double>(count[i]) / draws, c.want[i], 0.02) << "excluded " << c.excluded << ", index " << i;
    }
  }
}

TEST(Breeding, ZeroFitnessGivesParentsZeroAndOne) {
  World w;
  w.cfg.AllowDuplicateInvestors = true;
  Simulator& s = w.Init();
  for (auto& inv : s.Investors) inv.Fitness = 0;
  s.FitnessSum = 0;
  auto [children, err] = s.factory.NewPopulation(s.Investors);
  ASSERT_FALSE(err) << err.Message();
  // With no fitness anywhere, the walk picks index 0 and then index 1 for every child, so each of
  // the two parents every child of the population.
  EXPECT_EQ(s.Investors[0].Parented, w.cfg.PopulationSize);
  EXPECT_EQ(s.Investors[1].Parented, w.cfg.PopulationSize);
  for (size_t i = 2; i < s.Investors.size(); ++i) EXPECT_EQ(s.Investors[i].Parented, 0);
}

TEST(Breeding, ElitesAreNotBred) {
  World w;
  w.cfg.AllowDuplicateInvestors = true;
  Simulator& s = w.Init();
  // Set by the engine when elites are kept; the factory takes it as it stands.
  w.cfg.EliteCount = 3;
  auto [children, err] = s.factory.NewPopulation(s.Investors);
  ASSERT_FALSE(err);
  // The factory breeds only the places left after the elites: population size minus 3.
  EXPECT_EQ(static_cast<int64_t>(children.size()), w.cfg.PopulationSize - 3);
}

// Two identical parents without mutation can only give their own DNA again,
// or that DNA with the other strategy: after at most one new child every child
// is a repeat, and the breeding gives up after a bounded number of tries
// instead of running for ever.
TEST(Breeding, RepeatedChildrenAreBoundedThenFail) {
  World w;
  w.cfg.MutationRate = 0;
  w.cfg.PopulationSize = 3;
  Simulator& s = w.Init();
  ASSERT_EQ(s.Investors.size(), 3u);
  // Reading investor 0's DNA back gives a second investor with identical DNA.
  auto [twin, err] = s.factory.NewInvestorFromDNA(s.Investors[0].DNA());
  ASSERT_FALSE(err);
  // The population is cut to the two identical parents, each of fitness 1, with the sum set to 2
  // to match.
  s.Investors.resize(2);
  s.Investors[1] = twin;
  s.Investors[1].Fitness = s.Investors[0].Fitness = 1;
  s.FitnessSum = 2;

  auto [children, berr] = s.factory.NewPopulation(s.Investors);
  ASSERT_TRUE(berr);
  EXPECT_NE(berr.Message().find("every child was already seen"), std::string::npos) << berr.Message();
  EXPECT_LE(children.size(), 1u);
  // Every pair of parents must have used all its tries on duplicates before the breeding gave up.
  EXPECT_GE(s.factory.HashDuplicates, int64_t{newcore::kBreedTriesPerPair} * newcore::kBreedParentPairs);

  // With duplicates allowed the same parents give their influencers again.
  w.cfg.AllowDuplicateInvestors = true;
  auto [again, aerr] = s.factory.NewPopulation(s.Investors);
  ASSERT_FALSE(aerr) << aerr.Message();
  ASSERT_EQ(again.size(), 3u);
  std::string parentCore = s.Investors[0].GetDNACoreString();
  // The core string up to ";Strategy=" holds the influencers; each child's core must start with
  // it, so only the strategy may differ.
  std::string infl = parentCore.substr(0, parentCore.find(";Strategy="));
  for (auto& c : again) EXPECT_EQ(c.GetDNACoreString().substr(0, infl.size()), infl);
}

TEST(Breeding, ParentWithoutInfluencersAndTooSmallPopulation) {
  World w;
  w.cfg.MutationRate = 0;
  Simulator& s = w.Init();
  std::vector<Investor> pop = {s.Investors[0], s.Investors[1]};
  pop[0].Influencers.clear();
  pop[1].Influencers.clear();
  size_t nn = pop[0].PDDInfluencers.size(), nn1 = pop[1].PDDInfluencers.size();
  auto [child, err] = s.factory.BreedNewInvestor(pop, 0, 1);
  ASSERT_TRUE(err);
  // Which parent gives the child its list length is not fixed, so the reported count of the other
  // list may be either parent's.
  EXPECT_TRUE(err.Message() == util::Sprintf("invalid influencer counts: newInfCount = 0, newPDDInfCount = %d", nn) ||
              err.Message() == util::Sprintf("invalid influencer counts: newInfCount = 0, newPDDInfCount = %d", nn1))
      << err.Message();

  std::vector<Investor> one = {s.Investors[0]};
  // A population of one cannot supply two distinct parents and is rejected before any breeding.
  auto [none, perr] = s.factory.NewPopulation(one);
  EXPECT_EQ(perr.Message(), "population size must be at least 2");
}

TEST(Breeding, ValidateInfluencerCount) {
  World w;
  Simulator& s = w.Init();
  int got = 0;
  // Takes the minimum, the maximum and the count; 3 lies within 2 to 5, so it is returned as it is
  // and nothing is printed.
  auto c = Capture([&] { got = s.factory.validateInfluencerCount(2, 5, 3); });
  EXPECT_EQ(got, 3);
  EXPECT_EQ(c.out, "");
  c = Capture([&] { got = s.factory.validateInfluencerCount(2, 5, 7); });
  // 7 lies outside 2 to 5, so the minimum 2 is returned and the adjustment is printed to the
  // console.
  EXPECT_EQ(got, 2);
  EXPECT_EQ(c.out, "count must be between 2 and 5; adjusting to 2\n");
}

TEST(Breeding, MetricMapKeepsFirstAppearanceOrder) {
  World w;
  w.cfg.MutationRate = 0;
  Simulator& s = w.Init();
  const Investor& a = s.Investors[0];
  const Investor& b = s.Investors[1];
  // The map lists a's metrics in their order, then only those of b's metrics that a does not
  // already watch, each once.
  newcore::InfluencerDNAMap m = s.factory.buildMetricMap({&a, &b}, newcore::RegularInfluencers);
  std::vector<std::string> want;
  for (const auto& inf : a.Influencers) want.push_back(inf.Metric);
  for (const auto& inf : b.Influencers) {
    if (std::find(want.begin(), want.end(), inf.Metric) == want.end()) want.push_back(inf.Metric);
  }
  ASSERT_EQ(m.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Position matters here, not only membership: the i-th item's key must be the i-th metric of
    // first appearance.
    EXPECT_EQ(m.Items()[i].first, want[i]);
    const auto& rec = m.Items()[i].second;
    EXPECT_EQ(rec.Subclass, "LSMInfluencer");
    EXPECT_FALSE(rec.DNA1.empty());
  }
}

}  // namespace
