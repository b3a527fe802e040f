/*
 * Builds investors and influencers from DNA text, and looks up the C1/C2 exchange rate, for the
 * configuration and store the factory is bound to. Init must run first: it records the
 * configuration, store, store handle and simulator. For a CSV store it also resolves the rate
 * column once, so that Rate can use the index instead of a Select. NewInvestorFromDNA parses the
 * top-level map with ParseInvestorDNA, fills the investor's fields, and builds each influencer
 * list through influencerList. influencerList calls NewInfluencer for each piece, and
 * NewInfluencer relies on ParseInfluencerDNA and GenerateDeltas against the store's metric
 * catalogue. A malformed part comes back as an error value rather than ending the program.
 */
#include "newcore/factory.h"

#include <algorithm>
#include <cmath>

#include "newcore/simulator.h"
#include "newdata/catalogue.h"
#include "util/config.h"
#include "util/debug.h"
#include "util/format.h"
#include "util/numbers.h"
#include "util/random.h"
#include "util/text.h"

namespace newcore {

void Factory::Init(util::AppConfig* c, newdata::Database* d, sqlt::DB* h, Simulator* s) {
  sqltdb = h;
  cfg = c;
  db = d;
  sim = s;
  // The index state is reset before it is decided again, so rebinding to a non-CSV store or a null
  // configuration leaves Rate on the Select path.
  rateIndexed_ = false;
  rateCol_ = newdata::ColumnRef{};
  // The index path needs a CSV store with its CSV handle and also a configuration, because the
  // column name is built from the configuration's C1 and C2.
  if (db != nullptr && cfg != nullptr && db->Datatype == "CSV" && db->CSVDB != nullptr) {
    newdata::FieldSelector f = PrefixMetricC1C2("EXClose");
    rateCol_ = db->CSVDB->ResolveColumn(f.FQMetric());
    rateIndexed_ = true;
  }
}

std::pair<double, double> Factory::InitialFundsSplit() const {
  // Without a configuration an investor starts with no funds in either currency.
  if (cfg == nullptr) return {0, 0};
  return {cfg->InitFundsC1, cfg->InitFundsC2};
}

newdata::FieldSelector Factory::PrefixMetricC1C2(const std::string& metric) const {
  newdata::FieldSelector f;
  f.Metric = metric;
  // With no configuration the locales stay default, so the selector names only the metric.
  if (cfg != nullptr) {
    f.Locale = cfg->C1;
    f.Locale2 = cfg->C2;
  }
  return f;
}

// Sorts each lookup into one of four outcomes. Failed means there is no store or a Select error.
// NoDay means no stored day for t. NoValue means the day exists without a rate, and dayDate is
// still set. Ok carries the rate. The rate's size is not checked here; checkEndDayRates decides
// what is usable.
RateLookup Factory::Rate(const util::Time& t) const {
  RateLookup r;
  if (db == nullptr) {
    r.status = RateLookup::Status::Failed;
    r.err = util::Error::New("factory has no database");
    return r;
  }
  if (rateIndexed_) {
    const newdata::MetricInfo* cell = nullptr;
    // Lookup gives a negative day index when the store has no day for t, and leaves cell null when
    // the day lacks the rate column.
    int day = db->CSVDB->Lookup(t, std::span<const newdata::ColumnRef>(&rateCol_, 1), &cell);
    if (day < 0) {
      r.status = RateLookup::Status::NoDay;
      return r;
    }
    r.dayDate = db->CSVDB->DayDate(day);
    if (cell == nullptr) {
      r.status = RateLookup::Status::NoValue;
      return r;
    }
    r.status = RateLookup::Status::Ok;
    r.rate = cell->Value;
    return r;
  }
  // Without the index, the same outcomes are read from a Select of the fully qualified rate field.
  newdata::FieldSelector f = PrefixMetricC1C2("EXClose");
  std::string key = f.FQMetric();
  auto [rec, err] = db->Select(t, {f});
  if (err) {
    r.status = RateLookup::Status::Failed;
    r.err = err;
    return r;
  }
  if (!rec) {
    r.status = RateLookup::Status::NoDay;
    return r;
  }
  r.dayDate = rec->Date;
  auto it = rec->Fields.find(key);
  if (it == rec->Fields.end()) {
    r.status = RateLookup::Status::NoValue;
    return r;
  }
  r.status = RateLookup::Status::Ok;
  r.rate = it->second.Value;
  return r;
}

// ---- The DNA reader ---------------------------------------------------------

namespace {

// The typed value of a top-level DNA item.
DNAValue investorValue(std::string_view v) {
  // The tries run in order: whole number, finite decimal, then text. For example, "5" becomes an
  // int64 and "0.5" a double. A text that begins with a quote loses every quote in it, not only
  // the outer pair.
  if (auto i = util::TryDecimalInt64(v)) return *i;
  if (auto d = util::TryFiniteDecimal(v)) return *d;
  std::string s(v);
  if (!s.empty() && s[0] == '"') s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
  return s;
}

// The typed value of an influencer DNA item.
DNAValue influencerValue(std::string_view v) {
  if (auto i = util::TryDecimalInt64(v)) return *i;
  if (auto d = util::TryFiniteDecimal(v)) return *d;
  // Influencer values may also be booleans, as BuySign's are. Below, only leading and trailing
  // quotes are trimmed, so inner quotes stay.
  if (auto b = ParseBool(v)) return *b;
  size_t b = 0, e = v.size();
  while (b < e && v[b] == '"') ++b;
  while (e > b && v[e - 1] == '"') --e;
  return std::string(v.substr(b, e - b));
}

// A "key=value" piece split at its one '=': false when it holds none or
// several.
bool splitAssignment(std::string_view s, std::string_view* key, std::string_view* value) {
  const size_t eq = s.find('=');
  // A second '=' makes the piece invalid: "Delta1=-5" splits into "Delta1" and "-5", while "a=b=c"
  // is rejected.
  if (eq == std::string_view::npos || s.find('=', eq + 1) != std::string_view::npos) return false;
  *key = s.substr(0, eq);
  *value = s.substr(eq + 1);
  return true;
}

// The catalogue entry as a record literal, for the debug line of a bad offset.
std::string entryLiteral(const newdata::MInfluencerSubclass& e) {
  return util::Sprintf(
      "newdata.MInfluencerSubclass{MID:%d, Name:%q, Metric:%q, BlocType:%d, LocaleType:%d, MetricType:%d, "
      "Predictor:%d, Subclass:%q, MinDelta1:%d, MaxDelta1:%d, MinDelta2:%d, MaxDelta2:%d, FitnessW1:%v, "
      "FitnessW2:%v}",
      e.MID, e.Name, e.Metric, e.BlocType, static_cast<int>(e.LocaleType), e.MetricType, static_cast<int>(e.Predictor),
      e.Subclass, e.MinDelta1,
      e.MaxDelta1, e.MinDelta2, e.MaxDelta2, e.FitnessW1, e.FitnessW2);
}

// Null when the factory has no store.
const newdata::MetricInfluencerManager* catalogue(const newdata::Database* db) {
  return db != nullptr ? db->Mim.get() : nullptr;
}

}  // namespace

// After trimming, the text must be wrapped in braces. The inside is split on ';' and each piece
// only at its first '=', so nested values such as Options={ID=..} keep their own '=' signs. Pieces
// without '=' are skipped, which drops the leading Investor tag. The keys invW1 and invW2 are
// stored under Wprf and Wcor.
util::Result<DNAMap> Factory::ParseInvestorDNA(std::string_view dna) const {
  std::string_view s = util::TrimSpace(dna);
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') {
    return {DNAMap(), util::Error::New("invalid DNA format")};
  }
  DNAMap m;
  for (std::string_view piece : util::SplitAll(s.substr(1, s.size() - 2), ';')) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(util::TrimSpace(piece.substr(0, eq)));
    if (key == "invW1") key = "Wprf";
    if (key == "invW2") key = "Wcor";
    m.Set(std::move(key), investorValue(util::TrimSpace(piece.substr(eq + 1))));
  }
  return {std::move(m), util::Error()};
}

