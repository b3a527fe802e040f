// The crucible: replays chosen investors (the configuration's TopInvestors)
// over fixed date spans (CrucibleSpans), each replay a complete run of the
// program's one Simulator with a population of one, and writes the crucible
// report "crep" with one row per span and a summary line per investor. On
// request it also keeps the DNA log workbook and, when the configuration asks
// for a recommendation, replays every investor once more over today alone.
//
// Ownership: the configuration, the store and the simulator are borrowed from
// the program and outlive the crucible; the crucible owns its lists, its report
// path and its DNA log writer. It rewrites the replay settings of the
// configuration (dates, single-investor DNA, population, loop and generation
// counts) under the simulator's run-state lock and never restores them.
//
// Threads: everything runs on the caller's thread, except
// SaveInvestorPortfolioValue, which the investor's daily step calls on a
// worker of the day's pool. A replay holds one investor, so one worker runs per
// day and the run thread waits for it: the history needs no lock while the
// replay population stays at one.
//
// Failures print their message and end the program with status 1: a report or
// a DNA log that cannot be created, a report that cannot be opened, a return
// that cannot be computed (no start funds, a span that does not move forward).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/datetime.h"

namespace util {
struct AppConfig;
}
namespace newdata {
class Database;
}

namespace newcore {

class Simulator;
class DNALog;

class Crucible {
 public:
  Crucible();
  ~Crucible();
  Crucible(const Crucible&) = delete;
  Crucible& operator=(const Crucible&) = delete;

  util::AppConfig* cfg = nullptr;
  newdata::Database* db = nullptr;
  Simulator* sim = nullptr;
  bool CreateDLog = false;        // -dnalog
  std::unique_ptr<DNALog> dlog;   // made by Init when CreateDLog
  int idx = 0;                    // the investor being replayed
  int jdx = 0;                    // the span being replayed
  std::string fname;              // the crucible report
  bool ReportTopInvestorInvestments = false;  // -inv
  bool DayByDay = false;                      // -d
  std::vector<double> AnnualizedReturnList;   // per span of the current investor
  // One list per crucible span (only when the DNA log is written): the
  // annualised return up to each trading day of the current replay of that span.
  std::optional<std::vector<std::vector<double>>> InvestorHistory;
  // The clock of today's recommendation; empty: the system's.
  std::function<util::Time()> Now;

  // Keeps the three references, creates the report with its title and run
  // header, and with CreateDLog the DNA log and its header.
  void Init(util::AppConfig& cfg, newdata::Database& db, Simulator& sim);
  // Every investor over every span, then the recommendation replays when asked.
  void Run();
  // The current investor's block head: empty line, name and DNA, column titles.
  void SubHeader();
  // The current span replay's row (the run loop calls it at the end of each
  // generation in crucible mode).
  void DumpResults();
  // The current investor's summary line over its span returns.
  void DumpSuccessCoefficient();

  // Appends r to the current span's history; without a history it is dropped.
  void SaveInvestorPortfolioValue(double r) {
    if (!InvestorHistory) return;
    if (jdx < 0 || static_cast<size_t>(jdx) >= InvestorHistory->size()) return;
    (*InvestorHistory)[jdx].push_back(r);
  }

 private:
  void recommendations();
  // Writes one replay's settings into the configuration under the run-state lock.
  void setReplay(const util::Time& start, const util::Time& stop, const std::string& dna);
};

std::unique_ptr<Crucible> NewCrucible();

}  // namespace newcore
