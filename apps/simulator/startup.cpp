// The command line and the start-up sequence.
#include <memory>
#include <mutex>

#include "apps/simulator/simapp.h"
#include "newcore/run_settings.h"
#include "newcore/shuffle.h"
#include "util/config.h"
#include "util/extres.h"
#include "util/flags.h"
#include "util/log.h"
#include "util/random.h"

namespace simulator {

// The program's single state record. Every field starts from its default member initializer.
SimApp app;

void readCommandLineArgs(int argc, const char* const* argv) {
  // Static, so the flag set, whose flags write into fields of app, lasts for the whole program.
  static util::FlagSet fs("simulator");
  fs.String(&app.archiveBaseDir, "adir", "", "base archive directory, default is current directory");
  fs.Bool(&app.archiveMode, "ar", false,
          "create archive directory for config file, finrep, simstats, and all other reports. Also see -adir.");
  fs.String(&app.cfName, "c", "", "configuration file to use (instead of config.json5)");
  fs.Bool(&app.CrucibleMode, "C", false, "Crucible mode.");
  fs.String(&app.CPUProfile, "cpuprofile", "", "write cpu profile to file");
  fs.Bool(&app.InfPredDebug, "D", false,
          "show prediction debug info - dumps a lot of data, use on short simulations, with minimal Influencers");
  fs.Bool(&app.DayByDay, "d", false, "show day-by-day results");
  fs.String(&app.dbfilename, "db", "",
            "override CSV datatbase name with this name. All CSV database files are assumed to be in the same "
            "directory.");
  fs.Bool(&app.DNALog, "dnalog", false, "generate DNA log, only relevant when CrucibleMode is enabled.");
  fs.Bool(&app.AllowDuplicateInvestors, "dup", false, "Allow duplicate investors within a population.");
  fs.Bool(&app.FitnessScores, "fit", false,
          "generate a Fitness Report that shows the fitness of all Investors for each generation");
  fs.Bool(&app.GenInfluencerDistribution, "idist", false,
          "report Influencer Distribution each time a generation completes");
  fs.Bool(&app.ReportTopInvestorInvestments, "inv", false,
          "for each generation, write top investors Investment List to invrep.csv");
  fs.String(&app.MemProfile, "memprofile", "", "write memory profile to this file");
  fs.Bool(&app.notalk, "notalk", false, "if true, the simulator does not start up an HTTP listener");
  // The default -1 matches main's preset and means no fixed seed. Any other value, 0 included,
  // fixes the run.
  fs.Int64(&app.randNano, "r", -1, "random number seed. ex: ./simulator -r 1687802336231490000");
  fs.Int64(&app.SID, "SID", 0, "SID from dispatcher. Should only used by runnerd or dispatcher");
  fs.Bool(&app.trace, "trace", false, "trace decision-making process every day, all investors");
  fs.Bool(&app.traceTiming, "tracetime", false,
          "shows timing of simulation phase and next creating a new generation");
  fs.String(&app.DispatcherURL, "DISPATCHER", "", "Network address for dispatcher. Should only used by runnerd");
  fs.Bool(&app.version, "v", false, "print the program version string");
  // A rejected command line ends the program with status 2, and -h ends it with status 0.
  util::ParseFlagsOrExit(fs, argc, argv);
}

void initSimulation() {
  // A fixed seed fixes both generators, so the whole run repeats; without
  // one the shuffle keeps the entropy seed it got at start-up.
  const bool fixedSeed = app.randNano != -1;
  // util::Init returns the seed in use, stored back so randNano holds the seed used. With -1 that
  // is a newly drawn seed.
  app.randNano = util::Init(app.randNano);
  // The shuffle generator gets a seed derived from the run seed. With the same -r value, both
  // generators repeat their sequences.
  if (fixedSeed) newcore::SeedShuffleGenerator(newcore::ShuffleSeedFromRunSeed(app.randNano));

  auto [extres, xerr] = util::ReadExternalResources();
  if (xerr) util::LogFatalf("ReadExternalResources returned error: %s\n", xerr);
  // The owned object lives until the process ends. The raw pointer is what the rest of the program
  // reads.
  app.extresOwned = std::make_unique<util::ExternalResources>(std::move(extres));
  app.extres = app.extresOwned.get();

  auto [cfg, cerr] = util::LoadConfig(app.cfName);
  if (cerr) util::LogFatalf("failed to read config file: %v\n%s", cerr, util::ConfigFileLookup(app.cfName));
  auto owned = std::make_unique<util::AppConfig>(std::move(cfg));
  // cfName becomes the name of the file actually loaded, which may differ from the -c value, for
  // example when -c was empty.
  app.cfName = owned->ConfigFilename;
  owned->InfPredDebug = app.InfPredDebug;
  // Validation and the run-settings check see the file's values plus -D only. The flag overrides
  // below are applied after both checks.
  util::ValidateConfigOrExit(*owned);
  util::ExitOnConfigError(newcore::CheckRunSettings(*owned, newcore::PhysicalMemoryBytes()), owned->ConfigFilename);

  // The flags replace what the file gave; -C can only switch crucible mode on.
  owned->Trace = app.trace;
  owned->ArchiveBaseDir = app.archiveBaseDir;
  owned->ArchiveMode = app.archiveMode;
  owned->AllowDuplicateInvestors = app.AllowDuplicateInvestors;
  if (!owned->CrucibleMode) owned->CrucibleMode = app.CrucibleMode;
  owned->SID = app.SID;
  {
    // The listener reads cfg under this lock, and a stop can arrive through it before the
    // configuration exists.
    std::lock_guard<std::mutex> lock(app.sim.RunStateMu());
    // A stop asked for before the configuration existed lowers its counts now,
    // as it would have then.
    if (app.sim.StopRequested) {
      // For example, a file with LoopCount 5 and Generations 40 runs one loop of one generation.
      owned->LoopCount = 1;
      owned->Generations = 1;
    }
    app.cfgOwned = std::move(owned);
    app.cfg = app.cfgOwned.get();
  }

  // DBSource picks the kind of store; any failure here or below ends the program.
  auto [db, derr] = newdata::NewDatabase(app.cfg->DBSource, *app.cfg, *app.extres);
  if (derr) util::Abortf("*** PANIC ERROR ***  NewDatabase returned error: %s\n", derr);
  app.dbOwned = std::move(db);
  app.db = app.dbOwned.get();
  // The -db override is set before Open, so Open uses it; an empty value is passed on as it
  // stands.
  app.db->SetCSVFilename(app.dbfilename);
  if (util::Error e = app.db->Open()) util::Abortf("*** PANIC ERROR ***  db.Open returned error: %s\n", e);
  // Init runs only after Open has succeeded.
  if (util::Error e = app.db->Init()) util::Abortf("*** PANIC ERROR ***  db.Init returned error: %s\n", e);
}

}  // namespace simulator