// The outer braces are trimmed and the rest is split on ','. The first token is the subclass,
// checked against the catalogue's subclass list, and every later token must be one key=value pair.
// On an error the partly filled result is returned alongside it.
util::Result<ParsedInfluencerDNA> Factory::ParseInfluencerDNA(std::string_view dna) const {
  ParsedInfluencerDNA out;
  std::vector<std::string_view> tokens = util::SplitAll(util::TrimChars(dna, "{}"), ',');
  out.Subclass = std::string(tokens[0]);
  const auto* mim = catalogue(db);
  bool known = false;
  if (mim != nullptr) {
    known = std::find(mim->InfluencerSubclasses.begin(), mim->InfluencerSubclasses.end(), out.Subclass) !=
            mim->InfluencerSubclasses.end();
  }
  // With no catalogue, every subclass counts as unknown.
  if (!known) {
    util::Error err = util::Errorf("unknown subclass: %s", util::Excerpt(out.Subclass));
    return {std::move(out), err};
  }
  for (size_t i = 1; i < tokens.size(); ++i) {
    std::string_view key, value;
    if (!splitAssignment(tokens[i], &key, &value))
      return {std::move(out), util::Errorf("invalid variable assignment: %s", util::Excerpt(tokens[i]))};
    out.Map.Set(std::string(key), influencerValue(value));
  }
  return {std::move(out), util::Error()};
}

