// The address list of a date range from a GDELT master file list, and the
// dates toneload reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/toneload/toneload.h"
#include "support/program_run.h"

namespace toneload {
namespace {

namespace fs = std::filesystem;
using util::Time;

// Dates are built at midnight through Time::Date.
Time Day(int y, int m, int d) { return Time::Date(y, m, d); }

// A list line holds three space-separated fields, the address last. Entry("") is 42 bytes: 41
// before the address plus the "\n".
std::string Entry(const std::string& url) { return "9427302 dd8ab82d38e3f1bbd5a93b8a6fbd6a55 " + url + "\n"; }

TEST(MasterList, AddressesOfTheRange) {
  const std::string base = "http://data.gdeltproject.org/gdeltv2/";
  struct Case {
    const char* what;
    std::string list;
    std::string out;  // standard output: the addresses only
    bool ok;
    std::string err = "";  // standard error: exactly when ok, else its start
  };
  // An entry whose line, without its end, is exactly as long as a list line may be.
  const std::string name = "/20250304000000.gkg.csv.zip";
  // The long address is 65495 bytes: with the 41 bytes before it, its line is 65536 bytes, exactly
  // 64 KiB, without the line end.
  const std::string longest =
      base + std::string(64 * 1024 - Entry("").size() + 1 - base.size() - name.size(), 'p') + name;
  // In the first case the first line is 65535 bytes with its "\n", so the second line starts at
  // byte 65535 and its "\r" is byte 131071, the last byte of the second 64 KiB block.
  const std::vector<Case> cases = {
      // The first line puts the second one's "\r" last in the reader's second
      // read, with its "\n" still to come.
      {"a line at the bound, with either line end",
       std::string(64 * 1024 - 2, 'x') + "\n" + Entry(longest).replace(64 * 1024, 1, "\r\n") + Entry(longest),
       longest + "\n" + longest + "\n", true},
      {"the day's GKG files only",
       Entry(base + "20250303234500.gkg.csv.zip") + Entry(base + "20250304000000.export.CSV.zip") +
           Entry(base + "20250304000000.gkg.csv.zip") + Entry(base + "20250304234500.gkg.csv.zip") +
           Entry(base + "20250305000000.gkg.csv.zip"),
       base + "20250304000000.gkg.csv.zip\n" + base + "20250304234500.gkg.csv.zip\n", true},
      {"short lines and blank runs pass in silence",
       "12345 abc\n\n   \t \n1  2\t\t" + base + "20250304001500.gkg.csv.zip\n",
       base + "20250304001500.gkg.csv.zip\n", true},
      {"29 February 2025 is no day",
       Entry(base + "20250229000000.gkg.csv.zip") + Entry(base + "20250304000000.gkg.csv.zip"),
       base + "20250304000000.gkg.csv.zip\n", true,
       "Error parsing date from URL: cannot parse \"20250229\" as \"20060102\"\n"},
      {"a file name too short for a date", Entry("http://x.org/1.zip?f=gkg.csv.zip"), "", true,
       "Error parsing date from URL: file name \"1.zip\" is too short to hold a date\n"},
      {"a last line without a line end, CRLF before it",
       "1 2 " + base + "20250304000000.gkg.csv.zip\r\n1 2 " + base + "20250304001500.gkg.csv.zip",
       base + "20250304000000.gkg.csv.zip\n" + base + "20250304001500.gkg.csv.zip\n", true},
      {"a line over 64 KiB ends the list with an error",
       Entry(base + "20250304000000.gkg.csv.zip") + std::string(64 * 1024 + 1, 'x') + "\n" +
           Entry(base + "20250304001500.gkg.csv.zip"),
       base + "20250304000000.gkg.csv.zip\n", false, "Error reading file: "},
      {"an address that does not parse", Entry("http://x.org/2025%zz04.gkg.csv.zip"), "", false},
      {"a line separator or a byte that is no UTF-8 reaches no terminal",
       Entry(base + "a\xe2\x80\xa8" "b\xff/20250304000000.gkg.csv.zip"),
       base + "a\\u2028b\\xff/20250304000000.gkg.csv.zip\n", true},
  };
  // The process id keeps concurrent runs of this test out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("masterlist_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh ToneLoad for each case, with a one-day range: only files of 2025-03-04 from 000000
    // to 234500 are wanted.
    ToneLoad app;
    app.masterlist = (dir / "list.txt").string();
    testsupport::WriteFile(app.masterlist, c.list);
    app.StartDate = Day(2025, 3, 4);
    app.StopDate = Day(2025, 3, 4);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Addresses in range go to standard output one per line; skipped entries with a bad date are
    // reported on standard error without failing the call.
    util::Error err = app.extractURLs();
    const std::string errOut = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.ok(), c.ok) << err.Message();
    EXPECT_EQ(out, c.out);
    // A successful case needs its standard error to match exactly, empty when none is given; a
    // failing case only checks the start, so an empty start accepts any message.
    if (c.ok) {
      EXPECT_EQ(errOut, c.err);
    } else {
      EXPECT_EQ(errOut.substr(0, c.err.size()), c.err) << errOut;
    }
  }
  // A list that cannot be opened.
  ToneLoad app;
  app.masterlist = (dir / "absent.txt").string();
  testing::internal::CaptureStderr();
  util::Error err = app.extractURLs();
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(err.ok());
  // rfind from position 0 tests only whether the output starts with the text.
  EXPECT_EQ(out.rfind("Error opening master list file: open ", 0), 0u) << out;
  fs::remove_all(dir);
}

