// Influencers: the voters of an investor's committee. An influencer watches one
// metric of the catalogue and, for a trading day T3, compares the metric on two
// look-back days (T3 + Delta1 and T3 + Delta2 calendar days) against the metric's
// rolling standard deviation, and votes buy, sell, hold or abstain.
//
// LSMInfluencer is the one implementation of the Influencer interface; it is
// final, and the investor keeps its lists as values of it, so a day's vote is a
// direct call. An influencer holds references to the configuration and the store
// (and through the store the catalogue), never to its investor, so it stays
// valid when its investor is copied.
//
// The hot path: when the influencer is bound (Bind, run by the factory and by
// Init) it resolves its catalogue entry and the column ids of the metric in the
// CSV store, so that Evaluate does no string work and allocates nothing.
// GetPrediction builds the full Prediction record (with the day records and the
// selectors) for callers that print or trace it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "newdata/database.h"
#include "util/datetime.h"
#include "util/error.h"

namespace util {
struct AppConfig;
}

namespace newdata {
class DatabaseCSV;
}

namespace newcore {

class Investor;

// One vote for one day.
struct Prediction {
  std::string Action;        // "buy", "sell", "hold", "abstain", or empty (no record)
  double Probability = 0;    // 1 once the look-back data were found
  double Weight = 0;         // 1 once the look-back data were found
  int Delta1 = 0;
  int Delta2 = 0;
  util::Time T3;
  std::vector<newdata::EconometricsRecord> Recs;  // the records at T3+Delta1, T3+Delta2
  std::vector<newdata::FieldSelector> Fields;     // the metric columns asked for
  double Val1 = 0;
  double Val2 = 0;
  std::string Metric;        // filled by the investor
  std::string ID;            // filled by the investor
  bool Correct = false;
  bool Completed = false;
  double DailyDelta = 0;
  double StdDevSquared = 0;
  bool PDDTeam = false;      // filled by the investor
};

// A vote in compact form.
enum class Vote : uint8_t { None = 0, Buy, Sell, Hold, Abstain };

// "buy", "sell", "hold", "abstain", "" for None.
std::string_view VoteText(Vote v);
Vote VoteFromText(std::string_view s);

// The outcome of a look-back evaluation, without texts.
enum class SignalStatus : uint8_t {
  Ok = 0,       // data found; vote set
  NilData1,     // no day record at T3 + Delta1
  NilData2,     // no day record at T3 + Delta2 (the first one was found)
  Failed,       // the store failed (the error is kept by the caller)
};

// One evaluated signal of a metric for a day, for BuySign true. The vote for
// BuySign false swaps buy and sell (SignedVote).
struct Signal {
  SignalStatus status = SignalStatus::NilData1;
  Vote vote = Vote::None;
  double dailyDelta = 0;
  double val1 = 0;
  double val2 = 0;
  double stdDevSquared = 0;
  // Index-path bookkeeping: the two stored days (-1 when not looked up or
  // absent) and the requested columns each day lacked (bit i: column i on day
  // 1, bit 2 + i: on day 2), so the misses are counted where the vote is used.
  int32_t day1 = -1;
  int32_t day2 = -1;
  uint8_t missMask = 0;
};

// What a signal tells of the look-back misses to count where it is used (its
// two stored days and its miss mask), all that a reader of the compact form
// takes of it besides the compact byte.
struct SignalMisses {
  int32_t day1 = -1;
  int32_t day2 = -1;
  uint8_t missMask = 0;
};

inline Vote SignedVote(Vote v, bool buySign) {
  if (buySign) return v;
  if (v == Vote::Buy) return Vote::Sell;
  if (v == Vote::Sell) return Vote::Buy;
  return v;
}

// What a signal depends on besides the day: the store's column ids of the
// requested and the read columns, the rule and the two offsets. Influencers
// with equal recipes give equal signals on every day.
struct SignalRecipe {
  int32_t req0 = -1, req1 = -1, read0 = -1, read1 = -1;
  int32_t delta1 = 0, delta2 = 0;
  int8_t nreq = 0;
  int8_t predictor = 0;
  bool operator==(const SignalRecipe& o) const {
    return req0 == o.req0 && req1 == o.req1 && read0 == o.read0 && read1 == o.read1 && delta1 == o.delta1 &&
           delta2 == o.delta2 && nreq == o.nreq && predictor == o.predictor;
  }
};

// The signal of a recipe on the civil day given, read through the CSV store's
// index (no texts, no allocation, no miss accounting); f is the configuration's
// StdDevVariationFactor. The predictor must be one of the four known rules.
Signal EvaluateRecipe(const newdata::DatabaseCSV& csv, const SignalRecipe& k, double f, int64_t civilDay);

// What a recipe reads from the store on one look-back day: the stored day (-1
// when the store has no record of it), the requested columns without a value
// there (bit i: column i) and the cells of the two read columns. It depends on
// the recipe's columns only, not on its rule or offsets, so recipes of the same
// columns can share the probes of a run of days.
struct RecipeProbe {
  int32_t day = -1;
  uint8_t miss = 0;
  uint8_t present = 0;  // bit 0: read0 has a value on the day, bit 1: read1
  double a = 0;         // read0's value and its StdDevSquared
  double aSd = 0;
  double b = 0;  // read1's value
};
RecipeProbe ProbeRecipe(const newdata::DatabaseCSV& csv, const SignalRecipe& k, int64_t civilDay);

// The compact form of a signal: bits 0-2 the vote (for BuySign true) when the
// look-back data were found, Vote::None otherwise; bit 3 "rising" (found, and
// the daily delta above 0); bit 4 "misses to count".
inline constexpr uint8_t kCompactRising = 8;
inline constexpr uint8_t kCompactMiss = 16;
inline uint8_t CompactSignal(const Signal& s) {
  const bool ok = s.status == SignalStatus::Ok;
  uint8_t h = ok ? static_cast<uint8_t>(s.vote) : static_cast<uint8_t>(Vote::None);
  if (ok && s.dailyDelta > 0) h |= kCompactRising;
  if (s.missMask != 0) h |= kCompactMiss;
  return h;
}

// The signals of a recipe on n days from probes taken beforehand: on day i the
// probes of its two look-back days are probes[at[i] + k.delta1] and
// probes[at[i] + k.delta2]. out[i] is exactly EvaluateRecipe's signal of that
// day, compact[i] its compact form.
void SignalsOfProbes(const SignalRecipe& k, double f, const RecipeProbe* probes, const int64_t* at, size_t n,
                     Signal* out, uint8_t* compact);
// The same keeping only what the compact form's readers take: the compact
// byte and the misses of each day's signal.
void SignalsOfProbes(const SignalRecipe& k, double f, const RecipeProbe* probes, const int64_t* at, size_t n,
                     SignalMisses* out, uint8_t* compact);

// The vote rule: valid, significant and the daily delta decide the action.
Vote Prognosticate(bool valid, bool significant, double dailyDelta, bool buySign);

// The interface through which the engine handles influencers.
class Influencer {
 public:
  virtual ~Influencer() = default;
  virtual void AppendPrediction(const Prediction& p) = 0;
  virtual double CalculateFitnessScore() = 0;
  virtual std::string DNA() const = 0;
  virtual void FinalizePrediction(const util::Time& t3, const util::Time& t4, bool profitable) = 0;
  virtual bool GetBuySign() const = 0;
  virtual int GetDelta1() const = 0;
  virtual int GetDelta2() const = 0;
  virtual double GetFitnessScore() const = 0;
  virtual int GetFlagPos() const = 0;
  virtual std::string GetID() const = 0;
  virtual int GetLenMyPredictions() const = 0;
  virtual const std::string& GetMetric() const = 0;
  virtual const std::vector<Prediction>& GetMyPredictions() const = 0;
  virtual int GetNilDataCount() const = 0;
  virtual util::Result<Prediction> GetPrediction(const util::Time& t3) = 0;
  virtual void IncNilDataCount() = 0;
  virtual void Init(const Investor& inv, const util::AppConfig& cfg) = 0;
  virtual bool IsFitnessCalculated() const = 0;
  virtual void Prognosticator(Prediction& p, double dailyDelta, bool significant, bool valid) = 0;
  virtual void SetAppConfig(const util::AppConfig& cfg) = 0;
  virtual void SetBuySign(bool b) = 0;
  virtual void SetDelta1(int d) = 0;
  virtual void SetDelta2(int d) = 0;
  virtual void SetFitnessScore(double f) = 0;
  virtual void SetID() = 0;
  // Binds the influencer to the investor's store (no reference to the investor
  // itself is kept).
  virtual void SetMyInvestor(const Investor& inv) = 0;
  virtual void SetMyPredictions(std::vector<Prediction> ps) = 0;
  virtual std::string Subclass() const = 0;
};

class LSMInfluencer final : public Influencer {
 public:
  LSMInfluencer() = default;

