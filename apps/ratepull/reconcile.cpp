// Fetched values held against the store: inserted when missing, verified
// within the tolerance, reported (and with -F corrected) when they differ.
#include <cmath>
#include <map>

#include "apps/ratepull/ratepull.h"
#include "newdata/database_sql.h"
#include "util/ascii.h"
#include "util/format.h"

namespace ratepull {

namespace {

std::string day(const util::Time& t) { return t.Format(util::LayoutDateOnly); }

// What one fetched value is held against, and how its report reads.
struct Check {
  newdata::FieldSelector sel;
  std::string key;  // the fully qualified name: the record's field
  util::Time date;
  double value = 0;
  int index = 0;
  const char* banner;    // "*** MISCOMPARE - ... VALUE ***"
  const char* recLine;   // the stored value's line
  const char* apiLine;   // the fetched value's line
};

}  // namespace

bool RatePull::isCurrency(std::string_view code) const {
  return SQLDB && SQLDB->SQLDB && SQLDB->SQLDB->LocaleCache.find(code) != SQLDB->SQLDB->LocaleCache.end();
}

bool RatePull::toleranceMiscompare(double stored, double fetched) const {
  return std::fabs(stored - fetched) > Tolerance;
}

// Insert, verify or report one value; the caller has printed its verbose
// value line, which the outcome ends.
static util::Error reconcileOne(RatePull& app, Check& c) {
  auto [rec, err] = app.SQLDB->Select(c.date, {c.sel});
  if (err) return err;
  auto it = rec ? rec->Fields.find(c.key) : newdata::FieldMap::iterator();
  if (!rec || it == rec->Fields.end()) {
    if (app.Verbose) app.Say(" || SQL Record not found, adding\n");
    newdata::EconometricsRecord add;
    add.Date = c.date;
    newdata::MetricInfo v;
    v.Value = c.value;
    v.MSID = app.MSID;
    add.Fields[c.key] = v;
    return app.SQLDB->Insert(add);
  }
  const newdata::MetricInfo stored = it->second;
  if (!app.toleranceMiscompare(stored.Value, c.value)) {
    if (app.Verbose) app.Say(" || SQL Record values matched, verified\n");
    ++app.Verified;
    return {};
  }
  if (app.Verbose) app.Say(" || SQL Record miscompare\n");
  app.Say("%s\n", c.banner);
  app.Say(c.recLine, rec->Date, c.key, stored.Value);
  app.Say(c.apiLine, c.date, c.index, c.value);
  ++app.Miscompared;
  if (app.APIFixMiscompares) {
    newdata::EconometricsRecord fix;
    fix.Date = rec->Date;
    newdata::MetricInfo v = stored;
    v.Value = c.value;
    v.MSID = app.MSID;
    fix.Fields[c.key] = v;
    if (util::Error e = app.SQLDB->Update(fix)) return e;
    ++app.Corrected;
  }
  return {};
}

util::Error RatePull::UpdateForex(const std::vector<ForexRate>& rates, const std::vector<Tether>& forex) {
  for (size_t i = 0; i < rates.size(); ++i) {
    const ForexRate& r = rates[i];
    const std::string& s = r.Symbol;
    std::string metric;
    if (s.size() >= 7 && s[6] == ':' && isCurrency(s.substr(0, 3)) && isCurrency(s.substr(3, 3))) {
      metric = s.substr(0, s.find(':')) + "EXClose";
    } else {
      for (const Tether& t : forex) {
        if (t.Handle == s) {
          metric = t.Metric;
          break;
        }
      }
      if (metric.empty()) return util::Errorf("could not find metric for %s", util::EscapeControls(s));
    }
    // A rate of 0 or below would be stored, and with -F written over a sound
    // one, and only a simulation reading it would find it out.
    if (metric.ends_with("EXClose") && !(r.Close > 0)) {
      Say("Record refused, nothing stored: %s for %s: the exchange rate %v is not above 0\n",
          util::EscapeControls(s), day(r.Date), r.Close);
      continue;
    }
    Check c{.sel = {},
            .key = metric,
            .date = r.Date,
            .value = r.Close,
            .index = static_cast<int>(i),
            .banner = "*** MISCOMPARE - FOREX VALUE ***",
            .recLine = "    Rec:  Date = %v, f.Metric = %s, rec.Fields[f.Metric] = %v\n",
            .apiLine = "    API:  Date = %v, i = %d, forex[i].Close = %.2f\n"};
    c.sel.Metric = metric;
    if (Verbose) Say("%s - %s: %.4f", day(r.Date), s, r.Close);
    if (util::Error e = reconcileOne(*this, c)) return e;
  }
  return {};
}

util::Error RatePull::UpdateIndicators(const std::vector<Indicator>& inds) {
  // The lookups of every indicator, built once: the first internal metric of
  // a service name and the first currency of a country (any letter case), in
  // the maps' order.
  std::map<std::string, std::string> metricOf;
  if (auto it = SQLDB->MSMap.find("Trading Economics"); it != SQLDB->MSMap.end()) {
    for (const auto& [internal, name] : it->second) metricOf.emplace(name, internal);
  }
  std::map<std::string, std::string> currencyOf;
  for (const auto& [currency, loc] : SQLDB->SQLDB->LocaleCache) {
    currencyOf.emplace(util::ToLowerASCII(loc.Country), currency);
  }
  for (size_t i = 0; i < inds.size(); ++i) {
    const Indicator& ind = inds[i];
    const auto m = metricOf.find(ind.Category);
    if (m == metricOf.end() || m->second.empty()) {
      return util::Errorf("could not find internal metric name for %s", ind.Category);
    }
    const std::string& metric = m->second;
    const auto cur = currencyOf.find(util::ToLowerASCII(ind.Country));
    const std::string code = cur == currencyOf.end() ? "" : cur->second;
    Check c{.sel = {},
            .key = newdata::FQMetricName(code, "", metric),
            .date = ind.DateTime,
            .value = ind.Value,
            .index = static_cast<int>(i),
            .banner = "*** MISCOMPARE - INDICATOR VALUE ***",
            .recLine = "    Rec:  Date = %v, metric = %s, rec.Fields[metric] = %v\n",
            .apiLine = "    API:  Date = %v, i = %d, indicators[i].Value = %.2f\n"};
    c.sel.Metric = metric;
    c.sel.Locale = code;
    if (Verbose) Say("%s - %s (%s): %.4f", day(ind.DateTime), ind.Category, ind.Country, ind.Value);
    if (util::Error e = reconcileOne(*this, c)) return e;
  }
  return {};
}

}  // namespace ratepull
