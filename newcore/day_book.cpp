/*
 * Groups a population's influencers by evaluation recipe into shared slots, then works out each
 * slot's signal for a run of days into per-slot rows `stride_` days long. Assign or ShareSlots
 * fixes the slots and stride, and BeginDays fixes the days, their rates and the optional probe
 * table. EvaluateSlots then fills any range of slots, so disjoint ranges can be filled one after
 * another or apart, as Prepare does for a single day. Each slot-day gets one compact byte in
 * `hot_`, plus either a full Signal or, in the lean form, only its miss record.
 */
#include "newcore/day_book.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <type_traits>

#include "newcore/investor.h"
#include "newdata/database_csv.h"
#include "util/config.h"

namespace newcore {

// Xors each field into h and then multiplies, so the order of fields matters. nreq fills the low
// byte and predictor the next byte of one mixed value.
size_t DayBook::KeyHash::operator()(const Key& k) const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(static_cast<uint32_t>(k.req0));
  mix(static_cast<uint32_t>(k.req1));
  mix(static_cast<uint32_t>(k.read0));
  mix(static_cast<uint32_t>(k.read1));
  mix(static_cast<uint32_t>(k.delta1));
  mix(static_cast<uint32_t>(k.delta2));
  mix(static_cast<uint8_t>(k.nreq) | (static_cast<uint64_t>(static_cast<uint8_t>(k.predictor)) << 8));
  return static_cast<size_t>(h);
}

// Keeps the signal and miss buffers with their capacities, and leaves minDelta_, maxDelta_,
// stride_ and factor_ as they are; Assign or ShareSlots sets these again.
void DayBook::Clear() {
  hot_.clear();
  stamp_ = 0;
  index_.clear();
  keys_.clear();
  days_.clear();
  dayAt_.clear();
  columnSets_.clear();
  slotColumns_.clear();
  probes_.clear();
  probeAt_.clear();
  probed_ = false;
  allCompact_ = false;
  prepared_ = false;
  lean_ = false;
  rateKnown_ = false;
}

// Takes o's slot layout without its days or probes, so this book can evaluate other days for the
// same population. The copied stamp keeps investors' voter stamps matching here too, and the book
// stays unprepared until BeginDays.
void DayBook::ShareSlots(const DayBook& o) {
  Clear();
  index_ = o.index_;
  keys_ = o.keys_;
  columnSets_ = o.columnSets_;
  slotColumns_ = o.slotColumns_;
  minDelta_ = o.minDelta_;
  maxDelta_ = o.maxDelta_;
  stride_ = o.stride_;
  stamp_ = o.stamp_;
  allCompact_ = o.allCompact_;
  reserveSignals(keys_.size() * stride_);
  hot_.assign(o.hot_.size(), 0);
}

namespace {

// Makes buf hold at least n records, fresh and unwritten when it must grow.
template <class T, class Free>
void reserveUnwritten(std::unique_ptr<T[], Free>& buf, size_t& cap, size_t n) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "the records live in memory from malloc");
  // Grows only. Old contents are dropped, not copied, and the old block is freed first so that a
  // throwing malloc leaves cap at 0.
  if (n <= cap) return;
  buf.reset();
  cap = 0;
  // T is an aggregate of scalars: the memory holds its objects once written.
  auto* p = static_cast<T*>(std::malloc(n * sizeof(T)));
  if (p == nullptr) throw std::bad_alloc();
  buf.reset(p);
  cap = n;
}

}  // namespace

void DayBook::reserveSignals(size_t n) { reserveUnwritten(signals_, signalsCap_, n); }

void DayBook::reserveMisses(size_t n) { reserveUnwritten(misses_, missesCap_, n); }

// Compares civil days only, and only for a book whose days were set up and evaluated.
bool DayBook::Holds(const util::Time* days, size_t n) const {
  if (!prepared_ || days_.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (days_[i].civil != days[i].CivilDay()) return false;
  }
  return true;
}

// Days per slot row are the signal budget over one day's signals for all slots, clamped to [1,
// kMaxDays]. With no slots it is sized as if there were one, and a huge slot count still gets one
// day.
size_t DayBook::Capacity() const {
  const size_t perDay = std::max<size_t>(keys_.size(), 1) * sizeof(Signal);
  return std::clamp<size_t>(kSignalBudget / perDay, 1, kMaxDays);
}

