// Generation statistics (SaveStats), the top-investor list (UpdateTopInvestors)
// and the simulation statistics report, on hand-built populations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "newcore/stats.h"
#include "newcore/test_access.h"
#include "reports_fixture.h"
#include "util/format.h"

namespace {

using newcore::Investment;
using newcore::Investor;
using newcore::SellInfo;
using reportstest::Day;
using reportstest::Rig;

// Builds an LSM influencer whose nilDataCount feeds the generation's nil-data total; only
// Influencers are summed, not PDDInfluencers.
newcore::LSMInfluencer influencer(const char* metric, int nil) {
  newcore::LSMInfluencer inf;
  inf.Metric = metric;
  inf.Delta1 = -2;
  inf.Delta2 = -1;
  inf.nilDataCount = nil;
  return inf;
}

// A sale chunk with its profit and profitable flag, attached to an investment through push_back.
SellInfo chunk(double profit, bool profitable) {
  SellInfo c;
  c.ChunkProfit = profit;
  c.Profitable = profitable;
  return c;
}

// Values 1100, 1000, 900 and 1200 against funds of 1000; the last investor has
// three investments, one of them profitable.
void handBuilt(Rig& r) {
  auto& pop = r.sim.Investors;
  pop.clear();
  pop.push_back(r.Make("A", 1100));
  pop.push_back(r.Make("B", 1000));
  pop.push_back(r.Make("C", 900));
  pop.push_back(r.Make("D", 1200));
  // A and C hold at least one C2 unit and count as holding, while B's 0.99 does not; the expected
  // unsettled total of 6 equals A's 1 plus C's 5.
  pop[0].BalanceC2 = 1;  // exactly one unit: holding
  pop[1].BalanceC2 = 0.99;
  pop[2].BalanceC2 = 5;
  // Stop-loss counts sum to 3, and nil-data requests to 2 from A's Tone influencer alone.
  pop[0].StopLossCount = 1;
  pop[2].StopLossCount = 2;
  pop[0].Influencers = {influencer("Tone", 2), influencer("CPI", 0)};
  pop[0].PDDInfluencers = {influencer("Mood", 7)};  // not counted

  Investment buy;
  buy.T3C1 = 100;
  Investment open;
  open.T3C1 = 100;
  Investment sale;  // a sale record: no buy of its own
  pop[3].Investments.clear();
  // D, the most profitable investor, supplies the buy figures: its three investments count as buys
  // and one of them as profitable.
  pop[3].Investments.push_back(buy, {chunk(5, true), chunk(-10, false)});  // profitable chunks sum to 5
  pop[3].Investments.push_back(open);
  pop[3].Investments.push_back(sale, {chunk(3, true)});
}

TEST(SaveStats, HandBuiltPopulation) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  handBuilt(r);
  Investor best = r.sim.Investors[3];
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 19), Day(2020, 1, 20), true);

  ASSERT_EQ(r.sim.GenStats.size(), 1u);
  const auto& s = *r.sim.GenStats[0];
  // Profits above the funds of 1000 are 100 for A and 200 for D; their mean of 150 is the average
  // and 200 the maximum, found at position 3.
  EXPECT_EQ(s.ProfitableInvestors, 2);  // 1000 is not above 1000
  EXPECT_EQ(s.AvgProfit, 150);
  EXPECT_EQ(s.MaxProfit, 200);
  EXPECT_EQ(r.sim.maxProfitInvestor, 3);
  EXPECT_EQ(s.MaxProfitDNA, best.DNA());
  EXPECT_EQ(r.sim.Investors[3].ID, best.ID);  // the DNA also set the identifier
  EXPECT_EQ(s.TotalBuys, 3);
  EXPECT_EQ(s.ProfitableBuys, 1);
  EXPECT_EQ(s.TotalHoldingC2, 2);
  EXPECT_EQ(s.UnsettledC2, 6);
  EXPECT_EQ(s.StopLossCount, 3);
  EXPECT_EQ(s.TotalNilDataRequests, 2);
  EXPECT_TRUE(s.DtGenStart.Equal(Day(2020, 1, 1)));
  EXPECT_TRUE(s.DtGenStop.Equal(Day(2020, 1, 19)));
  EXPECT_TRUE(s.DtActualStop.Equal(Day(2020, 1, 20)));
  EXPECT_TRUE(s.EndOfDataReached);
}

