// The voting strategies and their rules: what a course of action is, the rules
// that turn a day's votes into one, for numbers and lane by lane for the
// walk's vectors, and the strategies' names. Implemented beside the investor's
// day (investor.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace newcore {

// The voting strategies, indexed by Strategy of Investor.
inline constexpr int kNumStrategies = 2;
extern const std::vector<std::string> InvestmentStrategies;  // "DistributedDecision", "MajorityRules"
// Name -> index; -1 when the name is none of them.
int InvestmentStrategyIndex(std::string_view name);
// An investor's strategy: its index in InvestmentStrategies.
enum class InvestmentStrategy : int { DistributedDecision = 0, MajorityRules = 1 };
// The strategy's index in InvestmentStrategies; a value outside the table
// (which no set-up, breeding or mutation makes) counts as the first.
inline int StrategySlot(InvestmentStrategy s) {
  const int i = static_cast<int>(s);
  return i >= 0 && i < kNumStrategies ? i : 0;
}

// The day's decision. Action is one of the static texts "buy", "sell", "hold",
// "abstain" (no allocation per day).
struct CourseOfAction {
  std::string_view Action = "abstain";
  double ActionPct = 0;
  double BuyVotes = 0;
  double SellVotes = 0;
  double HoldVotes = 0;
  double TotalVotes = 0;
  double Abstains = 0;
  bool PDDTeam = false;
};

// The action of a course of action's rule on the day's votes, and its share,
// without the action's text; the COA functions below give the same in text.
enum class DayAction : uint8_t { Buy, Sell, Hold };
// The distributed rule: b, s, h the buy, sell and hold votes, t their total.
inline DayAction DistributedDecision(double b, double s, double h, double t, double& pct) {
  if (b == t) {
    pct = 1;
    return DayAction::Buy;
  }
  if (h == t) {
    pct = 1;
    return DayAction::Hold;
  }
  if (s == t) {
    pct = 1;
    return DayAction::Sell;
  }
  if (s < b) {
    pct = b / (b + s + h);
    return DayAction::Buy;
  }
  if (b < s) {
    pct = s / (b + s + h);
    return DayAction::Sell;
  }
  pct = h / (b + s + h);
  return DayAction::Hold;
}
inline DayAction MajorityRules(double b, double s, double h, double& pct) {
  pct = 1;
  if (b > s + h) return DayAction::Buy;
  if (s > b + h) return DayAction::Sell;
  return DayAction::Hold;
}

// Sixteen byte-wide counts, one per day (the compiler's vector type; a
// comparison gives -1 in the lanes where it holds).
using VoteLanes = int8_t __attribute__((vector_size(16)));

// Whether the rule trades (buys or sells) on votes b, s, h: for numbers, and
// lane by lane for vectors of them (a lane of -1 where it trades).
template <class T>
inline T RuleTrades(T b, T s, T h, bool majority) {
  if (majority) return (b > s + h) | (s > b + h);
  // The distributed rule holds on a tie of buy and sell votes, unless no
  // votes at all were cast for sell or hold.
  return (b != s) | (s + h == 0);
}

// Whether the rule buys on votes b, s, h, in the same two forms. It sells
// where it trades and does not buy.
template <class T>
inline T RuleBuys(T b, T s, T h, bool majority) {
  if (majority) return b > s + h;
  return (s + h == 0) | (s < b);
}

// TotalVotes, then the strategy's rule; "course of action method not
// recognized: %s" for another name.
util::Error setCourseOfAction(CourseOfAction& coa, std::string_view strategy);
util::Error distributedDecisionCOA(CourseOfAction& coa);
util::Error majorityRulesCOA(CourseOfAction& coa);

}  // namespace newcore
