// quilld: the HTTP server that answers JSON commands on 127.0.0.1 over the SQL
// store (DNA strings, investor groups, funds), with random investor names
// and the metric catalogue.
//
// One App per process, built by AppInit before the listener opens and only
// read afterwards. Each connection is served on a thread of its own; handlers
// share the SQL store's connection pool (thread-safe), the Factory (its DNA
// parsing reads only the configuration and the catalogue) and the random
// source (its own lock), and the name lists (loaded once under their own
// lock, util/names.h). There is no lock of the server's own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "apps/quilld/work_budget.h"
#include "newdata/database.h"
#include "util/config.h"
#include "util/datetime.h"
#include "util/extres.h"

namespace net {
struct Request;
struct Response;
}  // namespace net

// The engine stays behind these: only the start-up and the DNA parse
// (dna_parse.h) compile it, not every handler.
namespace newcore {
class Simulator;
class Factory;
}  // namespace newcore

namespace quilld {

struct App {
  App();
  ~App();

  bool version = false;
  int port = 8200;
  std::string dbfilename;  // -db; after start-up the CSV database file
  bool EnableDetailedLogging = false;
  std::unique_ptr<util::ExternalResources> extres;
  std::unique_ptr<util::AppConfig> cfg;
  std::unique_ptr<newdata::Database> db;   // "CSV": the simulator's set-up only
  std::unique_ptr<newdata::Database> sdb;  // "SQL": every handler's store
  std::unique_ptr<newcore::Simulator> sim;  // never null
  // Request threads parse DNA through it at once, without a lock: a parse
  // only reads the factory, the configuration and the catalogue, and draws
  // from the random source under that source's own lock.
  std::unique_ptr<newcore::Factory> f;  // never null
  // What the requests in progress may build from their bodies together; set
  // by Serve before it listens.
  std::unique_ptr<WorkBudget> work;
};

// The process's one App.
App& app();

void ReadCommandLine(App& a, int argc, char** argv);
// The start-up: random source, resources, configuration (duplicates allowed),
// the CSV and SQL stores, the simulator and the factory. Failures end the
// program with the messages of each step.
void AppInit(App& a);

// The data directory from the -db value (see startup.cpp).
util::Result<std::string> FindDataDir(const std::string& dbValue);
bool DirExists(const std::string& path);

// How long a connection may take to send a request head, and stay idle
// between requests.
inline constexpr util::Duration kHeadTimeout = 30 * util::Second;
// For the tests only: the head time-out in milliseconds (up to kHeadTimeout),
// the body budget of the requests in progress in bytes, and the span over
// which a body's least pace is counted in milliseconds (up to
// net::kBodyWindow).
inline constexpr const char* kHeadTimeoutEnv = "VIREO_QUILLD_HEAD_TIMEOUT_MS";
inline constexpr const char* kBodyBudgetEnv = "VIREO_QUILLD_BODY_BUDGET";
// For the tests only: the work budget in bytes (work_budget.h), and how long
// in milliseconds (up to 10 s) the part of a reply that has gone is held
// before it goes back (WorkBudget::SetReleaseDelay).
inline constexpr const char* kWorkBudgetEnv = "VIREO_QUILLD_WORK_BUDGET";
inline constexpr const char* kReleaseDelayEnv = "VIREO_QUILLD_RELEASE_DELAY_MS";
// For the tests only: 1 makes each insert of a save that looked for its row
// find the row taken, as a save beside it would leave it
// (newdata::DatabaseSQL::InsertBesideForTest).
inline constexpr const char* kInsertBesideEnv = "VIREO_QUILLD_INSERT_BESIDE";
inline constexpr const char* kBodyWindowEnv = "VIREO_QUILLD_BODY_WINDOW_MS";
// For the tests only: the longest a body may take in milliseconds (up to
// net::kBodyTime).
inline constexpr const char* kBodyTimeEnv = "VIREO_QUILLD_BODY_TIME_MS";
// For the tests only: the number of connections at once past which a new
// one's threads are taken as not made.
inline constexpr const char* kThreadCeilingEnv = "VIREO_QUILLD_THREAD_CEILING";

// Raises the soft limit of open files to the hard one: every connection
// holds a descriptor, and the usual soft limit of 1,024 is soon reached.
void RaiseOpenFileLimit();
// Request bodies and what is decoded from them are large and short-lived:
// each block of 1 MiB or more is mapped for itself and given back to the
// system when freed, not kept in the heap after the request (the allocator's
// own threshold grows with each such block freed, up to 32 MiB).
void ReturnLargeBlocks();

// Sets up the routes, each announced in the log as it is set up, then
// listens on 127.0.0.1 at the port until the process ends; returns the error
// when listening fails.
util::Error Serve(App& a);

// ---- Replies (server.cpp; the reason phrases are in status_text.h) ------------

// The record as JSON and a line end, with Content-Type contentType. The text
// becomes the body itself: a reply of 200,000 results is not copied.
void WriteJSON(net::Response& res, int status, std::string json, const char* contentType = "application/json");
// The error body {"Status":"error","Error":<reason>,"Message":msg}.
void WriteErrorResponse(net::Response& res, int status, const std::string& msg);
// A plain-text error: the message and a line end.
void WritePlainError(net::Response& res, int status, const std::string& msg);
// Logs the line when -L was given.
void logIfEnabled(const std::string& line);
// A request's log shows at most this many of its list's items, each kind of
// line about one item (a failure, a success, a row made) and each list it
// quotes; a summary line counts the rest, so one request writes a bounded
// number of lines of bounded length.
inline constexpr size_t kLoggedItems = 10;

// The error reply of a fund operation: a duplicate name 409 "Duplicate
// FundName: <context>", a group that does not exist 400 "Invalid GID: <gid>",
// anything else 500 "Failed to <context> Fund: <error>".
void HandleFundError(net::Response& res, const util::Error& err, const std::string& context, int64_t gid);
// The error reply of a fund-currency operation on the holding of code in fund
// fundID: a duplicate holding 409, a fund that does not exist 400, no holding
// 404, anything else 500; each step is logged.
void HandleFundCurrencyError(net::Response& res, const util::Error& err, int64_t fundID, const std::string& code);

// ---- Commands ----------------------------------------------------------------

using Handler = void (*)(App&, const net::Request&, net::Response&, const std::string& command);

void SaveDNA(App&, const net::Request&, net::Response&, const std::string&);
void SaveDNABatch(App&, const net::Request&, net::Response&, const std::string&);
void CountExistingDNA(App&, const net::Request&, net::Response&, const std::string&);
void SaveDNAGroup(App&, const net::Request&, net::Response&, const std::string&);
void AddGroupMembers(App&, const net::Request&, net::Response&, const std::string&);
void DeleteGroupMembers(App&, const net::Request&, net::Response&, const std::string&);
void GenerateRandomName(App&, const net::Request&, net::Response&, const std::string&);
// At most kMaxRandomNames names a request: a count above it answers 400.
inline constexpr int64_t kMaxRandomNames = 10000;
void GenerateRandomNames(App&, const net::Request&, net::Response&, const std::string&);
void GetMInfluencerSubclassesHandler(App&, const net::Request&, net::Response&, const std::string&);
void GetDNAGroup(App&, const net::Request&, net::Response&, const std::string&);
void GetGroupByName(App&, const net::Request&, net::Response&, const std::string&);
void SearchGroupNames(App&, const net::Request&, net::Response&, const std::string&);
// At most kMaxGroupMembersPage members a reply, whatever Count asks: of the
// largest rows the store takes, each written with every byte escaped, the
// page and what is built for it stay within some 40 MB.
inline constexpr int kMaxGroupMembersPage = 200;
void GetGroupMembers(App&, const net::Request&, net::Response&, const std::string&);
void SaveFund(App&, const net::Request&, net::Response&, const std::string&);
// A fund holds at most kMaxFundCurrencies currencies: SaveFundCurrency answers
// 400 to one more, and GetFund lists at most that many.
inline constexpr int64_t kMaxFundCurrencies = 1000;
void SaveFundCurrency(App&, const net::Request&, net::Response&, const std::string&);
void GetFund(App&, const net::Request&, net::Response&, const std::string&);
void SearchFunds(App&, const net::Request&, net::Response&, const std::string&);
void ShutdownHandler(App&, const net::Request&, net::Response&, const std::string&);

// The handler the dispatcher calls for a command name (the first row of the
// command table equal to it without regard to case); null for none.
Handler FindCommand(std::string_view name);
// The command table's names, in table order.
std::vector<std::string> CommandNames();

}  // namespace quilld
