// The external-resources file "extres.json5": how the programs reach outside
// services (the MySQL server of the SQL store and the Trading Economics key),
// kept apart from the run configuration.
//
// The password and the service key come only from this file. They are never
// logged, printed or put into an error text: the records below have no text
// form of their own, and SQLConnParams prints without its password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The environments; Env chooses the form of the connection settings.
inline constexpr int64_t DEV = 0;
inline constexpr int64_t QA = 1;
inline constexpr int64_t PROD = 2;

// The built-in defaults of a key the file leaves out.
inline constexpr const char* kDefaultDbName = "zazeredu";
inline constexpr const char* kDefaultDbHost = "127.0.0.1";
inline constexpr int64_t kDefaultDbPort = 3306;
inline constexpr const char* kDefaultDbType = "mysql";

struct ExternalResources {
  int64_t Env = DEV;                           // key "Env"
  std::string DbUser;                          // key "Dbuser"
  std::string DbName = kDefaultDbName;         // key "Dbname"
  std::string DbPass;                          // key "Dbpass"; never printed
  std::string DbHost = kDefaultDbHost;         // key "Dbhost"; PROD only
  int64_t DbPort = kDefaultDbPort;             // key "Dbport"; PROD only
  std::string DbType = kDefaultDbType;         // key "Dbtype"; kept, unused
  std::string TradingeconomicsAPIKey;          // key "TradingeconomicsAPIKey"; never printed
};

// Finds "extres.json5" in the working directory, else in the directory of the
// executable, and reads it. When neither exists it logs
// "no extres.json5 file could be found" and returns the file system's error.
Result<ExternalResources> ReadExternalResources();

// The same search with the two directories given (the working directory as
// work_dir, "" meaning the working directory itself).
Result<ExternalResources> ReadExternalResourcesIn(std::string_view work_dir,
                                                  std::string_view exe_dir);

// Reads the file at path over the built-in defaults. An open failure is the
// file system's error; then "failed to read config file: %v" and
// "failed to unmarshal config data into cfg: %v". No error text ever holds a
// value of the file.
Result<ExternalResources> ReadExternalResourcesCore(std::string_view path);

// The thin fatal end the programs call at start-up: on failure it ends the
// process through LogFatalf with fatal_fmt, whose one verb receives the error
// (e.g. "failed to read extres file: %v").
ExternalResources ReadExternalResourcesOrDie(std::string_view fatal_fmt);

// The MySQL connection string for database dbname:
//   DEV, QA: "user:pass@/db?charset=utf8&parseTime=True"
//   PROD:    "user:pass@tcp(host:port)/db?charset=utf8&parseTime=True"
// Another Env prints "Unhandled configuration environment: %d" and gives "".
// The text holds the password: never log, print or keep it in an error. The
// store connects with GetSQLConnParams instead.
std::string GetSQLOpenString(const ExternalResources& er, std::string_view dbname);

// The same settings as separate values, for a MySQL client that takes them one
// by one. DEV and QA use the local server (127.0.0.1, port 3306) whatever
// DbHost and DbPort say; PROD uses DbHost and DbPort.
struct SQLConnParams {
  std::string User;
  std::string Password;  // never printed: FormatValue leaves it out
  std::string Host;
  int64_t Port = 0;
  std::string Database;
};

// An Env other than DEV, QA and PROD is an error
// ("unhandled configuration environment: %d"), so the store does not connect
// with no user.
Result<SQLConnParams> GetSQLConnParams(const ExternalResources& er, std::string_view dbname);

// "user@host:port/database": the settings for a log line or an error text,
// without the password.
std::string FormatValue(const SQLConnParams& p);

}  // namespace util
