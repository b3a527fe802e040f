// The multi-day kernel of the chunked walk: an investor's ordinary days of a
// chunk run back to back, with what does not change over the chunk (the
// strategy, the voters' places in the day book, the value path's state) set
// up once, and what every investor shares (the day's rate, the value path's
// span, the window ends) read from the chunk.
//
// A day run here gives exactly what RunDay gives on it: the stop-loss test,
// the tally, the rule and the value-path step are the same floating-point
// operations in the same order as in decide, the COA rules and
// updateVolatility; purchases and sales go through ExecuteBuy and ExecuteSell
// as they are. Anything else (a stop loss, a miss to note, an investor the
// compact tally does not serve) stops the kernel before the day, untouched,
// so that RunDay runs it and prints, notes and fails as it always has.
#include <algorithm>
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

size_t Investor::RunDays(const WalkChunk& c, size_t from, uint8_t* owed, int* dayNote, util::Error& err) {
  if (from >= c.n || sim == nullptr || cfg == nullptr || bookStamp == 0 || bookStamp != c.stamp || nVoters == 0 ||
      TraceOn() || cfg->PredictionMode || (cfg->CrucibleMode && cfg->DNALog)) {
    return from;
  }
  const bool valuePath = cfg->Consistency.Enabled && cfg->Consistency.Weight != 0;
  // The value path's first day sets its start.
  if (valuePath && DtLastVSSeg.IsZero()) return from;
  const bool sharedSpan = !c.spanFrom.IsZero() && DtLastVSSeg.Equal(c.spanFrom);
  const bool majority = Strategy == 1;

  const int nv = nVoters, np = nPddVoters;
  const uint8_t* vRow[kCompactVoters];
  const uint64_t* vAdd[kCompactVoters];
  const uint8_t* pRow[kCompactVoters];
  const uint64_t* pAdd[kCompactVoters];
  for (int i = 0; i < nv; ++i) {
    vRow[i] = c.hot + static_cast<size_t>(voters[static_cast<size_t>(i)] >> 1) * c.stride;
    vAdd[i] = kVoteCount[voters[static_cast<size_t>(i)] & 1];
  }
  for (int i = 0; i < np; ++i) {
    pRow[i] = c.hot + static_cast<size_t>(pddVoters[static_cast<size_t>(i)] >> 1) * c.stride;
    pAdd[i] = kVoteCount[pddVoters[static_cast<size_t>(i)] & 1];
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

    uint64_t counts = 0;
    unsigned seen = 0;
    int up = 0;
    for (int i = 0; i < nv; ++i) {
      const uint8_t h = vRow[i][d];
      seen |= h;
      counts += vAdd[i][h & 7];
      up += (h >> 3) & 1;
    }
    if (up > nv - up && np > 0) {
      counts = 0;
      for (int i = 0; i < np; ++i) {
        const uint8_t h = pRow[i][d];
        seen |= h;
        counts += pAdd[i][h & 7];
      }
    }
    if (seen & DayBook::kMiss) break;
    auto count = [counts](Vote x) { return static_cast<double>((counts >> (8 * static_cast<int>(x))) & 0xff); };
    const double b = count(Vote::Buy), s = count(Vote::Sell), h = count(Vote::Hold);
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

    if (valuePath) {
      const double days = sharedSpan ? c.span[d] : DaysBetween(DtLastVSSeg, c.days[d].t3);
      const double step = pv * pv + days * days;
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