TEST(SaveStats, NoProfitableInvestorKeepsTheLastPosition) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  handBuilt(r);
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 20), Day(2020, 1, 20), false);
  ASSERT_EQ(r.sim.maxProfitInvestor, 3);

  // With every value at exactly 1000 nobody is profitable, so average, maximum and DNA stay empty;
  // maxProfitInvestor keeps 3, and the buy counts still come from D.
  for (Investor& inv : r.sim.Investors) inv.PortfolioValueC1 = 1000;
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 20), Day(2020, 1, 20), false);
  const auto& s = *r.sim.GenStats[1];
  EXPECT_EQ(s.ProfitableInvestors, 0);
  EXPECT_EQ(s.AvgProfit, 0);
  EXPECT_EQ(s.MaxProfit, 0);
  EXPECT_EQ(s.MaxProfitDNA, "");
  EXPECT_EQ(r.sim.maxProfitInvestor, 3);
  EXPECT_EQ(s.TotalBuys, 3);  // still from the investor at position 3
  EXPECT_EQ(s.ProfitableBuys, 1);
}

TEST(SaveStats, KeptPositionPastASmallerPopulationFallsBackToTheFirst) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  handBuilt(r);
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 20), Day(2020, 1, 20), false);
  ASSERT_EQ(r.sim.maxProfitInvestor, 3);

  // A smaller population without a profitable investor: position 3 is gone.
  r.sim.Investors.resize(2);
  r.sim.Investors[0].PortfolioValueC1 = 500;
  r.sim.Investors[1].PortfolioValueC1 = 500;
  Investment one;
  one.T3C1 = 50;
  r.sim.Investors[0].Investments.clear();
  r.sim.Investors[0].Investments.push_back(one);
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 20), Day(2020, 1, 20), false);
  // Position 3 does not exist in a population of two, so the position falls back to 0 and the buys
  // come from that investor's single investment.
  EXPECT_EQ(r.sim.maxProfitInvestor, 0);
  EXPECT_EQ(r.sim.GenStats[1]->TotalBuys, 1);

  // An empty population has no investor to read, and both buy counts are 0.
  r.sim.Investors.clear();
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 20), Day(2020, 1, 20), false);
  EXPECT_EQ(r.sim.GenStats[2]->TotalBuys, 0);
  EXPECT_EQ(r.sim.GenStats[2]->ProfitableBuys, 0);
}

TEST(UpdateTopInvestors, ChosenByFitnessRankedAndCutByValue) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto& pop = r.sim.Investors;
  pop.clear();
  pop.push_back(r.Make("A", 1500));
  pop.push_back(r.Make("B", 9000));
  pop.push_back(r.Make("C", 1100));
  pop.push_back(r.Make("D", 1300));
  pop[0].Fitness = 0.1;
  pop[1].Fitness = nan;
  pop[2].Fitness = 0.9;
  pop[3].Fitness = 0.5;
  pop[3].StopLossCount = 4;
  pop[3].Correctness = 0.25;
  pop[3].ZeroVLenSq = 9;
  r.sim.GensCompleted = 1;
  // UpdateTopInvestors first sorts the population by fitness, then takes the leading investors as
  // candidates and ranks the list by portfolio value; fitness 0.9 and 0.5 pick C and D, and D's
  // 1300 ranks above C's 1100.
  r.sim.UpdateTopInvestors();

  // The population is sorted by fitness, largest first, NaN last.
  ASSERT_EQ(pop.size(), 4u);
  EXPECT_EQ(pop[0].FirstName, "C");
  EXPECT_EQ(pop[1].FirstName, "D");
  EXPECT_EQ(pop[2].FirstName, "A");
  EXPECT_EQ(pop[3].FirstName, "B");
  // Candidates C and D (by fitness), ranked by portfolio value.
  ASSERT_EQ(r.sim.TopInvestors.size(), 2u);
  const auto& t0 = *r.sim.TopInvestors[0];
  EXPECT_EQ(t0.PortfolioValue, 1300);
  // Each entry records the DNA, generation number, stop-loss count, correctness, ZeroVLenSq and,
  // as DtPV, the data's last day 2020-01-20.
  EXPECT_EQ(t0.DNA, pop[1].DNA());
  EXPECT_EQ(t0.GenNo, 1);
  EXPECT_EQ(t0.StopLossCount, 4);
  EXPECT_EQ(t0.Correctness, 0.25);
  EXPECT_EQ(t0.ZeroVLenSq, 9);
  EXPECT_TRUE(t0.DtPV.Equal(Day(2020, 1, 20)));
  EXPECT_EQ(r.sim.TopInvestors[1]->PortfolioValue, 1100);

  // The next generation: its candidates merge with the list, which keeps the
  // two largest values; a NaN value ranks last.
  pop[0].PortfolioValueC1 = nan;
  pop[1].PortfolioValueC1 = 1200;
  pop[0].Fitness = 1;
  pop[1].Fitness = 0.8;
  r.sim.GensCompleted = 2;
  // After the re-sort, C (fitness 1, value NaN) and D (0.8, 1200) are the candidates; merged with
  // the earlier 1300 and 1100, the NaN goes last and the list keeps 1300 and 1200.
  r.sim.UpdateTopInvestors();
  ASSERT_EQ(r.sim.TopInvestors.size(), 2u);
  EXPECT_EQ(r.sim.TopInvestors[0]->PortfolioValue, 1300);
  EXPECT_EQ(r.sim.TopInvestors[0]->GenNo, 1);
  EXPECT_EQ(r.sim.TopInvestors[1]->PortfolioValue, 1200);
  EXPECT_EQ(r.sim.TopInvestors[1]->GenNo, 2);
}