  // ---- Hot data first (read every trading day). ----
  int32_t Delta1 = 0;
  int32_t Delta2 = 0;
  bool BuySign = true;
  newdata::LocaleKind LocaleType = newdata::LocaleKind::LocaleNone;
  newdata::PredictorKind Predictor = newdata::PredictorKind::SingleValGT;
  // Slot of this influencer's signal in the simulator's day book (-1: none).
  int32_t signalSlot = -1;

  // ---- The record. ----
  const util::AppConfig* cfg = nullptr;
  newdata::Database* db = nullptr;
  std::array<char, 20> id{};  // reference number; empty (all zero) until Init
  std::string Metric;
  std::vector<std::string> Blocs;
  bool FitnessIsCalculated = false;
  bool FitnessIsNormalized = false;
  double Fitness = 0;
  std::vector<Prediction> MyPredictions;
  int flagpos = 0;
  int nilDataCount = 0;

  // The column ids resolved by Bind (-1: not bound, or not in the store).
  // req: the columns a Select asks for; read: the columns the rule reads.
  struct Columns {
    bool bound = false;      // the CSV index is usable
    int nreq = 0;
    std::array<int32_t, 2> req{-1, -1};
    std::array<int32_t, 2> read{-1, -1};  // single rule: read[0]; ratio: C1, C2
    std::array<std::string, 2> reqName;   // fully qualified names of req
  };
  Columns cols;
  // Bit i: requested column i has been noted in the store's miss list by this
  // influencer (the list only grows, so a later miss needs only the count).
  mutable uint8_t missNoted = 0;

