// The simulated investor: its balances, investments, two influencer lists,
// strategy and fitness parts, with its DNA writer, its set-up, its daily course
// of action, its trading and its fitness. Its investment list lives in
// newcore/investment_list.h, the records of the walk it reads in
// newcore/walk_records.h and the voting rules in newcore/vote_rules.h.
//
// Investors live by value in the population and are copied when a population is
// built or an elite carried over. An investor borrows the configuration, the
// factory and the simulator (plain pointers to records that do not move); its
// influencers hold references to the configuration and the store only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "newcore/influencer.h"
#include "newcore/investment_list.h"
#include "newcore/trace.h"
#include "newcore/vote_rules.h"
#include "newcore/walk_records.h"
#include "newdata/catalogue.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/pooled_memory.h"

namespace util {
struct AppConfig;
}

namespace newcore {

class Factory;
class Simulator;

// The tolerance of settlement, in C2.
inline constexpr double rnderr = 0.01;

// The profitability factor of an annualized return (a fraction).
double fitnessBonus(double annualizedReturn);
// The days from a to b as the value path and the consistency score count
// them: the hours between them as a real, divided by 24.
double DaysBetween(const util::Time& a, const util::Time& b);

class Investor {
 public:
  // What every trading day reads comes first, in a few cache lines.
  util::AppConfig* cfg = nullptr;
  Factory* factory = nullptr;
  Simulator* sim = nullptr;
  double BalanceC1 = 0;
  double BalanceC2 = 0;
  double StopLossThreshold = 0;
  double VSSegLenSq = 0, VSTotalLenSq = 0;
  util::Time DtLastVSSeg;  // the first day of the value path
  // The day book's compact copy of the two voting lists (the book writes it).
  // Declared so that the two fields after it take its padding: the walk's
  // fields keep to the cache line they shared before it was one member.
  [[no_unique_address]] BookVoters Voters;
  bool rateMissingToday_ = false;  // the day's missing rate was reported
  InvestmentStrategy Strategy = InvestmentStrategy::DistributedDecision;

  std::string FirstName;
  std::string LastName;
  std::string C1;
  std::string C2;
  double InitialPV = 0;
  int64_t StopLossCount = 0;
  double PortfolioValueC1 = 0;
  util::Time DtPortfolioValue;
  InvestmentList Investments;
  std::vector<LSMInfluencer> Influencers;
  std::vector<LSMInfluencer> PDDInfluencers;
  double Wprf = 0, Wcor = 0, Wcon = 0;
  bool FitnessCalculated = false;
  double Fitness = 0;
  double Profitability = 0, ProfitabilityN = 0;
  double Correctness = 0, CorrectnessN = 0;
  double Consistency = 0, ConsistencyN = 0;
  bool CreatedByDNA = false;
  std::string ID;
  int64_t Parented = 0;
  bool IDGenerated = false;
  bool Elite = false;
  Trace COATrace;
  // The closed windows of the value path: how many, and the sum of the last
  // one. Nothing reads the windows' sums, so no list of them is kept.
  int64_t VolatilitySegmentCount = 0;
  double VolatilitySegmentLast = 0;
  double VSLastPV = 0, VSLastSegLen = 0;
  int VSSegIdx = 0;
  double ZeroVLenSq = 0;
  std::string BirthCertificate;

  // ---- DNA ----
  // The full DNA text; sorts both lists and sets ID.
  std::string DNA();
  // The DNA core; sorts both lists.
  std::string GetDNACoreString();
  void EnsureID();
  std::string ShortID() const;
  void SortInfluencers();

  // ---- Kept for the API server's interface (engine_ops.cpp) ----
  // The store of the investor's simulator; nullptr without one.
  newdata::Database* GetDB() const;
  // Runs DNA, which sets ID, and returns ID.
  std::string GenerateInvestorID();
  // An amount converted at the day's C1/C2 close, read by Select of GetDB()
  // (C2 to C1 divides by it, C1 to C2 multiplies). A store failure, a day
  // without a record and a record without the rate end the program; a C2
  // amount of exactly 0 is 0 without a look-up.
  double ConvertC2toC1(const util::Time& date, double amountC2) const;
  double ConvertC1toC2(const util::Time& date, double amountC1) const;

