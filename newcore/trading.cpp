// Buying C2 with C1, selling it back in chunks against the open purchases, and
// the portfolio value.
#include <algorithm>
#include <cmath>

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

}  // namespace

double Investor::getBuyAmount() const { return cfg->BuyIsPct ? BalanceC1 * cfg->StdBuyPercent : cfg->StdBuyAmount; }

double Investor::getSellAmount() const {
  return cfg->SellIsPct ? BalanceC2 * cfg->StdSellPercent : cfg->StdSellAmount;
}

util::Error Investor::ExecuteBuy(const util::Time& t3, double share) {
  if (BalanceC1 < 1) return util::Error();
  Investment inv;
  inv.id = util::GenerateRefNo();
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
  Investments.push_back(std::move(inv));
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
  // A stable sort by ERT4, highest first. The keys are sorted with their
  // positions (small records), and the investments moved only when the order
  // changes.
  const size_t n = Investments.size();
  if (n < 2) return;
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) sorted = !(Investments[i].ERT4 > Investments[i - 1].ERT4);
  if (sorted) return;
  thread_local std::vector<std::pair<double, uint32_t>> keys;
  keys.resize(n);
  for (size_t i = 0; i < n; ++i) keys[i] = {Investments[i].ERT4, static_cast<uint32_t>(i)};
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Only the range between the first and the last investment that changes
  // place is rebuilt.
  size_t lo = 0, hi = n;
  while (lo < n && keys[lo].second == lo) ++lo;
  while (hi > lo && keys[hi - 1].second == hi - 1) --hi;
  thread_local std::vector<Investment> moved;
  moved.clear();
  moved.reserve(hi - lo);
  for (size_t i = lo; i < hi; ++i) moved.push_back(std::move(Investments[keys[i].second]));
  for (size_t i = lo; i < hi; ++i) Investments[i] = std::move(moved[i - lo]);
  moved.clear();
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
  const double rate = r.rate;
  const double feeFactor = cfg->TxnFeeFactor;
  for (Investment& inv : Investments) {
    if (inv.Completed) continue;
    if (rate < 0.0001) util::Abortf("Invalid exchange rate on %s: %12.6f\n", DateMDY(r.dayDate), rate);
    inv.ERT4 = rate;
  }
  sortInvestmentsDescending();
  const bool trace = TraceOn();
  for (size_t i = 0; i < Investments.size() && amount > rnderr; ++i) {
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
    Investments.push_back(std::move(rec));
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
    Investments.push_back(std::move(fee));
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
