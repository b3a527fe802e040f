// The decision trace of an investor: what the daily decision and the trading
// record while tracing is on. The record below holds the recorded days; the
// hooks that fill and print it are operations of Investor (investor.h), and
// trace.cpp gives their bodies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/datetime.h"

namespace newcore {

struct InfluencerPrediction {
  std::string Action;
  bool PDDTeam = false;
  util::Time Dt1, Dt2;
  double Val1 = 0, Val2 = 0, DailyDelta = 0, StdDev = 0, Factor = 0, Trigger = 0;
  std::string Metric;
};

struct BSEvent {
  double T3C1 = 0, T3C2Buy = 0, Fee = 0;
  bool Sell = false;
  double TSC1 = 0, TSC2 = 0;
  int Gains = 0, Losses = 0, InvestmentsAffected = 0;
};

struct TEvent {
  util::Time Dt;
  std::string COA;
  double C1 = 0, C2 = 0, PV = 0;
  double BuyVotes = 0, HoldVotes = 0, SellVotes = 0, Abstains = 0;
  std::vector<std::shared_ptr<InfluencerPrediction>> InfPredictions;
  std::vector<std::shared_ptr<BSEvent>> BSEvents;
};

struct Trace {
  std::vector<std::shared_ptr<TEvent>> Events;  // saved days, oldest first
  std::shared_ptr<TEvent> Event;                // the day being recorded
};

}  // namespace newcore
