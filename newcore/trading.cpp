// Buying C2 with C1, selling it back in chunks against the open purchases, and
// the portfolio value.
#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <memory>
#include <ostream>
#include <thread>
#include <type_traits>

#include "newcore/factory.h"
#include "newcore/investor.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/format.h"
#include "util/ids.h"
#include "util/log.h"

namespace newcore {

namespace {

// The rate of a trading day: from the simulator's day book when it holds the
// day, else looked up.
RateLookup dayRate(const Investor& inv, const util::Time& t) {
  if (inv.sim != nullptr) return inv.sim->RateOf(t);
  if (inv.factory == nullptr) {
    RateLookup r;
    r.status = RateLookup::Status::Failed;
    r.err = util::Error::New("investor has no factory");
    return r;
  }
  return inv.factory->Rate(t);
}

// The reference number of a purchase. Its draws go one by one through the
// shared random source's lock; when several workers buy at once, each would
// wait on that lock at nearly every draw. A turnstile lets one purchase at a
// time make its draws, so the source's lock is taken without waiting and the
// workers queue once per purchase instead of at every draw.
std::string purchaseRefNo() {
  static std::atomic<bool> busy{false};
  for (int spins = 0; busy.exchange(true, std::memory_order_acquire);) {
    // A purchase's draws take about a microsecond: spin (pausing) well past
    // that before giving up the processor.
    while (busy.load(std::memory_order_relaxed)) {
      if (++spins > 4096) {
        std::this_thread::yield();
      } else {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  }
  std::string ref = util::GenerateRefNo();
  busy.store(false, std::memory_order_release);
  return ref;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RefNo& r) { return os << r.view(); }

InvestmentList& InvestmentList::operator=(const InvestmentList& o) {
  if (this == &o) return *this;
  records_ = o.records_;
  chunks_ = o.chunks_;
  wholeAt_ = o.wholeAt_;
  whole_ = o.whole_;
  tailRemaining_ = o.tailRemaining_;
  feeFactor_ = o.feeFactor_;
  feeFactorSet_ = o.feeFactorSet_;
  return *this;
}

void InvestmentList::push_back(const Investment& m) {
  Investment& to = records_.push_back(m);
  to.ChunkFirst = static_cast<uint32_t>(chunks_.size());
  to.ChunkCount = 0;
  // The next record is added a while later (the next purchase comes days
  // later): by then its place is in the cache.
  records_.PrefetchNext();
}

void InvestmentList::push_back(const Investment& m, std::span<const SellInfo> chunks) {
  push_back(m);
  for (const SellInfo& c : chunks) append(size() - 1, c, false);
}

void InvestmentList::resize(size_t n) {
  if (n <= size()) {
    records_.truncate(n);
    return;
  }
  while (size() < n) push_back(Investment());
}

void InvestmentList::clear() {
  records_.clear();
  chunks_.clear();
  wholeAt_.clear();
  whole_.clear();
  tailRemaining_ = 0;
  feeFactorSet_ = false;
  feeFactor_ = 0;
}

InvestmentList::ChunkCounts InvestmentList::CountChunks(const Investment& m) const {
  ChunkCounts n;
  const size_t first = m.ChunkFirst, count = m.ChunkCount;
  if (first + count > chunks_.size()) return n;
  n.total = static_cast<int64_t>(count);
  // A chunk is profitable when it sold below the purchase rate (derive), or
  // as a chunk kept whole says.
  size_t w = wholeAt_.empty() ? 0 : wholeFrom(first);
  for (size_t pos = first; pos < first + count; ++pos) {
    if (w < wholeAt_.size() && wholeAt_[w] == pos) {
      n.profitable += whole_[w++].Profitable ? 1 : 0;
    } else {
      n.profitable += chunks_[pos].ERT4 < m.ERT3 ? 1 : 0;
    }
  }
  return n;
}

size_t InvestmentList::wholeFrom(size_t pos) const {
  return static_cast<size_t>(std::lower_bound(wholeAt_.begin(), wholeAt_.end(), pos) - wholeAt_.begin());
}

namespace {

bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

void InvestmentList::append(size_t i, const SellInfo& c, bool derived) {
  Investment& m = records_[i];
  const double before = m.ChunkCount == 0 ? 0.0 : tailRemaining_;
  const size_t pos = chunks_.size();
  if (!derived || !sameBits(before + c.T4C2Sold, c.T4C2Remaining)) {
    wholeAt_.push_back(static_cast<uint32_t>(pos));
    whole_.push_back(c);
  }
  chunks_.push_back({c.T4Day, c.ERT4, c.T4C2Sold});
  tailRemaining_ = c.T4C2Remaining;
  if (m.ChunkCount == 0) m.ChunkFirst = static_cast<uint32_t>(pos);
  m.ChunkCount = m.ChunkCount + 1;
}

Investment& InvestmentList::chunksToEnd(size_t i, double feeFactor) {
  Investment& m = records_[i];
  const size_t first = m.ChunkFirst, n = m.ChunkCount;
  if (first + n != chunks_.size()) {
    // Not at the end of the pool (or a range from elsewhere): move them there,
    // each kept as it was kept.
    std::vector<std::pair<SellInfo, bool>> moved;
    if (n > 0 && first + n <= chunks_.size()) {
      moved.reserve(n);
      Cursor c = cursorAt(first);
      for (size_t k = 0; k < n; ++k) {
        const bool kept = c.whole < wholeAt_.size() && wholeAt_[c.whole] == c.pos;
        moved.emplace_back(next(c, m.ERT3), !kept);
      }
    }
    m.ChunkCount = 0;
    m.ChunkFirst = static_cast<uint32_t>(chunks_.size());
    for (const auto& [s, derived] : moved) append(i, s, derived);
  }
  if (!feeFactorSet_) {
    feeFactor_ = feeFactor;
    feeFactorSet_ = true;
  }
  return m;
}

void InvestmentList::AddChunk(size_t i, const SellInfo& c, double feeFactor) {
  const Investment& m = chunksToEnd(i, feeFactor);
  SellInfo w = c;
  derive(w, m.ERT3);
  const bool derived = sameBits(feeFactor, feeFactor_) && sameBits(w.T4C1, c.T4C1) && sameBits(w.Fee, c.Fee) &&
                       sameBits(w.ChunkProfit, c.ChunkProfit) && w.Profitable == c.Profitable;
  append(i, c, derived);
}

void InvestmentList::AddSettledChunk(size_t i, const SellInfo& c, double feeFactor) {
  if (!feeFactorSet_ || !sameBits(feeFactor, feeFactor_)) {
    AddChunk(i, c, feeFactor);
    return;
  }
  Investment& m = records_[i];
  const size_t pos = chunks_.size();
  if (m.ChunkCount == 0 || static_cast<size_t>(m.ChunkFirst) + m.ChunkCount == pos) {
    // The settlement's own case, appended here rather than through append.
    const double before = m.ChunkCount == 0 ? 0.0 : tailRemaining_;
    if (sameBits(before + c.T4C2Sold, c.T4C2Remaining)) {
      chunks_.push_back({c.T4Day, c.ERT4, c.T4C2Sold});
      tailRemaining_ = c.T4C2Remaining;
      if (m.ChunkCount == 0) m.ChunkFirst = static_cast<uint32_t>(pos);
      m.ChunkCount = m.ChunkCount + 1;
      return;
    }
  } else {
    chunksToEnd(i, feeFactor);
  }
  append(i, c, true);
}

double Investor::getBuyAmount() const { return cfg->BuyIsPct ? BalanceC1 * cfg->StdBuyPercent : cfg->StdBuyAmount; }

double Investor::getSellAmount() const {
  return cfg->SellIsPct ? BalanceC2 * cfg->StdSellPercent : cfg->StdSellAmount;
}

util::Error Investor::ExecuteBuy(const util::Time& t3, double share, const RateLookup* known) {
  if (BalanceC1 < 1) return util::Error();
  Investment inv;
  // On the day's workers the number is drawn after the day, on the run
  // thread, in the order of the investors: the shared source then gives the
  // same numbers, and is left in the same state, at any thread count.
  const bool deferred = sim != nullptr && sim->DefersRefNos();
  if (deferred) {
    refNosOwed_.push_back(-1);
  } else {
    inv.id = purchaseRefNo();
  }
  inv.SetT3(t3);
  inv.T3C1 = getBuyAmount() * share;
  if (inv.T3C1 > BalanceC1) inv.T3C1 = BalanceC1;
  RateLookup looked;
  if (known == nullptr) looked = dayRate(*this, t3);
  const RateLookup& r = known != nullptr ? *known : looked;
  switch (r.status) {
    case RateLookup::Status::Failed: return r.err;
    case RateLookup::Status::NoDay:
      return util::Errorf("*** ERROR *** SellConversion: ExchangeRate Record for %s not found", DateMDY(t3));
    case RateLookup::Status::NoValue:
      return util::Errorf("*** ERROR *** SellConversion: ExchangeRate value for %s not found", DateMDY(t3));
    case RateLookup::Status::Ok: break;
  }
  if (!(r.rate > 0) || !std::isfinite(r.rate)) {
    return util::Errorf("*** ERROR *** SellConversion: ExchangeRate value for %s is invalid: %v", DateMDY(t3),
                        r.rate);
  }
  inv.ERT3 = r.rate;
  inv.T3C2Buy = inv.T3C1 * inv.ERT3;
  inv.Fee = cfg->TxnFeeFactor * inv.T3C1 + cfg->TxnFee;
  inv.T4C2Sold = 0;
  BalanceC1 -= inv.T3C1 + inv.Fee;
  BalanceC2 += inv.T3C2Buy;
  inv.T3BalanceC1 = BalanceC1;
  inv.T3BalanceC2 = BalanceC2;
  Investments.push_back(inv);
  if (deferred) refNosOwed_.back() = static_cast<int32_t>(Investments.size() - 1);
  if (TraceOn()) showBuy(Investments.back());
  return util::Error();
}

void Investor::TakeRefNos(std::vector<std::string>& refs, size_t& next) {
  for (int32_t at : refNosOwed_) {
    if (next >= refs.size()) break;
    if (at >= 0 && static_cast<size_t>(at) < Investments.size()) Investments[static_cast<size_t>(at)].id = std::move(refs[next]);
    ++next;
  }
  refNosOwed_.clear();
}

Investment* Investor::RefNoTarget(size_t j) {
  if (j >= refNosOwed_.size()) return nullptr;
  const int32_t at = refNosOwed_[j];
  return at >= 0 && static_cast<size_t>(at) < Investments.size() ? &Investments[static_cast<size_t>(at)] : nullptr;
}

util::Error Investor::ExecuteSell(const util::Time& t4, double share, const RateLookup* known) {
  if (BalanceC2 >= 1) {
    auto [err, left] = settleInvestment(t4, getSellAmount() * share, known);
    (void)left;
    return err;
  }
  return util::Error();
}

void Investor::sortInvestmentsDescending() {
  std::vector<Investment> sorted(Investments.begin(), Investments.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const Investment& a, const Investment& b) { return a.ERT4 > b.ERT4; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    Investments[i] = sorted[i];
    Investments[i].SettledAt = -1;
  }
  saleLog_.clear();
  openFrom_ = 0;
}

std::vector<const Investment*> Investor::ListedInvestments() const {
  // Replays the ranking of every logged sale over the records that existed
  // then: open investments (those sold out at or after that sale, and those
  // still open) take the sale's rate, every other record keeps its ERT4.
  const size_t n = Investments.size();
  std::vector<uint32_t> order;
  order.reserve(n);
  std::vector<double> key(n);
  size_t added = 0;
  for (size_t s = 0; s < saleLog_.size(); ++s) {
    const size_t upto = std::min<size_t>(saleLog_[s].count, n);
    for (; added < upto; ++added) {
      order.push_back(static_cast<uint32_t>(added));
      key[added] = Investments[added].ERT4;
    }
    for (uint32_t i : order) {
      const Investment& m = Investments[i];
      if (!m.Completed || (m.SettledAt >= 0 && static_cast<size_t>(m.SettledAt) >= s)) key[i] = saleLog_[s].rate;
    }
    std::stable_sort(order.begin(), order.end(), [&key](uint32_t a, uint32_t b) { return key[a] > key[b]; });
  }
  for (; added < n; ++added) order.push_back(static_cast<uint32_t>(added));
  std::vector<const Investment*> out;
  out.reserve(n);
  for (uint32_t i : order) out.push_back(&Investments[i]);
  return out;
}

std::pair<util::Error, double> Investor::settleInvestment(const util::Time& t4, double amount,
                                                          const RateLookup* known) {
  RateLookup looked;
  if (known == nullptr) looked = dayRate(*this, t4);
  const RateLookup& r = known != nullptr ? *known : looked;
  if (r.status == RateLookup::Status::Failed) return {r.err, amount};
  if (r.status == RateLookup::Status::NoDay) {
    util::Printf("*** ERROR *** SellConversion: ExchangeRate Record for %s not found; nothing sold\n", DateMDY(t4));
    return {util::Error(), amount};
  }
  if (r.status == RateLookup::Status::NoValue || !std::isfinite(r.rate)) {
    util::Printf("*** ERROR *** SellConversion: ExchangeRate value for %s not found; nothing sold\n",
                 DateMDY(t4));
    return {util::Error(), amount};
  }
  if (!(r.rate > 0)) {
    util::Printf("*** ERROR *** SellConversion: ExchangeRate value for %s is invalid: %v; nothing sold\n",
                 DateMDY(t4), r.rate);
    return {util::Error(), amount};
  }
  const double rate = r.rate;
  const double feeFactor = cfg->TxnFeeFactor;
  if (rate < 0.0001) {
    for (const Investment& inv : Investments) {
      if (!inv.Completed) util::Abortf("Invalid exchange rate on %s: %12.6f\n", DateMDY(r.dayDate), rate);
    }
  }
  // Every open investment takes the day's rate, which ranks them all equal:
  // the oldest is sold first, and the list keeps the order the records were
  // made in (ListedInvestments rebuilds the ranked order from the log).
  const size_t n = Investments.size();
  if (openFrom_ > n || (!saleLog_.empty() && lastSaleCount_ > n) ||
      (openFrom_ > 0 && !Investments[openFrom_ - 1].Completed)) {
    openFrom_ = 0;
    saleLog_.clear();
  }
  while (openFrom_ < n && Investments[openFrom_].Completed) ++openFrom_;
  for (size_t i = openFrom_; i < n; ++i) {
    if (!Investments[i].Completed) Investments[i].ERT4 = rate;
  }
  const int32_t sale = static_cast<int32_t>(saleLog_.size());
  const int32_t day = DayNumber(t4);
  saleLog_.push_back({rate, static_cast<uint32_t>(n)});
  lastSaleCount_ = static_cast<uint32_t>(n);
  const bool trace = TraceOn();
  // Settling a chunk changes no influencer's count of predictions kept.
  bool predictions = false;
  for (const LSMInfluencer& inf : Influencers) predictions |= inf.GetLenMyPredictions() > 0;
  for (size_t i = openFrom_; i < n && amount > rnderr; ++i) {
    Investment& inv = Investments[i];
    if (inv.Completed) continue;
    double c2 = inv.T3C2Buy - inv.T4C2Sold;
    if (amount < c2) c2 = amount;
    double c1 = c2 / inv.ERT4;
    inv.T4C2Sold += c2;
    inv.T4C1 += c1;
    BalanceC1 += c1 - c1 * feeFactor;
    BalanceC2 -= c2;
    double cost = inv.ERT3 > 0 ? c2 / inv.ERT3 : c1;
    SellInfo chunk;
    chunk.T4Day = day;
    chunk.ERT4 = inv.ERT4;
    chunk.T4C2Sold = c2;
    chunk.T4C2Remaining = inv.T4C2Sold;
    chunk.T4C1 = c1;
    chunk.Profitable = inv.ERT4 < inv.ERT3;
    chunk.ChunkProfit = c1 - cost;
    chunk.Fee = c1 * feeFactor;
    Investments.AddSettledChunk(i, chunk, feeFactor);
    inv.Completed = inv.T4C2Sold + rnderr >= inv.T3C2Buy;
    if (inv.Completed) inv.SettledAt = sale;
    inv.T4BalanceC1 = BalanceC1;
    inv.T4BalanceC2 = BalanceC2;
    inv.T4Day = day;
    if (predictions) {
      for (LSMInfluencer& inf : Influencers) {
        // Influencers that keep no predictions have nothing to settle.
        if (inf.GetLenMyPredictions() > 0) inf.FinalizePrediction(inv.T3(), t4, chunk.Profitable);
      }
    }
    if (trace) showSell(inv, c1, c2, chunk.Fee);
    amount -= c2;
  }
  if (amount > 0 && BalanceC2 > 0) {
    if (rate < 0.0001) util::Abortf("Invalid exchange rate on %s: %12.6f\n", DateMDY(r.dayDate), rate);
    double c2 = amount;
    if (BalanceC2 < c2) c2 = BalanceC2;
    double c1 = c2 / rate;
    BalanceC1 += c1 - feeFactor * c1;
    BalanceC2 -= c2;
    amount -= c2;
    Investment rec;
    rec.SetT3(cfg->DtStart);
    rec.T4Day = day;
    rec.ERT4 = rate;
    rec.T4C2Sold = c2;
    rec.T4C1 = c1;
    rec.T4BalanceC1 = BalanceC1;
    rec.T4BalanceC2 = BalanceC2;
    rec.Fee = c1 * feeFactor;
    rec.Completed = true;
    Investments.push_back(rec);
  }
  if (cfg->TxnFee > 0) {
    Investment fee;
    fee.T3Day = day;
    fee.T4Day = day;
    fee.T3BalanceC1 = BalanceC1;
    fee.T3BalanceC2 = BalanceC2;
    fee.T4BalanceC1 = BalanceC1 - cfg->TxnFee;
    fee.T4BalanceC2 = BalanceC2;
    fee.Fee = cfg->TxnFee;
    fee.Completed = true;
    Investments.push_back(fee);
    BalanceC1 -= cfg->TxnFee;
  }
  return {util::Error(), amount};
}

util::Result<double> Investor::TryPortfolioValue(const util::Time& t) { return portfolioValueOn(t, t.CivilDay()); }

util::Result<double> Investor::portfolioValueOn(const util::Time& t, int64_t civil) {
  if (BalanceC2 == 0) return {BalanceC1, util::Error()};
  double rate = 0;
  if (sim != nullptr && sim->Book().GoodRate(civil, &rate)) return {BalanceC1 + BalanceC2 / rate, util::Error()};
  if (sim == nullptr) return {0, util::Error::New("investor has no simulator")};
  auto [v, err] = sim->C2ToC1(BalanceC2, t);
  if (err) return {0, err};
  return {BalanceC1 + v, util::Error()};
}

double Investor::PortfolioValue(const util::Time& t) {
  auto [v, err] = TryPortfolioValue(t);
  if (err) util::LogFatalf("Error converting C2 to C1: %v", err);
  return v;
}

}  // namespace newcore