  // ---- Set-up ----
  util::Error Init(util::AppConfig& cfg, Factory& f, Simulator* sim);
  std::vector<newdata::MInfluencerSubclass> SelectNUniqueSubclasses(newdata::Database& db, int n);
  util::Result<std::vector<LSMInfluencer>> createInfluencerSet(Factory& f, util::AppConfig& cfg,
                                                               newdata::Database& db);

  // ---- The day ----
  util::Result<CourseOfAction> DecideCourseOfAction(const util::Time& t3);
  util::Error DailyRun(const util::Time& t3, bool windDown);
  // DailyRun with the day's values given rather than read from the simulator,
  // so that days of a chunk of the walk can run out of the run loop's order.
  util::Error RunDay(const WalkDay& day);
  // RunDay over the days of a chunk from `from` on, for as long as each day
  // can be run without the general path: it stops before a day with a stop
  // loss, a look-back miss among the voters it reads, no compact tally or the
  // value path's first day (which RunDay then runs), and after a day whose
  // trade failed (err set, that day ended as RunDay ends it). Returns the
  // index of the first day not run. The reference numbers a day's purchase
  // owes go to owed, with its day; *dayNote is the day being run whenever
  // the trading code runs.
  size_t RunDays(const WalkChunk& chunk, size_t from, OwedLog& owed, int* dayNote, util::Error& err);
  void SaveCrucibleStats(const util::Time& t3);

  // ---- Trading ----
  double getSellAmount() const;
  // The day's rate is looked up as the simulator gives it, or taken from
  // rate when given (the record the simulator would give for the day).
  util::Error ExecuteBuy(const util::Time& t3, double share, const RateLookup* rate = nullptr);
  util::Error ExecuteSell(const util::Time& t4, double share, const RateLookup* rate = nullptr);
  // The value in C1; a failed conversion ends the program.
  double PortfolioValue(const util::Time& t);
  // The value in C1, or an error when the day's rate is not there.
  util::Result<double> TryPortfolioValue(const util::Time& t);
  void addInvestment(const Investment& inv) { Investments.push_back(inv); }
  // Sorts Investments in place by ERT4, highest first, keeping the order of
  // equal keys; the sorted list is the new starting order of the list's
  // visible order.
  void sortInvestmentsDescending();
  // The investments in the list's visible order: the order that a stable sort
  // by ERT4, highest first, at every sale would have left them in (every open
  // investment keyed by the sale's rate). The settlement keeps Investments
  // itself in the order the records were made, so the oldest open purchase is
  // sold first without a sort; readers that show the list (the investment
  // report, the trace) take this order.
  std::vector<const Investment*> ListedInvestments() const;

  // The reference numbers that purchases made while the simulator defers
  // them still owe (Simulator::DefersRefNos): per draw owed, in the order of
  // the purchases, the position of the purchase that takes the number, or -1
  // for a purchase that failed after its draw. TakeRefNos hands them out from
  // refs, starting at next, and clears the debt.
  bool OwesRefNos() const { return !refNosOwed_.empty(); }
  size_t RefNosOwed() const { return refNosOwed_.size(); }
  void TakeRefNos(std::vector<std::string>& refs, size_t& next);
  // The same one number at a time: the record that the j-th draw owed gives
  // its number to (nullptr for a purchase that failed after its draw); then
  // ClearRefNosOwed ends the debt. Records do not move, so the number may be
  // written through the pointer later, while the investor walks on (nothing
  // on the walk reads or writes a record's id).
  Investment* RefNoTarget(size_t j);
  void ClearRefNosOwed() { refNosOwed_.clear(); }

  // ---- Fitness ----
  void UpdateVolatility(const util::Time& t3);
  // The same with the day's volatility index given.
  void UpdateVolatility(const util::Time& t3, int volatilityIdx);
  void CalculateFitnessScorePhase1();
  void CalculateFitnessScorePhase2();

  // ---- Trace hooks (run only while tracing is on) ----
  void FormatPrediction(const Prediction& p, const util::Time& t3);
  void FormatCOA(const CourseOfAction& coa);
  void showSell(const Investment& inv, double c1, double c2, double fee);
  std::string PortfolioToString(const util::Time& t);
  void SaveTrace();
  void TraceInit();
  util::Error TraceWriteFile();

