// quilld [-db file] [-L] [-port n] [-v]: the JSON command server on 127.0.0.1.
#include "apps/quilld/quilld.h"
#include "newdata/database_sql.h"
#include "newdata/mysql.h"
#include "util/format.h"
#include "util/log.h"
#include "util/version.h"

// Starts the server: line-buffers output, initializes the MySQL library, raises the open-file
// limit, makes large freed blocks go back to the system, then reads the command line into the
// process's one App. With -v it prints the version and exits before any start-up; otherwise it
// builds the App, checks the port and the SQL connection, and serves until listening fails, which
// ends the process.
int main(int argc, char** argv) {
  util::LineBufferedOutput();
  if (util::Error e = newdata::MySQLLibraryInit()) util::LogFatalf("%v", e);
  quilld::RaiseOpenFileLimit();
  quilld::ReturnLargeBlocks();
  quilld::App& a = quilld::app();
  quilld::ReadCommandLine(a, argc, argv);
  if (a.version) {
    util::Printf("quilld - Quill Server | version %s\n", util::Version());
    util::ExitNow(0);
  }
  util::Logf("Initializing the application...");
  quilld::AppInit(a);
  util::Logf("Application initialized successfully.");
  // Checked only after AppInit, so a bad port is reported once the stores are already open.
  if (a.port < 1 || a.port > 65535) {
    util::LogFatalf("Invalid port number: %d. Port must be between 1 and 65535.", a.port);
  }
  if (!a.sdb || !a.sdb->SQLDB || !a.sdb->SQLDB->DB) util::LogFatalf("Database connection is not initialized.");
  util::Logf("Server configured to run on port %d", a.port);
  if (util::Error e = quilld::Serve(a)) util::LogFatalf("%v", e);
  util::ExitNow(0);
}
