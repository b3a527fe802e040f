// The trace hooks of the daily decision and the trading, and the trace file.
// They run only while tracing is on (the callers test it).
#include "newcore/trace.h"

#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "newcore/investor.h"
#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/formater.h"
#include "util/log.h"

namespace newcore {

std::string TraceDate(const util::Time& t) { return t.Format("Jan _2, 2006"); }

void TraceWrite(std::string_view lines) { util::WriteStdoutWhole(lines); }

namespace {

// The day's open event, started dated day when there is none.
TEvent& openEvent(Trace& t, const util::Time& day) {
  if (!t.Event) {
    t.Event = std::make_shared<TEvent>();
    t.Event->Dt = day;
  }
  return *t.Event;
}

const char* teamName(bool pdd) { return pdd ? "PDD" : "NDD"; }

// The columns of the trace file, in order. A header kind other than Label
// is "Buy Amount in " or "Sell Amount in " followed by a configured currency.
enum class Heading { Label, BuyC1, BuyC2, SellC1, SellC2 };
struct TraceColumn {
  const char* label;
  const char* fmt;
  Heading heading;
};
constexpr TraceColumn kTraceColumns[] = {
    {"Date", "%q", Heading::Label},         {"COA", "%q", Heading::Label},
    {"BuySell", "%q", Heading::Label},      {"BuyVotes", "%.4f", Heading::Label},
    {"HoldVotes", "%.4f", Heading::Label},  {"SellVotes", "%.4f", Heading::Label},
    {"Abstains", "%.4f", Heading::Label},   {"Metric", "%q", Heading::Label},
    {"Action", "%q", Heading::Label},       {"T1", "%q", Heading::Label},
    {"Val1", "%.4f", Heading::Label},       {"T2", "%q", Heading::Label},
    {"Val2", "%.4f", Heading::Label},       {"DailyDelta", "%.4f", Heading::Label},
    {"StdDev", "%.4f", Heading::Label},     {"Factor", "%.4f", Heading::Label},
    {"Trigger", "%.4f", Heading::Label},    {"Sell", "%.4f", Heading::Label},
    {"T3C1", "%.4f", Heading::BuyC1},       {"T3C2Buy", "%.4f", Heading::BuyC2},
    {"Fee", "%.4f", Heading::Label},        {"TSC1", "%.4f", Heading::SellC1},
    {"TSC2", "%.4f", Heading::SellC2},      {"InvestmentsAffected", "%d", Heading::Label},
    {"Gains", "%d", Heading::Label},        {"Losses", "%d", Heading::Label},
    {"Investor ID", "%q", Heading::Label},  {"C1bal", "%.4f", Heading::Label},
    {"C2bal", "%.4f", Heading::Label},      {"PV", "%.4f", Heading::Label},
    {"ID", "%s", Heading::Label},
};

// The labels of a prediction row, in the order its cells are given.
constexpr const char* kPredictionLabels[] = {"Metric", "Action",     "T1",     "Val1",   "T2",
                                             "Val2",   "DailyDelta", "StdDev", "Factor", "Trigger"};

util::Formater traceFormater(const std::string& c1, const std::string& c2) {
  std::vector<util::FormatField> defs;
  for (const TraceColumn& col : kTraceColumns) {
    std::string heading;
    switch (col.heading) {
      case Heading::Label: break;
      case Heading::BuyC1: heading = "Buy Amount in " + c1; break;
      case Heading::BuyC2: heading = "Buy Amount in " + c2; break;
      case Heading::SellC1: heading = "Sell Amount in " + c1; break;
      case Heading::SellC2: heading = "Sell Amount in " + c2; break;
    }
    defs.push_back({col.label, col.fmt, std::move(heading)});
  }
  return util::NewFormater(std::move(defs));
}

// The rows of one saved day, each with its line feed, and the blank line.
std::string dayRows(const util::Formater& f, const TEvent& ev, const std::string& id) {
  std::string out;
  auto row = [&](const std::vector<util::ColData>& cells) {
    out += f.Row(cells);
    out += '\n';
  };
  row({{"Date", TraceDate(ev.Dt)}, {"ID", id}});
  for (const auto& p : ev.InfPredictions) {
    const util::ColValue vals[] = {p->Metric,     p->Action, TraceDate(p->Dt1), p->Val1,   TraceDate(p->Dt2),
                                   p->Val2,       p->DailyDelta, p->StdDev,     p->Factor, p->Trigger};
    std::vector<util::ColData> cells;
    for (size_t i = 0; i < std::size(kPredictionLabels); ++i) cells.push_back({kPredictionLabels[i], vals[i]});
    row(cells);
  }
  row({{"COA", ev.COA},
       {"BuyVotes", ev.BuyVotes},
       {"HoldVotes", ev.HoldVotes},
       {"SellVotes", ev.SellVotes},
       {"Abstains", ev.Abstains}});
  if (ev.BSEvents.empty()) row({{"BuySell", "Hold"}});
  for (const auto& b : ev.BSEvents) {
    if (b->Sell) {
      row({{"BuySell", "Sell"},
           {"TSC1", b->TSC1},
           {"TSC2", b->TSC2},
           {"Fee", b->Fee},
           {"InvestmentsAffected", b->InvestmentsAffected},
           {"Gains", b->Gains},
           {"Losses", b->Losses}});
    } else {
      row({{"BuySell", "Buy"}, {"T3C1", b->T3C1}, {"T3C2Buy", b->T3C2Buy}, {"Fee", b->Fee}});
    }
  }
  row({{"C1bal", ev.C1}, {"C2bal", ev.C2}, {"PV", ev.PV}});
  out += '\n';
  return out;
}

}  // namespace

void Investor::FormatPrediction(const Prediction& p, const util::Time& t3) {
  TEvent& ev = openEvent(COATrace, t3);
  auto ip = std::make_shared<InfluencerPrediction>();
  ip->Action = p.Action;
  ip->PDDTeam = p.PDDTeam;
  ip->Dt1 = t3.AddDate(0, 0, p.Delta1);
  ip->Dt2 = t3.AddDate(0, 0, p.Delta2);
  ip->Val1 = p.Val1;
  ip->Val2 = p.Val2;
  ip->DailyDelta = p.DailyDelta;
  ip->StdDev = std::sqrt(p.StdDevSquared);
  ip->Factor = cfg->StdDevVariationFactor;
  ip->Trigger = ip->Factor * ip->StdDev;
  ip->Metric = p.Metric;
  TracePrintf(
      "\t%s:  Team: %s => *** %s ***   (T1 %s [%4.2f] -  T2 %s [%4.2f]   DailyDelta: %.4f  StdDev: %.8f,  "
      "Factor: %.8f, Trigger: %.8f)\n",
      ip->Metric, teamName(ip->PDDTeam), ip->Action, TraceDate(ip->Dt1), ip->Val1, TraceDate(ip->Dt2), ip->Val2,
      ip->DailyDelta, ip->StdDev, ip->Factor, ip->Trigger);
  ev.InfPredictions.push_back(std::move(ip));
}

void Investor::FormatCOA(const CourseOfAction& coa) {
  // The predictions of the day come first and start the event; the run's day
  // dates one that some other path left unstarted.
  TEvent& ev = openEvent(COATrace, sim != nullptr ? sim->T3ForThreadPool : util::Time());
  ev.COA = std::string(coa.Action);
  ev.BuyVotes = coa.BuyVotes;
  ev.HoldVotes = coa.HoldVotes;
  ev.SellVotes = coa.SellVotes;
  ev.Abstains = coa.Abstains;
  TracePrintf("\tCOA:  Action: %s  %3.0f%%  Team: %s (buy: %3.2f, hold: %3.2f, sell: %3.2f, abs: %3.2f)\n",
              coa.Action, coa.ActionPct * 100, teamName(coa.PDDTeam), coa.BuyVotes, coa.HoldVotes, coa.SellVotes,
              coa.Abstains);
}

void Investor::showBuy(const Investment& m) {
  TEvent& ev = openEvent(COATrace, m.T3());
  auto b = std::make_shared<BSEvent>();
  b->T3C1 = m.T3C1;
  b->T3C2Buy = m.T3C2Buy;
  b->Fee = m.Fee;
  ev.BSEvents.push_back(std::move(b));
  TracePrintf("        *** SellC1BuyC2 ***   %8.2f %s (%8.2f %s, fee = %6.2f)\n", m.T3C1, cfg->C1, m.T3C2Buy, cfg->C2,
              m.Fee);
}

void Investor::showSell(const Investment& m, double c1, double c2, double fee) {
  // A stop-loss sale comes before the day's predictions: its chunk's sale day
  // dates the event it starts.
  const InvestmentList::ChunkRange chunks = Investments.Chunks(m);
  TEvent& ev = openEvent(COATrace, chunks.empty() ? m.T4() : chunks.back().T4());
  int gains = 0;
  for (const SellInfo& s : chunks) gains += s.Profitable ? 1 : 0;
  const int n = static_cast<int>(chunks.size());
  auto b = std::make_shared<BSEvent>();
  b->Sell = true;
  b->TSC1 = c1;
  b->TSC2 = c2;
  b->Fee = fee;
  b->InvestmentsAffected = n;
  b->Gains = gains;
  b->Losses = n - gains;
  ev.BSEvents.push_back(std::move(b));
  TracePrintf(
      "        *** BuyC1SellC2 ***  %8.2f %s (fee: %6.2f), [%8.2f %s], investments affected: %d -->  %d profited, "
      "%d lost\n",
      c1, cfg->C1, fee, c2, cfg->C2, n, gains, n - gains);
}

std::string Investor::PortfolioToString(const util::Time& t) {
  // A day without a rate leaves the value unknown, as it does for the value
  // path, rather than ending a traced run that an untraced one would finish.
  auto [pv, err] = TryPortfolioValue(t);
  if (err) pv = std::nan("");
  TEvent& ev = openEvent(COATrace, t);
  ev.C1 = BalanceC1;
  ev.C2 = BalanceC2;
  ev.PV = pv;
  return util::Sprintf("C1bal = %6.2f %s, C2bal = %6.2f %s, PV = %6.2f %s\n", BalanceC1, cfg->C1, BalanceC2, cfg->C2,
                       pv, cfg->C1);
}

void Investor::SaveTrace() {
  if (!COATrace.Event) return;
  COATrace.Events.push_back(std::move(COATrace.Event));
  COATrace.Event.reset();
}

void Investor::TraceInit() { COATrace.Event.reset(); }

util::Error Investor::TraceWriteFile() {
  const std::string name = cfg->GenerateFName("trace-" + ID);
  ReportFile f;
  if (util::Error err = f.Create(name)) util::Abortf("Error creating %s: %s\n", name, err);
  const util::Formater fm = traceFormater(cfg->C1, cfg->C2);
  util::WriteFile(f.get(), fm.Header() + "\n");
  for (const auto& ev : COATrace.Events) util::WriteFile(f.get(), dayRows(fm, *ev, ID));
  return util::Error();
}

}  // namespace newcore
