// Breeding: random investors, fitness-proportional choice of two parents,
// inheritance of weights and strategy, per-metric crossover of both influencer
// lists, mutation, and the rejection of children already seen in the run.
//
// Every draw comes from the shared random source. Breeding runs on the thread
// that builds the population, between generations, while no worker runs: it
// shuffles the catalogue's name list and writes the parents' Parented counters.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "newcore/factory.h"
#include "newcore/simulator.h"
#include "newdata/catalogue.h"
#include "sqlt/hashstore.h"
#include "util/config.h"
#include "util/format.h"
#include "util/random.h"

namespace newcore {

// ---- The crossover map -----------------------------------------------------

InfluencerDNA* InfluencerDNAMap::Find(std::string_view metric) {
  // A linear scan in insertion order that returns the first entry whose metric matches, or nullptr
  // when none does.
  for (auto& kv : items_) {
    if (kv.first == metric) return &kv.second;
  }
  return nullptr;
}

// Appends without checking for an existing metric, so callers look it up with Find first, as
// buildMetricMap does.
InfluencerDNA& InfluencerDNAMap::Add(std::string metric) {
  items_.emplace_back(std::move(metric), InfluencerDNA{});
  return items_.back().second;
}

// One draw from the shared source picks a parent's value: b when the draw is 1, a otherwise.
double randomPick(double a, double b) { return util::RandomInRange(0, 1) == 1 ? b : a; }

// ---- Random investors ------------------------------------------------------

Investor Factory::NewRandomInvestor() {
  // Without a configuration Init is skipped, but EnsureID still runs, so the investor always
  // leaves here with an ID.
  Investor inv;
  // A failed set-up leaves the investor with what was set before the failure.
  if (cfg != nullptr) (void)inv.Init(*cfg, *this, sim);
  inv.EnsureID();
  return inv;
}

// ---- Parent choice -----------------------------------------------------------

int Factory::rouletteSelect(const std::vector<Investor>& population, int excluded, double total) {
  // Scales one draw by total, then adds up fitness in population order, skipping the excluded
  // index, and returns the first index where the running sum reaches the target. For example,
  // fitness 1, 3, 6, total 10 and r 0.35 give target 3.5; the sums go 1 then 4, so index 1 is
  // returned.
  double r = util::RandFloat64();
  double target = r * total;
  double sum = 0;
  for (size_t i = 0; i < population.size(); ++i) {
    if (static_cast<int>(i) == excluded) continue;
    sum += population[i].Fitness;
    if (target <= sum) return static_cast<int>(i);
  }
  // Reached when the running sum never reaches the target, for example when the excluded
  // investor's fitness is still counted in total. The caller compares the result with p1.
  return static_cast<int>(population.size()) - 1;
}

// ---- A new generation --------------------------------------------------------

util::Result<std::vector<Investor>> Factory::NewPopulation(std::vector<Investor>& population) {
  std::vector<Investor> children;
  // Roulette needs two distinct parents; with fewer investors no child is bred and an error is
  // returned.
  if (population.size() < 2) return {std::move(children), util::Error::New("population size must be at least 2")};
  EnsureMutationKeys();

  // The roulette scales its draw by this total. With a simulator its FitnessSum is used; otherwise
  // the population's fitness is summed here.
  double total = 0;
  if (sim != nullptr) {
    total = sim->FitnessSum;
  } else {
    for (const Investor& inv : population) total += inv.Fitness;
  }
  // One child per place not held by an elite; when want is zero or less the loop never runs and an
  // empty list comes back with no error.
  int64_t want = cfg->PopulationSize - cfg->EliteCount;
  if (want > 0) children.reserve(static_cast<size_t>(want));

  for (int64_t k = 0; k < want; ++k) {
    bool kept = false;
    // A child whose identifier was already seen is bred again from the same
    // parents, then from new ones; when every child of many pairs has been
    // seen, the breeding gives up rather than run for ever.
    for (int pair = 0; pair < kBreedParentPairs && !kept; ++pair) {
      int p1 = rouletteSelect(population, -1, total);
      int p2 = p1;
      // Up to ten draws with p1 excluded; if they all still land on p1, fall back to index 0, or 1
      // when p1 is 0. This is safe because of the size check above.
      for (int tries = 0; tries < 10 && p2 == p1; ++tries) p2 = rouletteSelect(population, p1, total);
      if (p2 == p1) p2 = p1 == 0 ? 1 : 0;
      // The counters grow for every pair that is drawn, even a pair whose children are all
      // rejected as already seen.
      ++population[p1].Parented;
      ++population[p2].Parented;

      for (int attempt = 0; attempt < kBreedTriesPerPair; ++attempt) {
        auto [child, err] = BreedNewInvestor(population, p1, p2);
        // Any failure returns the children kept so far together with the error.
        if (err) return {std::move(children), util::Errorf("error from BreedNewInvestor: %s", err)};
        if (!cfg->AllowDuplicateInvestors) {
          if (sqltdb == nullptr) {
            return {std::move(children), util::Errorf("error checking/inserting hash: %s", "no hash store")};
          }
          // The child's ID is the hash key; a child already seen is counted in HashDuplicates and
          // bred again from the same pair.
          auto [seen, herr] = sqlt::CheckAndInsertHash(*sqltdb, child.ID, child.Elite);
          if (herr) return {std::move(children), util::Errorf("error checking/inserting hash: %s", herr)};
          if (seen) {
            ++HashDuplicates;
            continue;
          }
        }
        children.push_back(std::move(child));
        kept = true;
        break;
      }
    }
    if (!kept) {
      return {std::move(children),
              util::Errorf("no new investor after %d tries with each of %d parent pairs: every child was already "
                           "seen in this run",
                           kBreedTriesPerPair, kBreedParentPairs)};
    }
  }
  return {std::move(children), util::Error()};
}

// ---- One child ---------------------------------------------------------------

util::Result<Investor> Factory::BreedNewInvestor(const std::vector<Investor>& population, int p1, int p2) {
  Investor child;
  child.CreatedByDNA = true;
  // With CreatedByDNA set, Init sets only the references, currencies, funds
  // and stop loss; its error is not acted on.
  (void)child.Init(*cfg, *this, sim);
  // The child starts unscored, and InitialPV is taken at DtStart only after the new balances are
  // set, so it reflects them.
  child.FitnessCalculated = false;
  child.Fitness = 0;
  auto funds = InitialFundsSplit();
  child.BalanceC1 = funds.first;
  child.BalanceC2 = funds.second;
  child.InitialPV = child.PortfolioValue(cfg->DtStart);

  const Investor& P1 = population[static_cast<size_t>(p1)];
  const Investor& P2 = population[static_cast<size_t>(p2)];

  child.Wprf = randomPick(P1.Wprf, P2.Wprf);
  child.Wcor = randomPick(P1.Wcor, P2.Wcor);
  child.Wcon = randomPick(P1.Wcon, P2.Wcon);
  // Normalising makes the weights sum to 1: picks of 0.6, 0.5 and 0.3 sum to 1.4 and become about
  // 0.43, 0.36 and 0.21.
  double sum = child.Wprf + child.Wcor + child.Wcon;
  // Parents without weights give none: a division by 0 would write weights
  // that no DNA reader takes back.
  if (sum != 0) {
    child.Wprf /= sum;
    child.Wcor /= sum;
    child.Wcon /= sum;
  }

  // Three outcomes: P1's strategy, P2's strategy, or a fresh draw between the first two strategy
  // values.
  int c = util::RandomInRange(0, 2);
  if (c == 0) {
    child.Strategy = P1.Strategy;
  } else if (c == 1) {
    child.Strategy = P2.Strategy;
  } else {
    child.Strategy = static_cast<InvestmentStrategy>(util::RandomInRange(0, 1));
  }

  // One parent chosen at random sets both target list lengths. Only a regular count of zero is
  // refused; a PDD count of zero gives the child no PDD influencers.
  const Investor& lengths = util::RandomInRange(0, 1) == 0 ? P2 : P1;
  int n = static_cast<int>(lengths.Influencers.size());
  int nn = static_cast<int>(lengths.PDDInfluencers.size());
  if (n == 0) {
    return {std::move(child),
            util::Errorf("invalid influencer counts: newInfCount = %d, newPDDInfCount = %d", n, nn)};
  }

  auto [regular, pdd] = createInfluencerDNAList(P1, P2, n, nn);
  {
    auto [list, err] = createInfluencersFromDNA(child, regular);
    if (err) return {std::move(child), util::Errorf("error creating regular influencers: %w", err)};
    child.Influencers = std::move(list);
  }
  {
    auto [list, err] = createInfluencersFromDNA(child, pdd);
    if (err) return {std::move(child), util::Errorf("error creating PDD influencers: %w", err)};
    child.PDDInfluencers = std::move(list);
  }

  // Mutation comes after crossover but before each influencer's Init and the DNA() call, so both
  // see the mutated values.
  Mutate(child);

  for (LSMInfluencer& inf : child.Influencers) inf.Init(child, *cfg);
  for (LSMInfluencer& inf : child.PDDInfluencers) inf.Init(child, *cfg);
  child.DNA();
  return {std::move(child), util::Error()};
}

std::pair<std::vector<InfluencerDNA>, std::vector<InfluencerDNA>> Factory::createInfluencerDNAList(
    const Investor& p1, const Investor& p2, int n, int nn) {
  std::vector<InfluencerDNA> regular = processInfluencerSet(p1, p2, RegularInfluencers, n);
  std::vector<InfluencerDNA> pdd = processInfluencerSet(p1, p2, PDDInfluencerList, nn);
  return {std::move(regular), std::move(pdd)};
}

static const std::vector<LSMInfluencer>& selectedList(const Investor& inv, InfluencerType sel) {
  return sel == PDDInfluencerList ? inv.PDDInfluencers : inv.Influencers;
}

std::vector<InfluencerDNA> Factory::processInfluencerSet(const Investor& p1, const Investor& p2,
                                                         InfluencerType sel, int target) {
  int c1 = static_cast<int>(selectedList(p1, sel).size());
  int c2 = static_cast<int>(selectedList(p2, sel).size());
  // The target is kept when it lies between the parents' list sizes, otherwise the smaller size is
  // used: with sizes 3 and 5, a target of 4 stays 4, while 6 prints a notice and becomes 3.
  int count = validateInfluencerCount(std::min(c1, c2), std::max(c1, c2), target);
  // One record per distinct metric, shuffled, then cut to count. When the parents share metrics
  // the records can be fewer than count, and nothing pads them.
  std::vector<InfluencerDNA> records = mapToShuffledSlice(buildMetricMap({&p1, &p2}, sel));
  if (count < 0) count = 0;
  if (static_cast<size_t>(count) < records.size()) records.resize(static_cast<size_t>(count));
  return records;
}

int Factory::validateInfluencerCount(int lo, int hi, int target) {
  if (lo <= target && target <= hi) return target;
  util::Printf("count must be between %d and %d; adjusting to %d\n", lo, hi, lo);
  return lo;
}

InfluencerDNAMap Factory::buildMetricMap(const std::vector<const Investor*>& parents, InfluencerType sel) {
  InfluencerDNAMap m;
  for (const Investor* p : parents) {
    for (const LSMInfluencer& inf : selectedList(*p, sel)) {
      // The first influencer seen for a metric gives its Subclass and DNA1, and the second gives
      // DNA2, even when both come from the same parent; any later ones are ignored.
      InfluencerDNA* rec = m.Find(inf.GetMetric());
      if (rec == nullptr) {
        InfluencerDNA& added = m.Add(inf.GetMetric());
        added.Subclass = inf.Subclass();
        added.DNA1 = inf.DNA();
      } else if (!rec->DNA1.empty() && rec->DNA2.empty()) {
        rec->DNA2 = inf.DNA();
      }
    }
  }
  return m;
}

std::vector<InfluencerDNA> Factory::mapToShuffledSlice(const InfluencerDNAMap& m) {
  std::vector<InfluencerDNA> out;
  out.reserve(m.size());
  for (const auto& kv : m.Items()) out.push_back(kv.second);
  util::WithRand([&out](util::Rand& r) {
    // Fisher–Yates from the back, drawing from the shared source, so the shuffle follows the run's
    // random sequence.
    for (size_t i = out.size(); i > 1; --i) {
      size_t j = static_cast<size_t>(r.Intn(static_cast<int64_t>(i)));
      std::swap(out[i - 1], out[j]);
    }
    return 0;
  });
  return out;
}

util::Result<std::vector<LSMInfluencer>> Factory::createInfluencersFromDNA(Investor& child,
                                                                           const std::vector<InfluencerDNA>& recs) {
  std::vector<LSMInfluencer> out;
  out.reserve(recs.size());
  size_t names = 0;
  // The bound is the catalogue's count of metric names. It stays 0 without a database or
  // catalogue, and then the first influencer built already fails the size check below.
  if (db != nullptr && db->Mim) names = db->Mim->MInfluencerSubclassMetricNames.size();
  for (const InfluencerDNA& rec : recs) {
    auto [first, err1] = ParseInfluencerDNA(rec.DNA1);
    if (err1) return {std::move(out), util::Errorf("error parsing Influencer DNA1 = %s : %w", rec.DNA1, err1)};
    std::string dna = rec.DNA1;
    if (!rec.DNA2.empty()) {
      auto [second, err2] = ParseInfluencerDNA(rec.DNA2);
      if (err2) return {std::move(out), util::Errorf("error parsing Influencer DNA2 = %s : %w", rec.DNA2, err2)};
      // The keys in the order of the first DNA text (BuySign, Delta1, Delta2,
      // Metric): the odd ones from the first parent, the even ones from the
      // second.
      dna = "{" + rec.Subclass + ",";
      size_t i = 0;
      for (const auto& [key, value] : first.Map.Items()) {
        const DNAValue* v = &value;
        // Positions 1 and 3 take the second parent's value when it has the key. With BuySign,
        // Delta1, Delta2 and Metric, BuySign and Delta2 come from the first parent, Delta1 and
        // Metric from the second.
        if (i % 2 == 1) {
          if (const DNAValue* other = second.Map.Find(key)) v = other;
        }
        dna += key;
        dna += '=';
        dna += DNAValueText(*v);
        dna += ',';
        ++i;
      }
      // Overwrites the trailing comma, giving "{Subclass,key=value,...}".
      dna.back() = '}';
    }
    auto [inf, err] = NewInfluencer(dna);
    if (err) return {std::move(out), util::Errorf("error creating new Influencer from DNA %s : %w", dna, err)};
    inf.SetMyInvestor(child);
    out.push_back(std::move(inf));
    if (out.size() > names) {
      return {std::move(out), util::Errorf("number of influencers (%d) exceeds metric names length", out.size())};
    }
  }
  return {std::move(out), util::Error()};
}

}  // namespace newcore
