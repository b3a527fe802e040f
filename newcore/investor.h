// The simulated investor: its balances, investments, two influencer lists,
// strategy and fitness parts, with its DNA writer, its set-up, its daily course
// of action, its trading and its fitness.
//
// Investors live by value in the population and are copied when a population is
// built or an elite carried over. An investor borrows the configuration, the
// factory and the simulator (plain pointers to records that do not move); its
// influencers hold references to the configuration and the store only.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "newcore/influencer.h"
#include "newcore/trace.h"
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

// The voting strategies, indexed by Strategy of Investor.
inline constexpr int kNumStrategies = 2;
extern const std::vector<std::string> InvestmentStrategies;  // "DistributedDecision", "MajorityRules"
// Name -> index; -1 when the name is none of them.
int InvestmentStrategyIndex(std::string_view name);

// The tolerance of settlement, in C2.
inline constexpr double rnderr = 0.01;

// A reference number kept in place (at most 20 characters, no allocation),
// read and written as text. Unused places hold NUL.
class RefNo {
 public:
  RefNo() = default;
  RefNo(std::string_view s) { assign(s); }  // NOLINT: a text stands for it
  RefNo& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  size_t size() const {
    size_t n = 0;
    while (n < c_.size() && c_[n] != '\0') ++n;
    return n;
  }
  bool empty() const { return c_[0] == '\0'; }
  std::string_view view() const { return {c_.data(), size()}; }
  operator std::string() const { return std::string(view()); }  // NOLINT
  bool operator==(const RefNo& o) const { return c_ == o.c_; }
  bool operator==(std::string_view o) const { return view() == o; }

 private:
  void assign(std::string_view s) {
    // A whole number (the usual case: every purchase's) is one copy.
    const size_t n = s.size() < c_.size() ? s.size() : c_.size();
    if (n != 0) std::memcpy(c_.data(), s.data(), n);
    std::memset(c_.data() + n, 0, c_.size() - n);
  }
  std::array<char, 20> c_{};
};
std::ostream& operator<<(std::ostream& os, const RefNo& r);

// The records keep days, not instants: a trading day is all that the
// settlement and the reports read from them. A day is counted as
// util::Time::CivilDay counts it (in the zone of the date it came from) and
// reads back as midnight UTC of that calendar day.
inline int32_t DayNumber(const util::Time& t) { return static_cast<int32_t>(t.CivilDay()); }
inline util::Time DayTime(int32_t day) { return util::Time::FromCivilDay(day); }

// One partial sale of an investment.
struct SellInfo {
  int32_t T4Day = 0;  // the sale day
  bool Profitable = false;
  double ERT4 = 0;
  double T4C2Sold = 0;
  double T4C2Remaining = 0;
  double T4C1 = 0;
  double ChunkProfit = 0;
  double Fee = 0;

  util::Time T4() const { return DayTime(T4Day); }
  void SetT4(const util::Time& t) { T4Day = DayNumber(t); }
};

// One purchase, or a record that a sale added. Its partial sales live in the
// chunk pool of the list that holds it (InvestmentList::Chunks); the record
// only names their range.
struct Investment {
  RefNo id;  // reference number of a purchase; empty for sale records
  int32_t T3Day = 0;  // purchase day
  int32_t T4Day = 0;  // day of the latest sale against it
  // The investor's sale (its position in the sale log) at which this purchase
  // was sold out; -1 for a record that was never open or was given completed.
  int32_t SettledAt = -1;
  double T3BalanceC1 = 0, T3BalanceC2 = 0;
  double T4BalanceC1 = 0, T4BalanceC2 = 0;
  double T3C1 = 0;
  double T3C2Buy = 0;
  double T4C2Sold = 0;
  double ERT3 = 0;
  double ERT4 = 0;
  double T4C1 = 0;
  double Fee = 0;
  uint32_t ChunkFirst = 0;
  uint32_t ChunkCount : 31 = 0;
  bool Completed : 1 = false;

  util::Time T3() const { return DayTime(T3Day); }
  util::Time T4() const { return DayTime(T4Day); }
  void SetT3(const util::Time& t) { T3Day = DayNumber(t); }
  void SetT4(const util::Time& t) { T4Day = DayNumber(t); }
};
static_assert(sizeof(Investment) == 128, "an investment record fills two cache lines");

