/*
 * Each investor gets a DNA text, a set-up, and a daily decision and trade. The DNA is built from
 * sorted influencer lists, and the investor's ID is a hash of the core part, so the ID changes
 * whenever the core changes. Init links the investor to its config, factory and simulator, and
 * sets its funds, its stop-loss threshold and, for investors not made from DNA, its weights,
 * strategy and two influencer sets. Each day, RunDay resets the missing-rate flag and calls
 * decide. decide checks the stop loss, then tallies votes either from the simulator's day book
 * (when the voter slots match the book's stamp) or from each influencer's signal, and switches to
 * the PDD team when more regular voters are rising than not. The chosen action is then carried out
 * through ExecuteBuy or ExecuteSell.
 */
#include "newcore/investor.h"

#include <algorithm>

#include "newcore/crucible.h"
#include "newcore/factory.h"
#include "newcore/shuffle.h"
#include "newcore/simulator.h"
#include "newdata/catalogue.h"
#include "util/config.h"
#include "util/format.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/random.h"
#include "util/returns.h"
#include "util/numbers.h"
#include "util/text.h"

namespace newcore {

// The position of a name here is the slot StrategySlot gives; GetDNACoreString and decide index
// this list with that slot, so the order must match the strategy values.
const std::vector<std::string> InvestmentStrategies = {"DistributedDecision", "MajorityRules"};

// An exact, case-sensitive match; an unknown name gives -1.
int InvestmentStrategyIndex(std::string_view name) {
  for (size_t i = 0; i < InvestmentStrategies.size(); ++i) {
    if (InvestmentStrategies[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Prediction mode traces even in crucible mode, while plain tracing is off in crucible mode.
// Without a config (before Init) nothing is traced.
bool Investor::TraceOn() const {
  if (cfg == nullptr) return false;
  return (cfg->Trace && !cfg->CrucibleMode) || cfg->PredictionMode;
}

// ---- DNA ---------------------------------------------------------------------

void Investor::SortInfluencers() {
  // Sorting by metric makes the DNA independent of the order in which influencers were added. The
  // sort is stable, so influencers with equal metrics keep their relative order, and that order
  // still shows in the DNA.
  auto byMetric = [](const LSMInfluencer& a, const LSMInfluencer& b) { return a.Metric < b.Metric; };
  std::stable_sort(Influencers.begin(), Influencers.end(), byMetric);
  std::stable_sort(PDDInfluencers.begin(), PDDInfluencers.end(), byMetric);
}

// Items are joined by '|' with no separator at either end, so an empty list adds nothing.
static void appendList(std::string& out, const std::vector<LSMInfluencer>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += '|';
    out += list[i].DNA();
  }
}

namespace {

// A text item's value as the DNA reader takes it back: plain when it reads as
// that same text, else in double quotes (which the reader removes), for texts
// that would read as a number or lose blanks at their ends.
std::string coreText(const std::string& v) {
  // v[0] is read, so callers pass only non-empty texts. For example, "12" reads as a number and
  // becomes "\"12\"", " ab" loses blanks when trimmed and is quoted, and "ab" stays plain. A text
  // holding a double quote anywhere is returned as it is.
  bool plain = util::TrimSpace(v) == v && !util::TryDecimalInt64(v) && !util::TryFiniteDecimal(v) && v[0] != '"';
  if (plain || v.find('"') != std::string::npos) return v;
  return "\"" + v + "\"";
}

}  // namespace

// Sorting first keeps the core, and so the hash-based ID, the same for the same influencers. Items
// are joined by ';'. C1 and C2 are left out when empty, Influencers always appears (as
// "Influencers=[]" when empty), and PDDInfluencers appears only when non-empty.
std::string Investor::GetDNACoreString() {
  SortInfluencers();
  std::string core;
  auto item = [&core](std::string_view s) {
    if (!core.empty()) core += ';';
    core += s;
  };
  if (!C1.empty()) item("C1=" + coreText(C1));
  if (!C2.empty()) item("C2=" + coreText(C2));
  std::string infl = "Influencers=[";
  appendList(infl, Influencers);
  infl += ']';
  item(infl);
  if (!PDDInfluencers.empty()) {
    std::string pdd = "PDDInfluencers=[";
    appendList(pdd, PDDInfluencers);
    pdd += ']';
    item(pdd);
  }
  item("Strategy=" + InvestmentStrategies[StrategySlot(Strategy)]);
  return core;
}

// ID is rewritten here from the hash of the core, so calling DNA also sorts the influencers and
// refreshes the ID. A stored birth certificate is used as it is. Otherwise one is built from the
// config's start and stop days (default times without a config) and the three weights to four
// decimals.
std::string Investor::DNA() {
  std::string core = GetDNACoreString();
  ID = util::HashDNA(core);
  std::string opts = "Options={ID=" + ID;
  if (!FirstName.empty()) opts += ",FirstName=" + FirstName;
  if (!LastName.empty()) opts += ",LastName=" + LastName;
  opts += "}";
  std::string bc;
  if (!BirthCertificate.empty()) {
    bc = "BirthCertificate=" + BirthCertificate;
  } else {
    util::Time start, stop;
    if (cfg != nullptr) {
      start = cfg->DtStart;
      stop = cfg->DtStop;
    }
    bc = "BirthCertificate={" +
         util::Sprintf("DtStart=%s|DtStop=%s|Wcon=%.4f|Wcor=%.4f|Wprf=%.4f", start.Format("2006-01-02"),
                       stop.Format("2006-01-02"), Wcon, Wcor, Wprf) +
         "}";
  }
  return "{Investor;" + bc + ";" + opts + ";" + core + "}";
}

// DNA is called only for its effect of setting ID; the text it returns is dropped.
void Investor::EnsureID() {
  if (ID.empty()) DNA();
}

// At most the first five characters; an empty ID gives an empty text.
std::string Investor::ShortID() const { return ID.substr(0, std::min<size_t>(5, ID.size())); }

// ---- Set-up ------------------------------------------------------------------

util::Error Investor::Init(util::AppConfig& c, Factory& f, Simulator* s) {
  // The config, factory and simulator links are set before the conversion below, which needs the
  // simulator. The weights are zeroed here and are refilled further down only for investors not
  // made from DNA.
  cfg = &c;
  Wprf = Wcor = Wcon = 0;
  C1 = c.C1;
  C2 = c.C2;
  auto funds = f.InitialFundsSplit();
  BalanceC1 = funds.first;
  BalanceC2 = funds.second;
  FitnessCalculated = false;
  Fitness = 0;
  factory = &f;
  sim = s;
  f.cfg = &c;
  if (s != nullptr) s->Cfg = &c;
  VolatilitySegmentCount = 0;
  VolatilitySegmentLast = 0;
  double v = 0;
  if (s != nullptr) {
    auto [conv, err] = s->C2ToC1(BalanceC2, c.DtStart);
    if (err) return util::Errorf("error converting initial C2 to C1: %w", err);
    v = conv;
  } else {
    // Without a simulator Init fails here, after funds and links are already set but before any
    // weights, strategy or influencers are.
    return util::Errorf("error converting initial C2 to C1: %w", util::Error::New("no simulator"));
  }
  // For example, StopLoss 0.2 with 1000 C1 and C2 worth 500 C1 at the start day gives a threshold
  // of 0.8 × 1500 = 1200.
  StopLossThreshold = (1 - c.StopLoss) * (BalanceC1 + v);
  if (!CreatedByDNA) {
    Wprf = c.Profitability.Weight;
    Wcor = c.Correctness.Weight;
    Wcon = c.Consistency.Weight;
  }
  // An investor made from DNA keeps its strategy and influencers untouched.
  if (CreatedByDNA) return util::Error();
  Strategy = static_cast<InvestmentStrategy>(util::RandomInRange(0, 1));
  // The simulator's database is preferred over the factory's.
  newdata::Database* d = (s != nullptr && s->db != nullptr) ? s->db : f.db;
  if (d == nullptr) return util::Error::New("database reference is nil");
  // Both sets are drawn the same way but independently, so they usually differ. An error in either
  // leaves the investor's lists as they were before that set was assigned.
  auto [reg, rerr] = createInfluencerSet(f, c, *d);
  if (rerr) return util::Errorf("error creating regular influencers: %w", rerr);
  Influencers = std::move(reg);
  auto [pdd, perr] = createInfluencerSet(f, c, *d);
  if (perr) return util::Errorf("error creating PDD influencers: %w", perr);
  PDDInfluencers = std::move(pdd);
  return util::Error();
}

util::Result<std::vector<LSMInfluencer>> Investor::createInfluencerSet(Factory& f, util::AppConfig& c,
                                                                       newdata::Database& d) {
  std::vector<LSMInfluencer> out;
  size_t avail = d.Mim ? d.Mim->MInfluencerSubclasses.size() : 0;
  // Fewer known subclasses than MaxInfluencers fails at once with an empty list.
  if (static_cast<int64_t>(avail) < c.MaxInfluencers) {
    return {std::move(out), util::Errorf("config has MaxInfluencers set to %d, but only %d Influencers available",
                                         c.MaxInfluencers, static_cast<int64_t>(avail))};
  }
  int n = util::RandomInRange(static_cast<int>(c.MinInfluencers), static_cast<int>(c.MaxInfluencers));
  // This may return fewer than n entries, or none, so the set can be smaller than the number
  // drawn.
  std::vector<newdata::MInfluencerSubclass> entries = SelectNUniqueSubclasses(d, n);
  out.reserve(entries.size());
  for (const auto& e : entries) {
    std::string dna = util::Sprintf("{%s,Metric=%s}", e.Subclass, e.Metric);
    auto [inf, err] = f.NewInfluencer(dna);
    // On a factory error the influencers made so far are returned with the error; Init discards
    // them.
    if (err) return {std::move(out), util::Errorf("error from Influencer Factory: %w", err)};
    inf.Init(*this, c);
    out.push_back(std::move(inf));
  }
  return {std::move(out), util::Error()};
}

std::vector<newdata::MInfluencerSubclass> Investor::SelectNUniqueSubclasses(newdata::Database& d, int n) {
  std::vector<newdata::MInfluencerSubclass> out;
  // n must lie between 1 and the number of names; otherwise a message is printed and the result is
  // empty.
  if (!d.Mim || n <= 0 || d.Mim->MInfluencerSubclassMetricNames.size() < static_cast<size_t>(n)) {
    util::Printf("Invalid n; it must be in range 1 to len(m)\n");
    return out;
  }
  auto& names = d.Mim->MInfluencerSubclassMetricNames;
  // The first n names after shuffling are taken. A name with no subclass entry is skipped rather
  // than replaced.
  ShuffleNames(names);
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto it = d.Mim->MInfluencerSubclasses.find(names[i]);
    if (it != d.Mim->MInfluencerSubclasses.end()) out.push_back(it->second);
  }
  return out;
}

// ---- Course of action --------------------------------------------------------

namespace {

// Hold, and any value not listed, reads as "hold".
std::string_view actionText(DayAction a) {
  switch (a) {
    case DayAction::Buy: return "buy";
    case DayAction::Sell: return "sell";
    case DayAction::Hold: break;
  }
  return "hold";
}

}  // namespace

// DistributedDecision reads TotalVotes, so TotalVotes must be set before this is called.
util::Error distributedDecisionCOA(CourseOfAction& coa) {
  coa.Action = actionText(DistributedDecision(coa.BuyVotes, coa.SellVotes, coa.HoldVotes, coa.TotalVotes, coa.ActionPct));
  return util::Error();
}

util::Error majorityRulesCOA(CourseOfAction& coa) {
  coa.Action = actionText(MajorityRules(coa.BuyVotes, coa.SellVotes, coa.HoldVotes, coa.ActionPct));
  return util::Error();
}

util::Error setCourseOfAction(CourseOfAction& coa, std::string_view strategy) {
  // TotalVotes leaves abstains out. For example, 3 buy, 1 hold, 2 sell and 4 abstain give 6.
  coa.TotalVotes = coa.BuyVotes + coa.HoldVotes + coa.SellVotes;
  if (strategy == "MajorityRules") return majorityRulesCOA(coa);
  if (strategy == "DistributedDecision") return distributedDecisionCOA(coa);
  return util::Errorf("course of action method not recognized: %s", strategy);
}

// A signal already in the simulator's book for that civil day is used as it is, and err is left
// untouched. Otherwise the influencer is evaluated now.
Signal Investor::signalOf(const LSMInfluencer& inf, const util::Time& t3, util::Error* err) const {
  if (sim != nullptr) {
    if (const Signal* s = sim->Book().Find(inf, t3.CivilDay())) return *s;
  }
  return inf.Evaluate(t3, err);
}

// The day's signal of one voter, its misses counted; false (with the error,
// which is printed) when the store failed.
bool Investor::daySignal(const LSMInfluencer& inf, const util::Time& t3, Signal& s, util::Error& err) const {
  util::Error e;
  s = signalOf(inf, t3, &e);
  if (s.status == SignalStatus::Failed) {
    util::Printf("nildata comparison failed. Returning now. Error = %s\n", e.Message());
    err = e;
    return false;
  }
  // Misses are counted only when the signal carries any.
  if (s.missMask != 0) inf.AccountMisses(s);
  return true;
}

static void tallyVote(CourseOfAction& coa, Vote v) {
  switch (v) {
    case Vote::Buy: coa.BuyVotes += 1; break;
    case Vote::Sell: coa.SellVotes += 1; break;
    case Vote::Hold: coa.HoldVotes += 1; break;
    case Vote::Abstain: coa.Abstains += 1; break;
    case Vote::None: break;
  }
}

bool Investor::tallyList(std::vector<LSMInfluencer>& list, const util::Time& t3, bool pdd, CourseOfAction& coa,
                         int* rising, int* notRising, util::Error& err) {
  for (const LSMInfluencer& inf : list) {
    Signal s;
    if (!daySignal(inf, t3, s, err)) return false;
    // Only an Ok signal casts a vote; any other status counts as Vote::None and is tallied
    // nowhere.
    Vote v = s.status == SignalStatus::Ok ? SignedVote(s.vote, inf.BuySign) : Vote::None;
    tallyVote(coa, v);
    coa.PDDTeam = pdd;
    // Rising counts are kept only when both counters are given. A voter without an Ok signal
    // counts as not rising.
    if (rising != nullptr) {
      double delta = s.status == SignalStatus::Ok ? s.dailyDelta : 0;
      if (delta > 0) {
        ++*rising;
      } else {
        ++*notRising;
      }
    }
  }
  return true;
}

bool Investor::predictList(std::vector<LSMInfluencer>& list, const util::Time& t3, bool pdd,
                           std::vector<Prediction>& out, int* rising, int* notRising, util::Error& err) {
  for (const LSMInfluencer& inf : list) {
    Signal s;
    if (!daySignal(inf, t3, s, err)) return false;
    // A prediction is added even for a voter without an Ok signal. For such a voter only its day,
    // deltas, metric, ID and team are filled, so the vote sum in decide adds nothing for it unless
    // the default action is a known one.
    Prediction p;
    p.T3 = t3;
    p.Delta1 = inf.Delta1;
    p.Delta2 = inf.Delta2;
    if (s.status == SignalStatus::Ok) {
      p.Probability = 1;
      p.Weight = 1;
      p.Action = std::string(VoteText(SignedVote(s.vote, inf.BuySign)));
      p.Val1 = s.val1;
      p.Val2 = s.val2;
      p.DailyDelta = s.dailyDelta;
      p.StdDevSquared = s.stdDevSquared;
    }
    p.Metric = inf.Metric;
    p.ID = inf.GetID();
    p.Correct = false;
    p.PDDTeam = pdd;
    if (rising != nullptr) {
      if (p.DailyDelta > 0) {
        ++*rising;
      } else {
        ++*notRising;
      }
    }
    out.push_back(std::move(p));
  }
  return true;
}

void Investor::reportMissingRate(const util::Time& t3) const {
  util::Printf("*** ERROR *** no exchange rate for %s: stop loss and value path of investor %s skipped\n",
               DateMDY(t3), ID);
}

// The result packs one count per vote kind into eight bits each, read back in decide by shifting
// by eight times the vote's value. Each slot's low bit picks the table row and its upper bits pick
// the voter's row in the day's hot bytes. Bit 3 of a hot byte is counted as rising, and the caller
// takes not-rising as the count minus rising.
uint64_t Investor::tallyCompact(const BookVoters::Slots& slots, int n,
                                const std::vector<LSMInfluencer>& list, int day, int* rising) const {
  const DayBook& book = sim->Book();
  const uint8_t* hot = book.Hot(day);
  const size_t stride = book.Stride();
  uint64_t counts = 0;
  int up = 0;
  unsigned seen = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t v = slots[i];
    const uint8_t h = hot[(v >> 1) * stride];
    // OR-ing every hot byte shows whether any voter missed, so the second pass runs only when
    // needed.
    seen |= h;
    counts += kVoteCount[v & 1][h & 7];
    up += (h >> 3) & 1;
  }
  // The misses, in list order, apart from the tally.
  if (seen & DayBook::kMiss) {
    for (int i = 0; i < n; ++i) {
      const uint32_t v = slots[i];
      if (hot[(v >> 1) * stride] & DayBook::kMiss) {
        list[i].AccountMisses(book.MissesAt(static_cast<int32_t>(v >> 1), day));
      }
    }
  }
  *rising = up;
  return counts;
}

// Without a simulator the book day is -1, which rules out both book-based paths in decide.
util::Result<CourseOfAction> Investor::DecideCourseOfAction(const util::Time& t3) {
  const int64_t civil = t3.CivilDay();
  return decide(t3, civil, sim != nullptr ? sim->Book().DayOf(civil) : -1);
}

util::Result<CourseOfAction> Investor::decide(const util::Time& t3, int64_t civil, int bookDay) {
  CourseOfAction coa;
  const bool trace = TraceOn();

  // Stop loss. A day without a rate cannot be valued: the stop loss waits.
  double pv = BalanceC1;
  bool valued = true;
  double rate = 0;
  // The book's rate saves the look-up that portfolioValueOn would do. For example, 500 C1 plus 2
  // C2 at a rate of 0.01 gives 500 + 200 = 700.
  if (BalanceC2 != 0 && bookDay >= 0 && sim->Book().GoodRateAt(bookDay, &rate)) {
    // portfolioValueOn's value, from the book's day without a look-up.
    pv = BalanceC1 + BalanceC2 / rate;
  } else if (BalanceC2 != 0) {
    auto [v, err] = portfolioValueOn(t3, civil);
    if (err) {
      valued = false;
      // rateMissingToday_ limits the report to once per day; RunDay clears it.
      if (!rateMissingToday_) reportMissingRate(t3);
      rateMissingToday_ = true;
    } else {
      pv = v;
    }
  }
  // The stop loss sells the whole position and then sets a new threshold from the balances after
  // the sale. For example, StopLoss 0.1 with 900 C1 and no C2 left gives 810.
  if (valued && pv < StopLossThreshold) {
    if (auto err = ExecuteSell(t3, 1)) return {coa, err};
    auto [v, err] = sim != nullptr ? sim->C2ToC1(BalanceC2, cfg->DtStart)
                                   : util::Result<double>{0, util::Error::New("no simulator")};
    if (err) return {coa, util::Errorf("error converting initial C2 to C1: %w", err)};
    StopLossThreshold = (1 - cfg->StopLoss) * (BalanceC1 + v);
    if (trace) {
      TracePrintf("        <<<STOP LOSS>>>  %s StopLoss, PV = %8.2f, new StopLoss amount: %8.2f\n", ID, pv,
                  StopLossThreshold);
    }
    ++StopLossCount;
  }
  const int strategy = StrategySlot(Strategy);

  // This compact path needs the voter slots to have been built for this very book (equal, non-zero
  // stamps), and it is used only on untraced days.
  if (!trace && bookDay >= 0 && Voters.Stamp() != 0 && Voters.Stamp() == sim->Book().Stamp()) {
    int rising = 0;
    uint64_t counts = tallyCompact(Voters.Regular(), Voters.Count(), Influencers, bookDay, &rising);
    // The PDD team takes over only when strictly more regular voters rise than not. The error
    // below is reached only when there are no regular voters, since zero voters can never be
    // rising.
    if (rising > Voters.Count() - rising && Voters.PddCount() > 0) {
      counts = tallyCompact(Voters.Pdd(), Voters.PddCount(), PDDInfluencers, bookDay, &rising);
      coa.PDDTeam = true;
    } else if (Voters.Count() == 0) {
      return {coa, util::Error::New("no predictions found")};
    }
    auto count = [counts](Vote x) { return static_cast<double>((counts >> (8 * static_cast<int>(x))) & 0xff); };
    coa.BuyVotes = count(Vote::Buy);
    coa.SellVotes = count(Vote::Sell);
    coa.HoldVotes = count(Vote::Hold);
    coa.Abstains = count(Vote::Abstain);
    // TotalVotes is computed here because the rules are called directly, not through
    // setCourseOfAction.
    coa.TotalVotes = coa.BuyVotes + coa.HoldVotes + coa.SellVotes;
    // Neither rule can fail: they only count.
    if (strategy == static_cast<int>(InvestmentStrategy::MajorityRules)) {
      (void)majorityRulesCOA(coa);
    } else {
      (void)distributedDecisionCOA(coa);
    }
    return {coa, util::Error()};
  }

  util::Error err;
  int rising = 0, notRising = 0;
  if (!trace) {
    CourseOfAction reg;
    if (!tallyList(Influencers, t3, false, reg, &rising, &notRising, err)) return {coa, err};
    size_t count = Influencers.size();
    // The PDD tally replaces the regular one outright. Its counts and team flag come only from the
    // PDD voters.
    if (rising > notRising && !PDDInfluencers.empty()) {
      CourseOfAction pdd;
      if (!tallyList(PDDInfluencers, t3, true, pdd, nullptr, nullptr, err)) return {coa, err};
      reg = pdd;
      count = PDDInfluencers.size();
    }
    // This fails only when the list whose tally is used has no voters.
    if (count == 0) return {coa, util::Error::New("no predictions found")};
    coa.BuyVotes = reg.BuyVotes;
    coa.SellVotes = reg.SellVotes;
    coa.HoldVotes = reg.HoldVotes;
    coa.Abstains = reg.Abstains;
    coa.PDDTeam = reg.PDDTeam;
    (void)setCourseOfAction(coa, InvestmentStrategies[StrategySlot(Strategy)]);  // a name of the list is always known
    return {coa, util::Error()};
  }

  // Traced day: full predictions for the hooks.
  std::vector<Prediction> preds;
  if (!predictList(Influencers, t3, false, preds, &rising, &notRising, err)) return {coa, err};
  if (rising > notRising && !PDDInfluencers.empty()) {
    preds.clear();
    if (!predictList(PDDInfluencers, t3, true, preds, nullptr, nullptr, err)) return {coa, err};
  }
  // Each Ok prediction weighs 1 × 1. An abstain adds 1 whatever its weight, and an unrecognised
  // action adds nothing.
  if (preds.empty()) return {coa, util::Error::New("no predictions found")};
  for (const Prediction& p : preds) {
    double w = p.Weight * p.Probability;
    if (p.Action == "buy") {
      coa.BuyVotes += w;
    } else if (p.Action == "sell") {
      coa.SellVotes += w;
    } else if (p.Action == "hold") {
      coa.HoldVotes += w;
    } else if (p.Action == "abstain") {
      coa.Abstains += 1;
    }
    // The team flag ends up as that of the last prediction, which is the same for all of them.
    coa.PDDTeam = p.PDDTeam;
  }
  (void)setCourseOfAction(coa, InvestmentStrategies[StrategySlot(Strategy)]);  // as above
  // Predictions are printed only after the decision, so the printed course of action includes its
  // action and percentage.
  for (const Prediction& p : preds) FormatPrediction(p, t3);
  FormatCOA(coa);
  return {coa, util::Error()};
}

util::Error Investor::DailyRun(const util::Time& t3, bool windDown) {
  WalkDay day;
  day.t3 = t3;
  day.civil = t3.CivilDay();
  // Without a simulator, the day has no book day and a volatility index of 0.
  day.bookDay = sim != nullptr ? sim->Book().DayOf(day.civil) : -1;
  day.volatilityIdx = sim != nullptr ? sim->VolatilityIdx : 0;
  day.windDown = windDown;
  return RunDay(day);
}

util::Error Investor::RunDay(const WalkDay& day) {
  const util::Time& t3 = day.t3;
  const bool windDown = day.windDown;
  // The flag is cleared first so that a missing rate is reported at most once for each day.
  rateMissingToday_ = false;
  const bool trace = TraceOn();
  if (trace) TracePrintf("%s - Investor: %s\n", TraceDate(t3), ID);
  auto [coa, err] = decide(t3, day.civil, day.bookDay);
  if (err) return err;
  // In prediction mode the decision is all that happens: no trade is made and no statistics are
  // kept.
  if (cfg->PredictionMode) return util::Error();
  if (coa.Action == "buy") {
    // No buy is made during wind-down, while sells still go ahead.
    if (windDown) return util::Error();
    if (auto e = ExecuteBuy(t3, coa.ActionPct)) return e;
  } else if (coa.Action == "sell") {
    if (auto e = ExecuteSell(t3, coa.ActionPct)) return e;
  }
  if (trace) {
    TracePrintf("\t%s\n", PortfolioToString(t3));
    SaveTrace();
  }
  if (cfg->CrucibleMode && cfg->DNALog) SaveCrucibleStats(t3);
  updateVolatility(day);
  return util::Error();
}

void Investor::SaveCrucibleStats(const util::Time& t3) {
  double end = PortfolioValue(t3);
  double start = cfg->InitFundsC1;
  // The return runs from the configured C1 start funds to today's portfolio value, annualised over
  // the days since DtStart.
  auto [r, err] = util::AnnualizedReturn(cfg->DtStart, t3, start, end);
  // The replay's first day has no length yet, and C1 start funds of 0 give no
  // return: such a day hands no value to the history.
  if (err) return;
  // The investor's own simulator is preferred over the factory's; with neither, or with no
  // crucible, nothing is saved.
  Simulator* s = sim != nullptr ? sim : (factory != nullptr ? factory->sim : nullptr);
  if (s != nullptr && s->crucible != nullptr) s->crucible->SaveInvestorPortfolioValue(r);
}

}  // namespace newcore
