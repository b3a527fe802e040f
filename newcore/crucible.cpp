// The crucible driver and the crucible report "crep".
//
// The report, top to bottom: the title, the run header, then per investor an
// empty line, "DNA Name: <name>" with the investor's DNA, the column titles,
// one row per span (start, stop, opening value, ending value, annualised
// return in percent) and the summary line (mean, deviation, consistency and
// success coefficient of the span returns). Every step opens the file to
// append and closes it again, so whatever was written before an abnormal end
// stays in the file.
#include "newcore/crucible.h"

#include <mutex>

#include "newcore/dnalog.h"
#include "newcore/factory.h"
#include "newcore/invrep.h"
#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/dates.h"
#include "util/format.h"
#include "util/log.h"
#include "util/returns.h"
#include "util/series.h"

namespace newcore {

namespace {

// Opens the report to append; a failure ends the program.
ReportFile appendOrExit(const std::string& path) {
  ReportFile f;
  if (auto err = f.Append(path)) {
    util::Printf("error opening %s: %s\n", path, err);
    util::ExitNow(1);
  }
  return f;
}

}  // namespace

Crucible::Crucible() = default;
Crucible::~Crucible() = default;

std::unique_ptr<Crucible> NewCrucible() { return std::make_unique<Crucible>(); }

void Crucible::Init(util::AppConfig& c, newdata::Database& store, Simulator& s) {
  // The seen-investor store must never refuse a DNA that an earlier replay ran.
  c.AllowDuplicateInvestors = true;
  cfg = &c;
  db = &store;
  sim = &s;
  sim->Cfg = cfg;
  sim->SetReportDirectory();
  sim->db = db;

  fname = cfg->GenerateFName("crep");
  ReportFile f;
  if (auto err = f.Create(fname)) {
    util::Printf("error creating %s: %s\n", fname, err);
    util::ExitNow(1);
  }
  util::Fprintf(f.get(), "\"VIREO - Crucible Report\"\n");
  sim->ReportHeader(f.get(), false);
  // Closed before the DNA log, so a failure there leaves the report complete.
  f.Close();
  if (CreateDLog) {
    dlog = NewDNALog();
    dlog->Init(this, cfg, sim);
    // No replay runs over a workbook that was not written.
    if (auto err = dlog->WriteHeader()) {
      util::Printf("error creating %s: %s\n", dlog->filename.empty() ? "dnalog.xlsx" : dlog->filename, err);
      util::ExitNow(1);
    }
    InvestorHistory.emplace(cfg->CrucibleSpans.size());
  }
}

void Crucible::setReplay(const util::Time& start, const util::Time& stop, const std::string& dna) {
  std::lock_guard<std::mutex> lock(sim->RunStateMu());
  cfg->DtStart = start;
  cfg->DtStop = stop;
  cfg->SingleInvestorDNA = dna;
  cfg->SingleInvestorMode = true;
  cfg->PopulationSize = 1;
  cfg->LoopCount = 1;
  cfg->Generations = 1;
}

void Crucible::Run() {
  // All span replays append to one investment report with one header.
  std::shared_ptr<InvestorReport> rep = NewInvestorReport(sim);
  rep->CrucibleMode = true;
  rep->Cru = this;

  for (size_t i = 0; i < cfg->TopInvestors.size(); ++i) {
    idx = static_cast<int>(i);
    SubHeader();
    for (size_t j = 0; j < cfg->CrucibleSpans.size(); ++j) {
      jdx = static_cast<int>(j);
      sim->ResetSimulator();
      const util::CruciblePeriod span = cfg->CrucibleSpans[j];
      setReplay(span.DtStart, span.DtStop, cfg->TopInvestors[i].DNA);
      // Init ends the process on what it cannot set up; what it returns is empty.
      (void)sim->Init(*cfg, *db, this, DayByDay, ReportTopInvestorInvestments, false);
      sim->ir = rep;
      if (CreateDLog) {
        if (InvestorHistory && j < InvestorHistory->size()) (*InvestorHistory)[j].clear();
        cfg->DNALog = true;
      }
      sim->Run();
    }
    DumpSuccessCoefficient();
    if (CreateDLog && dlog) dlog->WriteRow();
  }

  if (cfg->Recommendation) recommendations();

  util::Printf("Crucible run completed\n");
  util::Printf("Crucible report is: %s\n", fname);
  if (CreateDLog && dlog) util::Printf("DNA Log report is: %s\n", dlog->filename);
}

void Crucible::recommendations() {
  cfg->PredictionMode = true;
  util::Printf("Today's recommendation\n");
  const util::Time now = Now ? Now() : util::Time::Now();
  const util::Time today = util::UTCDate(now);
  for (size_t i = 0; i < cfg->TopInvestors.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(sim->RunStateMu());
      cfg->AllowDuplicateInvestors = true;
      cfg->Trace = true;
    }
    setReplay(today, today, cfg->TopInvestors[i].DNA);
    idx = static_cast<int>(i);
    sim->ResetSimulator();
    (void)sim->Init(*cfg, *db, this, DayByDay, ReportTopInvestorInvestments, true);  // as in the span replays
    // A recommendation writes no investment rows: the report that Init made
    // would re-create the investment file over the span replays' rows.
    sim->ir.reset();
    sim->Run();
  }
}

void Crucible::SubHeader() {
  ReportFile f = appendOrExit(fname);
  const util::TopInvestor& top = cfg->TopInvestors[static_cast<size_t>(idx)];
  Factory fac;
  fac.Init(cfg, sim->db, nullptr, sim);
  auto [inv, err] = fac.NewInvestorFromDNA(top.DNA);
  if (err) util::Printf("Error from NewInvestorFromDNA(%s): %s\n", top.DNA, err);
  util::Fprintf(f.get(), "\n");
  util::Fprintf(f.get(), "\"DNA Name: %s\",,,,,%q\n", top.Name, inv.DNA());
  util::Fprintf(f.get(), "%q,%q,%q,%q,%q\n", "Start", "End", "Opening Portfolio Value", "Ending Portfolio Value",
                "Annualized Return");
  AnnualizedReturnList.clear();
}

void Crucible::DumpResults() {
  ReportFile f = appendOrExit(fname);
  util::Time start, stop;
  {
    std::lock_guard<std::mutex> lock(sim->RunStateMu());
    start = cfg->DtStart;
    stop = cfg->DtStop;
  }
  double ending = 0, ar = 0;
  if (!sim->Investors.empty()) {
    ending = sim->Investors[0].PortfolioValueC1;
    auto [r, err] = util::AnnualizedReturn(start, stop, cfg->InitFundsC1, ending);
    if (err) {
      util::Printf("error computing AnnualizedReturn: %s\n", err);
      util::ExitNow(1);
    }
    ar = r;
  }
  util::Fprintf(f.get(), "%q,%q,%9.2f,%9.2f,%5.2f%%\n", ShortDate(start), ShortDate(stop), cfg->InitFundsC1, ending,
                ar * 100);
  AnnualizedReturnList.push_back(ar);
}

void Crucible::DumpSuccessCoefficient() {
  ReportFile f = appendOrExit(fname);
  const double m = util::Mean(AnnualizedReturnList);
  const double s = util::SampleStdDev(AnnualizedReturnList);
  const double consistency = 1 - s;
  const double sc = m * consistency;
  util::Fprintf(f.get(), "%s  |||  mean: %.4f  stddev: %.4f   consistency: %.4f   success coefficient: %.4f\n",
                cfg->CrucibleName, m, s, consistency * 100, sc * 100);
}

}  // namespace newcore
