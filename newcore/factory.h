// The genetic factory: it makes investors and influencers, and reads and writes
// their DNA strings.
//
// A full DNA string is
//   {Investor;BirthCertificate={...};Options={ID=...[,FirstName=..][,LastName=..]};CORE}
// where CORE is "C1=..;C2=..;Influencers=[..|..];PDDInfluencers=[..];Strategy=.."
// (C1, C2 and PDDInfluencers only when set) and an influencer is
//   {LSMInfluencer,BuySign=true,Delta1=-5,Delta2=-1,Metric=NAME}.
// The investor's identifier is the lower-case hex SHA-256 of CORE.
//
// The reader takes text from outside (configuration files, API requests): it
// checks every bound and reports a malformed string as an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "newcore/dna_value.h"
#include "newcore/influencer.h"
#include "newcore/investor.h"
#include "newdata/database.h"
#include "newdata/database_csv.h"
#include "util/error.h"

namespace util {
struct AppConfig;
}
namespace sqlt {
class DB;
}

namespace newcore {

class Simulator;

// The exchange rate of one day (C2 per one C1), as the store holds it.
struct RateLookup {
  enum class Status : uint8_t { Ok, NoDay, NoValue, Failed };
  Status status = Status::NoDay;
  double rate = 0;
  util::Time dayDate;  // the stored day's date (Ok, NoValue)
  util::Error err;     // Failed only
};

// A parsed influencer DNA: the subclass and the keys with their values.
struct ParsedInfluencerDNA {
  std::string Subclass;
  DNAMap Map;
};

// ---- Breeding and mutation records (breeding.cpp, mutation.cpp) ----

// The crossover record of one metric: the subclass and DNA of the first parent
// that watches it, and the other parent's DNA for it (empty when only one does).
struct InfluencerDNA {
  std::string Subclass;
  std::string DNA1;
  std::string DNA2;
};

// The crossover records of two parents keyed by metric, in the order in which
// the metrics first appear (first parent's list, then the second's), so that a
// seeded run repeats.
class InfluencerDNAMap {
 public:
  InfluencerDNA* Find(std::string_view metric);
  // Adds the metric at the end; the caller checks that it is absent.
  InfluencerDNA& Add(std::string metric);
  size_t size() const { return items_.size(); }
  const std::vector<std::pair<std::string, InfluencerDNA>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, InfluencerDNA>> items_;
};

// One of an investor's two influencer lists: 0 the regular list, 1 the PDD list.
enum class InfluencerType : int { Regular = 0, PDD = 1 };
inline constexpr InfluencerType RegularInfluencers = InfluencerType::Regular;
inline constexpr InfluencerType PDDInfluencerList = InfluencerType::PDD;

// The mutation keys: the top-level keys of a DNA string. Filled once, on the
// first breeding of the process (on the breeding thread), then only read.
struct FactoryInfoRecord {
  std::vector<std::string> Keys;
};
extern FactoryInfoRecord FactoryInfo;

// b when RandomInRange(0, 1) gives 1, a when it gives 0.
double randomPick(double a, double b);
// A mutation of the investor's fitness weights, by the number of locked parts.
void handleMutateWeight(Investor& inv);

// Bounds of the re-breeding of a child whose identifier was already seen: the
// tries with one pair of parents, and the pairs tried for one child before the
// breeding gives up with an error.
inline constexpr int kBreedTriesPerPair = 50;
inline constexpr int kBreedParentPairs = 20;

class Factory {
 public:
  util::AppConfig* cfg = nullptr;
  newdata::Database* db = nullptr;
  sqlt::DB* sqltdb = nullptr;  // absent in the API server
  Simulator* sim = nullptr;
  int64_t HashDuplicates = 0;
  int64_t MutateCalls = 0;
  int64_t Mutations = 0;

