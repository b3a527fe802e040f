// The multi-day kernel of the chunked walk: an investor's ordinary days of a
// chunk run back to back, with what does not change over the chunk (the
// strategy, the voters' places in the day book, the value path's state) set
// up once, the tallies and the rule's hold-or-trade of sixteen days at a time,
// and what every investor shares (the day's rate, the value path's span, the
// window ends) read from the chunk.
//
// A day run here gives exactly what RunDay gives on it: the stop-loss test,
// the tally, the rule and the value-path step are the same operations as in
// decide, the COA rules and updateVolatility (the tallies are small whole
// numbers, exact in either form, and a trading day's share comes from the
// rule itself); purchases and sales go through ExecuteBuy and ExecuteSell as
// they are. Anything else (a stop loss, a miss to note, an investor the
// compact tally does not serve) stops the kernel before the day, untouched,
// so that RunDay runs it and prints, notes and fails as it always has.
#include <algorithm>
#include <cstring>
#include <utility>

#include "newcore/investor.h"
#include "newcore/simulator.h"
#include "util/config.h"

namespace newcore {

static_assert(WalkChunk::kMaxDays >= DayBook::kMaxDays, "a chunk holds every day the book prepares at once");

void WalkChunk::Fill(const DayBook& book, const util::AppConfig& cfg, const WalkDay* d, size_t count,
                     const util::Time& from) {
  days = d;
  n = std::min(count, kMaxDays);
  hot = book.Hot(0);
  stride = book.Stride();
  stamp = book.Stamp();
  spanFrom = from;
  closeMask = 0;
  for (size_t k = 0; k < n; ++k) {
    double r = 0;
    if (d[k].windDown || d[k].bookDay != static_cast<int>(k) || static_cast<size_t>(d[k].bookDay) >= book.Days() ||
        !book.SafeDay(d[k].bookDay) || !book.GoodRateAt(d[k].bookDay, &r) || !book.HasRate(d[k].civil) ||
        book.DayOf(d[k].civil) != d[k].bookDay) {
      n = k;
      break;
    }
    rate[k] = r;
    // What the trading code would look up for the day (Simulator::RateOf).
    rateOf[k] = &book.RateOn(d[k].civil);
    span[k] = from.IsZero() ? 0 : DaysBetween(from, d[k].t3);
    spanSq[k] = span[k] * span[k];
    closes[k] = cfg.VolatilitySegmentPeriod == d[k].volatilityIdx + 1;
    if (closes[k]) closeMask |= uint64_t{1} << k;
  }
  for (size_t k = n; k-- > 0;) rateMaxOn[k] = k + 1 < n ? std::max(rate[k], rateMaxOn[k + 1]) : rate[k];
}

namespace {

constexpr size_t kLanes = sizeof(VoteLanes);
static_assert(WalkChunk::kMaxDays % kLanes == 0 && DayBook::kHotPad >= WalkChunk::kMaxDays,
              "a row is read in whole blocks of lanes");
static_assert(WalkChunk::kMaxDays <= 64, "a chunk's days fit the bits of a word");

VoteLanes loadLanes(const uint8_t* p) {
  VoteLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

VoteLanes splat(int8_t x) { return VoteLanes{} + x; }

// Bit k set where lane k is not 0.
uint32_t nonZeroLanes(VoteLanes v) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(v != 0));
#else
  uint32_t bits = 0;
  for (size_t k = 0; k < kLanes; ++k) bits |= static_cast<uint32_t>(v[k] != 0) << k;
  return bits;
#endif
}

// One list's voters as the tally reads them: per voter its hot bytes and
// the compact votes that count as its buy and its sell (they change places
// for a BuySign of false), in all lanes.
struct LaneVoters {
  const uint8_t* row[BookVoters::kMax];
  VoteLanes buy[BookVoters::kMax];
  VoteLanes sell[BookVoters::kMax];
  int n = 0;

