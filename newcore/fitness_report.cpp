// Reports made while the next population is bred: the fitness scores of the
// population just scored ("fitnessScores", created at the first breeding of a
// run and appended to after) and the influencer distribution of the new
// population on standard output.
#include <map>
#include <mutex>
#include <string>

#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "util/config.h"
#include "util/format.h"

namespace newcore {

util::Error Simulator::dumpFitnessScores() {
  int gens;
  {
    std::lock_guard<std::mutex> lock(RunStateMu());
    gens = GensCompleted;
  }
  const std::string path = Cfg->GenerateFName("fitnessScores");
  ReportFile f;
  if (gens == 1) {
    if (auto err = f.Create(path)) return err;
    util::Fprintf(f.get(), "%q,%q,%q,%q,%q\n", "Generation", "Portfolio Value", "Fitness Score", "Parented", "DNA");
  } else {
    if (auto err = f.Append(path)) return err;
  }
  for (Investor& inv : Investors) {
    util::Fprintf(f.get(), "%d,%9.2f,%9.4f,%d,%q\n", gens, inv.PortfolioValueC1, inv.Fitness, inv.Parented,
                  inv.DNA());
  }
  return util::Error();
}

void Simulator::printNewPopStats(const std::vector<Investor>& pop) {
  std::map<std::string, int64_t> counts;  // ascending byte order of the names
  int64_t total = 0;
  for (const Investor& inv : pop) {
    for (const LSMInfluencer& inf : inv.Influencers) {
      ++counts[inf.GetMetric()];
      ++total;
    }
  }
  const std::string rule(30, '-');
  util::Printf("%s\n", rule);
  util::Printf("New Population:  size: %d,  avg # Infl: %5.2f,   unique: %d\n", static_cast<int64_t>(pop.size()),
               static_cast<double>(total) / static_cast<double>(pop.size()), static_cast<int64_t>(counts.size()));
  util::Printf("%15s %s  %s\n", "Metric", "Count", "Percent");
  for (const auto& [metric, n] : counts) {
    util::Printf("%15s %5d %8.2f\n", metric, n, static_cast<double>(n) * 100 / static_cast<double>(total));
  }
  util::Printf("%s\n", rule);
}

}  // namespace newcore
