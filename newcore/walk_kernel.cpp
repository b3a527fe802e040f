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
  for (size_t k = 0; k < n; ++k) {
    double r = 0;
    if (d[k].windDown || d[k].bookDay != static_cast<int>(k) || static_cast<size_t>(d[k].bookDay) >= book.Days() ||
        !book.SafeDay(d[k].bookDay) || !book.GoodRateAt(d[k].bookDay, &r)) {
      n = k;
      break;
    }
    rate[k] = r;
    span[k] = from.IsZero() ? 0 : DaysBetween(from, d[k].t3);
    closes[k] = cfg.VolatilitySegmentPeriod == d[k].volatilityIdx + 1;
  }
}

namespace {

constexpr size_t kLanes = sizeof(VoteLanes);
static_assert(WalkChunk::kMaxDays % kLanes == 0 && DayBook::kHotPad >= WalkChunk::kMaxDays,
              "a row is read in whole blocks of lanes");

VoteLanes loadLanes(const uint8_t* p) {
  VoteLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One list's tally over a block of days: per day its buy, sell and hold
// votes, its rising voters and whether any voter has misses to count.
struct LaneTally {
  VoteLanes buy{}, sell{}, hold{}, up{}, miss{};
};

// rows: per voter its hot bytes; buyVote: per voter the compact vote that
// counts as buy (sell for a BuySign of false).
LaneTally tallyLanes(const uint8_t* const* rows, const int8_t* buyVote, int n, size_t at) {
  LaneTally t;
  for (int i = 0; i < n; ++i) {
    const VoteLanes h = loadLanes(rows[i] + at);
    const VoteLanes v = h & 7;
    t.buy -= v == buyVote[i];
    t.sell -= v == static_cast<int8_t>(3 - buyVote[i]);
    t.hold -= v == static_cast<int8_t>(Vote::Hold);
    t.up += (h >> 3) & 1;
    t.miss |= h & static_cast<int8_t>(DayBook::kMiss);
  }
  return t;
}

}  // namespace

size_t Investor::RunDays(const WalkChunk& c, size_t from, uint8_t* owed, int* dayNote, util::Error& err) {
  if (from >= c.n || sim == nullptr || cfg == nullptr || bookStamp == 0 || bookStamp != c.stamp || nVoters == 0 ||
      TraceOn() || cfg->PredictionMode || (cfg->CrucibleMode && cfg->DNALog)) {
    return from;
  }
  const bool valuePath = cfg->Consistency.Enabled && cfg->Consistency.Weight != 0;
  // The value path's first day sets its start.
  if (valuePath && DtLastVSSeg.IsZero()) return from;
  const bool majority = Strategy == 1;

  // The day's marks: bit 0 the rule trades, bit 1 a miss to count among the
  // voters read; with the day's votes of the list that decides.
  constexpr int8_t kTrades = 1, kMisses = 2;
  alignas(16) int8_t marks[WalkChunk::kMaxDays];
  alignas(16) int8_t buys[WalkChunk::kMaxDays], sells[WalkChunk::kMaxDays], holds[WalkChunk::kMaxDays];
  {
    const int nv = nVoters, np = nPddVoters;
    const uint8_t* vRow[kCompactVoters];
    const uint8_t* pRow[kCompactVoters];
    int8_t vBuy[kCompactVoters], pBuy[kCompactVoters];
    for (int i = 0; i < nv; ++i) {
      vRow[i] = c.hot + static_cast<size_t>(voters[static_cast<size_t>(i)] >> 1) * c.stride;
      vBuy[i] = static_cast<int8_t>(voters[static_cast<size_t>(i)] & 1 ? Vote::Buy : Vote::Sell);
    }
    for (int i = 0; i < np; ++i) {
      pRow[i] = c.hot + static_cast<size_t>(pddVoters[static_cast<size_t>(i)] >> 1) * c.stride;
      pBuy[i] = static_cast<int8_t>(pddVoters[static_cast<size_t>(i)] & 1 ? Vote::Buy : Vote::Sell);
    }
    for (size_t at = from / kLanes * kLanes; at < c.n; at += kLanes) {
      const LaneTally r = tallyLanes(vRow, vBuy, nv, at);
      VoteLanes b = r.buy, s = r.sell, h = r.hold, miss = r.miss;
      if (np > 0) {
        // More rising than not rising regular voters: the PDD list decides.
        const VoteLanes pdd = r.up > static_cast<int8_t>(nv) - r.up;
        const LaneTally p = tallyLanes(pRow, pBuy, np, at);
        b = (pdd & p.buy) | (~pdd & b);
        s = (pdd & p.sell) | (~pdd & s);
        h = (pdd & p.hold) | (~pdd & h);
        miss |= pdd & p.miss;
      }
      const VoteLanes m = (RuleTrades(b, s, h, majority) & kTrades) | ((miss != 0) & kMisses);
      std::memcpy(marks + at, &m, kLanes);
      std::memcpy(buys + at, &b, kLanes);
      std::memcpy(sells + at, &s, kLanes);
      std::memcpy(holds + at, &h, kLanes);
    }
  }
  // The value path's span of each day.
  double ownSpan[WalkChunk::kMaxDays];
  const double* span = c.span;
  if (valuePath && !(!c.spanFrom.IsZero() && DtLastVSSeg.Equal(c.spanFrom))) {
    for (size_t d = from; d < c.n; ++d) ownSpan[d] = DaysBetween(DtLastVSSeg, c.days[d].t3);
    span = ownSpan;
  }

  rateMissingToday_ = false;
  double total = VSTotalLenSq, open = VSSegLenSq, last = VolatilitySegmentLast;
  int64_t windows = VolatilitySegmentCount;
  size_t d = from;
  for (; d < c.n; ++d) {
    const double rate = c.rate[d];
    double pv = BalanceC1;
    if (BalanceC2 != 0) pv = BalanceC1 + BalanceC2 / rate;
    if (pv < StopLossThreshold) break;

    if (marks[d] != 0) {
      if (marks[d] & kMisses) break;
      const double b = buys[d], s = sells[d], h = holds[d];
      double pct = 0;
      const DayAction act = majority ? MajorityRules(b, s, h, pct) : DistributedDecision(b, s, h, b + h + s, pct);
      if (act != DayAction::Hold) {
        *dayNote = static_cast<int>(d);
        const size_t before = refNosOwed_.size();
        const util::Time& t3 = c.days[d].t3;
        util::Error e = act == DayAction::Buy ? ExecuteBuy(t3, pct) : ExecuteSell(t3, pct);
        // A daily run buys at most once.
        if (const size_t k = refNosOwed_.size() - before) owed[d] = static_cast<uint8_t>(k);
        if (e) {
          err = std::move(e);
          ++d;
          break;
        }
        pv = BalanceC2 == 0 ? BalanceC1 : BalanceC1 + BalanceC2 / rate;
      }
    }

    if (valuePath) {
      const double step = pv * pv + span[d] * span[d];
      total += step;
      open += step;
      if (c.closes[d]) {
        ++windows;
        last = open;
        open = 0;
      }
    }
  }
  VSTotalLenSq = total;
  VSSegLenSq = open;
  VolatilitySegmentLast = last;
  VolatilitySegmentCount = windows;
  return d;
}

}  // namespace newcore