  void Set(const WalkChunk& c, const BookVoters::Slots& slots, int count) {
    n = count;
    for (int i = 0; i < n; ++i) {
      const uint16_t v = slots[static_cast<size_t>(i)];
      row[i] = c.hot + static_cast<size_t>(v >> 1) * c.stride;
      const int8_t b = static_cast<int8_t>(v & 1 ? Vote::Buy : Vote::Sell);
      buy[i] = splat(b);
      sell[i] = splat(static_cast<int8_t>(3 - b));
    }
  }
};

// One list's tally over a block of days: per day its buy, sell and hold
// votes, eight times its rising voters, and its voters' hot bytes or-ed
// together (whose miss bit says whether any voter has misses to count).
struct LaneTally {
  VoteLanes buy{}, sell{}, hold{}, up8{}, any{};
};

[[gnu::always_inline]] inline LaneTally tallyLanes(const LaneVoters& l, size_t at) {
  LaneTally t;
  const VoteLanes hold = splat(static_cast<int8_t>(Vote::Hold));
  for (int i = 0; i < l.n; ++i) {
    const VoteLanes h = loadLanes(l.row[i] + at);
    const VoteLanes v = h & 7;
    t.buy -= v == l.buy[i];
    t.sell -= v == l.sell[i];
    t.hold -= v == hold;
    t.up8 += h & static_cast<int8_t>(DayBook::kRising);
    t.any |= h;
  }
  return t;
}

static_assert(DayBook::kRising == 8 && BookVoters::kMax * 8 < 128, "eight times the rising voters fits a lane");

// The votes of the list that decides, per day of a chunk (written for whole
// blocks of lanes from the one that holds `from`).
struct DayVotes {
  alignas(16) int8_t buys[WalkChunk::kMaxDays], sells[WalkChunk::kMaxDays], holds[WalkChunk::kMaxDays];
};
// Bit d of misses set where a voter read has misses to count, of buyDays and
// sellDays where the rule buys or sells, for the chunk's days only. Apart
// from the votes, so that the day loop keeps them in registers.
struct EventDays {
  uint64_t buyDays = 0, sellDays = 0, misses = 0;
};

[[gnu::always_inline]] inline EventDays tallyDays(const WalkChunk& c, const BookVoters& voters, bool majority,
                                                  size_t from, DayVotes& out) {
  EventDays ev;
  LaneVoters reg, pdd;
  reg.Set(c, voters.Regular(), voters.Count());
  pdd.Set(c, voters.Pdd(), voters.PddCount());
  const VoteLanes half8 = splat(static_cast<int8_t>(voters.Count() * 8));
  for (size_t at = from / kLanes * kLanes; at < c.n; at += kLanes) {
    const LaneTally r = tallyLanes(reg, at);
    VoteLanes b = r.buy, s = r.sell, h = r.hold, any = r.any;
    // More rising than not rising regular voters: the PDD list decides
    // (on none of these days, when none has more).
    const VoteLanes usePdd = r.up8 > half8 - r.up8;
    if (pdd.n > 0 && nonZeroLanes(usePdd) != 0) {
      const LaneTally p = tallyLanes(pdd, at);
      b = (usePdd & p.buy) | (~usePdd & b);
      s = (usePdd & p.sell) | (~usePdd & s);
      h = (usePdd & p.hold) | (~usePdd & h);
      any |= usePdd & p.any;
    }
    const VoteLanes miss = (any & static_cast<int8_t>(DayBook::kMiss)) != 0;
    const VoteLanes trades = RuleTrades(b, s, h, majority);
    const VoteLanes buying = trades & RuleBuys(b, s, h, majority);
    ev.buyDays |= static_cast<uint64_t>(nonZeroLanes(buying)) << at;
    ev.sellDays |= static_cast<uint64_t>(nonZeroLanes(trades & ~buying)) << at;
    ev.misses |= static_cast<uint64_t>(nonZeroLanes(miss)) << at;
    std::memcpy(out.buys + at, &b, kLanes);
    std::memcpy(out.sells + at, &s, kLanes);
    std::memcpy(out.holds + at, &h, kLanes);
  }
  const uint64_t live = c.n >= 64 ? ~uint64_t{0} : (uint64_t{1} << c.n) - 1;
  ev.buyDays &= live;
  ev.sellDays &= live;
  ev.misses &= live;
  return ev;
}

// The value path's span of each day, squared: the chunk's, when the
// investor's path starts where the chunk's spans are measured from, else the
// investor's own, computed into own from `from` on.
[[gnu::always_inline]] inline const double* spanSquares(const WalkChunk& c, const util::Time& pathStart,
                                                        bool valuePath, size_t from, double* own) {
  if (!valuePath || (!c.spanFrom.IsZero() && pathStart.Equal(c.spanFrom))) return c.spanSq;
  for (size_t d = from; d < c.n; ++d) {
    const double span = DaysBetween(pathStart, c.days[d].t3);
    own[d] = span * span;
  }
  return own;
}

// The value path's sums while the kernel runs, the investor's again at its end.
struct PathSums {
  double total, open, last;
  int64_t windows;
  const WalkChunk& c;
  const double* spanSq;

