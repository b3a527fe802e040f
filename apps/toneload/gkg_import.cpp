// One GKG day file into daily GCAM means, held against the store.
#include <cctype>
#include <cstdio>
#include <cmath>
#include <map>

#include "apps/toneload/line_reader.h"
#include "apps/toneload/toneload.h"
#include "newdata/catalogue.h"
#include "util/dates.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/numbers.h"
#include "util/text.h"

namespace toneload {

namespace {

constexpr size_t kThemesField = 8;
constexpr size_t kLocationsField = 10;
constexpr size_t kGCAMField = 17;

// A GCAM value: a finite decimal number, nothing else.
util::Result<double> parseValue(std::string_view s) {
  auto [v, err] = util::ParseFloatLiteral(s);
  if (err) {
    // A number beyond a double either way (1e400, 1e-400) is written well but
    // holds no value: say so rather than call it bad syntax.
    const bool range = err.Is(util::ErrorKind::kOutOfRange);
    return {0, util::Errorf("parsing %q: %s", util::Excerpt(s), range ? "value out of range" : "invalid syntax")};
  }
  if (!std::isfinite(v)) return {0, util::Errorf("parsing %q: not a finite number", util::Excerpt(s))};
  return {v, {}};
}

// "gzip" or "zip" when the file begins as one does, else "". GDELT publishes
// its day files zipped, and a file put in place unpacked by mistake reads as
// lines of noise.
std::string compressedForm(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "";
  unsigned char head[4] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) return "gzip";
  if (n == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return "zip";
  return "";
}

}  // namespace

std::vector<LocInfo> WatchedCountries() { return {{"United States", "USD", false}, {"Japan", "JPY", false}}; }

std::string GCAMMetricName(std::string_view measure) {
  std::string out = "GCAM_";
  for (char c : measure) out.push_back(c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

util::Error ToneLoad::ProcessGDELTCSV(const std::string& path) {
  LineReader in(path, kMaxGKGLine);
  if (!in.IsOpen()) return util::Errorf("error opening file: %w", in.Err());
  locs = WatchedCountries();
  if (Verbose) util::Printf("Beginning processing of: %s\n", path);
  const util::Time t0 = util::Time::Now();
  const auto& catalogue = SQLDB->Mim->MInfluencerSubclasses;

  // Metric name -> the day's values in file order; sorted by name so that a
  // run's output is the same from run to run.
  std::map<std::string, std::vector<double>> gvals;
  auto add = [&](const std::string& name, double v) {
    auto [it, fresh] = gvals.try_emplace(name);
    if (fresh && Verbose) util::Printf("Found metric: %s\n", name);
    it->second.push_back(v);
  };

  // How the locations field names each watched country.
  std::vector<std::string> mentions;
  for (const LocInfo& l : locs) mentions.push_back("1#" + l.Country);

  if (const std::string form = compressedForm(path); !form.empty()) {
    return util::Errorf("no record of %s could be read: it looks compressed (%s); unpack it first", path, form);
  }

  std::string line;
  int64_t records = 0;  // lines after the header with the fields of a record
  while (in.Next(line)) {
    const size_t row = in.LineNumber();
    if (row == 1) continue;  // the header
    const std::vector<std::string_view> fields = util::SplitAll(line, '\t');
    if (fields.size() < kMinGKGFields) {
      util::Printf("*** WARNING *** skipping row %d: invalid number of fields: %d\n", static_cast<int64_t>(row),
                   fields.size());
      if (Verbose) {
        for (size_t i = 0; i < fields.size(); ++i) util::Printf("Field %d: %s\n", i, util::EscapeControls(fields[i]));
      }
      continue;
    }
    ++records;
    const bool economy = fields[kThemesField].find("ECON_") != std::string_view::npos;
    for (size_t k = 0; k < locs.size(); ++k) {
      locs[k].Mentioned = economy && fields[kLocationsField].find(mentions[k]) != std::string_view::npos;
    }
    for (std::string_view tuple : util::SplitAll(fields[kGCAMField], ',')) {
      const size_t colon = tuple.find(':');
      const std::string name = GCAMMetricName(tuple.substr(0, colon));
      if (!catalogue.count(name)) continue;
      // A catalogued measure without a value is as bad as one with a bad value.
      auto [v, err] = colon == std::string_view::npos
                          ? util::Result<double>{0, util::Error::New("no value after \":\"")}
                          : parseValue(tuple.substr(colon + 1));
      if (err) {
        return util::Errorf("error row %d, col 17, tuple = %s, error parsing value: %s", static_cast<int64_t>(row),
                            util::EscapeControls(tuple), err);
      }
      add(name, v);
      const std::string econ = name + "_ECON";
      if (!catalogue.count(econ)) continue;
      for (const LocInfo& l : locs) {
        if (l.Mentioned) add(l.CurrencyCode + econ, v);
      }
    }
  }
  // A day read only in part must not be stored as if it were whole.
  if (in.Err()) return util::Errorf("error reading from file: %w", in.Err());
  // Not even a header: a download cut short, not a day without articles.
  if (in.LineNumber() == 0) return util::Error::New("the file is empty: it has no header line");
  // Lines without a single record among them are no day of GKG data.
  if (records == 0 && in.LineNumber() > 1) {
    return util::Errorf("no record of %s could be read: no line after its header has the %d fields of a GKG record",
                        path, static_cast<int64_t>(kMinGKGFields));
  }

  // Every mean is checked before the first write, so that a day is stored
  // whole or not at all.
  std::map<std::string, double> means;
  for (const auto& [name, values] : gvals) {
    double sum = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    if (!std::isfinite(mean)) {
      return util::Errorf("the mean of %s over %d values is not a finite number; nothing of the day is written", name,
                          values.size());
    }
    means[name] = mean;
  }

  if (Verbose) {
    util::Printf("Finished in %s. Total variables found = %d\n", util::ElapsedTime(t0, util::Time::Now()),
                 gvals.size());
    util::Printf("Will now write to database\n");
  }
  int64_t processed = 0;
  for (const auto& [name, values] : gvals) {
    const double mean = means[name];
    processed += static_cast<int64_t>(values.size());
    if (Verbose) util::Printf("Number of values for %s: %d,  mean = %f\n", name, values.size(), mean);

    newdata::FieldSelector sel;
    sel.Metric = name;
    auto [stored, serr] = SQLDB->Select(dt, {sel});
    if (serr) return serr;
    if (Verbose) util::Printf("%s - %s: %.4f", dt.Format(util::LayoutDateOnly), name, mean);
    newdata::EconometricsRecord rec;
    rec.Date = dt;
    newdata::MetricInfo v;
    v.Value = mean;
    v.MSID = MSID;
    auto it = stored ? stored->Fields.find(name) : newdata::FieldMap::iterator();
    if (!stored || it == stored->Fields.end()) {
      rec.Fields[name] = v;
      if (util::Error e = SQLDB->Insert(rec)) return e;
      if (Verbose) util::Printf("  || SQL Record not found, adding\n");
    } else if (std::fabs(it->second.Value - mean) > Tolerance) {
      if (Verbose) util::Printf(" || SQL Record miscompare\n");
      util::Printf("*** MISCOMPARE - GCAM VALUE ***\n");
      util::Printf("      Rec:  Date = %v, metric = %s, rec.Fields[metric] = %v\n", stored->Date, name,
                   it->second.Value);
      util::Printf("    GDELT:  Date = %v, mean(gvals[%q]) = %.2f\n", dt, name, mean);
      ++Miscompared;
      if (FixMiscompares) {
        v.ID = it->second.ID;
        rec.Fields[name] = v;
        if (util::Error e = SQLDB->Update(rec)) return e;
        ++Corrected;
        if (Verbose) util::Printf("corrected\n");
      }
    } else {
      if (Verbose) util::Printf(" || SQL Record values matched, verified\n");
      ++Verified;
    }
  }
  if (Verbose) util::Printf("Total number of values processed: %d\n", processed);
  if (static_cast<int64_t>(gvals.size()) > MetricsTotal) MetricsTotal = static_cast<int64_t>(gvals.size());
  return {};
}

}  // namespace toneload