// A delta comes from the DNA when it holds an integer for the key, and that integer must lie
// within the catalogue entry's bounds for the metric; otherwise RandomInRange draws it from those
// bounds. For example, with MinDelta1=-10 and MaxDelta1=-1, Delta1=-5 is kept, Delta1=0 is an
// error, and a missing Delta1 is drawn.
util::Result<std::pair<int, int>> Factory::GenerateDeltas(const std::string& metric, const DNAMap& m) const {
  const auto* mim = catalogue(db);
  if (mim == nullptr) return {{0, 0}, util::Error::New("no metric catalogue")};
  auto it = mim->MInfluencerSubclasses.find(metric);
  if (it == mim->MInfluencerSubclasses.end())
    return {{0, 0}, util::Errorf("unknown metric: %s", util::Excerpt(metric))};
  const newdata::MInfluencerSubclass& e = it->second;
  auto one = [&](const char* key, int lo, int hi, const char* msg, int& out) -> util::Error {
    if (const int64_t* v = m.FindInt(key)) {
      if (*v < lo || *v > hi) {
        // Before the error is returned, the whole catalogue entry is printed on the debug output.
        util::DPrintf("f.db.Mim.MInfluencerSubclasses[%s] = %s\n", metric, entryLiteral(e));
        return util::Errorf(msg, *v, lo, hi);
      }
      out = static_cast<int>(*v);
      return util::Error();
    }
    out = util::RandomInRange(lo, hi);
    return util::Error();
  };
  int d1 = 0, d2 = 0;
  // Delta1 is checked before Delta2, so the error names the first bad one, and either error
  // returns both deltas as zero.
  if (auto err = one("Delta1", e.MinDelta1, e.MaxDelta1, "invalid Delta1 value: %d, it must be in the range %d to %d",
                     d1)) {
    return {{0, 0}, err};
  }
  if (auto err = one("Delta2", e.MinDelta2, e.MaxDelta2, "invalid Delta2 value: %d, it must be in the range %d to %d",
                     d2)) {
    return {{0, 0}, err};
  }
  return {{d1, d2}, util::Error()};
}

