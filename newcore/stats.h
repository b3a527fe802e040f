// The end-of-generation records of a run: the statistics of each completed
// generation (Simulator::GenStats, filled by SaveStats) and the snapshots of the
// best investors seen so far (Simulator::TopInvestors, kept by
// UpdateTopInvestors). The simulation statistics report "simstats" and the
// financial results report "finrep" are written from them.
#pragma once

#include <cstdint>
#include <string>

#include "util/datetime.h"

namespace newcore {

class Investor;

// What one completed generation achieved.
struct SimulationStatistics {
  int64_t ProfitableInvestors = 0;  // portfolio value above InitFundsC1
  double AvgProfit = 0;             // mean profit of those; 0 when none
  double MaxProfit = 0;             // largest profit; 0 when none
  int64_t TotalBuys = 0;            // investments of the best investor
  int64_t ProfitableBuys = 0;       // profitable ones among them
  std::string MaxProfitDNA;         // DNA of the best investor; empty when none
  int64_t TotalNilDataRequests = 0; // nil-data counts of all regular influencers
  util::Time DtGenStart;            // the generation's first day
  util::Time DtGenStop;             // the last day walked, wind-down included
  int64_t TotalHoldingC2 = 0;       // investors holding 1 C2 or more
  util::Time DtActualStop;          // the settlement day
  double UnsettledC2 = 0;           // C2 held by those investors
  bool EndOfDataReached = false;    // the walk reached the current date
  int64_t StopLossCount = 0;        // stop losses of all investors
};

// An investor as it stood at the end of a generation.
struct TopInvestor {
  util::Time DtPV;            // date of the last portfolio valuation
  double PortfolioValue = 0;  // in C1
  std::string DNA;            // full DNA string
  int GenNo = 0;              // generations completed at that moment (from 1)
  double BalanceC1 = 0;
  double BalanceC2 = 0;
  int64_t StopLossCount = 0;
  double Correctness = 0, CorrectnessN = 0;
  double Consistency = 0, ConsistencyN = 0;
  double ZeroVLenSq = 0, VSTotalLenSq = 0;
};

// The snapshot of inv with generation number genNo (computes inv's DNA, which
// also sets its identifier).
TopInvestor SnapshotInvestor(Investor& inv, int genNo);

}  // namespace newcore