TEST(UpdateTopInvestors, ListGrowsToItsCountWhenThePopulationIsSmaller) {
  Rig r([](util::AppConfig& c) { c.TopInvestorCount = 10; });
  ASSERT_NE(r.env, nullptr);
  auto& pop = r.sim.Investors;
  pop.clear();
  for (int i = 0; i < 4; ++i) pop.push_back(r.Make(util::Sprintf("I%d", i), 1000 + i));
  // Each call adds all four investors again: 4, then 8, then 12 cut to the count of 10, and 10
  // after that.
  size_t want[] = {4, 8, 10, 10};
  for (size_t g = 0; g < 4; ++g) {
    r.sim.UpdateTopInvestors();
    EXPECT_EQ(r.sim.TopInvestors.size(), want[g]);
  }
  // The list stays ordered by portfolio value, largest first.
  for (size_t i = 1; i < r.sim.TopInvestors.size(); ++i) {
    EXPECT_GE(r.sim.TopInvestors[i - 1]->PortfolioValue, r.sim.TopInvestors[i]->PortfolioValue);
  }
}

TEST(SimStats, TitleHeaderColumnsAndRows) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  handBuilt(r);
  const std::string dna = r.sim.Investors[3].DNA();
  r.sim.SaveStats(Day(2020, 1, 1), Day(2020, 1, 20), Day(2020, 1, 20), false);
  for (Investor& inv : r.sim.Investors) {
    inv.PortfolioValueC1 = 1000;
    inv.Investments.clear();
  }
  // The second generation keeps the first's holdings, stop losses and influencers, but its values
  // are exactly 1000 and it has no investments, so its row shows zero profit and zero buys while
  // the later columns repeat.
  r.sim.SaveStats(Day(2020, 1, 21), Day(2020, 2, 3), Day(2020, 2, 3), true);
  ASSERT_FALSE(r.sim.SimStats());

  auto lines = reportstest::Lines(r.Read("simstats"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\"Vireo Simulator Results\"");
  EXPECT_EQ(lines[1], "\"Simulation Name:  report test\"");
  auto body = reportstest::From(lines, "\"\"");
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[1],
            "\"Generation\",\"Gen Start\",\"Gen Stop\",\"Profitable Investors\",\"% Profitable Investors\","
            "\"Average Profit\",\"Max Profit\",\"Total Buys\",\"Profitable Buys\",\"% Profitable Buys\","
            "\"Stop Loss\",\"Nil Data Requests\",\"Investors Holding C2\",\"Total Unsettled C2\","
            "\"Actual Stop Date\",\"All Investors Settled\",\"DNA\"");
  // The percentages follow from the hand-built counts: 2 of 4 investors is 50.00% and 1 of 3 buys
  // is 33.33%; the money columns are right-aligned in twelve characters with two decimals.
  EXPECT_EQ(body[2], "0,\"1/1/2020\",\"1/20/2020\",2,   50.00%,      150.00,      200.00,3,1,33.33%,3,2,2,"
                     "        6.00,\"1/20/2020\",\"yes\"," +
                         util::Quote(dna));
  EXPECT_EQ(body[3], "1,\"1/21/2020\",\"2/3/2020\",0,    0.00%,        0.00,        0.00,0,0,0.00%,3,2,2,"
                     "        6.00,\"2/3/2020\",\"no\",\"\"");
  // Seventeen cells, one per header column, with the DNA quoted as a single cell.
  EXPECT_EQ(reportstest::Cells(body[2]), 17u);
}

