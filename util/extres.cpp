/*
 * Finds and decodes the external-resources file, then turns its settings into connection data. The
 * search tries the working directory, then the executable's directory. ReadExternalResourcesCore
 * opens and reads the file, parses the JSON5 text and decodes the known keys into a record that
 * starts from the built-in defaults, so a key the file leaves out keeps its default.
 * GetSQLOpenString and GetSQLConnParams choose the host and port by Env.
 */
#include "util/extres.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "util/files.h"
#include "util/format.h"
#include "util/json5.h"
#include "util/jsondecode.h"
#include "util/log.h"

namespace util {

namespace {

constexpr const char* kExtresName = "extres.json5";

// Deleter for unique_ptr, so the file is closed on every early return; a null pointer is skipped.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The keys of the file are fixed; they match in any letter case.
void decodeFields(ObjectDecoder& d, ExternalResources& er) {
  // Each key is bound to one field of er; the chained calls register all eight before Decode runs.
  d.Field("Env", &er.Env)
      .Field("Dbuser", &er.DbUser)
      .Field("Dbname", &er.DbName)
      .Field("Dbpass", &er.DbPass)
      .Field("Dbhost", &er.DbHost)
      .Field("Dbport", &er.DbPort)
      .Field("Dbtype", &er.DbType)
      .Field("TradingeconomicsAPIKey", &er.TradingeconomicsAPIKey);
}

// An empty dir gives the bare name, which the system resolves against the working directory.
std::string inDir(std::string_view dir, const char* name) {
  if (dir.empty()) return name;
  return std::string(dir) + "/" + name;
}

}  // namespace

Result<ExternalResources> ReadExternalResourcesCore(std::string_view path_view) {
  std::string path(path_view);
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return {ExternalResources{}, PathError("open", path, errno)};
  auto [text, rerr] = ReadAllFrom(f.get(), path);
  if (rerr) return {ExternalResources{}, Errorf("failed to read config file: %w", rerr)};
  f.reset();

  // The reader and the decoder never quote the text of the file, so neither
  // error can carry the password or the key.
  auto [doc, perr] = ParseJSON5(text);
  if (perr) return {ExternalResources{}, Errorf("failed to unmarshal config data into cfg: %w", perr)};
  ExternalResources er;
  ObjectDecoder d;
  decodeFields(d, er);
  // On a decode failure a fresh default record is returned in place of the partly filled er.
  if (Error e = d.Decode(doc)) return {ExternalResources{}, Errorf("failed to unmarshal config data into cfg: %w", e)};
  return {std::move(er), Error()};
}

Result<ExternalResources> ReadExternalResourcesIn(std::string_view work_dir, std::string_view exe_dir) {
  std::string first = inDir(work_dir, kExtresName);
  struct stat st{};
  // A first candidate that exists, or that cannot be examined for another
  // reason than its absence, is taken (and then fails at opening).
  if (::stat(first.c_str(), &st) == 0 || errno != ENOENT) return ReadExternalResourcesCore(first);
  // Reached only when the first candidate is absent (ENOENT).
  std::string second = std::string(exe_dir) + "/" + kExtresName;
  // Here any stat failure, absence included, ends the search, and the error kept names the second
  // path.
  if (::stat(second.c_str(), &st) != 0) {
    Error err = PathError("stat", second, errno);
    Logf("no extres.json5 file could be found");
    return {ExternalResources{}, err};
  }
  return ReadExternalResourcesCore(second);
}

Result<ExternalResources> ReadExternalResources() {
  struct stat st{};
  // The bare name is checked first; ReadExternalResourcesIn then gets an empty work_dir, so its
  // first stat repeats this check on the same name before it falls back to the executable's
  // directory.
  if (::stat(kExtresName, &st) == 0 || errno != ENOENT) return ReadExternalResourcesCore(kExtresName);
  auto [dir, err] = GetExecutableDir();
  if (err) return {ExternalResources{}, err};
  return ReadExternalResourcesIn("", dir);
}

ExternalResources ReadExternalResourcesOrDie(std::string_view fatal_fmt) {
  auto [er, err] = ReadExternalResources();
  if (err) LogFatalf(fatal_fmt, err);
  return std::move(er);
}

std::string GetSQLOpenString(const ExternalResources& er, std::string_view dbname) {
  switch (er.Env) {
    case DEV:
    case QA:
      return Sprintf("%s:%s@/%s?charset=utf8&parseTime=True", er.DbUser, er.DbPass, dbname);
    case PROD:
      return Sprintf("%s:%s@tcp(%s:%d)/%s?charset=utf8&parseTime=True", er.DbUser, er.DbPass, er.DbHost, er.DbPort,
                     dbname);
    default:
      // Only the number of Env is printed, never a setting from the file.
      Printf("Unhandled configuration environment: %d\n", er.Env);
      return "";
  }
}

Result<SQLConnParams> GetSQLConnParams(const ExternalResources& er, std::string_view dbname) {
  SQLConnParams p;
  p.User = er.DbUser;
  p.Password = er.DbPass;
  p.Database = std::string(dbname);
  switch (er.Env) {
    case DEV:
    case QA:
      // DEV and QA take the fixed local defaults; DbHost and DbPort from the file are not read.
      p.Host = kDefaultDbHost;
      p.Port = kDefaultDbPort;
      break;
    case PROD:
      p.Host = er.DbHost;
      p.Port = er.DbPort;
      break;
    default:
      return {SQLConnParams{}, Errorf("unhandled configuration environment: %d", er.Env)};
  }
  return {std::move(p), Error()};
}

std::string FormatValue(const SQLConnParams& p) {
  return Sprintf("%s@%s:%d/%s", p.User, p.Host, p.Port, p.Database);
}

}  // namespace util
