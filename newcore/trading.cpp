// Buying C2 with C1, selling it back in chunks against the open purchases, and
// the portfolio value.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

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

double Investor::getBuyAmount() const { return cfg->BuyIsPct ? BalanceC1 * cfg->StdBuyPercent : cfg->StdBuyAmount; }

double Investor::getSellAmount() const {
  return cfg->SellIsPct ? BalanceC2 * cfg->StdSellPercent : cfg->StdSellAmount;
}

util::Error Investor::ExecuteBuy(const util::Time& t3, double share) {
  if (BalanceC1 < 1) return util::Error();
  Investment inv;
  inv.id = purchaseRefNo();
  inv.T3 = t3;
  inv.T3C1 = getBuyAmount() * share;
  if (inv.T3C1 > BalanceC1) inv.T3C1 = BalanceC1;
  RateLookup r = dayRate(*this, t3);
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
  appendInvestment(std::move(inv));
  if (TraceOn()) showBuy(Investments.back());
  return util::Error();
}

util::Error Investor::ExecuteSell(const util::Time& t4, double share) {
  if (BalanceC2 >= 1) {
    auto [err, left] = settleInvestment(t4, getSellAmount() * share);
    (void)left;
    return err;
  }
  return util::Error();
}

void Investor::sortInvestmentsDescending() {
  // Called from outside a sale the list may have been changed in any way:
  // the compact keys are taken afresh.
  settleKeys_.clear();
  sortInvestmentsFrom(nullptr);
}

void Investor::appendInvestment(Investment&& inv) {
  if (settleKeys_.size() == Investments.size()) settleKeys_.push_back({inv.ERT4, !inv.Completed});
  Investments.push_back(std::move(inv));
}

namespace {

struct SortKey {
  double key;
  uint32_t pos;
  bool open;
};

// A stable sort by key, highest first: insertion for the few records that a
// sale usually has to place, else the library's.
void sortDescendingStable(std::vector<SortKey>& v) {
  if (v.size() > 32) {
    std::stable_sort(v.begin(), v.end(), [](const SortKey& a, const SortKey& b) { return a.key > b.key; });
    return;
  }
  for (size_t i = 1; i < v.size(); ++i) {
    SortKey x = v[i];
    size_t j = i;
    while (j > 0 && x.key > v[j - 1].key) {
      v[j] = v[j - 1];
      --j;
    }
    v[j] = x;
  }
}

}  // namespace

size_t Investor::sortInvestmentsFrom(const double* rate) {
  // A stable sort by ERT4, highest first: the same as sorting by (ERT4
  // descending, position ascending). One pass over the compact keys splits
  // the list into a run that is already in that order (completed investments
  // whose keys do not rise; their keys never change) and the rest (open
  // investments, whose key is the day's rate when one is given, and records
  // appended since the last sale). Only the rest is sorted; the two are then
  // merged and the investments moved along the cycles of the permutation.
  // Returns the position of the first open investment after the sort (the
  // size when there is none).
  const size_t n = Investments.size();
  if (settleKeys_.size() != n) {
    settleKeys_.resize(n);
    for (size_t i = 0; i < n; ++i) settleKeys_[i] = {Investments[i].ERT4, !Investments[i].Completed};
  }
  thread_local std::vector<SortKey> run, rest, keys;
  run.clear();
  rest.clear();
  bool sorted = true;
  double prevKey = 0;
  size_t firstOpen = n;
  for (size_t i = 0; i < n; ++i) {
    SettleKey& sk = settleKeys_[i];
    if (sk.open && rate != nullptr) {
      sk.key = *rate;
      Investments[i].ERT4 = *rate;
    }
    const double k = sk.key;
    if (i > 0 && k > prevKey) sorted = false;
    prevKey = k;
    if (sk.open && firstOpen == n) firstOpen = i;
    const SortKey e{k, static_cast<uint32_t>(i), sk.open};
    if (!sk.open && (run.empty() || !(k > run.back().key))) {
      run.push_back(e);
    } else {
      rest.push_back(e);
    }
  }
  if (sorted) return firstOpen;
  sortDescendingStable(rest);
  keys.resize(n);
  // The merge takes from the run while its key is higher, or equal with an
  // earlier position.
  firstOpen = n;
  size_t a = 0, b = 0, o = 0;
  while (a < run.size() && b < rest.size()) {
    const SortKey& x = run[a];
    const SortKey& y = rest[b];
    if (x.key > y.key || (!(y.key > x.key) && x.pos < y.pos)) {
      keys[o++] = x;
      ++a;
    } else {
      if (y.open && firstOpen == n) firstOpen = o;
      keys[o++] = y;
      ++b;
    }
  }
  while (a < run.size()) keys[o++] = run[a++];
  while (b < rest.size()) {
    if (rest[b].open && firstOpen == n) firstOpen = o;
    keys[o++] = rest[b++];
  }
  // Position i receives the investment at keys[i].pos. Each cycle of that
  // permutation is followed with one investment held aside, so every
  // investment that changes place is moved once; a placed position is marked
  // by pointing it at itself.
  for (size_t i = 0; i < n; ++i) {
    if (keys[i].pos == i) continue;
    Investment held = std::move(Investments[i]);
    const SettleKey heldKey = settleKeys_[i];
    size_t j = i;
    for (;;) {
      const size_t src = keys[j].pos;
      keys[j].pos = static_cast<uint32_t>(j);
      if (src == i) {
        Investments[j] = std::move(held);
        settleKeys_[j] = heldKey;
        break;
      }
      Investments[j] = std::move(Investments[src]);
      settleKeys_[j] = settleKeys_[src];
      j = src;
    }
  }
  return firstOpen;
}