  // Resolves the catalogue entry and the column ids against cfg and db.
  void Bind();
  // The recipe of this influencer's signal (meaningful when cols.bound).
  SignalRecipe Recipe() const;

  // The day's signal without texts (the vote for BuySign true). On a store
  // failure the status is Failed and err is set.
  Signal Evaluate(const util::Time& t3, util::Error* err) const;

  // Counts the misses of an indexed signal in the store's miss records exactly
  // as the two Selects of GetPrediction would have.
  void AccountMisses(const SignalMisses& s) const;
  void AccountMisses(const Signal& s) const { AccountMisses(SignalMisses{s.day1, s.day2, s.missMask}); }

  // The nildata error of a signal status, with the missing day in the text.
  util::Error NilDataError(SignalStatus st, const util::Time& t3) const;

  const util::AppConfig* GetAppConfig() const { return cfg; }

  // ---- The interface. ----
  void AppendPrediction(const Prediction& p) override { MyPredictions.push_back(p); }
  double CalculateFitnessScore() override { return 1; }
  std::string DNA() const override;
  void FinalizePrediction(const util::Time& t3, const util::Time& t4, bool profitable) override;
  bool GetBuySign() const override { return BuySign; }
  int GetDelta1() const override { return Delta1; }
  int GetDelta2() const override { return Delta2; }
  double GetFitnessScore() const override { return Fitness; }
  int GetFlagPos() const override { return flagpos; }
  std::string GetID() const override;
  int GetLenMyPredictions() const override { return static_cast<int>(MyPredictions.size()); }
  const std::string& GetMetric() const override { return Metric; }
  const std::vector<Prediction>& GetMyPredictions() const override { return MyPredictions; }
  int GetNilDataCount() const override { return nilDataCount; }
  util::Result<Prediction> GetPrediction(const util::Time& t3) override;
  void IncNilDataCount() override { ++nilDataCount; }
  void Init(const Investor& inv, const util::AppConfig& cfg) override;
  bool IsFitnessCalculated() const override { return FitnessIsCalculated; }
  void Prognosticator(Prediction& p, double dailyDelta, bool significant, bool valid) override;
  void SetAppConfig(const util::AppConfig& c) override;
  void SetBuySign(bool b) override { BuySign = b; }
  void SetDelta1(int d) override { Delta1 = d; }
  void SetDelta2(int d) override { Delta2 = d; }
  void SetFitnessScore(double f) override {
    Fitness = f;
    FitnessIsCalculated = true;
  }
  void SetID() override;
  void SetMyInvestor(const Investor& inv) override;
  void SetMyPredictions(std::vector<Prediction> ps) override { MyPredictions = std::move(ps); }
  std::string Subclass() const override { return "LSMInfluencer"; }

 private:
  Signal evaluateSelect(const util::Time& t3, util::Error* err) const;
  Signal evaluateIndexed(const util::Time& t3) const;
  void fields(std::vector<newdata::FieldSelector>& out) const;
};

// Where the calling thread counts the look-back misses of indexed signals
// (the store's Nildata count): into *tally when one is set, which its owner
// adds to the store later, else straight into the store's shared counter. The
// run loop gives each worker a tally of its own for the day.
void SetMissTally(int64_t* tally);

// A new influencer: every field zero or empty, BuySign true.
LSMInfluencer NewInfluencer();

// Month/day/year without leading zeros ("3/7/2021"), as error texts write dates.
std::string DateMDY(const util::Time& t);

}  // namespace newcore