  // Binds the factory (the counters stay) and resolves the rate column.
  void Init(util::AppConfig* cfg, newdata::Database* db, sqlt::DB* sqltdb, Simulator* sim);
  // (InitFundsC1, InitFundsC2) of the configuration.
  std::pair<double, double> InitialFundsSplit() const;
  // {Metric = metric, Locale = C1, Locale2 = C2}.
  newdata::FieldSelector PrefixMetricC1C2(const std::string& metric) const;

  // Reading a DNA string writes nothing of the factory's: any number of
  // threads may read at once while no one changes the factory, its
  // configuration or its store (deltas that a string leaves out are drawn
  // from the random source, under its own lock).
  util::Result<Investor> NewInvestorFromDNA(const std::string& dna);
  util::Result<DNAMap> ParseInvestorDNA(std::string_view dna) const;
  util::Result<ParsedInfluencerDNA> ParseInfluencerDNA(std::string_view dna) const;
  util::Result<LSMInfluencer> NewInfluencer(std::string_view dna);
  util::Result<std::pair<int, int>> GenerateDeltas(const std::string& metric, const DNAMap& m) const;

  // The C1/C2 close of the day of t. The misses are counted in the store's miss
  // records exactly as a Select of the rate would count them.
  RateLookup Rate(const util::Time& t) const;
  // The rate column in the CSV store's index (RateIndexed: the store has one).
  const newdata::ColumnRef& RateColumn() const { return rateCol_; }
  bool RateIndexed() const { return rateIndexed_; }

  // ---- Breeding (breeding.cpp) ----
  // A random investor set up from the catalogue, with its ID.
  Investor NewRandomInvestor();
  // Breeds the next generation's children from the scored population (the
  // breeding thread only; no worker runs meanwhile).
  util::Result<std::vector<Investor>> NewPopulation(std::vector<Investor>& population);
  // A fitness-proportional index of the population, skipping excluded (-1: none).
  int rouletteSelect(const std::vector<Investor>& population, int excluded, double total);
  util::Result<Investor> BreedNewInvestor(const std::vector<Investor>& population, int p1, int p2);
  // The regular and the PDD crossover records of a child.
  std::pair<std::vector<InfluencerDNA>, std::vector<InfluencerDNA>> createInfluencerDNAList(const Investor& p1,
                                                                                             const Investor& p2,
                                                                                             int n, int nn);
  std::vector<InfluencerDNA> processInfluencerSet(const Investor& p1, const Investor& p2, InfluencerType sel,
                                                  int target);
  int validateInfluencerCount(int lo, int hi, int target);
  InfluencerDNAMap buildMetricMap(const std::vector<const Investor*>& parents, InfluencerType sel);
  util::Result<std::vector<LSMInfluencer>> createInfluencersFromDNA(Investor& child,
                                                                    const std::vector<InfluencerDNA>& recs);

  // ---- Mutation (mutation.cpp) ----
  void EnsureMutationKeys();
  void Mutate(Investor& inv);
  void doMutate(const std::vector<std::string>& keys, Investor& inv);
  void MutateInfluencer(Investor& inv);
  void doMutateInfluencer(Investor& inv, int op, InfluencerType t);
  void addInfluencer(Investor& inv, InfluencerType t);
  // A new influencer on a metric the list does not watch yet; none when every
  // metric is taken or the build fails.
  std::optional<LSMInfluencer> createInfluencer(Investor& inv, InfluencerType t);
  // ("LSMInfluencer", a random catalogue metric the list does not watch), the
  // metric empty when none is left.
  std::pair<std::string, std::string> RandomUnusedSubclassAndMetric(const Investor& inv, InfluencerType t);

 private:
  // The crossover records of m, one per metric, in a shuffled order.
  std::vector<InfluencerDNA> mapToShuffledSlice(const InfluencerDNAMap& m);
  util::Error influencerList(Investor& inv, const std::string& text, std::vector<LSMInfluencer>& out);
  newdata::ColumnRef rateCol_;
  bool rateIndexed_ = false;
};

}  // namespace newcore
