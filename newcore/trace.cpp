// The trace hooks of the daily decision and the trading. They run only while
// tracing is on (the callers test it). The printing and recording bodies come
// with the trace writer; until then a hook records nothing.
#include "newcore/investor.h"

namespace newcore {

void Investor::FormatPrediction(const Prediction&, const util::Time&) {}
void Investor::FormatCOA(const CourseOfAction&) {}
void Investor::showBuy(const Investment&) {}
void Investor::showSell(const Investment&, double, double, double) {}
std::string Investor::PortfolioToString(const util::Time&) { return std::string(); }
void Investor::SaveTrace() {}
void Investor::TraceInit() { COATrace.Event.reset(); }
util::Error Investor::TraceWriteFile() { return util::Error(); }

}  // namespace newcore
