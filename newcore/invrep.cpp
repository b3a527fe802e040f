// The investment details report: per generation, the best investors of the
// population with every investment, its buy and each partial sale.
#include "newcore/invrep.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "newcore/crucible.h"
#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/format.h"

namespace newcore {

// The new report starts with no crucible, CrucibleMode off and its header not yet written, so the
// first dumpTopInvestorsDetail call creates the file.
std::shared_ptr<InvestorReport> NewInvestorReport(Simulator* sim) {
  auto r = std::make_shared<InvestorReport>();
  r->s = sim;
  return r;
}

// A simulator without a report object writes nothing and returns no error.
util::Error Simulator::DumpTopInvestorsDetail() {
  if (!ir) return util::Error();
  return ir->dumpTopInvestorsDetail();
}

void InvestorReport::dumpInvestmentReportHeader(std::FILE* f) {
  const util::AppConfig& c = *s->Cfg;
  util::Time dtStart, dtStop;
  {
    // Only the start and stop dates are copied under the run-state lock; the other configuration
    // fields are read without it.
    std::lock_guard<std::mutex> lock(s->RunStateMu());
    dtStart = c.DtStart;
    dtStop = c.DtStop;
  }
  util::Fprintf(f, "%q\n", "Vireo Simulator - Top Investor Investment Details");
  util::Fprintf(f, "\"Configuration File:  %s\"\n", c.ConfigFilename);
  util::Fprintf(f, "\"Run Date: %s\"\n", LongDate(util::Time::Now()));
  util::Fprintf(f, "\"Simulation Start Date: %s\"\n", LongDate(dtStart));
  util::Fprintf(f, "\"Simulation Stop Date: %s\"\n", LongDate(dtStop));
  util::Fprintf(f, "\"C1: %s\"\n", c.C1);
  util::Fprintf(f, "\"C2: %s\"\n", c.C2);
  util::Fprintf(f, "\"Initial Funds C1: %10.2f\"\n", c.InitFundsC1);
  util::Fprintf(f, "\"Initial Funds C2: %10.2f\"\n", c.InitFundsC2);
  // The buy columns (T3 to BalanceC2) come first, then the sale columns from T4 on; Total C1 is
  // the running sum of an investment's sales, and DNA is filled only on an investor's own row.
  static const char* const kColumns[] = {"Generation",     "Investor",           "T3",
                                         "Exchange Rate (T3)", "Purchase Amount C1", "Purchase Amount (C2)",
                                         "Fee",            "BalanceC1 (T3)",     "BalanceC2 (T3)",
                                         "T4",             "Exch Rate",          "T4 C2",
                                         "Fee",            "C2 Remaining",       "C1",
                                         "Total C1",       "Chunk Profit",       "DNA"};
  std::string header;
  for (const char* col : kColumns) {
    if (!header.empty()) header += ",";
    header += util::Sprintf("%q", col);
  }
  util::Fprintf(f, "%s\n", header);
}

util::Error InvestorReport::dumpTopInvestorsDetail() {
  const util::AppConfig& c = *s->Cfg;
  const std::string path = c.GenerateFName("invrep");
  ReportFile f;
  // The flag is set only after Create succeeds and the header is written, so a failed first call
  // tries to create the file again next generation.
  if (ReportHeaderCompleted) {
    if (auto err = f.Append(path)) return err;
  } else {
    if (auto err = f.Create(path)) return err;
    dumpInvestmentReportHeader(f.get());
    ReportHeaderCompleted = true;
  }
  std::FILE* out = f.get();

  int gens;
  {
    std::lock_guard<std::mutex> lock(s->RunStateMu());
    gens = s->GensCompleted;
  }
  // The count is clamped to 0 and to the population size: a TopInvestorCount of 10 with 4
  // investors reports 4, and -3 reports none.
  const size_t lim = std::min(static_cast<size_t>(std::max<int64_t>(c.TopInvestorCount, 0)), s->Investors.size());
  for (size_t i = 0; i < lim; ++i) {
    Investor& inv = s->Investors[i];
    // DNA is taken before ID is read because DNA is what sets ID.
    const std::string dna = inv.DNA();  // sets the identifier too
    std::string name = inv.ID;
    // In crucible mode a non-empty configured name of the replayed top investor replaces the
    // generated ID; an out-of-range idx keeps the ID.
    if (CrucibleMode && Cru != nullptr && Cru->idx >= 0 && static_cast<size_t>(Cru->idx) < c.TopInvestors.size()) {
      const std::string& configured = c.TopInvestors[static_cast<size_t>(Cru->idx)].Name;
      if (!configured.empty()) name = configured;
    }
    util::Fprintf(out, "%d,%q,,,,,,,,,,,,,,,,%q\n", gens, name, dna);

    for (const Investment* listed : inv.ListedInvestments()) {
      const Investment& m = *listed;
      const InvestmentList::ChunkRange chunks = inv.Investments.Chunks(m);
      // A record with no purchase amount and no partial sales is written as a single sale line
      // with 0 C2 remaining; any other record gets a buy line followed by one line per sale chunk.
      if (m.T3C1 == 0 && chunks.empty()) {
        util::Fprintf(out, ",,,,,,,,,%s,%12.2f,%12.2f,%8.4f,%12.2f,%12.2f\n", ShortDate(m.T4()), m.ERT4, m.T4C2Sold,
                      m.Fee, 0.0, m.T4C1);
      } else {
        util::Fprintf(out, ",,%s,%12.2f,%12.2f,%12.2f,%8.4f,%12.2f,%12.2f\n", ShortDate(m.T3()), m.ERT3, m.T3C1,
                      m.T3C2Buy, m.Fee, m.T3BalanceC1, m.T3BalanceC2);
      }
      // The total restarts for each investment: chunks of 100 and 50 C1 show totals of 100 and
      // then 150.
      double total = 0;
      for (const SellInfo& v : chunks) {
        total += v.T4C1;
        util::Fprintf(out, ",,,,,,,,,%s,%12.2f,%12.2f,%8.4f,%12.2f,%12.2f,%12.2f,%12.2f\n", ShortDate(v.T4()), v.ERT4,
                      v.T4C2Sold, v.Fee, v.T4C2Remaining, v.T4C1, total, v.ChunkProfit);
      }
    }
  }
  return util::Error();
}

}  // namespace newcore
