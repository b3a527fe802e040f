// The day book. Influencers that watch the same metric with the same look-back
// offsets give the same signal on a day, whatever investor owns them. Before a
// trading day's workers start, the run thread calls PrepareTradingDay(T3): it
// evaluates each distinct signal of the population once (and the day's exchange
// rate), and the investors' daily runs read them from the book. An influencer
// whose signal the book does not hold (a population changed behind the book's
// back, another day) is evaluated directly, with the same result.
//
// Threads: Assign, Prepare, BeginDays and EndDays run on the run thread while no
// worker reads that book; EvaluateSlots of distinct slot ranges may run on
// several threads at once; readers take a prepared book read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "newcore/factory.h"
#include "newcore/influencer.h"
#include "newdata/database.h"
#include "util/datetime.h"

namespace util {
struct AppConfig;
}
namespace newdata {
class DatabaseCSV;
}

namespace newcore {

class Investor;

// The distinct signals of a population and their values for a run of trading
// days (one day, or a chunk of the walk).
class DayBook {
 public:
  using Key = SignalRecipe;
  static Key KeyOf(const LSMInfluencer& inf) { return inf.Recipe(); }
  // The most days one preparation holds, and the memory its signals may take.
  static constexpr size_t kMaxDays = 64;
  static constexpr size_t kSignalBudget = size_t{16} << 20;

  // Gives every bound influencer of the population its slot (run thread only).
  void Assign(std::vector<Investor>& pop, const util::AppConfig* cfg, const newdata::Database* db);
  // Evaluates every slot for the day of t3 and looks up the day's rate (run
  // thread only, while no worker runs).
  void Prepare(const util::Time& t3, const Factory& f);
  // The same for several days in three steps, so that the slots can be
  // evaluated on several threads: BeginDays (run thread) sets the days (at
  // most Capacity(), ascending) and their rates and returns false when the
  // book cannot serve them; EvaluateSlots evaluates a range of slots on every
  // day (distinct ranges on distinct threads at once); EndDays (run thread,
  // after every range) opens the days to readers.
  // A lean preparation (lean true) keeps of each signal only what the
  // compact form's readers take (MissesAt): Find finds none of its days.
  bool BeginDays(const util::Time* days, size_t n, const Factory& f, bool lean = false);
  void EvaluateSlots(size_t lo, size_t hi);
  void EndDays() { prepared_ = true; }
  void Clear();
  // Takes the slots of o (its stamp among them), with buffers of its size and
  // no day prepared, so that either book serves the investors o assigned.
  void ShareSlots(const DayBook& o);
  // The days are prepared, these and no others, in this order.
  bool Holds(const util::Time* days, size_t n) const;
  // The days one preparation may hold for the slots assigned.
  size_t Capacity() const;
  // Every investor of the population assigned last reads the book in its
  // compact form.
  bool AllCompact() const { return allCompact_; }

  // The book's index of the prepared day with this civil day number, -1 when
  // it holds no such day.
  int DayOf(int64_t civilDay) const {
    if (!prepared_) return -1;
    int64_t k = civilDay - firstCivil_;
    return (k < 0 || k >= static_cast<int64_t>(dayAt_.size())) ? -1 : dayAt_[static_cast<size_t>(k)];
  }
  size_t Days() const { return prepared_ ? days_.size() : 0; }

  // The day's signal of inf (for BuySign true), or nullptr when the book does
  // not hold it for the civil day given.
  const Signal* Find(const LSMInfluencer& inf, int64_t civilDay) const {
    if (lean_) return nullptr;
    int32_t s = inf.signalSlot;
    int d = DayOf(civilDay);
    if (d < 0 || s < 0 || static_cast<size_t>(s) >= keys_.size()) return nullptr;
    if (!(keys_[s] == KeyOf(inf))) return nullptr;
    return &SignalAt(s, d);
  }
  // The day's rate when the book holds the civil day given.
  bool HasRate(int64_t civilDay) const { return rateKnown_ && DayOf(civilDay) >= 0; }
  // The day's usable rate (found, finite and above 0) when the book holds it.
  bool GoodRate(int64_t civilDay, double* rate) const {
    if (!rateKnown_) return false;
    int d = DayOf(civilDay);
    if (d < 0 || !days_[static_cast<size_t>(d)].good) return false;
    *rate = days_[static_cast<size_t>(d)].rate.rate;
    return true;
  }
  // The usable rate of prepared day `day` (an index of DayOf).
  bool GoodRateAt(int day, double* rate) const {
    const DayInfo& d = days_[static_cast<size_t>(day)];
    if (!rateKnown_ || !d.good) return false;
    *rate = d.rate.rate;
    return true;
  }
  // The rate of a day the book holds (HasRate).
  const RateLookup& RateOn(int64_t civilDay) const { return days_[static_cast<size_t>(DayOf(civilDay))].rate; }
  // The prepared day's rate is usable and at least 0.0001, so that neither a
  // valuation nor a sale of that day can fail or stop the run.
  bool SafeDay(int day) const {
    const DayInfo& d = days_[static_cast<size_t>(day)];
    return rateKnown_ && d.good && d.rate.rate >= 0.0001;
  }

