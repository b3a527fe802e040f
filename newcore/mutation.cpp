// Mutation of a bred child: with the configured probability, keys of the DNA
// string are drawn and the part of the investor a key names is changed (its
// strategy, or one of its influencer lists: an influencer added, removed or
// replaced, or its sign drawn anew). Runs on the breeding thread only.
#include <string>
#include <utility>
#include <vector>

#include "newcore/factory.h"
#include "newcore/simulator.h"
#include "newdata/catalogue.h"
#include "util/config.h"
#include "util/format.h"
#include "util/log.h"
#include "util/random.h"

namespace newcore {

// Holds the top-level DNA keys that mutation draws from, cached once from a sample investor.
FactoryInfoRecord FactoryInfo;

namespace {

std::vector<LSMInfluencer>& listOf(Investor& inv, InfluencerType t) {
  return t == PDDInfluencerList ? inv.PDDInfluencers : inv.Influencers;
}

const std::vector<LSMInfluencer>& listOf(const Investor& inv, InfluencerType t) {
  return t == PDDInfluencerList ? inv.PDDInfluencers : inv.Influencers;
}

}  // namespace

// The keys are built lazily on first use; while the list is still empty, each call builds it
// again.
void Factory::EnsureMutationKeys() {
  if (!FactoryInfo.Keys.empty()) return;
  // A sample investor whose DNA gives the top-level keys; it is used for
  // nothing else.
  Investor sample = NewRandomInvestor();
  std::string dna = sample.DNA();
  auto [m, err] = ParseInvestorDNA(dna);
  // A sample DNA that its own parser rejects ends the program.
  if (err) util::Abortf("*** PANIC ERROR ***  Mutate:  Error from ParseInvestorDNA(%s) : %s\n", dna, err);
  FactoryInfo.Keys = m.Keys();
}

void Factory::Mutate(Investor& inv) {
  ++MutateCalls;
  if (FactoryInfo.Keys.empty()) EnsureMutationKeys();
  // MutationRate acts as a percentage: a rate of 5 mutates when a is 1 to 5, so about 5 children
  // in 100; 0 never mutates and 100 or more always does.
  int a = util::RandomInRange(1, 100);
  if (a > cfg->MutationRate) return;
  ++Mutations;
  // n is drawn from 0 to keys-1, and a 0 becomes 1, so a single draw is twice as likely as any
  // other count; keys are drawn with repetition, so the same key can act twice.
  int n = util::RandomInRange(0, static_cast<int>(FactoryInfo.Keys.size()) - 1);
  if (n == 0) n = 1;
  for (int i = 0; i < n; ++i) doMutate(FactoryInfo.Keys, inv);
}

void Factory::doMutate(const std::vector<std::string>& keys, Investor& inv) {
  if (keys.empty()) return;
  const std::string& key = keys[static_cast<size_t>(util::RandIntn(static_cast<int64_t>(keys.size())))];
  // Only three keys act, and "Wcon" alone stands for re-drawing the fitness weights.
  if (key == "Strategy") {
    inv.Strategy = static_cast<InvestmentStrategy>(util::RandIntn(kNumStrategies));
  } else if (key == "Influencers") {
    MutateInfluencer(inv);
  } else if (key == "Wcon") {
    handleMutateWeight(inv);
  }
  // Every other key changes nothing.
}

void handleMutateWeight(Investor& inv) {
  if (inv.cfg == nullptr) return;
  const util::AppConfig& c = *inv.cfg;
  // With no locks all three weights are re-drawn; with one lock the pair goes to the unlocked
  // weights in the order Wprf, Wcor, Wcon; with two or more locks nothing changes.
  switch (c.NumFitnessLocks) {
    case 0: {
      auto w = util::RandomTriple();
      inv.Wprf = w[0];
      inv.Wcor = w[1];
      inv.Wcon = w[2];
      break;
    }
    case 1: {
      auto w = util::RandomPair();
      std::pair<double*, bool> parts[3] = {{&inv.Wprf, c.Profitability.Locked},
                                           {&inv.Wcor, c.Correctness.Locked},
                                           {&inv.Wcon, c.Consistency.Locked}};
      size_t given = 0;
      for (auto& [weight, locked] : parts) {
        if (locked) continue;
        // If fewer than one flag is marked locked despite a lock count of 1, the first two
        // unlocked weights take the pair and the third keeps its old value.
        if (given < 2) *weight = w[given++];
      }
      break;
    }
    default: break;
  }
}

void Factory::MutateInfluencer(Investor& inv) {
  // Either list is chosen with equal odds, and an empty list leaves the investor unchanged.
  InfluencerType t = util::RandomInRange(0, 1) == 1 ? PDDInfluencerList : RegularInfluencers;
  std::vector<LSMInfluencer>& list = listOf(inv, t);
  if (list.empty()) return;
  // Three draws in four add, remove or replace an influencer with equal odds; otherwise a random
  // influencer's sign is redrawn, which may leave it as it was.
  if (util::RandomInRange(0, 3) != 0) {
    doMutateInfluencer(inv, util::RandomInRange(0, 2), t);
    return;
  }
  int i = util::RandomInRange(0, static_cast<int>(list.size()) - 1);
  int s = util::RandomInRange(0, 1);
  list[static_cast<size_t>(i)].SetBuySign(s == 0);
}

void Factory::doMutateInfluencer(Investor& inv, int op, InfluencerType t) {
  std::vector<LSMInfluencer>& list = listOf(inv, t);
  switch (op) {
    case 0:
      // Adding happens only below MaxInfluencers and removing only above MinInfluencers, so a list
      // that starts within these bounds stays within them.
      if (static_cast<int64_t>(list.size()) < cfg->MaxInfluencers) addInfluencer(inv, t);
      break;
    case 1:
      if (static_cast<int64_t>(list.size()) > cfg->MinInfluencers) {
        auto i = util::RandIntn(static_cast<int64_t>(list.size()));
        list.erase(list.begin() + i);
      }
      break;
    case 2: {
      if (list.empty()) break;
      int i = util::RandomInRange(0, static_cast<int>(list.size()) - 1);
      auto [subclass, metric] = RandomUnusedSubclassAndMetric(inv, t);
      // With no unused metric left, the replaced influencer's own metric is reused, so the entry
      // is rebuilt rather than moved to a new metric; a construction error is logged and the old
      // entry stays.
      if (metric.empty()) metric = list[static_cast<size_t>(i)].GetMetric();
      std::string dna = util::Sprintf("{%s,Metric=%s}", subclass, metric);
      auto [inf, err] = NewInfluencer(dna);
      if (err) {
        util::Logf("error creating new influencer from DNA %q: %s", dna, err);
        break;
      }
      inf.Init(inv, *inv.cfg);
      list[static_cast<size_t>(i)] = std::move(inf);
      break;
    }
    default: util::Printf("*** INVALID MUTATION OPERATION *** --> %d, ignored.\n", op); break;
  }
}

void Factory::addInfluencer(Investor& inv, InfluencerType t) {
  std::vector<LSMInfluencer>& list = listOf(inv, t);
  size_t names = (db != nullptr && db->Mim) ? db->Mim->MInfluencerSubclassMetricNames.size() : 0;
  // An addition is refused once the list holds as many entries as there are metric names, or has
  // reached MaxInfluencers.
  if (list.size() >= names || static_cast<int64_t>(list.size()) >= cfg->MaxInfluencers) return;
  std::optional<LSMInfluencer> inf = createInfluencer(inv, t);
  if (inf) list.push_back(std::move(*inf));
}

std::optional<LSMInfluencer> Factory::createInfluencer(Investor& inv, InfluencerType t) {
  auto [subclass, metric] = RandomUnusedSubclassAndMetric(inv, t);
  // An empty metric means every metric is already in the list or there is no catalogue, so nothing
  // is created.
  if (metric.empty()) return std::nullopt;
  int s = util::RandomInRange(0, 1);
  std::string dna = util::Sprintf("{%s,Metric=%s,BuySign=%t}", subclass, metric, s == 0);
  auto [inf, err] = NewInfluencer(dna);
  if (err) {
    util::Logf("error creating new influencer from DNA %s: %s", dna, err);
    return std::nullopt;
  }
  inf.Init(inv, *inv.cfg);
  return inf;
}

// A metric counts as used only when an influencer of this same list has it; the other list does
// not matter, and the subclass returned is always LSMInfluencer.
std::pair<std::string, std::string> Factory::RandomUnusedSubclassAndMetric(const Investor& inv, InfluencerType t) {
  const std::vector<LSMInfluencer>& list = listOf(inv, t);
  std::vector<const std::string*> kept;
  if (db != nullptr && db->Mim) {
    const auto& names = db->Mim->MInfluencerSubclassMetricNames;
    kept.reserve(names.size());
    for (const std::string& name : names) {
      bool used = false;
      for (const LSMInfluencer& inf : list) {
        if (inf.GetMetric() == name) {
          used = true;
          break;
        }
      }
      if (!used) kept.push_back(&name);
    }
  }
  if (kept.empty()) return {"LSMInfluencer", std::string()};
  auto i = util::RandIntn(static_cast<int64_t>(kept.size()));
  return {"LSMInfluencer", *kept[static_cast<size_t>(i)]};
}

}  // namespace newcore