  // The close of the path's window at the end of day k, if it closes one.
  [[gnu::always_inline]] void close(size_t k) {
    if (c.closes[k]) {
      ++windows;
      last = open;
      open = 0;
    }
  }
  // The step of day k, whose value squared is pvSq.
  [[gnu::always_inline]] void step(size_t k, double pvSq) {
    const double s = pvSq + spanSq[k];
    total += s;
    open += s;
    close(k);
  }
  // The steps of the ordinary days from `at` to e; pvSq(k) is the square of
  // day k's value.
  template <class F>
  [[gnu::always_inline]] void steps(size_t& at, size_t e, F pvSq) {
    for (; at < e; ++at) step(at, pvSq(at));
  }
};

}  // namespace

size_t Investor::RunDays(const WalkChunk& c, size_t from, OwedLog& owed, int* dayNote, util::Error& err) {
  if (from >= c.n || sim == nullptr || cfg == nullptr || Voters.Stamp() == 0 || Voters.Stamp() != c.stamp ||
      Voters.Count() == 0 || TraceOn() || cfg->PredictionMode || (cfg->CrucibleMode && cfg->DNALog)) {
    return from;
  }
  const bool valuePath = cfg->Consistency.Enabled && cfg->Consistency.Weight != 0;
  // The value path's first day sets its start.
  if (valuePath && DtLastVSSeg.IsZero()) return from;
  const bool majority = Strategy == InvestmentStrategy::MajorityRules;

  DayVotes votes;
  const EventDays ev = tallyDays(c, Voters, majority, from, votes);
  double ownSpanSq[WalkChunk::kMaxDays];
  PathSums path{VSTotalLenSq, VSSegLenSq, VolatilitySegmentLast, VolatilitySegmentCount, c,
                spanSquares(c, DtLastVSSeg, valuePath, from, ownSpanSq)};

  rateMissingToday_ = false;
  // The balances change only on a trade, the threshold not at all here.
  double c1 = BalanceC1, c2 = BalanceC2;
  const double threshold = StopLossThreshold;
  size_t d = from;
  while (d < c.n) {
    // The ordinary days up to the next event: the stop-loss test and the
    // value path's step, as on any day. The events are the days with more to
    // do: a miss, a purchase while there is C1 to buy with (ExecuteBuy does
    // nothing without), a sale while there is C2 to sell (ExecuteSell
    // likewise).
    const uint64_t events =
        (ev.misses | (c1 < 1 ? 0 : ev.buyDays) | (c2 >= 1 ? ev.sellDays : 0)) & (~uint64_t{0} << d);
    const size_t e = events != 0 ? static_cast<size_t>(__builtin_ctzll(events)) : c.n;
    if (d < e) {
      if (c2 == 0) {
        // The value is C1 on every one of them.
        if (c1 < threshold) break;
        if (valuePath) {
          const double sq = c1 * c1;
          path.steps(d, e, [sq](size_t) { return sq; });
        }
      } else if (c2 > 0 && !(c1 + c2 / c.rateMaxOn[d] < threshold)) {
        // No stop loss before the chunk's end while the balances hold.
        if (valuePath) {
          path.steps(d, e, [&c, c1, c2](size_t k) {
            const double pv = c1 + c2 / c.rate[k];
            return pv * pv;
          });
        }
      } else {
        for (; d < e; ++d) {
          const double pv = c1 + c2 / c.rate[d];
          if (pv < threshold) break;
          if (valuePath) path.step(d, pv * pv);
        }
        if (d < e) break;
      }
      d = e;
    }
    if (d >= c.n) break;

    // Day d is an event.
    const double rate = c.rate[d];
    double pv = c1;
    if (c2 != 0) pv = c1 + c2 / rate;
    if (pv < threshold) break;
    if ((ev.misses >> d) & 1) break;
    const double b = votes.buys[d], s = votes.sells[d], h = votes.holds[d];
    double pct = 0;
    const DayAction act = majority ? MajorityRules(b, s, h, pct) : DistributedDecision(b, s, h, b + h + s, pct);
    if (act != DayAction::Hold) {
      *dayNote = static_cast<int>(d);
      const size_t before = refNosOwed_.size();
      const util::Time& t3 = c.days[d].t3;
      util::Error failed = act == DayAction::Buy ? ExecuteBuy(t3, pct, c.rateOf[d]) : ExecuteSell(t3, pct, c.rateOf[d]);
      // A daily run buys at most once.
      if (const size_t k = refNosOwed_.size() - before) owed.Add(d, k);
      c1 = BalanceC1;
      c2 = BalanceC2;
      if (failed) {
        err = std::move(failed);
        ++d;
        break;
      }
      pv = c2 == 0 ? c1 : c1 + c2 / rate;
    }
    if (valuePath) path.step(d, pv * pv);
    ++d;
  }
  VSTotalLenSq = path.total;
  VSSegLenSq = path.open;
  VolatilitySegmentLast = path.last;
  VolatilitySegmentCount = path.windows;
  return d;
}

}  // namespace newcore
