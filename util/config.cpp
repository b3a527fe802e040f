/*
 * Reads the configuration file into an AppConfig. LoadConfig chooses the file, and loadFrom reads
 * it, parses it as JSON5 and decodes the same document twice, into AppConfig and into FileConfig.
 * FinishConfig then derives fields, fills defaults and checks amounts, taking the period settings
 * from FileConfig. The DecodeFields overloads name every key the decoder maps; dates go through
 * customDateField or rfc3339Field, where null leaves the field untouched. ValidateConfig is a
 * separate pass over a finished record for settings that conflict or are out of range. The OrDie
 * and OrExit helpers turn a failure into messages that also say which file was read or looked for.
 */
#include "util/config.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>

#include "util/files.h"
#include "util/format.h"
#include "util/json5.h"
#include "util/jsondecode.h"
#include "util/log.h"
#include "util/random.h"

namespace util {

// The only accepted DBSource values; ValidateConfig compares against them exactly, so letter case
// matters.
const std::vector<std::string> ValidDBSources = {"CSV", "SQL"};

namespace {

// The name searched for when none is given: first in the working directory, then beside the
// executable.
constexpr const char* kConfigName = "config.json5";

// The raw text of a value as the date parser receives it: a string with its
// double quotes around it, anything else in its JSON form.
std::string rawText(const Json& v) {
  // A string keeps its quotes, so the date parser sees the same text as the JSON source. Other
  // values are dumped compactly, and invalid UTF-8 is replaced instead of throwing.
  if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A field holding a date of the configuration (CustomDate).
void customDateField(ObjectDecoder& d, std::string_view name, Time* t) {
  // The path is computed now, while the decoder is at this object, and captured so that a later
  // error names the full key.
  std::string path = jsondecode_detail::JoinPath(d.Path(), name);
  d.Custom(name, [t, path](const Json& v) -> Error {
    // Null leaves the field as it was. Any other value, string or not, goes to
    // UnmarshalCustomDate, which reports the failure.
    if (v.is_null()) return Error();
    if (Error e = UnmarshalCustomDate(rawText(v), *t)) return Errorf("field %q: %w", path, e);
    return Error();
  });
}

// A field holding a plain time value, an RFC 3339 text; null leaves it.
void rfc3339Field(ObjectDecoder& d, std::string_view name, Time* t) {
  std::string path = jsondecode_detail::JoinPath(d.Path(), name);
  d.Custom(name, [t, path](const Json& v) -> Error {
    if (v.is_null()) return Error();
    // Only strings can hold an RFC 3339 time; a number or object is a type error naming the path.
    if (!v.is_string()) return jsondecode_detail::TypeError(v, path, "RFC 3339 time");
    auto [parsed, err] = ParseRFC3339(v.get<std::string>());
    if (err) return Errorf("field %q: %w", path, err);
    *t = parsed;
    return Error();
  });
}

// Every amount, percent, fee, factor and fraction must be a number: NaN would
// pass every range check below (its comparisons are all false) and an
// infinity would carry into every balance.
Error checkAmounts(const AppConfig& cfg) {
  // Both funds are dereferenced here, so this may run only after FinishConfig has found them
  // present. Absent percents count as 0.
  const std::pair<const char*, double> values[] = {
      {"C1InitFunds", *cfg.C1InitFunds},
      {"C2InitFunds", *cfg.C2InitFunds},
      {"C1BuyPercent", cfg.C1BuyPercent.value_or(0)},
      {"C2SellPercent", cfg.C2SellPercent.value_or(0)},
      {"StdBuyAmount", cfg.StdBuyAmount},
      {"StdBuyPercent", cfg.StdBuyPercent},
      {"StdSellAmount", cfg.StdSellAmount},
      {"StdSellPercent", cfg.StdSellPercent},
      {"TxnFee", cfg.TxnFee},
      {"TxnFeeFactor", cfg.TxnFeeFactor},
      {"StopLoss", cfg.StopLoss},
      {"StdDevVariationFactor", cfg.StdDevVariationFactor},
      {"PreserveElitePct", cfg.PreserveElitePct},
      {"Profitability.Weight", cfg.Profitability.Weight},
      {"Correctness.Weight", cfg.Correctness.Weight},
      {"Consistency.Weight", cfg.Consistency.Weight},
  };
  for (const auto& [key, v] : values) {
    // Finiteness is checked for all values, but sign only for the two funds; the other ranges are
    // checked in FinishConfig.
    if (!std::isfinite(v)) return Errorf("%s must be a finite number, current value is: %v", key, v);
  }
  if (*cfg.C1InitFunds < 0) return Errorf("C1InitFunds cannot be less than 0.0");
  if (*cfg.C2InitFunds < 0) return Errorf("C2InitFunds cannot be less than 0.0");
  return Error();
}

// Closes a stdio file on every way out.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Everything after the file was chosen: read, decode, derive and check. On
// failure the record is left out: the caller never sees a partial one.
Result<AppConfig> loadFrom(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  // errno is read right after fopen fails, before any other call can change it.
  if (!f) return {AppConfig{}, Errorf("failed to open config file: %w", PathError("open", path, errno))};
  auto [text, rerr] = ReadAllFrom(f.get(), path);
  if (rerr) return {AppConfig{}, Errorf("failed to read config file: %w", rerr)};
  // The file is closed as soon as the text is read; parsing and decoding need only the text.
  f.reset();

  auto [doc, perr] = ParseJSON5(text);
  if (perr) return {AppConfig{}, Errorf("failed to unmarshal config data into cfg: %w", perr)};
  AppConfig cfg;
  // The document is decoded twice: AppConfig takes the run settings, and FileConfig takes the keys
  // that only FinishConfig reads, such as SimulationPeriod and CruciblePeriods.
  if (Error e = DecodeRecord(doc, cfg)) return {AppConfig{}, Errorf("failed to unmarshal config data into cfg: %w", e)};
  FileConfig fcfg;
  if (Error e = DecodeRecord(doc, fcfg))
    return {AppConfig{}, Errorf("failed to unmarshal config data into fcfg: %w", e)};
  // Set after decoding, so that a key of the file cannot name another file.
  cfg.ConfigFilename = path;
  // FinishConfig's error is returned as it is, without an unmarshal prefix.
  if (Error e = FinishConfig(cfg, fcfg)) return {AppConfig{}, e};
  return {std::move(cfg), Error()};
}

}  // namespace

// Public entry to the same RFC 3339 field decoder, for records decoded outside this file.
void RFC3339Field(ObjectDecoder& d, std::string_view name, Time* t) { rfc3339Field(d, name, t); }

// ---- decoding ----

Error UnmarshalCustomDate(std::string_view raw, Time& t) {
  // The literal text null leaves t unchanged. Any other text must parse as a date, or t stays as
  // it was and the error is returned.
  if (raw == "null") return Error();
  auto [d, err] = StringToDate(raw);
  if (err) return err;
  t = d;
  return Error();
}

void DecodeFields(ObjectDecoder& d, FitnessPart& p) {
  d.Field("Enabled", &p.Enabled).Field("Weight", &p.Weight).Field("Locked", &p.Locked);
}

void DecodeFields(ObjectDecoder& d, TopInvestor& t) { d.Field("Name", &t.Name).Field("DNA", &t.DNA); }

void DecodeFields(ObjectDecoder& d, CustomCell& c) { d.Field("Col", &c.Col).Field("Val", &c.Val); }

void DecodeFields(ObjectDecoder& d, GenerationDuration& g) {
  d.Field("Years", &g.Years).Field("Months", &g.Months).Field("Weeks", &g.Weeks).Field("Days", &g.Days);
}

void DecodeFields(ObjectDecoder& d, CruciblePeriod& p) {
  // CruciblePeriod times are plain RFC 3339 texts, whereas the custom periods below go through the
  // configuration's own date parser.
  rfc3339Field(d, "DtStart", &p.DtStart);
  rfc3339Field(d, "DtStop", &p.DtStop);
}

void DecodeFields(ObjectDecoder& d, CustomSimulationPeriod& p) {
  customDateField(d, "DtStart", &p.DtStart);
  customDateField(d, "DtStop", &p.DtStop);
  d.Field("Duration", &p.Duration).Field("Ending", &p.Ending);
}

void DecodeFields(ObjectDecoder& d, CustomCruciblePeriod& p) {
  customDateField(d, "DtStart", &p.DtStart);
  customDateField(d, "DtStop", &p.DtStop);
  d.Field("Duration", &p.Duration).Field("Ending", &p.Ending).Field("Index", &p.Index);
}

// Each key maps to the AppConfig member of the same name. The chain is split wherever a field
// needs a custom date parser. Some keys decoded here are replaced later: ConfigFilename by
// loadFrom, and DtSettle, InitFundsC1, InitFundsC2 and TradingDaysMask by FinishConfig.
void DecodeFields(ObjectDecoder& d, AppConfig& c) {
  d.Field("SimulationName", &c.SimulationName)
      .Field("ConfigFilename", &c.ConfigFilename)
      .Field("C1", &c.C1)
      .Field("C2", &c.C2);
  customDateField(d, "DtStart", &c.DtStart);
  customDateField(d, "DtStop", &c.DtStop);
  d.Field("EnforceStopDate", &c.EnforceStopDate)
      .Field("COAStrategy", &c.COAStrategy)
      .Field("LoopCount", &c.LoopCount)
      .Field("TopInvestorCount", &c.TopInvestorCount)
      .Field("MinInfluencers", &c.MinInfluencers)
      .Field("MaxInfluencers", &c.MaxInfluencers)
      .Field("GenDurSpec", &c.GenDurSpec)
      .Field("GenDur", &c.GenDur);
  rfc3339Field(d, "DtSettle", &c.DtSettle);
  d.Field("PopulationSize", &c.PopulationSize)
      .Field("InitFundsC1", &c.InitFundsC1)
      .Field("InitFundsC2", &c.InitFundsC2)
      .Field("C1InitFunds", &c.C1InitFunds)
      .Field("C2InitFunds", &c.C2InitFunds)
      .Field("C1BuyPercent", &c.C1BuyPercent)
      .Field("C2SellPercent", &c.C2SellPercent)
      .Field("StdBuyAmount", &c.StdBuyAmount)
      .Field("StdBuyPercent", &c.StdBuyPercent)
      .Field("StdSellPercent", &c.StdSellPercent)
      .Field("StdSellAmount", &c.StdSellAmount)
      .Field("BuyIsPct", &c.BuyIsPct)
      .Field("SellIsPct", &c.SellIsPct)
      .Field("TradingDay", &c.TradingDay);
  rfc3339Field(d, "TradingTime", &c.TradingTime);
  d.Field("Generations", &c.Generations)
      .Field("MutationRate", &c.MutationRate)
      .Field("DBSource", &c.DBSource)
      .Field("RandNano", &c.RandNano)
      .Field("InfPredDebug", &c.InfPredDebug)
      .Field("Trace", &c.Trace)
      .Field("SingleInvestorMode", &c.SingleInvestorMode)
      .Field("SingleInvestorDNA", &c.SingleInvestorDNA)
      .Field("TopInvestors", &c.TopInvestors)
      .Field("CrucibleSpans", &c.CrucibleSpans)
      .Field("CustomRow", &c.CustomRow)
      .Field("CrucibleMode", &c.CrucibleMode)
      .Field("Recommendation", &c.Recommendation)
      .Field("CrucibleName", &c.CrucibleName)
      .Field("CrucibleARThreshold", &c.CrucibleARThreshold)
      .Field("ReportDirectory", &c.ReportDirectory)
      .Field("ReportTimestamp", &c.ReportTimestamp)
      .Field("ReportDirSet", &c.ReportDirSet)
      .Field("ArchiveBaseDir", &c.ArchiveBaseDir)
      .Field("ArchiveMode", &c.ArchiveMode)
      .Field("PreserveElite", &c.PreserveElite)
      .Field("PreserveElitePct", &c.PreserveElitePct)
      .Field("EliteCount", &c.EliteCount)
      .Field("ExecutableFilePath", &c.ExecutableFilePath)
      .Field("StopLoss", &c.StopLoss)
      .Field("TxnFeeFactor", &c.TxnFeeFactor)
      .Field("TxnFee", &c.TxnFee)
      .Field("InvestorBonusPlan", &c.InvestorBonusPlan)
      .Field("Gen0Elites", &c.Gen0Elites)
      .Field("WorkerPoolSize", &c.WorkerPoolSize)
      .Field("HoldWindowStatsLookBack", &c.HoldWindowStatsLookBack)
      .Field("StdDevVariationFactor", &c.StdDevVariationFactor)
      .Field("AllowDuplicateInvestors", &c.AllowDuplicateInvestors)
      .Field("PredictionMode", &c.PredictionMode)
      .Field("DNALog", &c.DNALog)
      .Field("SID", &c.SID)
      .Field("GracePeriodDays", &c.GracePeriodDays)
      .Field("TradingDays", &c.TradingDays)
      .Field("TradingDaysMask", &c.TradingDaysMask)
      .Field("VolatilitySegmentPeriod", &c.VolatilitySegmentPeriod)
      .Field("Profitability", &c.Profitability)
      .Field("Correctness", &c.Correctness)
      .Field("Consistency", &c.Consistency)
      .Field("NumFitnessLocks", &c.NumFitnessLocks);
}

// Some keys here are shared with AppConfig, so they are read into both records from the same
// document.
void DecodeFields(ObjectDecoder& d, FileConfig& c) {
  d.Field("C1", &c.C1).Field("C2", &c.C2);
  customDateField(d, "DtStart", &c.DtStart);
  customDateField(d, "DtStop", &c.DtStop);
  d.Field("SimulationPeriod", &c.SimulationPeriod)
      .Field("LoopCount", &c.LoopCount)
      .Field("TopInvestorCount", &c.TopInvestorCount)
      .Field("GenDurSpec", &c.GenDurSpec)
      .Field("Generations", &c.Generations)
      .Field("PopulationSize", &c.PopulationSize)
      .Field("InitFundsC1", &c.InitFundsC1)
      .Field("StdBuyAmount", &c.StdBuyAmount)
      .Field("TradingDay", &c.TradingDay);
  rfc3339Field(d, "TradingTime", &c.TradingTime);
  d.Field("MaxInf", &c.MaxInf).Field("MinInf", &c.MinInf).Field("CruciblePeriods", &c.CruciblePeriods);
}

// ---- derived fields, defaults and checks ----

void SetFitnessWeights(AppConfig& cfg) {
  // Disabled parts get weight 0, and enabled ones are scaled to sum to 1. Example: enabled weights
  // 2 and 1 with the third part disabled give s = 3 and weights 2/3, 1/3 and 0.
  FitnessPart* parts[3] = {&cfg.Profitability, &cfg.Correctness, &cfg.Consistency};
  double s = 0;
  for (FitnessPart* p : parts) {
    if (p->Enabled)
      s += p->Weight;
    else
      p->Weight = 0;
  }
  // When no enabled weight contributes, as when every part is disabled or every enabled weight is
  // 0, all three parts are enabled and take RandomTriple's values without scaling.
  if (s == 0) {
    std::array<double, 3> w = RandomTriple();
    for (int i = 0; i < 3; ++i) {
      parts[i]->Weight = w[i];
      parts[i]->Enabled = true;
    }
  } else {
    for (FitnessPart* p : parts) p->Weight /= s;
  }
  // Locks are counted after the weights are set, whether or not a locked part is enabled.
  cfg.NumFitnessLocks = 0;
  for (FitnessPart* p : parts)
    if (p->Locked) ++cfg.NumFitnessLocks;
}

Error FinishConfig(AppConfig& cfg, const FileConfig& fcfg) {
  // DtSettle takes DtStop as decoded, before DtStop is passed to ProcessCustomSimulationPeriod
  // below, and it replaces any DtSettle given in the file.
  cfg.DtSettle = cfg.DtStop;

  if (!cfg.GenDurSpec.empty()) {
    auto [g, err] = ParseGenerationDuration(cfg.GenDurSpec);
    // A spec that does not parse is refused; with an empty spec, GenDur keeps whatever the file
    // gave.
    if (err) return Errorf("invalid GenDurSpec specification: %s", cfg.GenDurSpec);
    // Far beyond any data, and small enough that the calendar arithmetic of the
    // run loop cannot overflow.
    constexpr int kMaxYears = 10000;
    // Each unit is capped on its own: 10000 years, 120000 months, 530000 weeks or 3660000 days.
    if (std::abs(g.Years) > kMaxYears || std::abs(g.Months) > 12 * kMaxYears ||
        std::abs(g.Weeks) > 53 * kMaxYears || std::abs(g.Days) > 366 * kMaxYears)
      return Errorf("GenDurSpec %s: a generation lifetime is limited to %d years", Excerpt(cfg.GenDurSpec), kMaxYears);
    cfg.GenDur = g;
  }

  if (cfg.SingleInvestorMode || cfg.CrucibleMode) {
    // Both modes run once with one investor; setting this also lets ValidateConfig's
    // PopulationSize check pass.
    cfg.LoopCount = 1;
    cfg.Generations = 1;
    cfg.PopulationSize = 1;
  }

  // A zero or negative count takes its default. StdDevVariationFactor and GracePeriodDays are
  // replaced only when exactly 0, so negative values stay.
  if (cfg.TopInvestorCount <= 0) cfg.TopInvestorCount = 10;
  if (cfg.HoldWindowStatsLookBack <= 0) cfg.HoldWindowStatsLookBack = 365;
  if (cfg.StdDevVariationFactor == 0) cfg.StdDevVariationFactor = 0.1;
  if (cfg.GracePeriodDays == 0) cfg.GracePeriodDays = 5;

  // The funds are optional while decoding, so that an absent key can be told apart from an
  // explicit 0.
  if (!cfg.C1InitFunds && !cfg.C2InitFunds)
    return Errorf("required values missing: neither C1InitFunds nor C2InitFunds were specified in the config file");
  if (!cfg.C1InitFunds) return Errorf("required value missing: C1InitFunds was not specified in the config file");
  if (!cfg.C2InitFunds) return Errorf("required value missing: C2InitFunds was not specified in the config file");
  if (Error e = checkAmounts(cfg)) return e;
  // The checked values overwrite InitFundsC1 and InitFundsC2, so those keys in the file have no
  // effect.
  cfg.InitFundsC1 = *cfg.C1InitFunds;
  cfg.InitFundsC2 = *cfg.C2InitFunds;

  // A C1BuyPercent in the file replaces StdBuyPercent and selects percent buying; C2SellPercent
  // does the same for selling.
  if (cfg.C1BuyPercent) {
    cfg.StdBuyPercent = *cfg.C1BuyPercent;
    cfg.BuyIsPct = true;
  }
  if (cfg.C2SellPercent) {
    cfg.StdSellPercent = *cfg.C2SellPercent;
    cfg.SellIsPct = true;
  }

  // In amount mode the amount must be positive, and in percent mode it must be 0 or less. Example:
  // StdBuyAmount 50 together with C1BuyPercent 0.2 is refused.
  if (!cfg.BuyIsPct && cfg.StdBuyAmount <= 0) return Errorf("stdBuyAmount must be greater than 0.0");
  if (!cfg.SellIsPct && cfg.StdSellAmount <= 0) return Errorf("stdSellAmount cannot be less than 0.0");
  if (cfg.BuyIsPct && cfg.StdBuyAmount > 0)
    return Errorf(
        "cannot specify both C1BuyPercent and StdBuyAmount in the config file. You must choose one or the other");
  if (cfg.SellIsPct && cfg.StdSellAmount > 0)
    return Errorf(
        "cannot specify both C2SellPercent and StdSellAmount in the config file. You must choose one or the other");
  // The fraction in use: C1BuyPercent when given, else a StdBuyPercent that the
  // file set together with BuyIsPct.
  if (cfg.BuyIsPct && (cfg.StdBuyPercent < 0 || cfg.StdBuyPercent > 1))
    return Errorf("StdBuyPercent must be between 0.0 and 1.0");
  if (cfg.SellIsPct && (cfg.StdSellPercent < 0 || cfg.StdSellPercent > 1))
    return Errorf("StdSellPercent must be between 0.0 and 1.0");

  // Weights are set only after every check above has passed, so a refused file never draws random
  // weights. checkAmounts has already seen the weights before scaling.
  SetFitnessWeights(cfg);

  // The period settings from FileConfig are applied last, to DtStart, DtStop and CrucibleSpans.
  ProcessCustomSimulationPeriod(fcfg.SimulationPeriod, cfg.DtStart, cfg.DtStop);
  ProcessCrucibleSettings(fcfg.CruciblePeriods, cfg.CrucibleSpans);

  // The mask is always derived here, so any TradingDaysMask in the file is replaced.
  cfg.TradingDaysMask = tradingDaysToBitmask(cfg.TradingDays);
  return Error();
}

int64_t tradingDaysToBitmask(const std::map<std::string, bool>& days) {
  // Bit n stands for names[n], with Sunday as bit 0. Names must match exactly; unknown names and
  // false entries are skipped.
  static const char* const names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  int64_t mask = 0;
  for (const auto& [name, on] : days) {
    if (!on) continue;
    for (int bit = 0; bit < 7; ++bit)
      if (name == names[bit]) mask |= int64_t{1} << bit;
  }
  // No selected day gives 127, all seven bits. Example: Monday and Friday true give bits 1 and 5,
  // so the mask is 34.
  return mask == 0 ? 127 : mask;
}

namespace {

// True when the path exists, whatever its kind.
bool checkFileExists(const std::string& path) {
  // stat succeeds for a file, a directory or any other kind, so a directory with the searched name
  // counts as found.
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Example: ReportDirectory "out" and base "trades" give out/trades.csv. With ArchiveMode on,
// ReportTimestamp goes between the base and .csv.
std::string AppConfig::GenerateFName(std::string_view base) const {
  std::string name;
  if (!ReportDirectory.empty()) name = ReportDirectory + "/";
  name += base;
  if (ArchiveMode) name += ReportTimestamp;
  name += ".csv";
  return name;
}

// ---- loading ----

Result<AppConfig> LoadConfig(std::string_view name, std::string_view exe_dir) {
  std::string path;
  // An explicit name is never searched for elsewhere: if it is missing, the load fails at once.
  if (!name.empty()) {
    path = std::string(name);
    if (!checkFileExists(path)) return {AppConfig{}, Errorf("no configuration file was found")};
  } else if (checkFileExists(kConfigName)) {
    path = kConfigName;
  } else {
    // exe_dir is read only here, so callers may pass an empty one when the name or the
    // working-directory file will be used.
    path = std::string(exe_dir) + "/" + kConfigName;
    if (!checkFileExists(path))
      return {AppConfig{},
              Errorf("no configuration file was found in the current directory or the executable directory")};
  }
  // The checks above only show that the path exists; loadFrom reports any failure to open or read
  // it.
  return loadFrom(path);
}

Result<AppConfig> LoadConfig(std::string_view name) {
  // The executable's directory is looked up only when it is needed.
  if (name.empty() && !checkFileExists(kConfigName)) {
    auto [dir, err] = GetExecutableDir();
    if (err) return {AppConfig{}, err};
    return LoadConfig(name, dir);
  }
  // exe_dir is unused on this path, because either the given name or the working-directory file
  // decides which file is read.
  return LoadConfig(name, "");
}

Error ValidateConfig(const AppConfig& cfg) {
  // Checks run in order, and only the first failure is returned.
  if (cfg.SingleInvestorMode && cfg.CrucibleMode)
    return Errorf("SingleInvestorMode and CrucibleMode cannot both be set to true in the same config file");
  if (cfg.MaxInfluencers == 0 && cfg.MinInfluencers == 0)
    return Errorf("** Configuration Error **  MinInfluencers and MaxInfluencers are either missing or both set to 0");
  if (cfg.MutationRate < 1 || cfg.MutationRate > 100)
    return Errorf("mutation rate must be in the range 1 - 100, current value is: %d", cfg.MutationRate);
  bool known = false;
  for (const std::string& s : ValidDBSources)
    if (cfg.DBSource == s) known = true;
  if (!known) return Errorf("unrecognized DBSource: %s", Excerpt(cfg.DBSource));
  // Settings that the run cannot use; each would stop it part way, or not let
  // it start.
  if (cfg.MinInfluencers < 0)
    return Errorf("MinInfluencers cannot be less than 0, current value is: %d", cfg.MinInfluencers);
  if (cfg.MinInfluencers > cfg.MaxInfluencers)
    return Errorf("MinInfluencers (%d) cannot be greater than MaxInfluencers (%d)", cfg.MinInfluencers,
                  cfg.MaxInfluencers);
  if (cfg.PopulationSize < 1)
    return Errorf("PopulationSize must be at least 1, current value is: %d", cfg.PopulationSize);
  if (cfg.Generations < 0) return Errorf("Generations cannot be less than 0, current value is: %d", cfg.Generations);
  if (cfg.LoopCount < 0) return Errorf("LoopCount cannot be less than 0, current value is: %d", cfg.LoopCount);
  // With Gen0Elites outside crucible mode, the TopInvestors list must not be longer than
  // PopulationSize. Example: 12 investors with PopulationSize 10 is refused.
  if (cfg.Gen0Elites && !cfg.CrucibleMode && static_cast<int64_t>(cfg.TopInvestors.size()) > cfg.PopulationSize)
    return Errorf("with Gen0Elites, the %d TopInvestors cannot be more than PopulationSize (%d)",
                  static_cast<int64_t>(cfg.TopInvestors.size()), cfg.PopulationSize);
  if (cfg.WorkerPoolSize > kMaxWorkerPoolSize)
    return Errorf("WorkerPoolSize must be at most %d, current value is: %d", kMaxWorkerPoolSize, cfg.WorkerPoolSize);
  return Error();
}

std::string ConfigFileLookup(std::string_view name) {
  // Failing to get the working directory only makes the message less specific; it is never an
  // error here.
  auto [cwd, werr] = GetWorkingDirectory();
  const std::string here = werr ? std::string("the working directory") : "the working directory " + cwd;
  if (!name.empty()) {
    std::string path(name);
    const char* what = checkFileExists(path) ? "read" : "looked for";
    // An absolute path needs no working directory in the message. Example: an existing
    // /srv/run/cfg.json5 gives "configuration file read: /srv/run/cfg.json5".
    if (!path.empty() && path.front() == '/') return Sprintf("configuration file %s: %s", what, path);
    return Sprintf("configuration file %s: %s, in %s", what, path, here);
  }
  // Without a name the search follows LoadConfig: the working directory first, then beside the
  // executable, and the message says where it stopped.
  if (checkFileExists(kConfigName)) return Sprintf("configuration file read: %s, in %s", kConfigName, here);
  auto [exe, eerr] = GetExecutableDir();
  if (eerr) return Sprintf("configuration file looked for: %s, in %s", kConfigName, here);
  std::string beside = exe + "/" + kConfigName;
  if (checkFileExists(beside)) return Sprintf("configuration file read: %s", beside);
  return Sprintf("configuration file looked for: %s, in %s, then %s", kConfigName, here, beside);
}

AppConfig LoadConfigOrDie(std::string_view name, std::string_view fatal_fmt) {
  auto [cfg, err] = LoadConfig(name);
  // fatal_fmt receives the load error as its one argument, and the lookup message follows on a
  // line of its own.
  if (err) LogFatalf("%s\n%s", Sprintf(fatal_fmt, err), ConfigFileLookup(name));
  return std::move(cfg);
}

// The ConfigFilename that loadFrom set is passed on, so the message names the file actually read.
void ValidateConfigOrExit(const AppConfig& cfg) { ExitOnConfigError(ValidateConfig(cfg), cfg.ConfigFilename); }

void ExitOnConfigError(const Error& err, std::string_view file) {
  if (!err) return;
  // The error is printed, then the generic request, and then the process ends with status 1
  // through ExitNow.
  Printf("*** Configuration Error ***  %s\n", err);
  Printf("Please fix errors in the simulator configuration file, config.json5, and try again\n");
  // The request above names the usual file; the one read may be another.
  if (!file.empty()) Printf("Configuration file: %s\n", file);
  ExitNow(1);
}

}  // namespace util
