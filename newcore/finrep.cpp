// The financial results report: the title, the run header, and one row per top
// investor with its annualized return over the whole configured period.
#include "newcore/finrep.h"

#include <cmath>
#include <mutex>
#include <string>

#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "newcore/stats.h"
#include "util/config.h"
#include "util/format.h"
#include "util/returns.h"

namespace newcore {

// file points into f only while f lives, so it is cleared before the return. Neither write step is
// checked, since each always returns no error.
util::Error FinRep::GenerateFinRep(Simulator& sim) {
  Sim = &sim;
  ReportFile f;
  if (auto err = f.Create(sim.Cfg->GenerateFName("finrep"))) return err;
  file = f.get();
  (void)GenerateHeader();
  (void)GenerateRows();
  file = nullptr;
  return util::Error();
}

util::Error FinRep::GenerateHeader() {
  util::Fprintf(file, "%q\n", "Vireo Simulator Financial Results");
  Sim->ReportHeader(file, true);
  return util::Error();
}

util::Error FinRep::GenerateRows() {
  const util::AppConfig& c = *Sim->Cfg;
  const std::string columns[] = {"Rank",
                                 "Date",
                                 "Generation",
                                 "Initial Portfolio Value",
                                 "Portfolio Value",
                                 "Annualized Return",
                                 "Correctness",
                                 "CorrectnessN",
                                 "Consistency",
                                 "ConsistencyN",
                                 "TheoreticalStrLen",
                                 "ActualStrLen",
                                 "Stop Loss Count",
                                 util::Sprintf("C1 Balance (%s)", c.C1),
                                 util::Sprintf("C2 Balance (%s)", c.C2),
                                 "DNA"};
  std::string header;
  for (const std::string& col : columns) {
    if (!header.empty()) header += ",";
    header += util::Sprintf("%q", col);
  }
  util::Fprintf(file, "%s\n", header);

  util::Time dtStart, dtStop;
  {
    // The period is copied under the run-state lock, so every row uses the same start and stop.
    std::lock_guard<std::mutex> lock(Sim->RunStateMu());
    dtStart = c.DtStart;
    dtStop = c.DtStop;
  }
  int rank = 0;
  for (const auto& tp : Sim->TopInvestors) {
    const TopInvestor& t = *tp;
    ++rank;
    // The initial value is fetched again for each row. A failure is printed and counts as 0.
    auto [initial, ierr] = Sim->GetInitialPortfolioValue();
    if (ierr) {
      util::Printf("Error getting initial portfolio value: %s\n", ierr);
      initial = 0;
    }
    auto [c2InC1, cerr] = Sim->C2ToC1(t.BalanceC2, dtStop);
    if (cerr) {
      util::Printf("Error converting C2 to C1 on %s: %s\n", ShortDate(dtStop), cerr);
      c2InC1 = 0;
    }
    // The end value is the C1 balance plus the C2 balance converted at the stop date.
    const double endValue = t.BalanceC1 + c2InC1;
    // The end passed is one day after DtStop, so the stop day falls inside the period. The result
    // is printed times 100, so 0.1 reads as 10.
    auto [ar, aerr] = util::AnnualizedReturn(dtStart, dtStop.AddDate(0, 0, 1), initial, endValue);
    if (aerr) {
      util::Printf("Error calculating annualized return: %s\n", aerr);
      ar = 0;
    }
    // Correctness, consistency and the two string lengths are held squared and printed as square
    // roots, while the N counts are printed as stored.
    util::Fprintf(file, "%d,%s,%d,%12.2f,%12.2f,%.7f,%.7f,%.7f,%.7f,%.7f,%.7f,%.7f,%d,%12.2f,%12.2f,%q\n", rank,
                  ShortDate(t.DtPV), t.GenNo, initial, t.PortfolioValue, ar * 100, std::sqrt(t.Correctness),
                  t.CorrectnessN, std::sqrt(t.Consistency), t.ConsistencyN, std::sqrt(t.ZeroVLenSq),
                  std::sqrt(t.VSTotalLenSq), t.StopLossCount, t.BalanceC1, t.BalanceC2, t.DNA);
  }
  return util::Error();
}

}  // namespace newcore
