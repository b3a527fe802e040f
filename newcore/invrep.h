// The investment details report "invrep": at the end of every generation (with
// the -inv switch), for the best investors of the generation just completed,
// every investment with its buy and each partial sale. One file per report
// object: created with its header at the first call, appended to later.
#pragma once

#include <cstdio>
#include <memory>

#include "util/error.h"

namespace newcore {

class Simulator;
class Crucible;

class InvestorReport {
 public:
  Simulator* s = nullptr;
  bool ReportHeaderCompleted = false;  // the file exists with its header
  bool CrucibleMode = false;           // name investors after the configured top investor
  Crucible* Cru = nullptr;             // whose idx names the replayed investor

  // Writes this generation's block into GenerateFName("invrep"). Fails when the
  // file cannot be created or opened; the block is then lost.
  util::Error dumpTopInvestorsDetail();
  // The title, the run description lines and the column header.
  void dumpInvestmentReportHeader(std::FILE* f);
};

// A fresh report over sim (no crucible, header not yet written).
std::shared_ptr<InvestorReport> NewInvestorReport(Simulator* sim);

}  // namespace newcore