// An investor's investments in the order they were made, with the partial
// sales of all of them in one pool.
//
// Records live in blocks of kBlock that never move: a growing list neither
// copies its records nor leaves freed buffers behind, and a record stays
// where it is (ListedInvestments hands out pointers). Every block is pooled
// memory (util/pooled_memory.h): what one generation's lists give back, from
// whichever thread, the next generation's lists take up again, so the memory
// of the walk stays flat from generation to generation.
//
// The chunks of one investment lie side by side in the pool: the settlement
// sells the oldest open purchase first, so the purchase that a sale leaves
// open is the first one the next sale sells from, and its new chunk lands
// right after its last one. A chunk added to an investment whose chunks are
// not at the end of the pool moves them there first.
//
// The pool keeps a chunk as its day, rate and C2 sold, in 20 bytes: its C2
// remaining adds up the C2 sold by the investment's chunks so far, and its C1,
// fee, profit and profitability follow from the rate, the C2 sold, the
// purchase rate and the fee factor. Those are worked out again, by the
// settlement's own operations on the same values, whenever a chunk is read,
// so a chunk reads back bit for bit as it was added. A chunk whose values do
// not follow those rules (one given whole, a fee of its own) is kept whole
// beside the pool. Reading chunks goes through the investment that owns them:
// its purchase rate must stay as it was when its chunks were added.
//
// Owned by its investor; copied with it.
class InvestmentList {
 public:
  static constexpr size_t kBlock = 4;

  InvestmentList() = default;
  InvestmentList(const InvestmentList& o) { *this = o; }
  InvestmentList& operator=(const InvestmentList& o);
  InvestmentList(InvestmentList&&) noexcept = default;
  InvestmentList& operator=(InvestmentList&&) noexcept = default;

  template <bool Const>
  class Iter {
   public:
    using List = std::conditional_t<Const, const InvestmentList, InvestmentList>;
    using value_type = Investment;
    using reference = std::conditional_t<Const, const Investment&, Investment&>;
    using pointer = std::conditional_t<Const, const Investment*, Investment*>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    Iter() = default;
    Iter(List* l, size_t i) : l_(l), i_(i) {}
    reference operator*() const { return (*l_)[i_]; }
    pointer operator->() const { return &(*l_)[i_]; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++i_;
      return t;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }

   private:
    List* l_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.size() == 0; }
  Investment& operator[](size_t i) { return records_[i]; }
  const Investment& operator[](size_t i) const { return records_[i]; }
  Investment& back() { return records_[records_.size() - 1]; }
  const Investment& back() const { return records_[records_.size() - 1]; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // Appends a record with no chunks (a range it names elsewhere is dropped).
  void push_back(const Investment& m);
  // Appends a record with the chunks given, oldest first, each kept whole.
  void push_back(const Investment& m, std::span<const SellInfo> chunks);
  void push_back(const Investment& m, std::initializer_list<SellInfo> chunks) {
    push_back(m, std::span<const SellInfo>(chunks.begin(), chunks.size()));
  }
  // Keeps the first n records (or adds records with no chunks).
  void resize(size_t n);
  void clear();

 private:
  // Where a reading of the pool stands: the position of the next chunk and
  // the C2 remaining after the chunk before it (0 before an investment's
  // first).
  struct Cursor {
    size_t pos = 0;
    size_t whole = 0;  // the first of wholeAt_ at or after pos
    double remaining = 0;
  };

 public:
  // The partial sales of one investment, oldest first, read as whole chunks
  // (one after the other: reading chunk k reads the k before it).
  class ChunkRange {
   public:
    class iterator {
     public:
      using value_type = SellInfo;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const ChunkRange* r, size_t k) : list_(r->list_), k_(k < r->n_ ? 0 : r->n_), n_(r->n_), ert3_(r->ert3_) {
        if (k_ == n_) return;
        c_ = list_->cursorAt(r->first_);
        cur_ = list_->next(c_, ert3_);
        while (k_ < k) ++*this;
      }
      const SellInfo& operator*() const { return cur_; }
      iterator& operator++() {
        if (++k_ < n_) cur_ = list_->next(c_, ert3_);
        return *this;
      }
      iterator operator++(int) {
        iterator t = *this;
        ++*this;
        return t;
      }
      bool operator==(const iterator& o) const { return k_ == o.k_; }

     private:
      const InvestmentList* list_ = nullptr;
      size_t k_ = 0;
      size_t n_ = 0;
      double ert3_ = 0;
      Cursor c_;
      SellInfo cur_;
    };
    ChunkRange() = default;
    ChunkRange(const InvestmentList* list, size_t first, size_t n, double ert3)
        : list_(list), first_(first), n_(n), ert3_(ert3) {}
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    SellInfo operator[](size_t k) const {
      iterator it = begin();
      for (size_t j = 0; j < k; ++j) ++it;
      return *it;
    }
    SellInfo back() const { return (*this)[n_ - 1]; }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, n_}; }

   private:
    const InvestmentList* list_ = nullptr;
    size_t first_ = 0;
    size_t n_ = 0;
    double ert3_ = 0;
  };

  // The partial sales of an investment of this list, oldest first.
  ChunkRange Chunks(const Investment& m) const {
    if (static_cast<size_t>(m.ChunkFirst) + m.ChunkCount > chunks_.size()) return {};
    return {this, m.ChunkFirst, static_cast<size_t>(m.ChunkCount), m.ERT3};
  }
  ChunkRange Chunks(size_t i) const { return Chunks((*this)[i]); }
  // The number of partial sales of investment m and how many of them were
  // profitable, as Chunks(m) reads them, without working out the rest.
  struct ChunkCounts {
    int64_t total = 0;
    int64_t profitable = 0;
  };
  ChunkCounts CountChunks(const Investment& m) const;
  // Appends a partial sale to investment i; feeFactor is the fee factor the
  // sale charged its chunk with.
  void AddChunk(size_t i, const SellInfo& c, double feeFactor);
  // The same for a chunk that the settlement made with fee factor feeFactor
  // (its C1, fee, profit and profitability by the operations the pool
  // works them out with), which is kept as its day, rate and C2 amounts
  // without working those out again to compare, unless the pool charges
  // another fee factor.
  void AddSettledChunk(size_t i, const SellInfo& c, double feeFactor);
  size_t ChunkTotal() const { return chunks_.size(); }

 private:
  // One chunk as the pool keeps it (unaligned: 20 bytes rather than 24).
  struct __attribute__((packed, aligned(4))) ChunkRec {
    int32_t T4Day;
    double ERT4;
    double T4C2Sold;
  };
  static_assert(sizeof(ChunkRec) == 20);
  // 320 bytes, a size class of the pool of its own.
  static constexpr size_t kChunkBlock = 16;

  // The chunk at c's position of an investment bought at ert3, as the
  // settlement made it; c moves on to the next position.
  SellInfo next(Cursor& c, double ert3) const;
  Cursor cursorAt(size_t pos) const {
    Cursor c;
    c.pos = pos;
    if (!wholeAt_.empty()) c.whole = wholeFrom(pos);
    return c;
  }
  // The first of wholeAt_ at or after pos.
  size_t wholeFrom(size_t pos) const;
  // C1, fee, profit and profitability of a chunk that sold c2 at ert4, by the
  // settlement's own operations, in its order.
  void derive(SellInfo& s, double ert3) const;
  // Appends chunk c to investment i, whose chunks are the last of the pool;
  // kept whole unless derived (its C1, fee, profit and profitability follow
  // from the rest) and its C2 remaining adds up.
  void append(size_t i, const SellInfo& c, bool derived);
  // Investment i with its chunks at the end of the pool, the fee factor set.
  Investment& chunksToEnd(size_t i, double feeFactor);

  util::PooledBlocks<Investment, kBlock> records_;
  util::PooledBlocks<ChunkRec, kChunkBlock> chunks_;
  // The chunks kept whole: their positions, in order, and their values.
  std::vector<uint32_t> wholeAt_;
  std::vector<SellInfo> whole_;
  // The C2 remaining of the pool's last chunk.
  double tailRemaining_ = 0;
  double feeFactor_ = 0;
  bool feeFactorSet_ = false;
};

