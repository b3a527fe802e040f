// The run configuration "config.json5": its records, the loader with its
// defaults and derived fields, the simulator's further checks and the report
// file names.
//
// The file is a JSON5 object whose keys are the field names of AppConfig,
// matched exactly, then without regard to letter case; unknown keys are
// ignored. Every program that uses the data store loads it once at start-up;
// a rejected file ends the program (LoadConfigOrDie), and the simulator then
// runs ValidateConfig (ValidateConfigOrExit). docs/configuration.md describes
// every key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/dates.h"
#include "util/datetime.h"
#include "util/error.h"
#include "util/periods.h"

namespace util {

// One part of the fitness score.
struct FitnessPart {
  bool Enabled = false;
  double Weight = 0;
  bool Locked = false;
};

// A named investor given by its DNA string (the engine has a record of the
// same name for its end-of-generation snapshots).
struct TopInvestor {
  std::string Name;
  std::string DNA;
};

struct CustomCell {
  std::string Col;
  std::string Val;
};

// The data stores the simulator accepts under DBSource (letter case kept).
extern const std::vector<std::string> ValidDBSources;

struct AppConfig {
  std::string SimulationName;
  std::string ConfigFilename;  // the file that was loaded; a key cannot set it
  std::string C1;              // currency in which funds are counted
  std::string C2;              // currency that investors buy and sell
  Time DtStart;                // CustomDate: null leaves it unset
  Time DtStop;                 // CustomDate
  bool EnforceStopDate = false;
  std::string COAStrategy;
  int64_t LoopCount = 0;
  int64_t TopInvestorCount = 0;
  int64_t MinInfluencers = 0;
  int64_t MaxInfluencers = 0;
  std::string GenDurSpec;
  std::optional<GenerationDuration> GenDur;  // parsed from GenDurSpec
  Time DtSettle;                             // RFC 3339; set to DtStop
  int64_t PopulationSize = 0;
  double InitFundsC1 = 0;
  double InitFundsC2 = 0;
  std::optional<double> C1InitFunds;
  std::optional<double> C2InitFunds;
  std::optional<double> C1BuyPercent;
  std::optional<double> C2SellPercent;
  double StdBuyAmount = 0;
  double StdBuyPercent = 0;
  double StdSellPercent = 0;
  double StdSellAmount = 0;
  bool BuyIsPct = false;
  bool SellIsPct = false;
  int64_t TradingDay = 0;
  Time TradingTime;  // RFC 3339
  int64_t Generations = 0;
  int64_t MutationRate = 0;
  std::string DBSource;  // "CSV" or "SQL"
  int64_t RandNano = 0;
  bool InfPredDebug = false;
  bool Trace = false;
  bool SingleInvestorMode = false;
  std::string SingleInvestorDNA;
  std::vector<TopInvestor> TopInvestors;
  std::vector<CruciblePeriod> CrucibleSpans;  // resolved CruciblePeriods appended
  std::vector<CustomCell> CustomRow;
  bool CrucibleMode = false;
  bool Recommendation = false;
  std::string CrucibleName;
  double CrucibleARThreshold = 0;
  std::string ReportDirectory;
  std::string ReportTimestamp;
  bool ReportDirSet = false;
  std::string ArchiveBaseDir;
  bool ArchiveMode = false;
  bool PreserveElite = false;
  double PreserveElitePct = 0;
  int64_t EliteCount = 0;
  std::string ExecutableFilePath;
  double StopLoss = 0;
  double TxnFeeFactor = 0;
  double TxnFee = 0;
  bool InvestorBonusPlan = false;
  bool Gen0Elites = false;
  int64_t WorkerPoolSize = 0;
  int64_t HoldWindowStatsLookBack = 0;
  double StdDevVariationFactor = 0;
  bool AllowDuplicateInvestors = false;
  bool PredictionMode = false;
  bool DNALog = false;
  int64_t SID = 0;
  int64_t GracePeriodDays = 0;
  std::map<std::string, bool> TradingDays;
  int64_t TradingDaysMask = 0;
  int64_t VolatilitySegmentPeriod = 0;
  FitnessPart Profitability;
  FitnessPart Correctness;
  FitnessPart Consistency;
  int64_t NumFitnessLocks = 0;