// Parses the piece, then requires a text Metric known to the catalogue and resolves the deltas.
// The subclass is checked only after that, so a DNA error is reported before an unsupported
// subclass. BuySign is true unless the DNA holds a boolean BuySign.
util::Result<LSMInfluencer> Factory::NewInfluencer(std::string_view dna) {
  auto [parsed, err] = ParseInfluencerDNA(dna);
  if (err) return {LSMInfluencer(), err};
  const std::string* metric = parsed.Map.FindText("Metric");
  if (metric == nullptr) {
    util::Printf("Error parsing DNA: %s\n", util::Excerpt(dna));
    return {LSMInfluencer(), util::Error::New("Could not get a string value for Metric!")};
  }
  const auto* mim = catalogue(db);
  auto it = mim->MInfluencerSubclasses.find(*metric);
  if (it == mim->MInfluencerSubclasses.end())
    return {LSMInfluencer(), util::Errorf("unknown metric: %s", util::Excerpt(*metric))};
  auto [deltas, derr] = GenerateDeltas(*metric, parsed.Map);
  if (derr) {
    util::Printf("Error generating Delta1, Delta2: %s\n", derr.Message());
    return {LSMInfluencer(), derr};
  }
  bool buySign = true;
  if (const bool* b = parsed.Map.FindBool("BuySign")) buySign = *b;
  if (parsed.Subclass != "LSMInfluencer") return {LSMInfluencer(), util::Error::New("unknown subclass")};
  // The locale type and predictor come from the catalogue entry, not from the DNA, and Bind runs
  // only after the fields are set.
  LSMInfluencer inf = newcore::NewInfluencer();
  inf.Delta1 = deltas.first;
  inf.Delta2 = deltas.second;
  inf.Metric = *metric;
  inf.cfg = cfg;
  inf.db = db;
  inf.BuySign = buySign;
  inf.LocaleType = it->second.LocaleType;
  inf.Predictor = it->second.Predictor;
  inf.Bind();
  return {std::move(inf), util::Error()};
}

// The text is a bracketed list such as [{..}|{..}]. One character or fewer is an error, and
// exactly two means an empty list. Otherwise the first and last characters are cut off and each
// '|' piece becomes an influencer. The first failing piece stops the loop, leaving out with the
// influencers built so far.
util::Error Factory::influencerList(Investor& inv, const std::string& text, std::vector<LSMInfluencer>& out) {
  out.clear();
  if (text.size() <= 1) return util::Errorf("invalid influencer DNA string: %s", util::Excerpt(text));
  if (text.size() == 2) return util::Error();
  std::string_view inner = std::string_view(text).substr(1, text.size() - 2);
  for (std::string_view piece : util::SplitAll(inner, '|')) {
    auto [inf, err] = NewInfluencer(piece);
    if (err) return util::Errorf("error creating influencer from DNA %s: %w", util::Excerpt(piece), err);
    if (cfg != nullptr) {
      // NewInfluencer bound it to this configuration and store already; Init
      // would bind it again to the same ones before it draws the ID.
      if (inv.factory == nullptr || inv.factory->db == nullptr || inv.factory->db == db) {
        inf.SetID();
      } else {
        // Otherwise the investor's factory uses another store, and Init binds the influencer
        // through the investor. With no configuration, neither branch runs.
        inf.Init(inv, *cfg);
      }
    }
    out.push_back(std::move(inf));
  }
  return util::Error();
}

