// The engine's internal operations that tests check on their own: the one
// friend of the classes that keep them private.
#pragma once

#include <utility>

#include "newcore/investor.h"
#include "newcore/simulator.h"
#include "util/datetime.h"
#include "util/error.h"

namespace newcore {

struct TestAccess {
  static double BuyAmount(const Investor& inv) { return inv.getBuyAmount(); }
  static std::pair<util::Error, double> SettleInvestment(Investor& inv, const util::Time& t4, double amount) {
    return inv.settleInvestment(t4, amount);
  }
  static util::Error DumpFitnessScores(Simulator& sim) { return sim.dumpFitnessScores(); }
};

}  // namespace newcore