  // Tracing is on: (Trace and not CrucibleMode) or PredictionMode.
  bool TraceOn() const;

 private:
  friend struct TestAccess;
  // The C1 a purchase of the whole standard amount spends.
  double getBuyAmount() const;
  // The error and the C2 amount left unsold.
  std::pair<util::Error, double> settleInvestment(const util::Time& t4, double amount,
                                                  const RateLookup* rate = nullptr);
  // The trace hook of a purchase booked.
  void showBuy(const Investment& inv);
  // Tallies one list's votes for the day without building predictions; fills
  // the rising count. Returns false with err set when a look-back fetch failed.
  bool tallyList(std::vector<LSMInfluencer>& list, const util::Time& t3, bool pdd, CourseOfAction& coa,
                 int* rising, int* notRising, util::Error& err);
  // The same with full predictions, for the trace.
  bool predictList(std::vector<LSMInfluencer>& list, const util::Time& t3, bool pdd,
                   std::vector<Prediction>& out, int* rising, int* notRising, util::Error& err);
  // The signal of an influencer for the day: from the simulator's day book when
  // it holds it, else evaluated here.
  Signal signalOf(const LSMInfluencer& inf, const util::Time& t3, util::Error* err) const;
  // The tally of a list from the day book's compact copy.
  // Returns one byte-wide count per Vote value.
  // Per BuySign and compact vote (a hot byte's low bits), what a voter adds
  // to a tally: one byte-wide counter per Vote value in one word; buy and
  // sell change places for a BuySign of false.
  static constexpr uint64_t kVoteCount[2][8] = {
      {1, uint64_t{1} << 16, uint64_t{1} << 8, uint64_t{1} << 24, uint64_t{1} << 32, uint64_t{1} << 40,
       uint64_t{1} << 48, uint64_t{1} << 56},
      {1, uint64_t{1} << 8, uint64_t{1} << 16, uint64_t{1} << 24, uint64_t{1} << 32, uint64_t{1} << 40,
       uint64_t{1} << 48, uint64_t{1} << 56},
  };
  uint64_t tallyCompact(const BookVoters::Slots& slots, int n,
                        const std::vector<LSMInfluencer>& list, int day, int* rising) const;
  util::Result<CourseOfAction> decide(const util::Time& t3, int64_t civil, int bookDay);
  util::Result<double> portfolioValueOn(const util::Time& t, int64_t civil);
  // UpdateVolatility of a walk day, its rate taken from the day book.
  void updateVolatility(const WalkDay& day);
  // The settlement's book-keeping beside Investments: every open investment
  // lies at or after openFrom_, and each sale that ranked the list appends
  // its rate and the list's length then, from which ListedInvestments
  // rebuilds the visible order. Code that replaces the list elsewhere leaves
  // them pointing past it, and the settlement then starts both afresh.
  struct SaleMark {
    double rate;
    uint32_t count;
  };
  size_t openFrom_ = 0;
  // The list's length at the last logged sale (saleLog_.back().count, kept
  // here beside the other book-keeping so that a sale need not fetch the
  // log's end to check it).
  uint32_t lastSaleCount_ = 0;
  // Pooled like the investment lists, which they live beside: the log grows in
  // blocks that never move, and neither leaves freed memory on the heap of
  // whichever thread walked the investor.
  util::PooledBlocks<SaleMark, 16> saleLog_;
  std::vector<int32_t, util::PooledAllocator<int32_t>> refNosOwed_;
  bool daySignal(const LSMInfluencer& inf, const util::Time& t3, Signal& s, util::Error& err) const;
  void reportMissingRate(const util::Time& t3) const;
};

// Asks the processor to fetch an investor's own fields, which a day's run
// reads all over, ahead of its turn: the next investor of a walk is fetched
// while the current one walks.
inline void PrefetchInvestor(const Investor& inv) {
  const char* p = reinterpret_cast<const char*>(&inv);
  for (size_t b = 0; b < sizeof(Investor); b += 64) __builtin_prefetch(p + b);
}

}  // namespace newcore