TEST(SimStats, ReportsAFileThatCannotBeCreated) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  r.cfg().ReportDirectory = r.dir.File("missing/dir");
  util::Error err = r.sim.SimStats();
  ASSERT_TRUE(err);
  // The error names the full path of simstats.csv inside the missing directory.
  EXPECT_EQ(err.Message(), "open " + r.dir.File("missing/dir") + "/simstats.csv: no such file or directory");
}

TEST(FitnessScores, CreatedAtTheFirstGenerationAppendedAfter) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  auto& pop = r.sim.Investors;
  pop.clear();
  pop.push_back(r.Make("A", 1100.5));
  pop.push_back(r.Make("B", 987.654));
  pop[0].Fitness = 0.5;
  pop[0].Parented = 2;
  pop[1].Fitness = 0.12345;
  const std::string dnaA = pop[0].DNA(), dnaB = pop[1].DNA();
  // A file left from an earlier run is replaced.
  r.dir.Write("fitnessScores.csv", "old\n");

  r.sim.GensCompleted = 1;
  // The first generation replaces the old file and writes the header; each row holds the
  // generation, the value to two decimals, the fitness to four (0.12345 shows as 0.1235) and
  // Parented.
  ASSERT_FALSE(newcore::TestAccess::DumpFitnessScores(r.sim));
  r.sim.GensCompleted = 2;
  pop.pop_back();
  // Generation 2 appends only the remaining investor, with no second header.
  ASSERT_FALSE(newcore::TestAccess::DumpFitnessScores(r.sim));
  EXPECT_EQ(r.Read("fitnessScores"), "\"Generation\",\"Portfolio Value\",\"Fitness Score\",\"Parented\",\"DNA\"\n"
                                     "1,  1100.50,   0.5000,2," + util::Quote(dnaA) + "\n"
                                     "1,   987.65,   0.1235,0," + util::Quote(dnaB) + "\n"
                                     "2,  1100.50,   0.5000,2," + util::Quote(dnaA) + "\n");

  // A later generation without a file creates one without a header.
  std::filesystem::remove(r.cfg().GenerateFName("fitnessScores"));
  r.sim.GensCompleted = 3;
  ASSERT_FALSE(newcore::TestAccess::DumpFitnessScores(r.sim));
  EXPECT_EQ(r.Read("fitnessScores"), "3,  1100.50,   0.5000,2," + util::Quote(dnaA) + "\n");
  // umask can only be read by setting it, so it is set to 0 and restored at once; the new file's
  // mode must be 0644 less that mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(r.cfg().GenerateFName("fitnessScores")).permissions() &
                                  std::filesystem::perms::all),
            0644u & ~static_cast<unsigned>(mask));

  r.cfg().ReportDirectory = r.dir.File("missing");
  // A missing report directory makes the dump return an error.
  EXPECT_TRUE(newcore::TestAccess::DumpFitnessScores(r.sim));
}

TEST(NewPopStats, InfluencerDistribution) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  std::vector<Investor> pop;
  pop.push_back(r.Make("A", 0));
  pop.push_back(r.Make("B", 0));
  pop[0].Influencers = {influencer("Tone", 0), influencer("CPI", 0), influencer("Tone", 0)};
  pop[1].Influencers = {influencer("Tone", 0)};
  pop[1].PDDInfluencers = {influencer("Mood", 0)};  // not counted
  testing::internal::CaptureStdout();
  // Three Tone and one CPI over two investors give 4 / 2 = 2.00 influencers on average, 2 unique
  // metrics, Tone at 75% and CPI at 25%; B's Mood PDD influencer is not counted.
  r.sim.printNewPopStats(pop);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "------------------------------\n"
            "New Population:  size: 2,  avg # Infl:  2.00,   unique: 2\n"
            "         Metric Count  Percent\n"
            "            CPI     1    25.00\n"
            "           Tone     3    75.00\n"
            "------------------------------\n");
}

}  // namespace