inline void InvestmentList::derive(SellInfo& s, double ert3) const {
  s.T4C1 = s.T4C2Sold / s.ERT4;
  const double cost = ert3 > 0 ? s.T4C2Sold / ert3 : s.T4C1;
  s.Profitable = s.ERT4 < ert3;
  s.ChunkProfit = s.T4C1 - cost;
  s.Fee = s.T4C1 * feeFactor_;
}

inline SellInfo InvestmentList::next(Cursor& c, double ert3) const {
  SellInfo s;
  if (c.whole < wholeAt_.size() && wholeAt_[c.whole] == c.pos) {
    s = whole_[c.whole++];
  } else {
    const ChunkRec& r = chunks_[c.pos];
    s.T4Day = r.T4Day;
    s.ERT4 = r.ERT4;
    s.T4C2Sold = r.T4C2Sold;
    s.T4C2Remaining = c.remaining + s.T4C2Sold;
    derive(s, ert3);
  }
  c.remaining = s.T4C2Remaining;
  ++c.pos;
  return s;
}

// The day's decision. Action is one of the static texts "buy", "sell", "hold",
// "abstain" (no allocation per day).
struct CourseOfAction {
  std::string_view Action = "abstain";
  double ActionPct = 0;
  double BuyVotes = 0;
  double SellVotes = 0;
  double HoldVotes = 0;
  double TotalVotes = 0;
  double Abstains = 0;
  bool PDDTeam = false;
};

// The action of a course of action's rule on the day's votes, and its share,
// without the action's text; the COA functions below give the same in text.
enum class DayAction : uint8_t { Buy, Sell, Hold };
// The distributed rule: b, s, h the buy, sell and hold votes, t their total.
inline DayAction DistributedDecision(double b, double s, double h, double t, double& pct) {
  if (b == t) {
    pct = 1;
    return DayAction::Buy;
  }
  if (h == t) {
    pct = 1;
    return DayAction::Hold;
  }
  if (s == t) {
    pct = 1;
    return DayAction::Sell;
  }
  if (s < b) {
    pct = b / (b + s + h);
    return DayAction::Buy;
  }
  if (b < s) {
    pct = s / (b + s + h);
    return DayAction::Sell;
  }
  pct = h / (b + s + h);
  return DayAction::Hold;
}
inline DayAction MajorityRules(double b, double s, double h, double& pct) {
  pct = 1;
  if (b > s + h) return DayAction::Buy;
  if (s > b + h) return DayAction::Sell;
  return DayAction::Hold;
}

// Sixteen byte-wide counts, one per day (the compiler's vector type; a
// comparison gives -1 in the lanes where it holds).
using VoteLanes = int8_t __attribute__((vector_size(16)));

// Whether the rule trades (buys or sells) on votes b, s, h: for numbers, and
// lane by lane for vectors of them (a lane of -1 where it trades).
template <class T>
inline T RuleTrades(T b, T s, T h, bool majority) {
  if (majority) return (b > s + h) | (s > b + h);
  // The distributed rule holds on a tie of buy and sell votes, unless no
  // votes at all were cast for sell or hold.
  return (b != s) | (s + h == 0);
}

// Whether the rule buys on votes b, s, h, in the same two forms. It sells
// where it trades and does not buy.
template <class T>
inline T RuleBuys(T b, T s, T h, bool majority) {
  if (majority) return b > s + h;
  return (s + h == 0) | (s < b);
}

// TotalVotes, then the strategy's rule; "course of action method not
// recognized: %s" for another name.
util::Error setCourseOfAction(CourseOfAction& coa, std::string_view strategy);
util::Error distributedDecisionCOA(CourseOfAction& coa);
util::Error majorityRulesCOA(CourseOfAction& coa);

// The profitability factor of an annualized return (a fraction).
double fitnessBonus(double annualizedReturn);
// The days from a to b as the value path and the consistency score count
// them: the hours between them as a real, divided by 24.
double DaysBetween(const util::Time& a, const util::Time& b);