std::pair<util::Error, double> Investor::settleInvestment(const util::Time& t4, double amount) {
  RateLookup r = dayRate(*this, t4);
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
  const size_t first = sortInvestmentsFrom(&rate);
  const bool trace = TraceOn();
  for (size_t i = first; i < Investments.size() && amount > rnderr; ++i) {
    if (!settleKeys_[i].open) continue;
    Investment& inv = Investments[i];
    double c2 = inv.T3C2Buy - inv.T4C2Sold;
    if (amount < c2) c2 = amount;
    double c1 = c2 / inv.ERT4;
    inv.T4C2Sold += c2;
    inv.T4C1 += c1;
    BalanceC1 += c1 - c1 * feeFactor;
    BalanceC2 -= c2;
    double cost = inv.ERT3 > 0 ? c2 / inv.ERT3 : c1;
    SellInfo chunk;
    chunk.T4 = t4;
    chunk.ERT4 = inv.ERT4;
    chunk.T4C2Sold = c2;
    chunk.T4C2Remaining = inv.T4C2Sold;
    chunk.T4C1 = c1;
    chunk.Profitable = inv.ERT4 < inv.ERT3;
    chunk.ChunkProfit = c1 - cost;
    chunk.Fee = c1 * feeFactor;
    inv.Chunks.push_back(chunk);
    inv.Completed = inv.T4C2Sold + rnderr >= inv.T3C2Buy;
    settleKeys_[i].open = !inv.Completed;
    inv.T4BalanceC1 = BalanceC1;
    inv.T4BalanceC2 = BalanceC2;
    inv.T4 = t4;
    for (LSMInfluencer& inf : Influencers) inf.FinalizePrediction(inv.T3, t4, chunk.Profitable);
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
    rec.T3 = cfg->DtStart;
    rec.T4 = t4;
    rec.ERT4 = rate;
    rec.T4C2Sold = c2;
    rec.T4C1 = c1;
    rec.T4BalanceC1 = BalanceC1;
    rec.T4BalanceC2 = BalanceC2;
    rec.Fee = c1 * feeFactor;
    rec.Completed = true;
    appendInvestment(std::move(rec));
  }
  if (cfg->TxnFee > 0) {
    Investment fee;
    fee.T3 = t4;
    fee.T4 = t4;
    fee.T3BalanceC1 = BalanceC1;
    fee.T3BalanceC2 = BalanceC2;
    fee.T4BalanceC1 = BalanceC1 - cfg->TxnFee;
    fee.T4BalanceC2 = BalanceC2;
    fee.Fee = cfg->TxnFee;
    fee.Completed = true;
    appendInvestment(std::move(fee));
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
