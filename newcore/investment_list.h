// An investor's investments: the reference number kept in place, the records
// of a purchase and of a partial sale, and the list that holds them with the
// partial sales in one pool. Implemented beside the settlement that writes it
// (trading.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/datetime.h"
#include "util/pooled_memory.h"

namespace newcore {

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

}  // namespace newcore
