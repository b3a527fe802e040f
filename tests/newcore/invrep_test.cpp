// The investment details report: header, investor, buy, chunk and buyless rows
// with their cell counts, appending per generation, crucible names, and a file
// that cannot be created.
#include <gtest/gtest.h>

#include <filesystem>

#include "newcore/crucible.h"
#include "newcore/invrep.h"
#include "reports_fixture.h"
#include "util/format.h"

namespace {

using newcore::Investment;
using newcore::Investor;
using newcore::SellInfo;
using reportstest::Day;
using reportstest::Rig;

// The 18 quoted column headers, compared verbatim with the tenth report line.
const char* kColumns =
    "\"Generation\",\"Investor\",\"T3\",\"Exchange Rate (T3)\",\"Purchase Amount C1\",\"Purchase Amount (C2)\","
    "\"Fee\",\"BalanceC1 (T3)\",\"BalanceC2 (T3)\",\"T4\",\"Exch Rate\",\"T4 C2\",\"Fee\",\"C2 Remaining\",\"C1\","
    "\"Total C1\",\"Chunk Profit\",\"DNA\"";

// Profitable is derived from the profit, so a zero profit counts as not profitable.
SellInfo chunk(const util::Time& t4, double er, double sold, double fee, double left, double c1, double profit) {
  SellInfo v;
  v.SetT4(t4);
  v.ERT4 = er;
  v.T4C2Sold = sold;
  v.Fee = fee;
  v.T4C2Remaining = left;
  v.T4C1 = c1;
  v.ChunkProfit = profit;
  v.Profitable = profit > 0;
  return v;
}

// Fills only the buy-side (T3) fields of an Investment.
Investment buy(const util::Time& t3, double er, double c1, double c2, double fee, double b1, double b2) {
  Investment m;
  m.SetT3(t3);
  m.ERT3 = er;
  m.T3C1 = c1;
  m.T3C2Buy = c2;
  m.Fee = fee;
  m.T3BalanceC1 = b1;
  m.T3BalanceC2 = b2;
  return m;
}

// Three investors; the first has two buys with chunks and a sale record.
void population(Rig& r) {
  auto& pop = r.sim.Investors;
  pop.clear();
  pop.push_back(r.Make("A", 1100));
  pop.push_back(r.Make("B", 1000));
  pop.push_back(r.Make("C", 900));
  Investment b1 = buy(Day(2020, 1, 2), 2, 100, 200, 0.5, 900, 200);
  Investment sale;  // a sale or fee without a buy of its own
  sale.SetT4(Day(2020, 1, 6));
  sale.ERT4 = 0.5;
  sale.T4C2Sold = 20;
  sale.Fee = 0.1;
  sale.T4C1 = 40;
  Investment b2 = buy(Day(2020, 1, 8), 2, 50, 100, 0, 850, 100);
  pop[0].Investments.clear();
  // The Total C1 column adds up C1 over one buy's chunks: 10, then 10 + 15.5 = 25.5.
  pop[0].Investments.push_back(
      b1, {chunk(Day(2020, 1, 3), 4, 50, 0.25, 150, 10, 2.5), chunk(Day(2020, 1, 5), 1.25, 100, 0, 50, 15.5, -3)});
  pop[0].Investments.push_back(sale);
  pop[0].Investments.push_back(b2, {chunk(Day(2020, 1, 9), 2, 100, 0, 0, 7, 0)});
}

// The run-date line carries the current time, so it is replaced before lines are compared.
std::vector<std::string> maskRunDate(std::vector<std::string> lines) {
  for (std::string& l : lines) {
    if (l.rfind("\"Run Date: ", 0) == 0) l = "\"Run Date: <now>\"";
  }
  return lines;
}

TEST(InvestmentDetails, HeaderAndRowsThenAppendedPerGeneration) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  ASSERT_NE(r.sim.ir, nullptr);
  population(r);
  Investor a = r.sim.Investors[0], b = r.sim.Investors[1];
  const std::string dnaA = a.DNA(), dnaB = b.DNA();

