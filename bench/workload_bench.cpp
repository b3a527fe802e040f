// The speed workload (by default ../shared/bench/config_10000.json beside the
// source tree, over its data/vireodb.csv) run by the simulator program itself, once per thread count
// given (default: 1, then all cores), each run in a scratch directory of its
// own with -r 1 -inv -tracetime. For each run it prints
//   - the day walk's investor-days per second (population times the trading
//     days walked, over the walk time that -tracetime logs),
//   - the run time of the results banner ("Elapsed time": the run loop with
//     breeding and reports) and the process's wall time (start-up, the
//     configuration and first population included), each with the
//     investor-days per second it makes,
//   - the processor time of the whole program (user + system) and its peak
//     resident memory,
//   - a digest of the reports (simstats, finrep, invrep) and the console, with
//     the run date, version, processor and thread counts and run times masked;
// then the speed-up of the last run over the first and whether the digests
// agree. Two builds that print the same digest made the same run.
//
//   workload_bench [config] [database] [threads ...]   (0: all cores)
//
// Not a test: it asserts nothing; the targets are printed beside the figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "util/datetime.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void text(const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  }
};

std::string mask(const std::string& text) {
  static const char* const kVolatile[] = {
      "\"Run Date: ",      "\"Program Version:  ", "\"Available processor cores: ", "\"Elapsed Run Time: ",
      "\"Worker Threads: ", "\"Configuration File:", "Current Time:",               "Version:",
      "Available cores:",  "Worker Pool Size:",    "Elapsed time:",                 "Configuration File:"};
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    for (const char* v : kVolatile) {
      if (line.rfind(v, 0) == 0) line = v;
    }
    out += line + "\n";
  }
  return out;
}

// "2 sec 225 msec", "1 min 3 sec" and the like, in seconds.
double parseElapsed(const std::string& s) {
  static const std::regex part("([0-9]+) (hr|min|sec|msec)");
  double t = 0;
  for (std::sregex_iterator it(s.begin(), s.end(), part), end; it != end; ++it) {
    double v = std::stod((*it)[1]);
    std::string u = (*it)[2];
    t += u == "hr" ? v * 3600 : u == "min" ? v * 60 : u == "sec" ? v : v / 1000;
  }
  return t;
}

util::Time parseDay(const std::string& month, int day, int year) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int m = 1;
  for (int i = 0; i < 12; ++i) {
    if (month == kMonths[i]) m = i + 1;
  }
  return util::Time::Date(year, m, day);
}

struct Outcome {
  int threads = 0;
  double walkSeconds = 0;
  double runSeconds = 0;   // the results banner's
  double wallSeconds = 0;  // the whole process's
  double cpuSeconds = 0;
  long peakKB = 0;
  int64_t investorDays = 0;
  uint64_t digest = 0;
  bool ok = false;
};