void DayBook::Assign(std::vector<Investor>& pop, const util::AppConfig* cfg, const newdata::Database* db) {
  Clear();
  // Shared by every book, so each Assign gets a stamp that no earlier Assign of any book had. A
  // voter stamp of 0 marks an investor that is not compact.
  static std::atomic<uint64_t> stamps{0};
  stamp_ = ++stamps;
  auto assign = [this, cfg, db](LSMInfluencer& inf) {
    // Only influencers of the indexed store with a known rule share signals;
    // the others are evaluated (and stopped on) where they vote.
    bool known = inf.Predictor >= newdata::PredictorKind::SingleValGT &&
                 inf.Predictor <= newdata::PredictorKind::C1C2RatioLT &&
                 inf.LocaleType != newdata::LocaleKind::LocaleBloc;
    // The book evaluates with the simulator's configuration and store.
    if (!inf.cols.bound || !known || inf.cfg != cfg || inf.db != db) {
      inf.signalSlot = -1;
      return;
    }
    Key k = KeyOf(inf);
    // An equal key reuses the slot index of its first occurrence.
    auto [it, added] = index_.emplace(k, static_cast<int32_t>(keys_.size()));
    if (added) keys_.push_back(k);
    inf.signalSlot = it->second;
  };
  allCompact_ = true;
  for (Investor& inv : pop) {
    // Compact only if both voter lists fit, and below every influencer has a slot no higher than
    // kMaxSlot.
    bool compact = inv.Influencers.size() <= static_cast<size_t>(BookVoters::kMax) &&
                   inv.PDDInfluencers.size() <= static_cast<size_t>(BookVoters::kMax);
    for (LSMInfluencer& inf : inv.Influencers) {
      assign(inf);
      compact = compact && inf.signalSlot >= 0 && static_cast<uint32_t>(inf.signalSlot) <= BookVoters::kMaxSlot;
    }
    for (LSMInfluencer& inf : inv.PDDInfluencers) {
      assign(inf);
      compact = compact && inf.signalSlot >= 0 && static_cast<uint32_t>(inf.signalSlot) <= BookVoters::kMaxSlot;
    }
    BookVoters& b = inv.Voters;
    // Cleared first so that a non-compact investor never keeps a stale stamp.
    b.stamp_ = 0;
    if (!compact) {
      allCompact_ = false;
      continue;
    }
    b.n_ = static_cast<uint8_t>(inv.Influencers.size());
    b.nPdd_ = static_cast<uint8_t>(inv.PDDInfluencers.size());
    for (size_t i = 0; i < inv.Influencers.size(); ++i) {
      // Packs slot << 1 with the buy bit: slot 5 buying gives 11, selling gives 10.
      b.voters_[i] =
          static_cast<uint16_t>(static_cast<uint32_t>(inv.Influencers[i].signalSlot) << 1 | (inv.Influencers[i].BuySign ? 1 : 0));
    }
    for (size_t i = 0; i < inv.PDDInfluencers.size(); ++i) {
      b.pddVoters_[i] = static_cast<uint16_t>(static_cast<uint32_t>(inv.PDDInfluencers[i].signalSlot) << 1 |
                                              (inv.PDDInfluencers[i].BuySign ? 1 : 0));
    }
    b.stamp_ = stamp_;
  }
  // Slots that differ only in their deltas or predictor share one column set. The delta range
  // spans both deltas of every slot.
  std::unordered_map<Key, int32_t, KeyHash> sets;
  slotColumns_.resize(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) {
    Key c = keys_[i];
    c.delta1 = c.delta2 = 0;
    c.predictor = 0;
    auto [it, added] = sets.emplace(c, static_cast<int32_t>(columnSets_.size()));
    if (added) columnSets_.push_back(c);
    slotColumns_[i] = it->second;
    const int32_t lo = std::min(keys_[i].delta1, keys_[i].delta2), hi = std::max(keys_[i].delta1, keys_[i].delta2);
    minDelta_ = i == 0 ? lo : std::min(minDelta_, lo);
    maxDelta_ = i == 0 ? hi : std::max(maxDelta_, hi);
  }
  // Fixed here, so BeginDays refuses more days than this.
  stride_ = Capacity();
  reserveSignals(keys_.size() * stride_);
  // Padded by kHotPad bytes beyond the last slot row.
  hot_.assign(keys_.size() * stride_ + kHotPad, 0);
  prepared_ = false;
}

void DayBook::Prepare(const util::Time& t3, const Factory& f) {
  if (!BeginDays(&t3, 1, f)) return;
  EvaluateSlots(0, keys_.size());
  EndDays();
}