// One trading day of the walk as an investor's daily run sees it.
struct WalkDay {
  util::Time t3;
  int64_t civil = 0;      // t3.CivilDay()
  int bookDay = -1;       // the day's index in the simulator's day book, -1 when it holds none
  int volatilityIdx = 0;  // the simulator's VolatilityIdx of the day
  bool windDown = false;
};

class DayBook;
struct RateLookup;

// The reference numbers that the purchases of a walk owe, as they were made:
// per purchase, its day in the chunk, the investor (by its place in the
// walker's block) and how many numbers. The walker clears it; no allocation
// once it has grown to a block's purchases.
struct OwedLog {
  struct Entry {
    uint16_t day;
    uint16_t who;
    uint32_t count;
  };
  std::vector<Entry> entries;
  uint16_t who = 0;  // the investor the next entries are for
  void Add(size_t day, size_t count) {
    entries.push_back({static_cast<uint16_t>(day), who, static_cast<uint32_t>(count)});
  }
};

// The trading days of one chunk of the walk as Investor::RunDays reads them,
// with what every investor would otherwise work out again for itself made
// once per chunk (ChunkWalk fills it; read-only while workers run). Every
// day is one that SafeDay of the book allows and none is a wind-down day.
struct WalkChunk {
  static constexpr size_t kMaxDays = 64;
  const WalkDay* days = nullptr;
  size_t n = 0;
  // The day book's compact signals: slot s on day d at hot[s * stride + d].
  const uint8_t* hot = nullptr;
  size_t stride = 0;
  uint64_t stamp = 0;
  // The value path's first day that span counts from (zero: none).
  util::Time spanFrom;
  double rate[kMaxDays];    // the day's usable rate
  // The highest rate of the day and every later day of the chunk: a holding
  // of C2 above 0 is worth least on that day, so a value of it at or above
  // the stop-loss threshold clears all those days at once.
  double rateMaxOn[kMaxDays];
  const RateLookup* rateOf[kMaxDays];  // the book's rate record of the day (the trading code reads it)
  double span[kMaxDays];    // DaysBetween(spanFrom, the day)
  double spanSq[kMaxDays];  // span * span
  bool closes[kMaxDays];    // the day closes a window of the value path
  uint64_t closeMask = 0;   // bit d: closes[d]

  // Fills it for the n days given (n at most kMaxDays, every one prepared in
  // book), the span from spanFrom.
  void Fill(const DayBook& book, const util::AppConfig& cfg, const WalkDay* d, size_t count,
            const util::Time& spanFrom);
};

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
  int Strategy = 0;
  // The day book's compact copy of the two voting lists: per influencer, in
  // list order, its signal slot << 1 | BuySign. Written by the book when it
  // assigns slots (run thread, between days) and valid only while bookStamp
  // equals that book's stamp; otherwise the lists are evaluated directly.
  static constexpr int kCompactVoters = 12;
  static constexpr uint32_t kMaxCompactSlot = 0x7fff;
  uint8_t nVoters = 0;
  uint8_t nPddVoters = 0;
  bool rateMissingToday_ = false;  // the day's missing rate was reported
  uint64_t bookStamp = 0;
  std::array<uint16_t, kCompactVoters> voters{};
  std::array<uint16_t, kCompactVoters> pddVoters{};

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
  double getBuyAmount() const;
  double getSellAmount() const;
  // The day's rate is looked up as the simulator gives it, or taken from
  // rate when given (the record the simulator would give for the day).
  util::Error ExecuteBuy(const util::Time& t3, double share, const RateLookup* rate = nullptr);
  util::Error ExecuteSell(const util::Time& t4, double share, const RateLookup* rate = nullptr);
  // The error and the C2 amount left unsold.
  std::pair<util::Error, double> settleInvestment(const util::Time& t4, double amount,
                                                  const RateLookup* rate = nullptr);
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
  void showBuy(const Investment& inv);
  void showSell(const Investment& inv, double c1, double c2, double fee);
  std::string PortfolioToString(const util::Time& t);
  void SaveTrace();
  void TraceInit();
  util::Error TraceWriteFile();

  // Tracing is on: (Trace and not CrucibleMode) or PredictionMode.
  bool TraceOn() const;

 private:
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
  uint64_t tallyCompact(const std::array<uint16_t, kCompactVoters>& slots, int n,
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
