// The decision trace of an investor: investor by investor and trading day by
// trading day, every prediction with its look-back values and thresholds, the
// vote tally and course of action, the buys and sales, and the balances at the
// end of the day, printed on standard output and kept in memory; after each
// generation of a normal run each investor's whole trace is written to its
// file "trace-<ID>.csv".
//
// Tracing is on when the configuration has (Trace and not CrucibleMode) or
// PredictionMode (Investor::TraceOn); files are written only in the first case.
// The hooks are operations of Investor (investor.h), bodies in trace.cpp:
//
//   FormatPrediction(p, T3)  per prediction of the day's vote, in order; starts
//                            the day's event (dated T3) when none is open
//   FormatCOA(coa)           after the predictions: the tally and the action
//   showBuy(m)               after a purchase is booked
//   showSell(m, c1, c2, fee) once per chunk of a sale, the stop-loss sale too
//   PortfolioToString(t)     end of day: records the balances and the value,
//                            returns "C1bal = ...\n" (the caller prints it after
//                            a tab, with its own line feed)
//   SaveTrace()              end of day: the open event joins Events
//   TraceInit()              start of each generation: drops an open event
//   TraceWriteFile()         after each generation: rewrites trace-<ID>.csv
//                            from every saved event; a file that cannot be
//                            created aborts the run ("Error creating %s: %s")
//
// A hook that records finds or starts the open event, so none fails without
// one (a stop-loss sale comes before the day's predictions; its event is
// dated with the sale day). An event that is not saved (the day ended early)
// stays open, keeps its date and takes the next trading day's records.
//
// Threads: the hooks run on the day's worker threads, each touching only its
// own investor's trace, so the trace has no lock. Every console line leaves
// the program whole in one write (TraceWrite), so lines of different investors
// interleave only as whole lines. TraceWriteFile runs on the run thread after
// the day walk, when no worker runs.
//
// Ownership: the investor owns its trace. A copy of an investor (an elite
// carried into the next generation) shares the saved events, which never
// change once saved, and gets its own copy of an open event.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/datetime.h"
#include "util/format.h"

namespace newcore {

// One influencer's prediction for the day.
struct InfluencerPrediction {
  std::string Action;
  bool PDDTeam = false;
  util::Time Dt1, Dt2;  // the trading day plus Delta1, plus Delta2 calendar days
  double Val1 = 0, Val2 = 0, DailyDelta = 0;
  double StdDev = 0;   // square root of the prediction's StdDevSquared
  double Factor = 0;   // the configuration's StdDevVariationFactor
  double Trigger = 0;  // Factor * StdDev
  std::string Metric;
};

// One buy (T3C1, T3C2Buy, Fee) or one chunk of a sale (the others and Fee).
struct BSEvent {
  double T3C1 = 0, T3C2Buy = 0, Fee = 0;
  bool Sell = false;
  double TSC1 = 0, TSC2 = 0;
  // Chunks of the investment so far, this one included: profitable, not, all.
  int Gains = 0, Losses = 0, InvestmentsAffected = 0;
};

// One trading day of one investor.
struct TEvent {
  util::Time Dt;
  std::string COA;
  double C1 = 0, C2 = 0, PV = 0;  // balances and portfolio value at the end of the day
  double BuyVotes = 0, HoldVotes = 0, SellVotes = 0, Abstains = 0;
  std::vector<std::shared_ptr<InfluencerPrediction>> InfPredictions;
  std::vector<std::shared_ptr<BSEvent>> BSEvents;
};

struct Trace {
  std::vector<std::shared_ptr<TEvent>> Events;  // saved days, oldest first
  std::shared_ptr<TEvent> Event;                // the day being recorded

  Trace() = default;
  Trace(const Trace& o) : Events(o.Events), Event(o.Event ? std::make_shared<TEvent>(*o.Event) : nullptr) {}
  Trace& operator=(const Trace& o) {
    if (this != &o) {
      Events = o.Events;
      Event = o.Event ? std::make_shared<TEvent>(*o.Event) : nullptr;
    }
    return *this;
  }
  Trace(Trace&&) noexcept = default;
  Trace& operator=(Trace&&) noexcept = default;
};

// The trace's date form: "Mar  7, 2024", "Mar 17, 2024".
std::string TraceDate(const util::Time& t);

// Writes one or more whole console lines to standard output in one write.
void TraceWrite(std::string_view lines);
template <class... Args>
void TracePrintf(std::string_view fmt, const Args&... args) {
  TraceWrite(util::Sprintf(fmt, args...));
}

}  // namespace newcore
