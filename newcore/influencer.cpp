/*
 * Two paths turn a trading day into an influencer's vote, and both end in applyRule. When Bind has
 * resolved CSV column ids, the indexed path (Recipe, ProbeRecipe, signalOfProbes, EvaluateRecipe,
 * SignalsOfProbes) reads cells by day index. Otherwise GetPrediction selects the two day records
 * and evaluateSelect wraps it on a copy. Bind must run again whenever cfg or db changes, which is
 * why SetAppConfig, SetMyInvestor and Init each end with it. Misses on the indexed path are not
 * counted where they are found; AccountMisses replays them against the store later, through a
 * per-thread tally or the store's own counter.
 */
#include "newcore/influencer.h"

#include <cmath>

#include "newcore/factory.h"
#include "newcore/investor.h"
#include "newdata/catalogue.h"
#include "newdata/database_csv.h"
#include "util/config.h"
#include "util/format.h"
#include "util/ids.h"
#include "util/log.h"

namespace newcore {

// None maps to the empty text, so VoteFromText of an empty or unknown string gives None back.
std::string_view VoteText(Vote v) {
  switch (v) {
    case Vote::Buy: return "buy";
    case Vote::Sell: return "sell";
    case Vote::Hold: return "hold";
    case Vote::Abstain: return "abstain";
    case Vote::None: break;
  }
  return "";
}

Vote VoteFromText(std::string_view s) {
  if (s == "buy") return Vote::Buy;
  if (s == "sell") return Vote::Sell;
  if (s == "hold") return Vote::Hold;
  if (s == "abstain") return Vote::Abstain;
  return Vote::None;
}

// A falling metric votes Buy when buySign is true. For example, a dailyDelta of -0.5 that is
// significant gives Buy, or Sell when buySign is false. A delta of exactly 0 takes the rising
// branch.
Vote Prognosticate(bool valid, bool significant, double dailyDelta, bool buySign) {
  if (!valid) return Vote::Abstain;
  if (!significant) return Vote::Hold;
  if (dailyDelta < 0) return buySign ? Vote::Buy : Vote::Sell;
  return buySign ? Vote::Sell : Vote::Buy;
}

std::string DateMDY(const util::Time& t) { return t.Format("1/2/2006"); }

LSMInfluencer NewInfluencer() { return LSMInfluencer(); }

std::string LSMInfluencer::DNA() const {
  return util::Sprintf("{%s,BuySign=%t,Delta1=%d,Delta2=%d,Metric=%s}", Subclass(), BuySign, Delta1, Delta2,
                       Metric);
}

std::string LSMInfluencer::GetID() const {
  // The id array may be full with no terminating zero, so the scan is bounded by its size.
  size_t n = 0;
  while (n < id.size() && id[n] != 0) ++n;
  return std::string(id.data(), n);
}

void LSMInfluencer::SetID() {
  std::string ref = util::GenerateRefNo();
  // The array is zeroed first so that a shorter reference keeps no bytes of the previous ID. A
  // reference longer than 20 characters is cut off.
  id.fill(0);
  for (size_t i = 0; i < ref.size() && i < id.size(); ++i) id[i] = ref[i];
}

void LSMInfluencer::FinalizePrediction(const util::Time& t3, const util::Time&, bool profitable) {
  // Only the first incomplete prediction with this T3 is completed; any later one with the same T3
  // stays open.
  for (auto& p : MyPredictions) {
    if (p.Completed) continue;
    if (p.T3.Equal(t3)) {
      p.Correct = profitable;
      p.Completed = true;
      return;
    }
  }
}

void LSMInfluencer::SetAppConfig(const util::AppConfig& c) {
  cfg = &c;
  Bind();
}

void LSMInfluencer::SetMyInvestor(const Investor& inv) {
  // The store is replaced only when the investor has one, and an already set cfg is kept.
  if (inv.factory != nullptr && inv.factory->db != nullptr) db = inv.factory->db;
  if (inv.cfg != nullptr && cfg == nullptr) cfg = inv.cfg;
  Bind();
}

void LSMInfluencer::Init(const Investor& inv, const util::AppConfig& c) {
  // Unlike SetMyInvestor, cfg is always overwritten here, and a fresh ID is drawn after binding.
  cfg = &c;
  if (inv.factory != nullptr && inv.factory->db != nullptr) db = inv.factory->db;
  Bind();
  SetID();
}

void LSMInfluencer::Prognosticator(Prediction& p, double dailyDelta, bool significant, bool valid) {
  p.Action = std::string(VoteText(Prognosticate(valid, significant, dailyDelta, BuySign)));
}

// ---- Binding ---------------------------------------------------------------

void LSMInfluencer::fields(std::vector<newdata::FieldSelector>& out) const {
  out.clear();
  // Any other locale kind leaves out empty. Bind then declines to bind and GetPrediction selects
  // no fields.
  if (LocaleType == newdata::LocaleKind::LocaleNone) {
    newdata::FieldSelector f;
    f.Metric = Metric;
    out.push_back(std::move(f));
  } else if (LocaleType == newdata::LocaleKind::LocaleC1C2) {
    newdata::FieldSelector a, b;
    a.Metric = Metric;
    a.Locale = cfg ? cfg->C1 : std::string();
    b.Metric = Metric;
    b.Locale = cfg ? cfg->C2 : std::string();
    out.push_back(std::move(a));
    out.push_back(std::move(b));
  }
}

void LSMInfluencer::Bind() {
  // Resetting first means any early return leaves cols.bound false, so Evaluate falls back to the
  // Select path.
  cols = Columns{};
  missNoted = 0;
  if (db == nullptr || cfg == nullptr || db->CSVDB == nullptr || db->Datatype != "CSV") return;
  if (LocaleType != newdata::LocaleKind::LocaleNone && LocaleType != newdata::LocaleKind::LocaleC1C2) return;
  const newdata::DatabaseCSV& csv = *db->CSVDB;
  std::vector<newdata::FieldSelector> fs;
  fields(fs);
  std::string reqNames[2];
  // ColumnIndex may give -1 for a name the store lacks. ProbeRecipe then records that column as
  // missed.
  for (size_t i = 0; i < fs.size() && i < 2; ++i) {
    reqNames[i] = fs[i].FQMetric();
    cols.req[i] = csv.ColumnIndex(reqNames[i]);
  }
  cols.nreq = static_cast<int>(fs.size());
  cols.reqName[0] = reqNames[0];
  cols.reqName[1] = reqNames[1];
  // The rule reads its columns from records that hold only the requested
  // columns: a column that was not requested is never there.
  auto readCol = [&](const std::string& name) -> int32_t {
    for (int i = 0; i < cols.nreq; ++i) {
      if (reqNames[i] == name) return cols.req[i];
    }
    return -1;
  };
  // A read column resolves only by exact match with a requested fully qualified name; otherwise it
  // stays -1.
  if (Predictor == newdata::PredictorKind::C1C2RatioGT || Predictor == newdata::PredictorKind::C1C2RatioLT) {
    cols.read[0] = readCol(cfg->C1 + Metric);
    cols.read[1] = readCol(cfg->C2 + Metric);
  } else {
    cols.read[0] = readCol(Metric);
  }
  cols.bound = true;
}

// ---- Evaluation ------------------------------------------------------------

namespace {

bool isRatio(newdata::PredictorKind predictor) {
  return predictor == newdata::PredictorKind::C1C2RatioGT || predictor == newdata::PredictorKind::C1C2RatioLT;
}

void checkPredictor(newdata::PredictorKind predictor) {
  // The check relies on the valid predictors forming one range, from SingleValGT to C1C2RatioLT.
  if (predictor < newdata::PredictorKind::SingleValGT || predictor > newdata::PredictorKind::C1C2RatioLT) {
    util::LogFatalf("INVALID Influencer: Predictor value is unrecognized\n");
  }
}

// The comparison of the two look-back values; val1/val2 and the two records'
// statistics come from the caller, with the days between the look-backs
// (Delta2 - Delta1) and the square of StdDevVariationFactor.
inline void applyRule(Signal& s, bool valid, double v1, double v2, double sdsq, double span, double ff, bool ratio,
                      double c2a, double c2b) {
  // An invalid input sets only the vote. val1, val2, dailyDelta and stdDevSquared keep whatever
  // the caller put there.
  if (!valid) {
    s.vote = Vote::Abstain;
    return;
  }
  // Each day's C1 value is divided by that day's C2 value. A zero divisor becomes 1e-7 so the
  // ratio stays finite.
  if (ratio) {
    if (c2a == 0) c2a = 0.0000001;
    if (c2b == 0) c2b = 0.0000001;
    v1 = v1 / c2a;
    v2 = v2 / c2b;
  }
  s.val1 = v1;
  s.val2 = v2;
  double d = (v2 - v1) / span;
  s.dailyDelta = d;
  s.stdDevSquared = sdsq;
  // For example, with v1 = 100, v2 = 106 and span = 3, d is 2. With sdsq = 1 and f = 1.5, ff =
  // 2.25 < 4, so the move is significant and rising, and the vote is Sell.
  bool significant = ff * sdsq < d * d;
  s.vote = Prognosticate(true, significant, d, true);
}

}  // namespace

Signal LSMInfluencer::Evaluate(const util::Time& t3, util::Error* err) const {
  if (LocaleType == newdata::LocaleKind::LocaleBloc) util::LogFatalf("Need to implement this!");
  // Without a bound index the slower Select path is used, and only that path can report a store
  // failure through err.
  if (!cols.bound) return evaluateSelect(t3, err);
  return evaluateIndexed(t3);
}

SignalRecipe LSMInfluencer::Recipe() const {
  SignalRecipe k;
  k.req0 = cols.req[0];
  k.req1 = cols.req[1];
  k.read0 = cols.read[0];
  k.read1 = cols.read[1];
  k.delta1 = Delta1;
  k.delta2 = Delta2;
  k.nreq = static_cast<int8_t>(cols.nreq);
  k.predictor = static_cast<int8_t>(Predictor);
  return k;
}

RecipeProbe ProbeRecipe(const newdata::DatabaseCSV& csv, const SignalRecipe& k, int64_t civil) {
  RecipeProbe p;
  // When the civil day has no stored record, day is -1 and the other fields stay zero.
  const int day = csv.DayIndexOfCivil(civil);
  p.day = day;
  if (day < 0) return p;
  const int32_t req[2] = {k.req0, k.req1};
  for (int i = 0; i < k.nreq; ++i) {
    if (csv.Cell(day, req[i]) == nullptr) p.miss |= static_cast<uint8_t>(1u << i);
  }
  if (const newdata::MetricInfo* a = csv.Cell(day, k.read0)) {
    p.present |= 1;
    p.a = a->Value;
    p.aSd = a->StdDevSquared;
  }
  if (const newdata::MetricInfo* b = csv.Cell(day, k.read1)) {
    p.present |= 2;
    p.b = b->Value;
  }
  return p;
}

namespace {

// The signal of a recipe from the probes of its two look-back days; p2 is read
// only when the first day is stored, as the look-up reads it. Every field of s
// is written.
inline void signalOfProbes(Signal& s, const SignalRecipe& k, double span, double ff, bool ratio,
                           const RecipeProbe& p1, const RecipeProbe& p2) {
  s.vote = Vote::None;
  s.dailyDelta = s.val1 = s.val2 = s.stdDevSquared = 0;
  s.day1 = p1.day;
  // A missing first day carries no misses, since a Select path would have stopped there too.
  if (p1.day < 0) {
    s.status = SignalStatus::NilData1;
    s.day2 = -1;
    s.missMask = 0;
    return;
  }
  s.missMask = p1.miss;
  s.day2 = p2.day;
  if (p2.day < 0) {
    s.status = SignalStatus::NilData2;
    return;
  }
  // Day 2's miss bits sit above day 1's. With nreq = 2, bits 0-1 belong to day 1 and bits 2-3 to
  // day 2.
  s.missMask |= static_cast<uint8_t>(p2.miss << 2);
  s.status = SignalStatus::Ok;
  checkPredictor(static_cast<newdata::PredictorKind>(k.predictor));
  const uint8_t both = p1.present & p2.present;
  // A ratio needs both read columns on both days (present mask 3 on each). The single rule needs
  // read0 on both days, and the variance comes from day 2's cell.
  if (ratio) {
    bool valid = both == 3;
    applyRule(s, valid, valid ? p1.a : 0, valid ? p2.a : 0, valid ? p2.aSd : 0, span, ff, true, valid ? p1.b : 0,
              valid ? p2.b : 0);
  } else {
    bool valid = (both & 1) != 0;
    applyRule(s, valid, valid ? p1.a : 0, valid ? p2.a : 0, valid ? p2.aSd : 0, span, ff, false, 0, 0);
  }
}

}  // namespace

Signal EvaluateRecipe(const newdata::DatabaseCSV& csv, const SignalRecipe& k, double f, int64_t civil) {
  Signal s;
  const RecipeProbe p1 = ProbeRecipe(csv, k, civil + k.delta1);
  // Day 2 is probed only when day 1 is stored, matching GetPrediction's return after the first
  // failed Select.
  const RecipeProbe p2 = p1.day < 0 ? RecipeProbe() : ProbeRecipe(csv, k, civil + k.delta2);
  signalOfProbes(s, k, static_cast<double>(k.delta2 - k.delta1), f * f,
                 isRatio(static_cast<newdata::PredictorKind>(k.predictor)), p1, p2);
  return s;
}

void SignalsOfProbes(const SignalRecipe& k, double f, const RecipeProbe* probes, const int64_t* at, size_t n,
                     Signal* out, uint8_t* compact) {
  const bool ratio = isRatio(static_cast<newdata::PredictorKind>(k.predictor));
  const double span = static_cast<double>(k.delta2 - k.delta1), ff = f * f;
  for (size_t i = 0; i < n; ++i) {
    Signal& s = out[i];
    // at[i] + k.delta1 and at[i] + k.delta2 must both lie inside probes. Day 2's probe is passed
    // even when day 1 is absent, but signalOfProbes ignores it then.
    signalOfProbes(s, k, span, ff, ratio, probes[at[i] + k.delta1], probes[at[i] + k.delta2]);
    compact[i] = CompactSignal(s);
  }
}

void SignalsOfProbes(const SignalRecipe& k, double f, const RecipeProbe* probes, const int64_t* at, size_t n,
                     SignalMisses* out, uint8_t* compact) {
  const bool ratio = isRatio(static_cast<newdata::PredictorKind>(k.predictor));
  const double span = static_cast<double>(k.delta2 - k.delta1), ff = f * f;
  for (size_t i = 0; i < n; ++i) {
    Signal s;
    signalOfProbes(s, k, span, ff, ratio, probes[at[i] + k.delta1], probes[at[i] + k.delta2]);
    out[i] = {s.day1, s.day2, s.missMask};
    compact[i] = CompactSignal(s);
  }
}

Signal LSMInfluencer::evaluateIndexed(const util::Time& t3) const {
  return EvaluateRecipe(*db->CSVDB, Recipe(), cfg->StdDevVariationFactor, t3.CivilDay());
}

namespace {

// Each thread has its own pointer. While it is null, misses go to the store's shared counter.
thread_local int64_t* tMissTally = nullptr;

void countMiss(const newdata::DatabaseCSV& csv) {
  if (tMissTally != nullptr) {
    ++*tMissTally;
  } else {
    csv.IncrementNildata();
  }
}

}  // namespace

void SetMissTally(int64_t* tally) { tMissTally = tally; }

void LSMInfluencer::AccountMisses(const SignalMisses& s) const {
  // An unbound influencer has no column names, so its misses cannot be replayed.
  if (s.missMask == 0 || !cols.bound) return;
  const newdata::DatabaseCSV& csv = *db->CSVDB;
  // Day 1, then day 2 (only when day 2 was looked up, as a Select would be).
  for (int day = 0; day < 2; ++day) {
    uint8_t bits = static_cast<uint8_t>((s.missMask >> (2 * day)) & 3u);
    if (bits == 0) continue;
    int idx = day == 0 ? s.day1 : s.day2;
    if (idx < 0) continue;
    int missed = 0;
    // The first miss of a requested column is noted in the store with its name and day; later ones
    // only raise the count. For example, with nreq = 2 and both columns missing on day 1, the
    // first call notes two misses and counts one, and a later call counts three.
    for (int i = 0; i < cols.nreq; ++i) {
      if (bits & (1u << i)) {
        if (missNoted & (1u << i)) {
          countMiss(csv);
        } else {
          csv.NoteMiss(cols.reqName[i], idx);
          missNoted |= static_cast<uint8_t>(1u << i);
        }
        ++missed;
      }
    }
    // A day on which every requested column is missing adds one more count, for the record as a
    // whole.
    if (missed == cols.nreq) countMiss(csv);
  }
}

util::Error LSMInfluencer::NilDataError(SignalStatus st, const util::Time& t3) const {
  // NilData1 points at Delta1; every other status points at Delta2. The text matches the one
  // GetPrediction produces.
  util::Time d = t3.AddDate(0, 0, st == SignalStatus::NilData1 ? Delta1 : Delta2);
  return util::Errorf("nildata: newdata.EconometricsRecord for %s not found", DateMDY(d)).WithNotFound();
}

// The reference path over Select: builds the full prediction.
util::Result<Prediction> LSMInfluencer::GetPrediction(const util::Time& t3) {
  Prediction p;
  p.T3 = t3;
  p.Delta1 = Delta1;
  p.Delta2 = Delta2;
  if (LocaleType == newdata::LocaleKind::LocaleBloc) util::LogFatalf("Need to implement this!");
  // Every error return still hands back p. Its Recs count tells evaluateSelect which day was
  // missing.
  if (db == nullptr) return {std::move(p), util::Error::New("influencer is not bound to a database")};
  fields(p.Fields);
  util::Time d1 = t3.AddDate(0, 0, Delta1);
  util::Time d2 = t3.AddDate(0, 0, Delta2);
  {
    auto [rec, err] = db->Select(d1, p.Fields);
    if (err) return {std::move(p), err};
    if (!rec) {
      return {std::move(p), util::Errorf("nildata: newdata.EconometricsRecord for %s not found", DateMDY(d1)).WithNotFound()};
    }
    p.Recs.push_back(std::move(*rec));
  }
  {
    auto [rec, err] = db->Select(d2, p.Fields);
    if (err) return {std::move(p), err};
    if (!rec) {
      return {std::move(p), util::Errorf("nildata: newdata.EconometricsRecord for %s not found", DateMDY(d2)).WithNotFound()};
    }
    p.Recs.push_back(std::move(*rec));
  }
  // Probability and Weight become 1 only after both records are found.
  p.Probability = 1;
  p.Weight = 1;
  checkPredictor(Predictor);
  const newdata::FieldMap& r1 = p.Recs[0].Fields;
  const newdata::FieldMap& r2 = p.Recs[1].Fields;
  Signal s;
  double f = cfg ? cfg->StdDevVariationFactor : 0;
  // Other locale kinds make the rule invalid, so the prediction abstains.
  bool known = LocaleType == newdata::LocaleKind::LocaleNone || LocaleType == newdata::LocaleKind::LocaleC1C2;
  const double span = static_cast<double>(Delta2 - Delta1);
  if (isRatio(Predictor)) {
    std::string k1 = (cfg ? cfg->C1 : std::string()) + Metric;
    std::string k2 = (cfg ? cfg->C2 : std::string()) + Metric;
    auto a1 = r1.find(k1), a2 = r2.find(k1), b1 = r1.find(k2), b2 = r2.find(k2);
    bool valid = known && a1 != r1.end() && a2 != r2.end() && b1 != r1.end() && b2 != r2.end();
    applyRule(s, valid, valid ? a1->second.Value : 0, valid ? a2->second.Value : 0,
              valid ? a2->second.StdDevSquared : 0, span, f * f, true, valid ? b1->second.Value : 0,
              valid ? b2->second.Value : 0);
  } else {
    auto a1 = r1.find(Metric), a2 = r2.find(Metric);
    bool valid = known && a1 != r1.end() && a2 != r2.end();
    applyRule(s, valid, valid ? a1->second.Value : 0, valid ? a2->second.Value : 0,
              valid ? a2->second.StdDevSquared : 0, span, f * f, false, 0, 0);
  }
  p.Val1 = s.val1;
  p.Val2 = s.val2;
  p.DailyDelta = s.dailyDelta;
  p.StdDevSquared = s.stdDevSquared;
  // valid and significant are recovered from the unsigned vote: Abstain means invalid, Buy or Sell
  // means significant, and Hold means not. Prognosticator then applies BuySign to them.
  bool valid = s.vote != Vote::Abstain;
  bool significant = s.vote == Vote::Buy || s.vote == Vote::Sell;
  Prognosticator(p, s.dailyDelta, significant, valid);
  return {std::move(p), util::Error()};
}

Signal LSMInfluencer::evaluateSelect(const util::Time& t3, util::Error* err) const {
  // The copy runs Bind-free state through GetPrediction, so this const method changes nothing in
  // this influencer.
  LSMInfluencer copy = *this;  // GetPrediction is not const; the copy keeps this one unchanged
  auto [p, e] = copy.GetPrediction(t3);
  Signal s;
  if (e) {
    if (e.NotFound()) {
      // A not-found error with no records means the first Select found nothing. One record means
      // the second Select was the one that failed.
      s.status = p.Recs.empty() ? SignalStatus::NilData1 : SignalStatus::NilData2;
    } else {
      s.status = SignalStatus::Failed;
      if (err) *err = e;
    }
    return s;
  }
  s.status = SignalStatus::Ok;
  s.val1 = p.Val1;
  s.val2 = p.Val2;
  s.dailyDelta = p.DailyDelta;
  s.stdDevSquared = p.StdDevSquared;
  // The signal is kept for BuySign true.
  s.vote = SignedVote(VoteFromText(p.Action), BuySign);
  return s;
}

}  // namespace newcore
