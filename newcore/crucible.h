// The crucible: the driver that replays chosen investors over fixed date spans.
// This header holds the part of its record that the simulator and the daily
// statistics step reach; the replay driver and its reports build on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace newcore {

class Crucible {
 public:
  int idx = 0;  // the investor being replayed
  int jdx = 0;  // the span being replayed
  bool ReportTopInvestorInvestments = false;
  bool DayByDay = false;
  std::vector<double> AnnualizedReturnList;
  // One list per crucible span (only when the DNA log is written): the
  // annualised return up to each trading day of the current replay of that span.
  std::optional<std::vector<std::vector<double>>> InvestorHistory;

  // Writes the current span replay's row of the crucible report (the run loop
  // calls it at the end of each generation in crucible mode).
  void DumpResults();

  // Appends r to the current span's history; without a history it is dropped.
  void SaveInvestorPortfolioValue(double r) {
    if (!InvestorHistory) return;
    if (jdx < 0 || static_cast<size_t>(jdx) >= InvestorHistory->size()) return;
    (*InvestorHistory)[jdx].push_back(r);
  }
};

}  // namespace newcore