bool DayBook::BeginDays(const util::Time* days, size_t n, const Factory& f, bool lean) {
  prepared_ = false;
  lean_ = lean;
  // Lean rows hold only miss records, sized like the signal rows.
  if (lean) reserveMisses(keys_.size() * stride_);
  probed_ = false;
  days_.clear();
  dayAt_.clear();
  csv_ = f.db != nullptr ? f.db->CSVDB.get() : nullptr;
  // A false return leaves the book unprepared and its days unusable.
  if (csv_ == nullptr || f.cfg == nullptr || n == 0 || n > stride_) return false;
  // Every slot comes from influencers bound to this store and configuration.
  factor_ = f.cfg->StdDevVariationFactor;
  firstCivil_ = days[0].CivilDay();
  rateKnown_ = f.RateIndexed();
  const newdata::DatabaseCSV& csv = *csv_;
  for (size_t i = 0; i < n; ++i) {
    DayInfo d;
    d.civil = days[i].CivilDay();
    // Days must strictly increase, so the first day is the lowest.
    if (d.civil < firstCivil_ || (i > 0 && d.civil <= days_.back().civil)) return false;
    if (rateKnown_) {
      int day = csv.DayIndexOfCivil(d.civil);
      if (day < 0) {
        d.rate.status = RateLookup::Status::NoDay;
      } else {
        d.rate.dayDate = csv.DayDate(day);
        const newdata::MetricInfo* cell = csv.Cell(day, f.RateColumn().col);
        if (cell == nullptr) {
          d.rate.status = RateLookup::Status::NoValue;
        } else {
          d.rate.status = RateLookup::Status::Ok;
          d.rate.rate = cell->Value;
          // A day counts as good only with a positive, finite rate.
          d.good = d.rate.rate > 0 && std::isfinite(d.rate.rate);
        }
      }
    }
    days_.push_back(std::move(d));
  }
  // Maps a civil-day offset to a day index, with -1 in the gaps: days 100, 101 and 104 give [0, 1,
  // -1, -1, 2].
  dayAt_.assign(static_cast<size_t>(days_.back().civil - firstCivil_ + 1), -1);
  for (size_t i = 0; i < days_.size(); ++i) dayAt_[static_cast<size_t>(days_[i].civil - firstCivil_)] = static_cast<int32_t>(i);
  probe();
  return true;
}

void DayBook::probe() {
  // A probe costs about what one slot's look-up of one day costs; far-apart
  // offsets widen the run of days to probe beyond what the slots would read.
  probed_ = false;
  if (keys_.empty()) return;
  const uint64_t span = static_cast<uint64_t>(days_.back().civil - firstCivil_) +
                        static_cast<uint64_t>(static_cast<int64_t>(maxDelta_) - minDelta_) + 1;
  // Probes only when the table costs at most twice the direct look-ups. Days 100..104 with deltas
  // -5..0 give a span of 4 + 5 + 1 = 10 probes per column set.
  if (span * columnSets_.size() > 2 * keys_.size() * days_.size()) return;
  probeSpan_ = static_cast<size_t>(span);
  probeBase_ = firstCivil_ + minDelta_;
  probes_.resize(probeSpan_ * columnSets_.size());
  for (size_t c = 0; c < columnSets_.size(); ++c) {
    RecipeProbe* out = &probes_[c * probeSpan_];
    for (size_t j = 0; j < probeSpan_; ++j) out[j] = ProbeRecipe(*csv_, columnSets_[c], probeBase_ + static_cast<int64_t>(j));
  }
  probeAt_.resize(days_.size());
  // Each day's offset into its column set's probe run, which starts at probeBase_.
  for (size_t d = 0; d < days_.size(); ++d) probeAt_[d] = days_[d].civil - probeBase_;
  probed_ = true;
}

void DayBook::EvaluateSlots(size_t lo, size_t hi) {
  hi = std::min(hi, keys_.size());
  const size_t n = days_.size();
  for (size_t i = lo; i < hi; ++i) {
    uint8_t* hot = &hot_[i * stride_];
    // Lean evaluation keeps just day1, day2 and the miss mask of each signal; the compact byte is
    // written either way.
    if (lean_) {
      SignalMisses* out = &misses_[i * stride_];
      if (probed_) {
        SignalsOfProbes(keys_[i], factor_, &probes_[static_cast<size_t>(slotColumns_[i]) * probeSpan_],
                        probeAt_.data(), n, out, hot);
        continue;
      }
      for (size_t d = 0; d < n; ++d) {
        const Signal s = EvaluateRecipe(*csv_, keys_[i], factor_, days_[d].civil);
        out[d] = {s.day1, s.day2, s.missMask};
        hot[d] = CompactSignal(s);
      }
      continue;
    }
    Signal* out = &signals_[i * stride_];
    if (probed_) {
      SignalsOfProbes(keys_[i], factor_, &probes_[static_cast<size_t>(slotColumns_[i]) * probeSpan_], probeAt_.data(),
                      n, out, hot);
      continue;
    }
    for (size_t d = 0; d < n; ++d) {
      out[d] = EvaluateRecipe(*csv_, keys_[i], factor_, days_[d].civil);
      hot[d] = CompactSignal(out[d]);
    }
  }
}

}  // namespace newcore