// The funds come from the configuration, not from the DNA. On any error the partly filled investor
// is still returned with the error. Fields are filled in this order: options, currencies,
// strategy, ID, birth-certificate weights, the weight total check, the regular then PDD influencer
// lists, and DNA() last.
util::Result<Investor> Factory::NewInvestorFromDNA(const std::string& dna) {
  Investor inv;
  inv.cfg = cfg;
  inv.factory = this;
  inv.sim = sim;
  auto funds = InitialFundsSplit();
  inv.BalanceC1 = funds.first;
  inv.BalanceC2 = funds.second;
  inv.CreatedByDNA = true;

  auto [m, perr] = ParseInvestorDNA(dna);
  if (perr) return {std::move(inv), util::Errorf("error parsing investor DNA: %w", perr)};
  // An empty map is an error; this covers "{}" and braces holding no '=' at all.
  if (m.empty()) return {std::move(inv), util::Error::New("error parsing investor DNA: no keys found")};

  if (const std::string* opts = m.FindText("Options")) {
    std::string_view o = util::TrimSpace(*opts);
    if (o.size() < 2) return {std::move(inv), util::Errorf("invalid options: %s", util::Excerpt(o))};
    // The outer characters of the options text are cut off, and each comma part must be exactly
    // one key=value. Keys other than FirstName and LastName are accepted and ignored.
    for (std::string_view part : util::SplitAll(util::TrimSpace(o.substr(1, o.size() - 2)), ',')) {
      std::vector<std::string_view> kv = util::SplitAll(part, '=');
      if (kv.size() != 2) return {std::move(inv), util::Errorf("invalid option: %s", util::Excerpt(part))};
      std::string_view k = util::TrimSpace(kv[0]), v = util::TrimSpace(kv[1]);
      if (k == "FirstName") inv.FirstName = std::string(v);
      if (k == "LastName") inv.LastName = std::string(v);
    }
  }
  if (const std::string* c1 = m.FindText("C1")) inv.C1 = *c1;
  if (const std::string* c2 = m.FindText("C2")) inv.C2 = *c2;
  if (const std::string* st = m.FindText("Strategy")) {
    int idx = InvestmentStrategyIndex(*st);
    // An unknown strategy name falls back to index 0.
    inv.Strategy = static_cast<InvestmentStrategy>(idx < 0 ? 0 : idx);
  }
  if (const std::string* id = m.FindText("ID")) inv.ID = *id;
  if (const std::string* bc = m.FindText("BirthCertificate")) {
    std::string_view b = util::TrimSpace(*bc);
    // The text is kept as given before its parts are checked. Parts split on '|', unknown keys are
    // skipped, and each of Wcon, Wcor and Wprf must be a finite decimal.
    inv.BirthCertificate = std::string(b);
    if (b.size() < 2) return {std::move(inv), util::Errorf("invalid options: %s", util::Excerpt(b))};
    for (std::string_view part : util::SplitAll(util::TrimSpace(b.substr(1, b.size() - 2)), '|')) {
      std::vector<std::string_view> kv = util::SplitAll(part, '=');
      if (kv.size() != 2) return {std::move(inv), util::Errorf("invalid prop: %s", util::Excerpt(part))};
      std::string_view k = util::TrimSpace(kv[0]), v = util::TrimSpace(kv[1]);
      double* w = nullptr;
      const char* msg = nullptr;
      if (k == "Wcon") {
        w = &inv.Wcon;
        msg = "error parsing Wcon: %w";
      } else if (k == "Wcor") {
        w = &inv.Wcor;
        msg = "error parsing Wcor: %w";
      } else if (k == "Wprf") {
        w = &inv.Wprf;
        msg = "error parsing Wprf: %w";
      }
      if (w == nullptr) continue;
      auto f = util::TryFiniteDecimal(v);
      if (!f) return {std::move(inv), util::Errorf(msg, util::Errorf("parsing %q: invalid syntax", util::Excerpt(v)))};
      *w = *f;
    }
  }
  // Only the sum of the three weights is bounded: for example, 1.2 + 1.0 + 0.9 = 3.1 is rejected.
  if (inv.Wprf + inv.Wcor + inv.Wcon > 3.0) {
    return {std::move(inv), util::Errorf("investor weights are invalid, must total <= 3.0: Wprf=%.3f, Wcor=%.3f, "
                                         "Wcon=%.3f",
                                         inv.Wprf, inv.Wcor, inv.Wcon)};
  }
  const std::string* infl = m.FindText("Influencers");
  // Influencers is required and PDDInfluencers is optional, but a present PDD list that is
  // malformed is still an error.
  if (infl == nullptr) return {std::move(inv), util::Error::New("no string available for Influencers from DNA")};
  if (auto err = influencerList(inv, *infl, inv.Influencers)) {
    return {std::move(inv), util::Errorf("error creating regular influencers: %w", err)};
  }
  if (const std::string* pdd = m.FindText("PDDInfluencers")) {
    if (auto err = influencerList(inv, *pdd, inv.PDDInfluencers)) {
      return {std::move(inv), util::Errorf("error creating PDD influencers: %w", err)};
    }
  }
  inv.DNA();
  return {std::move(inv), util::Error()};
}

}  // namespace newcore