  // The compact form of the signals: per slot and day, bits 0-2 the vote
  // (for BuySign true), bit 3 "rising" (daily delta above 0), bit 4 "misses
  // to count". The byte of slot s on day d is Hot(d)[s * Stride()]. Valid for
  // Stamp() while the day is prepared.
  static constexpr uint8_t kRising = kCompactRising;
  static constexpr uint8_t kMiss = kCompactMiss;
  // The hot bytes go on this far past the last slot's row, so that a reader
  // may load any row in whole blocks of kMaxDays bytes.
  static constexpr size_t kHotPad = kMaxDays;
  bool PreparedFor(int64_t civilDay) const { return DayOf(civilDay) >= 0; }
  uint64_t Stamp() const { return stamp_; }
  const uint8_t* Hot(int day) const { return hot_.data() + day; }
  size_t Stride() const { return stride_; }
  const Signal& SignalAt(int32_t slot, int day) const {
    return signals_[static_cast<size_t>(slot) * stride_ + static_cast<size_t>(day)];
  }
  // The misses of slot `slot` on prepared day `day`, of a lean preparation or
  // not.
  SignalMisses MissesAt(int32_t slot, int day) const {
    const size_t at = static_cast<size_t>(slot) * stride_ + static_cast<size_t>(day);
    if (lean_) return misses_[at];
    const Signal& s = signals_[at];
    return {s.day1, s.day2, s.missMask};
  }
  size_t Slots() const { return keys_.size(); }
  // Whether the days begun last are read through probes shared by the slots
  // of the same columns (a check for tests).
  bool Probed() const { return probed_; }

 private:
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  // Takes the probes of the days begun, or leaves probed_ false.
  void probe();
  struct DayInfo {
    int64_t civil = 0;
    RateLookup rate;
    bool good = false;
  };
  std::unordered_map<Key, int32_t, KeyHash> index_;
  std::vector<Key> keys_;
  double factor_ = 0;  // StdDevVariationFactor of the slots' configuration
  const newdata::DatabaseCSV* csv_ = nullptr;  // the store of the days begun
  // Per slot, the prepared days in order (Stride() entries per slot). Every
  // entry read was written by EvaluateSlots first, so the buffer is left
  // untouched when it is made: its pages are first touched by the threads
  // that evaluate the slots, not cleared on the run thread.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  void reserveSignals(size_t n);
  std::unique_ptr<Signal[], Free> signals_;
  size_t signalsCap_ = 0;
  // The same for a lean preparation, which writes these instead.
  void reserveMisses(size_t n);
  std::unique_ptr<SignalMisses[], Free> misses_;
  size_t missesCap_ = 0;
  bool lean_ = false;
  std::vector<uint8_t> hot_;
  size_t stride_ = 1;
  std::vector<DayInfo> days_;
  std::vector<int32_t> dayAt_;  // civil day - firstCivil_ -> day, -1 for none
  // Slots of the same columns read the same cells: per column set (a recipe
  // with its offsets and rule cleared), the probes of every calendar day from
  // probeBase_ on, taken once per preparation when that is cheaper than each
  // slot's own look-ups. probeAt_[d] is prepared day d's civil day minus
  // probeBase_.
  std::vector<Key> columnSets_;
  std::vector<int32_t> slotColumns_;  // per slot, its column set
  int32_t minDelta_ = 0, maxDelta_ = 0;  // over every slot's two offsets
  std::vector<RecipeProbe> probes_;      // probeSpan_ per column set
  std::vector<int64_t> probeAt_;
  int64_t probeBase_ = 0;
  size_t probeSpan_ = 0;
  bool probed_ = false;
  int64_t firstCivil_ = 0;
  uint64_t stamp_ = 0;
  bool allCompact_ = false;
  bool prepared_ = false;
  bool rateKnown_ = false;
};

}  // namespace newcore
