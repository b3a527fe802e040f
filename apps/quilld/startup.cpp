#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "apps/quilld/quilld.h"
#include "newcore/factory.h"
#include "newcore/simulator.h"
#include "newdata/database_csv.h"
#include "util/files.h"
#include "util/flags.h"
#include "util/format.h"
#include "util/log.h"
#include "util/names.h"
#include "util/random.h"

namespace quilld {

// The engine's parts are built with the App, as members held by value would be.
App::App() : sim(std::make_unique<newcore::Simulator>()), f(std::make_unique<newcore::Factory>()) {}
App::~App() = default;

App& app() {
  // Never destroyed: request threads may still run when the process ends.
  static App* a = new App();
  return *a;
}

void ReadCommandLine(App& a, int argc, char** argv) {
  util::FlagSet fs("quilld");
  fs.String(&a.dbfilename, "db", "", "database filename");
  fs.Bool(&a.EnableDetailedLogging, "L", false, "enable detailed logging");
  fs.Int(&a.port, "port", 8200, "port to listen on");
  fs.Bool(&a.version, "v", false, "print the program version string");
  util::ParseFlagsOrExit(fs, argc, argv);
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  // A failure leaves the limit as it was, which serves as before.
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

void ReturnLargeBlocks() { (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20); }

bool DirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

util::Result<std::string> FindDataDir(const std::string& dbValue) {
  namespace fs = std::filesystem;
  std::string base;
  if (!dbValue.empty()) {
    base = dbValue;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".csv") == 0) {
      base = util::PathDir(base);
      if (base.size() >= 4 && base.compare(base.size() - 4, 4, "data") == 0) base = util::PathDir(base);
    }
  } else {
    auto [exe, err] = util::GetExecutableDir();
    if (err) return {"", util::Errorf("failed to get executable path: %w", err)};
    base = exe;
  }
  for (const fs::path& rel : {fs::path("data"), fs::path("..") / "bin" / "data", fs::path("..") / "simulator" / "data"}) {
    std::string p = (fs::path(base) / rel).lexically_normal().string();
    if (DirExists(p)) return {p, {}};
  }
  return {"", util::Errorf("data directory not found in '%s' or '../bin'", base)};
}

void AppInit(App& a) {
  util::Init(-1);
  auto [extres, xerr] = util::ReadExternalResources();
  if (xerr) util::LogFatalf("ReadExternalResources returned error: %s\n", xerr);
  a.extres = std::make_unique<util::ExternalResources>(std::move(extres));

  auto [cfg, cerr] = util::LoadConfig("");
  if (cerr) util::LogFatalf("failed to read config file: %v\n%s\n", cerr, util::ConfigFileLookup(""));
  a.cfg = std::make_unique<util::AppConfig>(std::move(cfg));
  a.cfg->AllowDuplicateInvestors = true;

  auto [dir, derr] = FindDataDir(a.dbfilename);
  if (derr) {
    // Without -db the CSV store's own search looks in the working directory
    // first: a data/ there is the data directory found, and no error.
    struct stat st {};
    const bool foundHere = a.dbfilename.empty() && ::stat(newdata::VIREODB, &st) == 0;
    if (!foundHere) {
      util::Logf("Error finding data directory: %s\n", derr);
      util::Logf("will use default directory: %q\n", "");
    }
    a.dbfilename.clear();
  } else {
    a.dbfilename = util::PathJoin(dir, "vireodb.csv");
  }

  auto [db, e1] = newdata::NewDatabase("CSV", *a.cfg, *a.extres);
  if (e1) util::Abortf("*** PANIC ERROR ***  NewDatabase returned error: %s\n", e1);
  a.db = std::move(db);
  a.db->SetCSVFilename(a.dbfilename);
  if (util::Error e = a.db->Open()) util::LogFatalf("app.sdb.Open returned error: %s\n", e);
  if (util::Error e = a.db->Init()) util::LogFatalf("db.Init returned error: %s\n", e);
  // The name lists are looked for in the working directory, then beside the
  // CSV database, where the bundled lists lie.
  if (a.db->CSVDB) util::Names().SetFallbackDir(util::PathDir(a.db->CSVDB->DBFname));

  auto [sdb, e2] = newdata::NewDatabase("SQL", *a.cfg, *a.extres);
  if (e2) util::Abortf("*** PANIC ERROR ***  NewDatabase returned error: %s\n", e2);
  a.sdb = std::move(sdb);
  if (util::Error e = a.sdb->Open()) util::LogFatalf("app.sdb.Open returned error: %s\n", e);
  if (util::Error e = a.sdb->Init()) util::LogFatalf("db.Init returned error: %s\n", e);

  (void)a.sim->Init(*a.cfg, *a.db, nullptr, false, false, false);  // ends the process itself on a failure
  a.f->Init(a.cfg.get(), a.sdb.get(), nullptr, a.sim.get());
}

}  // namespace quilld