  // GensCompleted becomes the first cell of each investor row.
  r.sim.GensCompleted = 1;
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());
  EXPECT_TRUE(r.sim.ir->ReportHeaderCompleted);
  r.sim.GensCompleted = 2;
  // Only the first buy is left for generation 2, and it is still reported with both of its chunks.
  r.sim.Investors[0].Investments.resize(1);
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());

  // Only A and B are written, not C. The buyless sale row has no Total C1 or Chunk Profit cells,
  // and generation 2 is appended with no second header.
  const std::vector<std::string> want = {
      "\"Vireo Simulator - Top Investor Investment Details\"",
      "\"Configuration File:  config.json5\"",
      "\"Run Date: <now>\"",
      "\"Simulation Start Date: Wed, Jan 1, 2020 - 00:00:00 UTC\"",
      "\"Simulation Stop Date: Mon, Jan 20, 2020 - 00:00:00 UTC\"",
      "\"C1: USD\"",
      "\"C2: EUR\"",
      "\"Initial Funds C1:    1000.00\"",
      "\"Initial Funds C2:       0.00\"",
      kColumns,
      "1," + util::Quote(a.ID) + ",,,,,,,,,,,,,,,," + util::Quote(dnaA),
      ",,1/2/2020,        2.00,      100.00,      200.00,  0.5000,      900.00,      200.00",
      ",,,,,,,,,1/3/2020,        4.00,       50.00,  0.2500,      150.00,       10.00,       10.00,        2.50",
      ",,,,,,,,,1/5/2020,        1.25,      100.00,  0.0000,       50.00,       15.50,       25.50,       -3.00",
      ",,,,,,,,,1/6/2020,        0.50,       20.00,  0.1000,        0.00,       40.00",
      ",,1/8/2020,        2.00,       50.00,      100.00,  0.0000,      850.00,      100.00",
      ",,,,,,,,,1/9/2020,        2.00,      100.00,  0.0000,        0.00,        7.00,        7.00,        0.00",
      "1," + util::Quote(b.ID) + ",,,,,,,,,,,,,,,," + util::Quote(dnaB),
      "2," + util::Quote(a.ID) + ",,,,,,,,,,,,,,,," + util::Quote(dnaA),
      ",,1/2/2020,        2.00,      100.00,      200.00,  0.5000,      900.00,      200.00",
      ",,,,,,,,,1/3/2020,        4.00,       50.00,  0.2500,      150.00,       10.00,       10.00,        2.50",
      ",,,,,,,,,1/5/2020,        1.25,      100.00,  0.0000,       50.00,       15.50,       25.50,       -3.00",
      "2," + util::Quote(b.ID) + ",,,,,,,,,,,,,,,," + util::Quote(dnaB),
  };
  auto lines = maskRunDate(reportstest::Lines(r.Read("invrep")));
  EXPECT_EQ(lines, want);
  // Rows are not padded to the header's 18 cells.
  ASSERT_EQ(lines.size(), want.size());
  // Rows end at their last filled cell: the investor row has 18 cells, a buy row 9, a chunk row 17
  // and the buyless row 15.
  EXPECT_EQ(reportstest::Cells(lines[9]), 18u);
  EXPECT_EQ(reportstest::Cells(lines[10]), 18u);
  EXPECT_EQ(reportstest::Cells(lines[11]), 9u);
  EXPECT_EQ(reportstest::Cells(lines[12]), 17u);
  EXPECT_EQ(reportstest::Cells(lines[14]), 15u);
}

TEST(InvestmentDetails, EveryInvestorOfASmallPopulation) {
  // With room for 10 top investors, every one of the four is written once.
  Rig r([](util::AppConfig& c) { c.TopInvestorCount = 10; });
  ASSERT_NE(r.env, nullptr);
  population(r);
  r.sim.Investors.push_back(r.Make("D", 1));
  r.sim.GensCompleted = 1;
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());
  int investors = 0;
  // Rows starting with 1," are the generation 1 investor rows.
  for (const auto& l : reportstest::Lines(r.Read("invrep"))) investors += l.rfind("1,\"", 0) == 0;
  EXPECT_EQ(investors, 4);
}

TEST(InvestmentDetails, CrucibleNamesTheConfiguredInvestor) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  population(r);
  // The configured name at the crucible's index replaces the investor ID; an empty name falls back
  // to the IDs.
  r.cfg().TopInvestors = {{"Alpha", "{Investor}"}, {"", "{Investor}"}};
  newcore::Crucible cru;
  auto rep = newcore::NewInvestorReport(&r.sim);
  rep->CrucibleMode = true;
  rep->Cru = &cru;
  r.sim.ir = rep;
  r.sim.GensCompleted = 1;
  cru.idx = 0;
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());
  cru.idx = 1;
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());
  std::vector<std::string> names;
  for (const auto& l : reportstest::Lines(r.Read("invrep"))) {
    // Keeps the second cell, the quoted investor name or ID.
    if (l.rfind("1,\"", 0) == 0) names.push_back(l.substr(2, l.find(',', 2) - 2));
  }
  const std::string idA = r.sim.Investors[0].ID, idB = r.sim.Investors[1].ID;
  EXPECT_EQ(names, (std::vector<std::string>{"\"Alpha\"", "\"Alpha\"", util::Quote(idA), util::Quote(idB)}));
}

TEST(InvestmentDetails, FileThatCannotBeCreatedIsTriedAgainWithItsHeader) {
  Rig r;
  ASSERT_NE(r.env, nullptr);
  population(r);
  const std::string sub = r.dir.File("later");
  // A report directory that does not exist yet, so the file cannot be opened.
  r.cfg().ReportDirectory = sub;
  r.sim.GensCompleted = 1;
  util::Error err = r.sim.DumpTopInvestorsDetail();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "open " + sub + "/invrep.csv: no such file or directory");
  // The header flag stays false, so the next successful call writes the header first.
  EXPECT_FALSE(r.sim.ir->ReportHeaderCompleted);

  std::filesystem::create_directory(sub);
  r.sim.GensCompleted = 2;
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());
  auto lines = reportstest::Lines(r.Read("invrep"));
  ASSERT_GT(lines.size(), 10u);
  EXPECT_EQ(lines[0], "\"Vireo Simulator - Top Investor Investment Details\"");
  EXPECT_EQ(lines[10].substr(0, 2), "2,");

  // Once the header is written, a lost file is appended to without one.
  std::filesystem::remove(sub + "/invrep.csv");
  ASSERT_FALSE(r.sim.DumpTopInvestorsDetail());
  lines = reportstest::Lines(r.Read("invrep"));
  ASSERT_FALSE(lines.empty());
  // A removed file is recreated starting with a data row.
  EXPECT_EQ(lines[0].substr(0, 2), "2,");
}

}  // namespace