  // The report file name of a base name: ReportDirectory and "/" when set,
  // the base, ReportTimestamp in archive mode, ".csv".
  std::string GenerateFName(std::string_view base) const;
};

// The keys that need more than AppConfig holds, decoded from the same text.
// Only SimulationPeriod, CruciblePeriods, DtStart and DtStop are used; the
// others are decoded so that a value of the wrong type still fails.
struct FileConfig {
  std::string C1;
  std::string C2;
  Time DtStart;
  Time DtStop;
  CustomSimulationPeriod SimulationPeriod;
  int64_t LoopCount = 0;
  int64_t TopInvestorCount = 0;
  std::string GenDurSpec;
  int64_t Generations = 0;
  int64_t PopulationSize = 0;
  double InitFundsC1 = 0;
  double StdBuyAmount = 0;
  int64_t TradingDay = 0;
  Time TradingTime;
  int64_t MaxInf = 0;
  int64_t MinInf = 0;
  std::vector<CustomCruciblePeriod> CruciblePeriods;
};

// Loads the configuration. A non-empty name is used only where it points
// (relative to the working directory); an empty one searches "config.json5"
// in the working directory, then in the directory of the executable. On any
// failure the error is returned with an empty record: a rejected file is
// never half-applied. Draws from the shared random source when no fitness
// part is enabled, so Init of util/random.h must run first.
Result<AppConfig> LoadConfig(std::string_view name);
// The same with the executable's directory given instead of looked up.
Result<AppConfig> LoadConfig(std::string_view name, std::string_view exe_dir);

// The simulator's further checks, in order; the first that fails is returned.
Error ValidateConfig(const AppConfig& cfg);

// One line that names the file LoadConfig of this name read, or the places
// it looked when it found none ("configuration file read: ...",
// "configuration file looked for: ..."). The loader's own messages stay as
// they are; the programs print this line after them, so that a user who
// gave -c, or ran in another directory, sees which file was meant.
std::string ConfigFileLookup(std::string_view name);

// The thin fatal ends the programs call: LoadConfigOrDie ends the process
// through LogFatalf with fatal_fmt (whose one verb receives the error),
// followed by the ConfigFileLookup line; ValidateConfigOrExit prints
// "*** Configuration Error ***  <message>", the request to fix the file and,
// when the record knows its file, "Configuration file: <path>", and exits
// with status 1.
AppConfig LoadConfigOrDie(std::string_view name,
                          std::string_view fatal_fmt = "failed to read config file: %v");
void ValidateConfigOrExit(const AppConfig& cfg);
// The end of ValidateConfigOrExit for an error of a further check; returns
// when err is no error. file is the configuration file read (empty: none
// named).
void ExitOnConfigError(const Error& err, std::string_view file = "");

// The largest WorkerPoolSize ValidateConfig lets through.
inline constexpr int64_t kMaxWorkerPoolSize = 1024;

// The trading-day mask: bit 0 Sunday .. bit 6 Saturday, set for every entry
// that is true and named exactly (letter case kept); 0 becomes 127.
int64_t tradingDaysToBitmask(const std::map<std::string, bool>& days);

// The loader's steps after decoding, in order: DtSettle, GenDur, the modes
// that run one investor, defaults, initial funds, buy and sell settings with
// their checks, fitness weights, the periods and the trading-day mask. The
// first failing check is returned.
Error FinishConfig(AppConfig& cfg, const FileConfig& fcfg);

// Normalises the three fitness weights (Profitability, Correctness,
// Consistency) to sum 1 over the enabled parts, disabled ones 0; when the
// enabled weights sum to 0, all three parts are enabled with random weights
// (RandomTriple). Counts NumFitnessLocks.
void SetFitnessWeights(AppConfig& cfg);

// The field tables of the configuration's records, for ObjectDecoder
// (util/jsondecode.h). Dates of the file (DtStart, DtStop, also inside the
// periods) are CustomDate values; DtSettle, TradingTime and the times of
// CrucibleSpans are RFC 3339 texts.
class ObjectDecoder;
void DecodeFields(ObjectDecoder& d, FitnessPart& p);
void DecodeFields(ObjectDecoder& d, TopInvestor& t);
void DecodeFields(ObjectDecoder& d, CustomCell& c);
void DecodeFields(ObjectDecoder& d, GenerationDuration& g);
void DecodeFields(ObjectDecoder& d, CruciblePeriod& p);
void DecodeFields(ObjectDecoder& d, CustomSimulationPeriod& p);
void DecodeFields(ObjectDecoder& d, CustomCruciblePeriod& p);
void DecodeFields(ObjectDecoder& d, AppConfig& c);
void DecodeFields(ObjectDecoder& d, FileConfig& c);

// CustomDate: the raw JSON text of a date value (quotes included). "null"
// leaves t unchanged; any other text goes to StringToDate, whose error fails.
Error UnmarshalCustomDate(std::string_view raw, Time& t);

// A record field holding such a text (util/jsondecode.h): null leaves *t as it
// is; anything but an RFC 3339 text fails, naming the field.
void RFC3339Field(ObjectDecoder& d, std::string_view name, Time* t);

}  // namespace util