// ParseDate splits an eight-character text into 4, 2 and 2 characters, accepts a sign in each
// part, and carries overflow: month 13 of 2025 is January 2026, day 0 of March is 28 February, and
// day 32 of January is 1 February.
TEST(ParseDate, PartsWithSignsAndCarries) {
  struct Case {
    const char* text;
    std::string err;  // empty: success
    Time want;
  };
  const std::vector<Case> cases = {
      {"20250304", "", Day(2025, 3, 4)},
      {"20251301", "", Day(2026, 1, 1)},
      {"20250300", "", Day(2025, 2, 28)},
      {"20250132", "", Day(2025, 2, 1)},
      {"2025+3+4", "", Day(2025, 3, 4)},
      {"+2025-1+1", "invalid date length: +2025-1+1", {}},
      {"202503041", "invalid date length: 202503041", {}},
      {"2025ab04", "invalid month format: parsing \"ab\": invalid syntax", {}},
      {"20x50304", "invalid year format: parsing \"20x5\": invalid syntax", {}},
      {"202503 4", "invalid day format: parsing \" 4\": invalid syntax", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [t, err] = ParseDate(c.text);
    EXPECT_EQ(err.Message(), c.err);
    if (c.err.empty()) {
      // The time is checked only when no error is expected.
      EXPECT_TRUE(t.Equal(c.want)) << util::FormatValue(t);
    }
  }
}

// The day of a file name must exist: no carry into the next month or year.
TEST(ParseDate, ParseDayRefusesDaysThatDoNotExist) {
  // Texts that ParseDate accepts by carrying, such as 20251301, fail here with "no such day".
  for (const char* bad : {"20250230", "20251301", "20250300", "20250132", "20250229"}) {
    EXPECT_EQ(ParseDay(bad).err.Message(), std::string("no such day: ") + bad);
  }
  // A malformed part gets the same message as in ParseDate.
  EXPECT_EQ(ParseDay("2025x304").err.Message(), "invalid month format: parsing \"x3\": invalid syntax");
  // 29 February is accepted in the leap year 2024, unlike 2025 above.
  auto [t, err] = ParseDay("20240229");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(t.Equal(Day(2024, 2, 29)));
}

}  // namespace
}  // namespace toneload
