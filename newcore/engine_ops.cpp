// Operations of the engine that only the API server's interface carries: the
// two exchange-rate conversions of an investor at a date, its identifier on
// demand, and the simulator's configuration swap and influencer sort. No
// command calls them today.
#include "newcore/investor.h"
#include "newcore/simulator.h"
#include "util/log.h"

namespace newcore {

namespace {

// The C1/C2 close of the day, read through Select of the investor's simulator
// store; a failure ends the program with the caller's messages.
struct RateTexts {
  const char* selectFailed;
  const char* noRecord;    // one %s: the date
  const char* noValue;     // one %s: the date
};

double closeRate(const Investor& inv, const util::Time& date, const RateTexts& texts) {
  newdata::Database* db = inv.GetDB();
  newdata::FieldSelector f = inv.factory->PrefixMetricC1C2("EXClose");
  auto [rec, err] = db->Select(date, {f});
  if (err) util::LogFatalf("%s", texts.selectFailed);
  if (!rec) util::LogFatalf(texts.noRecord, DateMDY(date));
  auto it = rec->Fields.find(f.FQMetric());
  if (it == rec->Fields.end()) util::LogFatalf(texts.noValue, DateMDY(date));
  return it->second.Value;
}

}  // namespace

newdata::Database* Investor::GetDB() const { return sim != nullptr ? sim->db : nullptr; }

std::string Investor::GenerateInvestorID() {
  DNA();
  return ID;
}

double Investor::ConvertC2toC1(const util::Time& date, double amountC2) const {
  if (amountC2 == 0) return 0;
  double rate = closeRate(*this, date,
                          {"Error getting exchange close rate",
                           "Please check your database. EXClose value for %s not found\n",
                           "*** WARNING **** PortfolioValue: ExchangeRate Record for %s not found\n"});
  return amountC2 / rate;
}

double Investor::ConvertC1toC2(const util::Time& date, double amountC1) const {
  double rate = closeRate(*this, date,
                          {"ConvertC1toC2: Error getting exchange close rate",
                           "ConvertC1toC2: Please check your database. EXClose value for %s not found\n",
                           "ConvertC1toC2: ExchangeRate Record for %s not found\n"});
  return amountC1 * rate;
}

void Simulator::SetAppConfig(util::AppConfig& cfg) { Cfg = &cfg; }

void Simulator::SortInvestors() {
  for (Investor& inv : Investors) inv.SortInfluencers();
}

}  // namespace newcore
