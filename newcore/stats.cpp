// End-of-generation statistics, the top-investor list and the simulation
// statistics report. Everything here runs on the run thread while no worker
// runs.
#include "newcore/stats.h"

#include <algorithm>
#include <memory>

#include "newcore/investor.h"
#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/format.h"

namespace newcore {

// The fields are copied out, so later changes to inv do not reach the top-investor list.
TopInvestor SnapshotInvestor(Investor& inv, int genNo) {
  TopInvestor t;
  t.DtPV = inv.DtPortfolioValue;
  t.PortfolioValue = inv.PortfolioValueC1;
  t.DNA = inv.DNA();
  t.GenNo = genNo;
  t.BalanceC1 = inv.BalanceC1;
  t.BalanceC2 = inv.BalanceC2;
  t.StopLossCount = inv.StopLossCount;
  t.Correctness = inv.Correctness;
  t.CorrectnessN = inv.CorrectnessN;
  t.Consistency = inv.Consistency;
  t.ConsistencyN = inv.ConsistencyN;
  t.ZeroVLenSq = inv.ZeroVLenSq;
  t.VSTotalLenSq = inv.VSTotalLenSq;
  return t;
}

void Simulator::SaveStats(const util::Time& start, const util::Time& stop, const util::Time& settle,
                          bool endOfData) {
  // Profit is measured against InitFundsC1 alone; InitFundsC2 is not part of the baseline.
  auto st = std::make_shared<SimulationStatistics>();
  const double initFunds = Cfg->InitFundsC1;

  double profitSum = 0;
  double maxProfit = 0;
  std::string maxProfitDNA;
  for (size_t i = 0; i < Investors.size(); ++i) {
    Investor& inv = Investors[i];
    const double v = inv.PortfolioValueC1;
    if (initFunds < v) {
      const double profit = v - initFunds;
      ++st->ProfitableInvestors;
      profitSum += profit;
      // maxProfitInvestor changes only on a strictly larger profit. When no investor profits, it
      // keeps its value from earlier calls.
      if (profit > maxProfit) {
        maxProfitInvestor = static_cast<int>(i);
        maxProfit = profit;
        maxProfitDNA = inv.DNA();
      }
    }
    // Only balances of 1 C2 or more count, both in the holder count and in UnsettledC2.
    if (inv.BalanceC2 >= 1) {
      ++st->TotalHoldingC2;
      st->UnsettledC2 += inv.BalanceC2;
    }
  }

  for (const Investor& inv : Investors) {
    st->StopLossCount += inv.StopLossCount;
    for (const LSMInfluencer& inf : inv.Influencers) {
      const int n = inf.GetNilDataCount();
      if (n > 0) st->TotalNilDataRequests += n;
    }
  }

  if (!Investors.empty()) {
    // The position may come from an earlier, larger population: it then names
    // no investor of this one, and the first investor stands in for it.
    if (maxProfitInvestor < 0 || static_cast<size_t>(maxProfitInvestor) >= Investors.size()) maxProfitInvestor = 0;
    const Investor& best = Investors[static_cast<size_t>(maxProfitInvestor)];
    // Buys are counted for the best investor only. TotalBuys includes every investment, while one
    // with no positive T3C1 is never counted as profitable. An investment is profitable when the
    // profits of its profitable chunks sum above zero.
    st->TotalBuys = static_cast<int64_t>(best.Investments.size());
    for (const Investment& m : best.Investments) {
      if (!(m.T3C1 > 0)) continue;
      double chunkProfit = 0;
      for (const SellInfo& c : best.Investments.Chunks(m)) {
        if (c.Profitable) chunkProfit += c.ChunkProfit;
      }
      if (chunkProfit > 0) ++st->ProfitableBuys;
    }
  }

  // The average covers profitable investors only, e.g. profits of 100 and 300 give 200; with none,
  // it is 0.
  st->AvgProfit = st->ProfitableInvestors > 0 ? profitSum / static_cast<double>(st->ProfitableInvestors) : 0;
  st->MaxProfit = maxProfit;
  st->MaxProfitDNA = std::move(maxProfitDNA);
  st->DtGenStart = start;
  st->DtGenStop = stop;
  st->DtActualStop = settle;
  st->EndOfDataReached = endOfData;
  GenStats.push_back(std::move(st));
}

// Snapshots the best TopInvestorCount investors by fitness and adds them to the list kept from
// earlier generations. It then reorders the whole list by portfolio value and trims it to the
// count. Example: a count of 3 with 3 kept entries gives 6 candidates, and the best 3 stay. A
// count of zero or less empties the list.
void Simulator::UpdateTopInvestors() {
  const int64_t n = Cfg->TopInvestorCount > 0 ? Cfg->TopInvestorCount : 0;
  SortByFitness(Investors);

  int gens;
  {
    std::lock_guard<std::mutex> lock(RunStateMu());
    // The snapshots' GenNo is the number of generations completed, read under the run-state lock.
    gens = GensCompleted;
  }
  const size_t candidates = std::min(static_cast<size_t>(n), Investors.size());
  for (size_t i = 0; i < candidates; ++i) {
    TopInvestors.push_back(std::make_shared<TopInvestor>(SnapshotInvestor(Investors[i], gens)));
  }
  // Ranked by portfolio value, largest first, not-a-number last.
  std::stable_sort(TopInvestors.begin(), TopInvestors.end(),
                   [](const std::shared_ptr<TopInvestor>& a, const std::shared_ptr<TopInvestor>& b) {
                     return FitnessGreater(a->PortfolioValue, b->PortfolioValue);
                   });
  if (TopInvestors.size() > static_cast<size_t>(n)) TopInvestors.resize(static_cast<size_t>(n));
}

util::Error Simulator::SimStats() {
  ReportFile f;
  if (auto err = f.Create(Cfg->GenerateFName("simstats"))) return err;
  std::FILE* out = f.get();

  util::Fprintf(out, "%q\n", "Vireo Simulator Results");
  ReportHeader(out, true);

  static const char* const kColumns[] = {
      "Generation",      "Gen Start",          "Gen Stop",          "Profitable Investors",
      "% Profitable Investors", "Average Profit", "Max Profit",     "Total Buys",
      "Profitable Buys", "% Profitable Buys",  "Stop Loss",         "Nil Data Requests",
      "Investors Holding C2", "Total Unsettled C2", "Actual Stop Date", "All Investors Settled",
      "DNA"};
  std::string header;
  for (const char* c : kColumns) {
    if (!header.empty()) header += ",";
    header += util::Sprintf("%q", c);
  }
  util::Fprintf(out, "%s\n", header);

  int64_t popSize;
  {
    std::lock_guard<std::mutex> lock(RunStateMu());
    // The profitable-investor percentage of every row uses the current configured PopulationSize,
    // read under the lock.
    popSize = Cfg->PopulationSize;
  }
  for (size_t i = 0; i < GenStats.size(); ++i) {
    const SimulationStatistics& s = *GenStats[i];
    const double pctInvestors = 100 * static_cast<double>(s.ProfitableInvestors) / static_cast<double>(popSize);
    // The percentage of profitable buys is 0 for a generation without buys, rather than a division
    // by zero.
    const double pctBuys =
        s.TotalBuys > 0 ? 100 * static_cast<double>(s.ProfitableBuys) / static_cast<double>(s.TotalBuys) : 0;
    // The settled column reads "no" for a generation whose walk reached the end of the data and
    // "yes" otherwise.
    util::Fprintf(out, "%d,%q,%q,%d,%8.2f%%,%12.2f,%12.2f,%d,%d,%4.2f%%,%d,%d,%d,%12.2f,%q,%q,%q\n",
                  static_cast<int64_t>(i), ShortDate(s.DtGenStart), ShortDate(s.DtGenStop), s.ProfitableInvestors,
                  pctInvestors, s.AvgProfit, s.MaxProfit, s.TotalBuys, s.ProfitableBuys, pctBuys, s.StopLossCount,
                  s.TotalNilDataRequests, s.TotalHoldingC2, s.UnsettledC2, ShortDate(s.DtActualStop),
                  s.EndOfDataReached ? "no" : "yes", s.MaxProfitDNA);
  }
  return util::Error();
}

}  // namespace newcore
