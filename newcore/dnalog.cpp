/*
 * Writes the crucible's DNA log workbook. Init keeps the crucible, configuration and simulator.
 * WriteHeader then builds a fresh workbook with the title, band, run description and two heading
 * rows, saves it, and sets row to the first investor row. Each later WriteRow builds one
 * investor's row on a copy of the sheet, puts the copy back only when every cell and style
 * succeeded, saves the whole file and advances row. WriteRow relies on the sheet index, row and
 * filename that WriteHeader sets. FirstError gathers the errors of the many cell calls so that a
 * run of them needs one check.
 */
#include "newcore/dnalog.h"

#include <algorithm>
#include <array>
#include <vector>

#include "newcore/crucible.h"
#include "newcore/factory.h"
#include "newcore/report_file.h"
#include "newcore/simulator.h"
#include "newdata/database_csv.h"
#include "newdata/database_sql.h"
#include "util/config.h"
#include "util/format.h"
#include "util/log.h"
#include "util/series.h"
#include "util/version.h"

namespace newcore {

namespace {

// The layout is made for fourteen spans, paired with these titles by position;
// span p (from 1) has its three columns from column L + 3 (p - 1) on.
constexpr int kSpans = 14;
// Span p (from 0) starts at column 12 + 3p, so the fourteenth span (p = 13) takes columns 51 to
// 53, AY to BA, the last column the band and the row style cover.
constexpr int kFirstSpanCol = 12;  // L
const std::array<const char*, kSpans> kSpanTitles = {
    "Rolling 1 Week",  "Rolling 2 Weeks", "Rolling 3 Weeks",   "Rolling 1 Month", "Rolling 3 Month",
    "Rolling 6 Month", "Rolling 9 Month", "Rolling 12 Months", "2024 YTD",        "2023",
    "2022",            "2021",            "2020",              "2019"};

// A rolling success coefficient over the spans first to last (from 1).
struct Rolling {
  const char* col;
  const char* heading;
  int first, last;
};
// Each entry combines the annualised returns of spans first to last (from 1): D takes spans 4 and
// 5, list indices 3 and 4.
const std::array<Rolling, 10> kRolling = {{
    {"B", "Weeks 1-2 Success Coefficient", 1, 2},
    {"C", "Weeks 1-3 Success Coefficient", 1, 3},
    {"D", "1,3 Month Success Coefficient", 4, 5},
    {"E", "1,3,6 Month Success Coefficient", 4, 6},
    {"F", "1,3,6,9 Month Success Coefficient", 4, 7},
    {"G", "2 Year Success Coefficient 2024 YTD, 2023", 9, 10},
    {"H", "3 Year Success Coefficient 2024 YTD, 2023, 2022", 9, 11},
    {"I", "4 Year Success Coefficient 2024 YTD, 2023, 2022, 2021", 9, 12},
    {"J", "5 Year Success Coefficient 2024 YTD, 2023, 2022, 2021, 2020", 9, 13},
    {"K", "6 Year Success Coefficient 2024 YTD, 2023, 2022, 2021, 2020, 2019", 9, 14},
}};

constexpr uint32_t kBlack = 0x000000;

std::string col(int n) { return xlsx::ColumnName(n).value; }

// Sets the first error met and reports whether all went well so far.
struct FirstError {
  util::Error err;
  // Once an error is held, every later call returns false even for a success, so a check after any
  // call reports whether anything before it failed.
  bool operator()(util::Error e) {
    if (e && !err) err = std::move(e);
    return !err;
  }
};

}  // namespace

std::unique_ptr<DNALog> NewDNALog() { return std::make_unique<DNALog>(); }

void DNALog::Init(Crucible* p, util::AppConfig* c, Simulator* sim) {
  parent = p;
  cfg = c;
  s = sim;
  stdReportStartRow = 4;
  // A null configuration counts as zero spans and so also prints the warning.
  const size_t spans = cfg != nullptr ? cfg->CrucibleSpans.size() : 0;
  if (spans < kSpans) {
    util::Printf("DNA log: %d crucible spans configured, the workbook is laid out for %d: the cells of the missing "
                 "spans stay blank\n",
                 static_cast<int64_t>(spans), kSpans);
  }
}

// For xs = {1, 3} the sample standard deviation is about 1.414, giving about -0.414.
double DNALog::ConsistencySC(std::span<const double> xs) { return 1 - util::SampleStdDev(xs); }

std::string DNALog::getCell(int c, int r) {
  auto [name, err] = xlsx::CellName(c, r);
  if (err) {
    util::Printf("%s\n", err);
    return std::string();
  }
  return name;
}

// A failed SetText is printed, but r still advances so the later description lines keep their
// rows.
int DNALog::setCellNext(int r, std::string_view column, const std::string& text) {
  const std::string cell = std::string(column) + std::to_string(r);
  if (auto err = Sheet().SetText(cell, text)) util::Printf("%s\n", err);
  return r + 1;
}

// With a CSV database this writes 16 lines; from row 4 they fill rows 4-19, and the result is 21
// after one blank row. An SQL database writes one database line fewer.
int DNALog::ReportHeader(int r) {
  const util::AppConfig& c = *s->Cfg;
  r = setCellNext(r, "A", util::Sprintf("Crucible Name:  %s", c.CrucibleName));
  r = setCellNext(r, "A", util::Sprintf("Program Version:  %s", util::Version()));
  r = setCellNext(r, "A", util::Sprintf("Run Date: %s", LongDate(util::Time::Now())));
  r = setCellNext(r, "A", util::Sprintf("Configuration File:  %s", c.ConfigFilename));
  const newdata::Database* db = s->db;
  // A null database or any type other than "CSV" takes the SQL branch, which prints an empty name
  // when there is no SQL store.
  if (db != nullptr && db->Datatype == "CSV") {
    const newdata::DatabaseCSV* csv = db->CSVDB.get();
    r = setCellNext(r, "A", util::Sprintf("Database: %s", csv != nullptr ? csv->DBFname : std::string()));
    r = setCellNext(r, "A", util::Sprintf("Nil data requests: %d", csv != nullptr ? csv->Nildata.load() : 0));
  } else {
    const std::string name = db != nullptr && db->SQLDB != nullptr ? db->SQLDB->Name : std::string();
    r = setCellNext(r, "A", util::Sprintf("Database: %s  (SQL)", name));
  }
  r = setCellNext(r, "A", util::Sprintf("C1: %s", c.C1));
  r = setCellNext(r, "A", util::Sprintf("C2: %s", c.C2));
  r = setCellNext(r, "A", util::Sprintf("Initial Funds C1: %.2f %s", c.InitFundsC1, c.C1));
  r = setCellNext(r, "A", util::Sprintf("Initial Funds C2: %.2f %s", c.InitFundsC2, c.C2));
  if (c.BuyIsPct) {
    r = setCellNext(r, "A", util::Sprintf("Standard Buy Percent: %.2f %%", c.StdBuyPercent * 100));
  } else {
    r = setCellNext(r, "A", util::Sprintf("Standard Buy Amount: %.2f %s", c.StdBuyAmount, c.C1));
  }
  r = setCellNext(r, "A", util::Sprintf("Stop Loss: %.2f%%", c.StopLoss * 100));
  r = setCellNext(r, "A",
                  util::Sprintf("Transaction Fee: %.2f (flat rate)  %5.1f bps", c.TxnFee, c.TxnFeeFactor * 10000));
  r = setCellNext(r, "A", util::Sprintf("Investor Bonus Plan: %v", c.InvestorBonusPlan));
  r = setCellNext(r, "A", util::Sprintf("HoldWindowStatsLookback: %d", c.HoldWindowStatsLookBack));
  r = setCellNext(r, "A", util::Sprintf("StdDevVariationFactor: %.4f", c.StdDevVariationFactor));
  return r + 1;
}

util::Error DNALog::WriteHeader() {
  // Assigning a new workbook drops any sheet built by an earlier call.
  f = xlsx::Workbook();
  sheetName = "DNA Log";
  FirstError ok;
  auto [idx, serr] = f.AddSheet(sheetName);
  if (!ok(serr)) return ok.err;
  sheet = idx;
  // A failed step is only recorded here; the recorded error is checked before the save, so a
  // partly built header is never saved.
  ok(f.SetActive(sheet));
  xlsx::Sheet& sh = Sheet();

  xlsx::Style title;
  title.bold = true;
  title.fontSize = 24;
  auto [titleStyle, terr] = f.AddStyle(title);
  if (!ok(terr)) return ok.err;
  ok(sh.SetText("A1", "VIREO DNA LOG"));
  ok(sh.ApplyStyle("A1", "A1", titleStyle));

  xlsx::Style band;
  band.fill = kBlack;
  auto [bandStyle, berr] = f.AddStyle(band);
  if (!ok(berr)) return ok.err;
  ok(sh.ApplyStyle("A2", "BA2", bandStyle));

  // In the CSV example h1 is 21, h2 is 22, and the first investor row becomes 23.
  const int h1 = ReportHeader(stdReportStartRow);
  const int h2 = h1 + 1;
  const std::string r1 = std::to_string(h1), r2 = std::to_string(h2);

  xlsx::Style desc;
  desc.fontSize = 14;
  auto [descStyle, derr] = f.AddStyle(desc);
  if (!ok(derr)) return ok.err;
  ok(sh.ApplyStyle("A" + std::to_string(stdReportStartRow), "A" + std::to_string(h1 - 1), descStyle));

  // B to K holds the ten kRolling columns.
  ok(sh.Merge("B" + r1, "K" + r1));
  ok(sh.SetText("B" + r1, "Rolling Success Coefficients"));
  for (int p = 0; p < kSpans; ++p) {
    const int first = kFirstSpanCol + 3 * p;
    ok(sh.Merge(col(first) + r1, col(first + 2) + r1));
    ok(sh.SetText(col(first) + r1, kSpanTitles[static_cast<size_t>(p)]));
  }

  ok(sh.SetText("A" + r2, "INVESTOR"));
  for (const Rolling& g : kRolling) ok(sh.SetText(g.col + r2, g.heading));
  for (int p = 0; p < kSpans; ++p) {
    const int first = kFirstSpanCol + 3 * p;
    ok(sh.SetText(col(first) + r2, "Consistency"));
    ok(sh.SetText(col(first + 1) + r2, "Annualized Return"));
    ok(sh.SetText(col(first + 2) + r2, "Success Coefficient"));
  }
  // BB and BC follow the last span column, BA.
  ok(sh.SetText("BB" + r2, "Investor ID"));
  ok(sh.SetText("BC" + r2, "Investor DNA"));

  xlsx::Style heading;
  heading.center = true;
  heading.wrap = true;
  heading.fontSize = 14;
  heading.border = 1;
  heading.borderColor = kBlack;
  heading.fill = 0xDDDDDD;
  auto [headStyle, herr] = f.AddStyle(heading);
  if (!ok(herr)) return ok.err;
  ok(sh.ApplyStyle("A" + r1, "BC" + r2, headStyle));

  xlsx::Style firstLine;
  firstLine.bold = true;
  firstLine.fontSize = 18;
  auto [firstStyle, ferr] = f.AddStyle(firstLine);
  if (!ok(ferr)) return ok.err;
  // Row 4 holds the crucible name, the first description line. This style is applied after the
  // description style.
  ok(sh.ApplyStyle("A4", "A4", firstStyle));

  if (!ok(sh.SetColumnWidth("A", "A", 20))) return ok.err;
  if (!ok(sh.SetColumnWidth("B", "BC", 15))) return ok.err;
  // Catches the errors recorded by calls whose results were not checked.
  if (ok.err) return ok.err;

  ok(f.SetActive(sheet));
  row = h2 + 1;
  filename = "dnalog.xlsx";
  return f.Save(filename);
}

void DNALog::WriteRow() {
  // parent->idx selects the crucible's current investor in TopInvestors.
  const util::TopInvestor& top = cfg->TopInvestors[static_cast<size_t>(parent->idx)];
  // A factory of its own, set up as the crucible's report does: the
  // simulator's is set up only by a span replay, and none may have run.
  Factory fac;
  // Passes nullptr as the third argument.
  fac.Init(cfg, s->db, nullptr, s);
  auto [inv, err] = fac.NewInvestorFromDNA(top.DNA);
  if (err) util::LogFatalf("DNA log: error reading the DNA of %q: %s", top.Name, err);

  // The row is built on a copy, so a failure leaves the saved sheet as it was.
  xlsx::Sheet sh = Sheet();
  const std::string r = std::to_string(row);
  FirstError ok;
  ok(sh.SetText("A" + r, top.Name.empty() ? inv.ShortID() : top.Name));

  const std::vector<double>& ar = parent->AnnualizedReturnList;
  // A rolling coefficient needs every one of its spans.
  for (const Rolling& g : kRolling) {
    // With only 8 returns, the groups G to K (spans 9-14) are skipped and their cells stay blank.
    if (static_cast<size_t>(g.last) > ar.size()) continue;
    // The coefficient is the mean times 1 minus the sample standard deviation. For returns 0.1 and
    // 0.3 the mean is 0.2 and the deviation about 0.141, giving about 0.172.
    std::span<const double> group(ar.data() + g.first - 1, static_cast<size_t>(g.last - g.first + 1));
    ok(sh.SetNumber(g.col + r, util::Mean(group) * (1 - util::SampleStdDev(group))));
  }
  // The annualised return goes in the middle column of each span, for at most the fourteen
  // laid-out spans.
  for (int p = 0; p < kSpans && static_cast<size_t>(p) < ar.size(); ++p) {
    ok(sh.SetNumber(col(kFirstSpanCol + 3 * p + 1) + r, ar[static_cast<size_t>(p)]));
  }
  // If the first span cell's name cannot be made, the row is left unwritten and unsaved, and row
  // does not advance.
  if (getCell(kFirstSpanCol, row).empty()) return;
  const size_t spans = parent->InvestorHistory ? parent->InvestorHistory->size() : 0;
  // Each history entry gives its span's consistency in the first column and, when that span has a
  // return, consistency times return in the third. The loop stops at the first cell name that
  // cannot be made.
  for (size_t j = 0; j < spans; ++j) {
    const std::string c1 = getCell(kFirstSpanCol + 3 * static_cast<int>(j), row);
    const std::string c3 = getCell(kFirstSpanCol + 3 * static_cast<int>(j) + 2, row);
    if (c1.empty() || c3.empty()) break;
    const double consistency = ConsistencySC((*parent->InvestorHistory)[j]);
    ok(sh.SetNumber(c1, consistency));
    if (j < ar.size()) ok(sh.SetNumber(c3, consistency * ar[j]));
  }
  ok(sh.SetText("BB" + r, inv.ID));
  ok(sh.SetText("BC" + r, top.DNA));
  // The copy is discarded and row stays, so the next call writes to the same sheet row.
  if (ok.err) {
    util::Printf("Error writing DNA log row %d: %s\n", static_cast<int64_t>(row), ok.err);
    return;
  }

  xlsx::Style rowStyle;
  rowStyle.numFormat = 10;
  rowStyle.center = true;
  rowStyle.wrap = true;
  rowStyle.fontSize = 14;
  auto [style, serr] = f.AddStyle(rowStyle);
  if (serr) {
    util::Printf("Error creating style: %s\n", serr);
    return;
  }
  // The style covers A to BA; the ID and DNA columns keep the default style.
  if (auto aerr = sh.ApplyStyle("A" + r, "BA" + r, style)) {
    util::Printf("Error applying style: %s\n", aerr);
    return;
  }
  // The copy replaces the sheet only after every step above succeeded.
  Sheet() = std::move(sh);
  if (auto serr2 = f.Save(filename)) util::LogFatalf("error saving %s: %s", filename, serr2);
  // Advances only after a successful save, since a failed save has already ended the program.
  ++row;
}

}  // namespace newcore