Outcome runOnce(const std::string& bin, const nlohmann::json& base, const fs::path& db, int threads) {
  Outcome o;
  o.threads = threads;
  std::string templ = (fs::temp_directory_path() / "workload-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return o;
  const fs::path dir = templ;
  nlohmann::json cfg = base;
  cfg["WorkerPoolSize"] = threads;
  std::ofstream(dir / "config.json") << cfg.dump(1);
  fs::copy_file(fs::path(VIREO_SOURCE_DIR) / "extres.json5.example", dir / "extres.json5");

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open("log.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::string dbs = db.string();
    std::vector<std::string> args{bin, "-c", "config.json", "-db", dbs, "-notalk", "-r", "1", "-inv", "-tracetime"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  o.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  o.peakKB = ru.ru_maxrss;
  o.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  const std::string console = readFile(dir / "console.txt");
  const std::string log = readFile(dir / "log.txt");
  o.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  if (!o.ok) std::fprintf(stderr, "simulator failed (status %d):\n%s\n%s\n", st, console.c_str(), log.c_str());

  // Trading days of every generation's walk, times the population.
  int days = 0;
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  if (base.contains("TradingDays")) {
    for (int d = 0; d < 7; ++d) {
      if (base["TradingDays"].value(kDays[d], false)) days |= 1 << d;
    }
  } else {
    days = 0b0111110;
  }
  const int64_t pop = base.value("PopulationSize", 0);
  static const std::regex gen("Completed generation [0-9]+, ([A-Z][a-z]{2}) +([0-9]+), ([0-9]{4}) - ([A-Z][a-z]{2}) +([0-9]+), ([0-9]{4})");
  for (std::sregex_iterator it(console.begin(), console.end(), gen), end; it != end; ++it) {
    util::Time a = parseDay((*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]));
    util::Time b = parseDay((*it)[4], std::stoi((*it)[5]), std::stoi((*it)[6]));
    for (util::Time t = a; !t.After(b); t = t.AddDate(0, 0, 1)) {
      if ((days >> static_cast<int>(t.Weekday())) & 1) o.investorDays += pop;
    }
  }
  static const std::regex walk("generation simulation time: ([^\n]*)");
  for (std::sregex_iterator it(log.begin(), log.end(), walk), end; it != end; ++it) {
    o.walkSeconds += parseElapsed((*it)[1]);
  }

  static const std::regex banner("\nElapsed time: ([^\n]*)");
  std::smatch m;
  if (std::regex_search(console, m, banner)) o.runSeconds = parseElapsed(m[1]);

  Digest d;
  for (const char* f : {"simstats.csv", "finrep.csv", "invrep.csv"}) d.text(mask(readFile(dir / f)));
  d.text(mask(console));
  o.digest = d.h;
  fs::remove_all(dir);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // The workload lies beside the repository, not in it: found from the source
  // tree, so the program runs on any machine that has both.
  const fs::path config = argc > 1 ? fs::path(argv[1])
                                   : (fs::path(VIREO_SOURCE_DIR) / ".." / "shared" / "bench" / "config_10000.json")
                                         .lexically_normal();
  const fs::path db = argc > 2 ? fs::path(argv[2]) : config.parent_path() / "data" / "vireodb.csv";
  std::vector<int> threads;
  for (int i = 3; i < argc; ++i) threads.push_back(std::atoi(argv[i]));
  if (threads.empty()) threads = {1, 0};
  const std::string bin = std::string(VIREO_BINARY_DIR) + "/bin/simulator";

  if (!fs::exists(config)) {
    std::fprintf(stderr, "workload_bench: no workload configuration at %s; name one as the first argument\n",
                 config.c_str());
    return 1;
  }
  nlohmann::json base;
  try {
    base = nlohmann::json::parse(readFile(config));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", config.c_str(), e.what());
    return 1;
  }
  const int64_t pop = base.value("PopulationSize", 0);
  std::printf("workload %s: %lld investors\n", config.c_str(), static_cast<long long>(pop));
  std::vector<Outcome> runs;
  for (int t : threads) {
    Outcome o = runOnce(bin, base, fs::absolute(db), t);
    if (!o.ok) return 1;
    auto rate = [&o](double seconds) { return seconds > 0 ? static_cast<double>(o.investorDays) / seconds / 1e6 : 0; };
    std::printf("threads %-3s  investor-days %lld  walk %.3f s  %.1f M investor-days/s  run %.3f s (%.1f M/s)"
                "  process %.3f s (%.1f M/s)  cpu %.2f s  peak RSS %.1f MB  digest %016llx\n",
                t == 0 ? "all" : std::to_string(t).c_str(), static_cast<long long>(o.investorDays), o.walkSeconds,
                rate(o.walkSeconds), o.runSeconds, rate(o.runSeconds), o.wallSeconds, rate(o.wallSeconds),
                o.cpuSeconds, static_cast<double>(o.peakKB) / 1024, static_cast<unsigned long long>(o.digest));
    runs.push_back(o);
  }
  const bool big = pop >= 10000;
  const double one = big ? 60 : 30, all = big ? 300 : 150;
  if (runs.size() >= 2 && runs.back().walkSeconds > 0) {
    std::printf("speed-up %.2f (target 6)\n", runs.front().walkSeconds / runs.back().walkSeconds);
    bool same = true;
    for (const Outcome& o : runs) same = same && o.digest == runs.front().digest;
    std::printf("results %s across thread counts\n", same ? "identical" : "DIFFER");
  }
  std::printf("targets: %.0f M investor-days/s on one core, %.0f M on 8%s\n", one, all,
              big ? ", peak RSS under 200 MB" : "");
  return 0;
}
