/*
 * These tests check util::NewFormater, which builds a comma-separated table from (label, format,
 * heading) triples, together with the Header and Row methods it produces. The header joins each
 * column's heading, or its label when the heading is empty. Row puts each cell in the column its
 * label maps to, formats it with that column's format, and leaves columns without a cell blank. A
 * cell with an unknown label prints a warning to stdout and is dropped. A repeated label warns at
 * construction, and the later column then takes over that label.
 */
#include "util/formater.h"

#include <gtest/gtest.h>

#include <cmath>

#include "util/datetime.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Two columns: Date has no heading, so the header shows its label; PV is headed Portfolio.
util::Formater sample() { return util::NewFormater({{"Date", "%s", ""}, {"PV", "%.2f", "Portfolio"}}); }

TEST(Formater, HeaderUsesHeadingOrLabel) {
  EXPECT_EQ(sample().Header(), "Date,Portfolio");
  EXPECT_EQ(util::NewFormater({}).Header(), "");
  EXPECT_EQ(util::NewFormater({{"A", "%d", ""}, {"B", "%d", ""}, {"C", "%d", "c c"}}).Header(), "A,B,c c");
}

TEST(Formater, Rows) {
  const util::Formater f = sample();
  std::string date = util::Time::Date(2024, 3, 15).Format("1/2/2006");
  struct Case {
    std::vector<util::ColData> cells;
    std::string want;
  } cases[] = {
      {{{"PV", 3.14159}}, ",3.14"},
      {{{"Date", date}, {"PV", 2.5}}, "3/15/2024,2.50"},
      {{{"PV", 2.5}, {"Date", "x"}}, "x,2.50"},
      {{}, ","},
      // A later cell of a label overwrites an earlier one.
      {{{"PV", 1.0}, {"PV", 2.0}}, ",2.00"},
  };
  // Stdout is captured so the test can show that rows whose labels are all known print no warning.
  CaptureStdout();
  for (const auto& c : cases) EXPECT_EQ(f.Row(c.cells), c.want);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(Formater, UnknownLabelWarnsAndIsDropped) {
  const util::Formater f = sample();
  CaptureStdout();
  std::string row = f.Row({{"X", 1}});
  EXPECT_EQ(GetCapturedStdout(), "*** WARNING *** Field X not found\n");
  EXPECT_EQ(row, ",");
}

TEST(Formater, DuplicateLabelsWarnOncePerRepeatAndTheLaterColumnWins) {
  CaptureStdout();
  util::Formater f = util::NewFormater({{"A", "%d", "first"}, {"B", "%s", ""}, {"A", "[%d]", "second"}, {"A", "%x", "third"}});
  EXPECT_EQ(GetCapturedStdout(),
            "*** FORMATER WARNING *** Duplicate label A\n"
            "*** FORMATER WARNING *** Duplicate label A\n");
  // The header still lists every column, but Field maps A only to the last one (index 3, format
  // %x), so A=255 fills column 3 as ff while columns 0 and 2 stay empty.
  EXPECT_EQ(f.Header(), "first,B,second,third");
  EXPECT_EQ(f.Field.at("A").Index, 3);
  EXPECT_EQ(f.Field.at("A").Fmt, "%x");
  EXPECT_EQ(f.Row({{"A", 255}, {"B", "b"}}), ",b,,ff");
}

TEST(Formater, CellsKeepTheirValuesAndPrintAnyKind) {
  util::Formater f = util::NewFormater({{"s", "%q", ""}, {"i", "%5d", ""}, {"b", "%t", ""}, {"e", "%v", ""},
                                        {"t", "%v", ""}, {"n", "%.3f", ""}});
  std::vector<util::ColData> cells;
  {
    std::string temp = "he said \"hi\"";
    cells.push_back({"s", temp});
    // Overwriting temp after the push, and later clearing cells after copying them, would show in
    // the row if a cell kept a reference instead of its own value.
    temp.assign("overwritten");  // the cell holds its own copy
  }
  cells.push_back({"i", int64_t{42}});
  cells.push_back({"b", true});
  cells.push_back({"e", util::Error::New("boom")});
  cells.push_back({"t", util::Time::Date(2024, 1, 2, 3, 4, 5)});
  cells.push_back({"n", NAN});
  std::vector<util::ColData> copy = cells;
  cells.clear();
  // Each kind goes through the column's format: 42 under %5d is padded to "   42", the error
  // prints its message, the time prints in its default layout, and NaN under %.3f prints NaN.
  EXPECT_EQ(f.Row(copy), "\"he said \\\"hi\\\"\",   42,true,boom,2024-01-02 03:04:05 +0000 UTC,NaN");
}

TEST(Formater, MismatchedFormatShowsTheFormattersMark) {
  util::Formater f = util::NewFormater({{"n", "%d", ""}});
  // A string under %d gives the formatter's mismatch mark, as Sprintf does; it does not fail. A
  // null const char* under %s prints as empty.
  EXPECT_EQ(f.Row({{"n", "text"}}), "%!d(string=text)");
  const char* none = nullptr;
  EXPECT_EQ(util::NewFormater({{"s", "[%s]", ""}}).Row({{"s", none}}), "[]");
}

}  // namespace
