// The DNA log: the in-memory workbook model (A1 names, values, styles,
// merges), the header and rows that the writer builds over CSV and SQL
// stores, and saved files read back through a real workbook reader.
#include "newcore/dnalog.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "newcore/crucible.h"
#include "newcore/reports_fixture.h"
#include "newcore/workbook.h"
#include "support/program_run.h"
#include "support/xlsx_readback.h"
#include "util/config.h"
#include "util/version.h"

namespace {

namespace fs = std::filesystem;
using newcore::xlsx::Cell;
using reportstest::Rig;

// Runs the test body in the rig's directory: the workbook goes to the working
// directory.
class InDir {
 public:
  // Saves the working directory and switches to dir; the destructor switches back. The object must
  // therefore outlive every save into the rig's directory.
  explicit InDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Columns are numbered from 1, with 16384 (XFD) the last. Worked: 27 is AA, 53 is BA and 55 is BC.
// ParseCell needs uppercase letters, then a row from 1 to 1048576 with no leading zero, and it
// takes no range.
TEST(WorkbookNames, ColumnsAndCellsInA1Form) {
  struct Case {
    int col;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{1, "A"}, {26, "Z"}, {27, "AA"}, {53, "BA"}, {55, "BC"}, {16384, "XFD"}}) {
    EXPECT_EQ(newcore::xlsx::ColumnName(c.col).value, c.name);
    EXPECT_EQ(newcore::xlsx::ColumnNumber(c.name).value, c.col);
  }
  EXPECT_EQ(newcore::xlsx::CellName(12, 23).value, "L23");
  auto [p, err] = newcore::xlsx::ParseCell("BC22");
  EXPECT_FALSE(err);
  EXPECT_EQ(p.col, 55);
  EXPECT_EQ(p.row, 22);
  for (int bad : {0, -1, 16385}) EXPECT_TRUE(newcore::xlsx::ColumnName(bad).err) << bad;
  EXPECT_TRUE(newcore::xlsx::CellName(1, 0).err);
  for (const char* bad : {"", "A", "1", "a1", "A0", "A01", "1A", "XFE1", "A1048577", "A1:B2"}) {
    EXPECT_TRUE(newcore::xlsx::ParseCell(bad).err) << bad;
  }
}

// A new workbook starts with a single sheet, Sheet1. AddSheet refuses a duplicate name, a name
// with a slash and an empty name, and returns the new sheet's index.
TEST(WorkbookModel, ValuesStylesSheetsAndMerges) {
  newcore::xlsx::Workbook wb;
  ASSERT_EQ(wb.SheetCount(), 1u);
  EXPECT_EQ(wb.At(0).Name(), "Sheet1");
  EXPECT_TRUE(wb.AddSheet("Sheet1").err);
  EXPECT_TRUE(wb.AddSheet("a/b").err);
  EXPECT_TRUE(wb.AddSheet("").err);
  auto [idx, err] = wb.AddSheet("Data");
  ASSERT_FALSE(err);
  newcore::xlsx::Sheet& sh = wb.At(idx);

  struct Case {
    double v;
    Cell::Kind kind;
    const char* text;
  };
  // Finite numbers are stored as numbers. NaN and the infinities become text cells, and the
  // read-back shows them as strings.
  const std::vector<Case> cases = {{1.5, Cell::Kind::Number, ""},
                                   {NAN, Cell::Kind::Text, "NaN"},
                                   {INFINITY, Cell::Kind::Text, "+Inf"},
                                   {-INFINITY, Cell::Kind::Text, "-Inf"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string cell = "B" + std::to_string(i + 1);
    ASSERT_FALSE(sh.SetNumber(cell, cases[i].v));
    const Cell* c = sh.Find(cell);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, cases[i].kind) << cell;
    EXPECT_EQ(c->text, cases[i].text) << cell;
  }
  // A formula-looking text stays text.
  ASSERT_FALSE(sh.SetText("C1", "=1+1"));
  EXPECT_EQ(sh.Find("C1")->kind, Cell::Kind::Text);

  // AddStyle returns a style index and refuses numFormat 300. ApplyStyle over A1:C2 creates blank
  // styled cells where none were set. The later style on B2 replaces bold there rather than adding
  // to it, as the read-back of B2 shows.
  int bold = wb.AddStyle({.bold = true}).value, big = wb.AddStyle({.fontSize = 20}).value;
  EXPECT_TRUE(wb.AddStyle({.numFormat = 300}).err);
  ASSERT_FALSE(sh.ApplyStyle("A1", "C2", bold));
  ASSERT_FALSE(sh.ApplyStyle("B2", "B2", big));
  EXPECT_EQ(sh.Find("A1")->style, bold);
  EXPECT_EQ(sh.Find("A1")->kind, Cell::Kind::Blank);
  EXPECT_EQ(sh.Find("B2")->style, big);
  EXPECT_EQ(sh.Find("C2")->style, bold);
  EXPECT_EQ(sh.Find("D1"), nullptr);

  // C5:D6 overlaps A5:C5, E5:E5 is a single cell, and "nope" is not a cell name, so those three
  // merges fail. SetActive(5) fails because the workbook has two sheets.
  ASSERT_FALSE(sh.Merge("A5", "C5"));
  EXPECT_TRUE(sh.Merge("C5", "D6"));
  EXPECT_TRUE(sh.Merge("E5", "E5"));
  EXPECT_TRUE(sh.Merge("A5", "nope"));
  ASSERT_FALSE(wb.SetActive(idx));
  EXPECT_TRUE(wb.SetActive(5));

  csvdbtest::TempDir dir;
  const std::string path = dir.File("model.xlsx");
  // Save writes through path.tmp and leaves no temp file after success. The read-back lists the
  // sheets, the active sheet, the merges, and each requested cell as kind, value and style.
  ASSERT_FALSE(wb.Save(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const std::string got = testsupport::ReadBackWorkbook(path, {"B1", "B2", "B4", "C1", "A1"});
  EXPECT_EQ(got,
            "sheets: Sheet1|Data\n"
            "active: Data\n"
            "merged: A5:C5\n"
            "B1: n|1.5|bold=True|size=11.0|fill=None|fmt=General|align=None\n"
            "B2: s|NaN|bold=False|size=20.0|fill=None|fmt=General|align=None\n"
            "B4: s|-Inf|bold=False|size=11.0|fill=None|fmt=General|align=None\n"
            "C1: s|=1+1|bold=True|size=11.0|fill=None|fmt=General|align=None\n"
            "A1: n|None|bold=True|size=11.0|fill=None|fmt=General|align=None\n");
}

// A DNA of the fixture's catalogue.
std::string dna(const char* first) {
  // The two top investors' DNAs differ only in FirstName.
  return std::string("{Investor;Options={ID=,FirstName=") + first +
         "};C1=USD;C2=EUR;Influencers=[{LSMInfluencer,BuySign=true,Delta1=-2,Delta2=-1,Metric=Tone}];"
         "Strategy=DistributedDecision}";
}

// A DNA log over the rig, with its header written, in the rig's directory.
struct Log {
  // Sets the config before Init: the crucible name, spans copies of one date span, and two top
  // investors, the second unnamed. InvestorHistory gets one empty entry per span. Stdout is
  // captured only around Init and WriteHeader, so out holds what they print.
  explicit Log(Rig& rig, size_t spans) : in(rig.dir.path()) {
    rig.cfg().CrucibleName = "Spring";
    rig.cfg().CrucibleSpans.assign(spans, {enginetest::Day(2020, 1, 2), enginetest::Day(2020, 1, 9)});
    rig.cfg().TopInvestors = {{"Alpha", dna("Alpha")}, {"", dna("Bravo")}};
    cru.cfg = &rig.cfg();
    cru.sim = &rig.sim;
    cru.InvestorHistory.emplace(spans);
    testing::internal::CaptureStdout();
    log.Init(&cru, &rig.cfg(), &rig.sim);
    headerErr = log.WriteHeader();
    out = testing::internal::GetCapturedStdout();
  }
  const Cell* at(const std::string& cell) { return log.Sheet().Find(cell); }
  // Records a test failure when the cell is absent or not a number, and then returns NaN or the
  // stored number.
  double num(const std::string& cell) {
    const Cell* c = at(cell);
    EXPECT_TRUE(c != nullptr && c->kind == Cell::Kind::Number) << cell;
    return c != nullptr ? c->number : NAN;
  }
  std::string text(const std::string& cell) {
    const Cell* c = at(cell);
    EXPECT_TRUE(c != nullptr && c->kind == Cell::Kind::Text) << cell;
    return c != nullptr ? c->text : std::string();
  }
  // Returns a default style for a cell that is absent or has a negative style index, so tests can
  // read its fields without a null check.
  const newcore::xlsx::Style& style(const std::string& cell) {
    static const newcore::xlsx::Style none;
    const Cell* c = at(cell);
    if (c == nullptr || c->style < 0) return none;
    return log.f.Styles()[static_cast<size_t>(c->style)];
  }
  InDir in;
  newcore::Crucible cru;
  newcore::DNALog log;
  util::Error headerErr;
  std::string out;
};

// The header lists configuration lines from row 4. The CSV store adds one line, so the two header
// rows are 21 and 22 over CSV and 20 and 21 over SQL. Worked for CSV: last = 3 + 16 = 19, then a
// blank row 20, then h1 = 21.
TEST(DNALogHeader, LayoutOverCSVAndSQLStores) {
  struct Case {
    const char* name;
    bool sql;
    int lines, h1;
  };
  for (const Case& c : std::vector<Case>{{"CSV store", false, 16, 21}, {"SQL store", true, 15, 20}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.env, nullptr);
    // Only Datatype is set: a store marked SQL makes the header write the database line with no
    // path.
    newdata::Database sqlStore;
    sqlStore.Datatype = "SQL";
    if (c.sql) rig.sim.db = &sqlStore;
    Log l(rig, 14);
    ASSERT_FALSE(l.headerErr);
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.log.filename, "dnalog.xlsx");
    EXPECT_TRUE(fs::is_regular_file(rig.dir.File("dnalog.xlsx")));
    ASSERT_EQ(l.log.f.SheetCount(), 2u);
    EXPECT_EQ(l.log.f.At(0).Name(), "Sheet1");
    EXPECT_TRUE(l.log.f.At(0).Cells().empty());
    EXPECT_EQ(l.log.f.At(l.log.f.Active()).Name(), "DNA Log");

    EXPECT_EQ(l.text("A1"), "VIREO DNA LOG");
    EXPECT_TRUE(l.style("A1").bold);
    EXPECT_EQ(l.style("A1").fontSize, 24);
    EXPECT_EQ(l.style("BA2").fill, 0x000000u);
    EXPECT_EQ(l.at("BB2"), nullptr);
    EXPECT_EQ(l.text("A4"), "Crucible Name:  Spring");
    EXPECT_TRUE(l.style("A4").bold);
    EXPECT_EQ(l.style("A4").fontSize, 18);
    const int last = 3 + c.lines, h1 = c.h1, h2 = h1 + 1;
    EXPECT_EQ(last + 2, h1);
    EXPECT_EQ(l.text("A" + std::to_string(last)), "StdDevVariationFactor: 0.1000");
    EXPECT_EQ(l.text("A" + std::to_string(last - 1)), "HoldWindowStatsLookback: 3");
    EXPECT_EQ(l.text("A" + std::to_string(last - 9)), "C1: USD");
    EXPECT_EQ(l.at("A" + std::to_string(last + 1))->kind, Cell::Kind::Blank);
    EXPECT_EQ(l.style("A" + std::to_string(last + 1)).fontSize, 14);
    EXPECT_FALSE(l.style("A" + std::to_string(last + 1)).bold);
    EXPECT_EQ(l.text("A8"), c.sql ? "Database:   (SQL)" : "Database: " + enginetest::FixtureDir() + "/vireodb.csv");

    const std::string r1 = std::to_string(h1), r2 = std::to_string(h2);
    EXPECT_EQ(l.text("B" + r1), "Rolling Success Coefficients");
    EXPECT_EQ(l.text("X" + r1), "Rolling 3 Month");
    EXPECT_EQ(l.text("AY" + r1), "2019");
    EXPECT_EQ(l.text("A" + r2), "INVESTOR");
    EXPECT_EQ(l.text("K" + r2), "6 Year Success Coefficient 2024 YTD, 2023, 2022, 2021, 2020, 2019");
    EXPECT_EQ(l.text("AJ" + r2), "Consistency");
    EXPECT_EQ(l.text("AK" + r2), "Annualized Return");
    EXPECT_EQ(l.text("BA" + r2), "Success Coefficient");
    EXPECT_EQ(l.text("BB" + r2), "Investor ID");
    EXPECT_EQ(l.text("BC" + r2), "Investor DNA");
    // Cells of both header rows share one style: centred and wrapped, grey fill, a thin black
    // border and size 14.
    for (const std::string& cell : {"A" + r1, "BC" + r2, "M" + r1}) {
      const newcore::xlsx::Style& s = l.style(cell);
      EXPECT_TRUE(s.center && s.wrap) << cell;
      EXPECT_EQ(s.fill, 0xDDDDDDu) << cell;
      EXPECT_EQ(s.border, 1) << cell;
      EXPECT_EQ(s.borderColor, 0x000000u) << cell;
      EXPECT_EQ(s.fontSize, 14) << cell;
    }
    // Fifteen merges cover the group titles of row h1. The first spans B to K, and from X on each
    // spans three columns.
    const auto& merges = l.log.Sheet().Merges();
    ASSERT_EQ(merges.size(), 15u);
    EXPECT_EQ(merges[0].first.col, 2);
    EXPECT_EQ(merges[0].second.col, 11);
    EXPECT_EQ(merges[5].first.col, 24);  // X:Z
    EXPECT_EQ(merges[5].second.col, 26);
    for (const auto& m : merges) EXPECT_EQ(m.first.row, h1);
    EXPECT_EQ(l.log.Sheet().Widths().at(1), 20);
    // Widths are set for 55 columns, A to BC: A is 20 wide and BC is 15.
    EXPECT_EQ(l.log.Sheet().Widths().size(), 55u);
    EXPECT_EQ(l.log.Sheet().Widths().at(55), 15);
    // row points at the first data row, just after the second header row.
    EXPECT_EQ(l.log.row, h2 + 1);
  }
}

// Two WriteRow calls, each for the top investor picked by cru.idx, fill rows 23 and 24 and leave
// row at 25.
TEST(DNALogRows, FourteenSpansAndTwoInvestors) {
  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  Log l(rig, 14);
  ASSERT_FALSE(l.headerErr);
  l.cru.AnnualizedReturnList = {0.10, 0.30, 0.20, 0.05, 0.15, 0.25, 0.35, 0.40, 0.45, 0.05, 0.30, 0.0, 0.20, 0.50};
  // The daily values 0.1, 0.2 and 0.3 have a sample standard deviation of 0.1, so every span's
  // consistency is 1 - 0.1 = 0.9.
  for (auto& h : *l.cru.InvestorHistory) h = {0.1, 0.2, 0.3};
  l.cru.idx = 0;
  l.log.WriteRow();
  l.cru.idx = 1;
  l.log.WriteRow();
  ASSERT_EQ(l.log.row, 25);

  EXPECT_EQ(l.text("A23"), "Alpha");
  // Each rolling coefficient worked out by hand: the mean m of its spans'
  // returns and their sample variance (squared deviations over n - 1).
  struct Rolling {
    const char* col;
    double m, variance;
  };
  const std::vector<Rolling> rolling = {
      {"B", 0.2, 0.02},           // spans 1-2: 0.10 0.30
      {"C", 0.2, 0.01},           // 1-3: + 0.20
      {"D", 0.1, 0.005},          // 4-5: 0.05 0.15
      {"E", 0.15, 0.01},          // 4-6: + 0.25
      {"F", 0.2, 0.05 / 3},       // 4-7: + 0.35
      {"G", 0.25, 0.08},          // 9-10: 0.45 0.05
      {"H", 0.8 / 3, 49.0 / 1200},  // 9-11: + 0.30
      {"I", 0.2, 0.045},          // 9-12: + 0.0
      {"J", 0.2, 0.03375},        // 9-13: + 0.20
      {"K", 0.25, 0.042},         // 9-14: + 0.50
  };
  for (const Rolling& g : rolling) {
    // Each coefficient is m × (1 - √variance). Worked for B: 0.2 × (1 - 0.1414) ≈ 0.1717.
    EXPECT_NEAR(l.num(std::string(g.col) + "23"), g.m * (1 - std::sqrt(g.variance)), 1e-12) << g.col;
  }
  // Span 1: consistency of the days 1 - 0.1, its return, their product.
  EXPECT_NEAR(l.num("L23"), 0.9, 1e-12);
  EXPECT_DOUBLE_EQ(l.num("M23"), 0.10);
  EXPECT_NEAR(l.num("N23"), 0.09, 1e-12);
  // AZ and BA hold the last span: return 0.50, and coefficient 0.9 × 0.50 = 0.45.
  EXPECT_DOUBLE_EQ(l.num("AZ23"), 0.50);
  EXPECT_NEAR(l.num("BA23"), 0.45, 1e-12);
  EXPECT_EQ(l.text("BC23"), dna("Alpha"));
  const std::string id = l.text("BB23");
  EXPECT_EQ(id.size(), 64u);
  // The unnamed second investor is shown by the first five characters of its identifier.
  EXPECT_EQ(l.text("A24"), l.text("BB24").substr(0, 5));
  EXPECT_EQ(l.text("BC24"), dna("Bravo"));
  for (const char* cell : {"A23", "BA23", "A24"}) {
    // numFormat 10 reads back as the 0.00% format. The identifier cell has no number format (-1).
    EXPECT_EQ(l.style(cell).numFormat, 10) << cell;
    EXPECT_TRUE(l.style(cell).center) << cell;
    EXPECT_EQ(l.style(cell).fontSize, 14) << cell;
  }
  EXPECT_EQ(l.style("BB23").numFormat, -1);
  EXPECT_EQ(l.at("A25"), nullptr);
}

// With 3 spans configured, WriteHeader prints a note. Span 4's cells U to W, and the rolling
// windows D to K that need spans past the third, stay blank but styled.
TEST(DNALogRows, FewerSpansLeaveTheirCellsBlank) {
  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  Log l(rig, 3);
  ASSERT_FALSE(l.headerErr);
  EXPECT_EQ(l.out,
            "DNA log: 3 crucible spans configured, the workbook is laid out for 14: the cells of the missing spans "
            "stay blank\n");
  l.cru.AnnualizedReturnList = {0.10, 0.30, 0.20};
  (*l.cru.InvestorHistory)[0] = {0.1, 0.2, 0.3};
  (*l.cru.InvestorHistory)[1] = {0.4};  // one day: no deviation
  l.log.WriteRow();
  EXPECT_EQ(l.log.row, 24);
  l.num("B23");
  l.num("C23");
  for (const char* c : {"D", "E", "F", "G", "H", "I", "J", "K", "V", "U", "W"}) {
    const Cell* cell = l.at(std::string(c) + "23");
    ASSERT_NE(cell, nullptr) << c;  // styled, but blank
    EXPECT_EQ(cell->kind, Cell::Kind::Blank) << c;
  }
  EXPECT_NEAR(l.num("L23"), 0.9, 1e-12);
  // One daily value or none give no deviation: the consistency and the
  // coefficient are not numbers, written as text.
  EXPECT_EQ(l.text("O23"), "NaN");
  EXPECT_DOUBLE_EQ(l.num("P23"), 0.30);
  EXPECT_EQ(l.text("Q23"), "NaN");
  // Span 3's history has no values, so its consistency R23 and its coefficient T23 are NaN,
  // written as text.
  EXPECT_EQ(l.text("R23"), "NaN");
  EXPECT_EQ(l.text("T23"), "NaN");
}

// One value per span gives a NaN consistency, so L23 is text. A2 and BA2 are the ends of the
// black-filled row of blank cells.
TEST(DNALogFile, ReadBackThroughAWorkbookReader) {
  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  Log l(rig, 14);
  ASSERT_FALSE(l.headerErr);
  l.cru.AnnualizedReturnList.assign(14, 0.25);
  for (auto& h : *l.cru.InvestorHistory) h = {0.1};
  l.log.WriteRow();
  const std::string got = testsupport::ReadBackWorkbook(
      rig.dir.File("dnalog.xlsx"), {"A1", "A2", "BA2", "A4", "A5", "B21", "X21", "A22", "A23", "M23", "L23", "BC23"});
  EXPECT_EQ(got,
            "sheets: Sheet1|DNA Log\n"
            "active: DNA Log\n"
            "merged: AA21:AC21 AD21:AF21 AG21:AI21 AJ21:AL21 AM21:AO21 AP21:AR21 AS21:AU21 AV21:AX21 AY21:BA21 "
            "B21:K21 L21:N21 O21:Q21 R21:T21 U21:W21 X21:Z21\n"
            "A1: s|VIREO DNA LOG|bold=True|size=24.0|fill=None|fmt=General|align=None\n"
            "A2: n|None|bold=False|size=11.0|fill=FF000000|fmt=General|align=None\n"
            "BA2: n|None|bold=False|size=11.0|fill=FF000000|fmt=General|align=None\n"
            "A4: s|Crucible Name:  Spring|bold=True|size=18.0|fill=None|fmt=General|align=None\n"
            "A5: s|Program Version:  " + std::string(util::Version()) +
            "|bold=False|size=14.0|fill=None|fmt=General|align=None\n"
            "B21: s|Rolling Success Coefficients|bold=False|size=14.0|fill=FFDDDDDD|fmt=General|align=center\n"
            "X21: s|Rolling 3 Month|bold=False|size=14.0|fill=FFDDDDDD|fmt=General|align=center\n"
            "A22: s|INVESTOR|bold=False|size=14.0|fill=FFDDDDDD|fmt=General|align=center\n"
            "A23: s|Alpha|bold=False|size=14.0|fill=None|fmt=0.00%|align=center\n"
            "M23: n|0.25|bold=False|size=14.0|fill=None|fmt=0.00%|align=center\n"
            "L23: s|NaN|bold=False|size=14.0|fill=None|fmt=0.00%|align=center\n"
            "BC23: s|" + dna("Alpha") + "|bold=False|size=11.0|fill=None|fmt=General|align=None\n");
}

// The header save overwrites an old file at the same name. A directory at dnalog.xlsx.tmp then
// makes Save fail with the temp name in its message and leaves the saved file as it was.
TEST(DNALogFile, AFailedSaveKeepsTheLastWorkbook) {
  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  // An earlier run's file is replaced, never read.
  rig.dir.Write("dnalog.xlsx", "not a workbook");
  Log l(rig, 14);
  ASSERT_FALSE(l.headerErr);
  const std::string saved = testsupport::ReadFile(rig.dir.File("dnalog.xlsx"));
  // xlsx files are zip archives, which begin with the bytes PK.
  EXPECT_EQ(saved.rfind("PK", 0), 0u);

  fs::create_directory(rig.dir.File("dnalog.xlsx.tmp"));
  util::Error err = l.log.f.Save("dnalog.xlsx");
  EXPECT_TRUE(err);
  EXPECT_NE(err.Message().find("dnalog.xlsx.tmp"), std::string::npos) << err.Message();
  EXPECT_EQ(testsupport::ReadFile(rig.dir.File("dnalog.xlsx")), saved);
  EXPECT_TRUE(fs::is_directory(rig.dir.File("dnalog.xlsx.tmp")));

  newcore::DNALog again;
  again.Init(&l.cru, &rig.cfg(), &rig.sim);
  // A fresh log's WriteHeader also saves the workbook, so it fails while the directory blocks the
  // temp path.
  EXPECT_TRUE(again.WriteHeader());
}

// A WriteRow whose save fails ends the process with exit code 1 and a message naming the file.
// Under the threadsafe death-test style, the child re-runs the test from the start and blocks its
// own temp path before WriteRow.
TEST(DNALogFile, ARowThatCannotBeSavedEndsTheRunNamingTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Rig rig;
  ASSERT_NE(rig.env, nullptr);
  Log l(rig, 14);
  ASSERT_FALSE(l.headerErr);
  const std::string saved = testsupport::ReadFile(rig.dir.File("dnalog.xlsx"));
  fs::create_directory(rig.dir.File("dnalog.xlsx.tmp"));
  EXPECT_EXIT(l.log.WriteRow(), testing::ExitedWithCode(1), "error saving dnalog.xlsx: ");
  // The parent's saved workbook is unchanged.
  EXPECT_EQ(testsupport::ReadFile(rig.dir.File("dnalog.xlsx")), saved);
}

}  // namespace
