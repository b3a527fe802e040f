// The metric catalogue read from misubclasses.csv.
#include <gmock/gmock.h>

#include "newdata/csvdb_testutil.h"
#include "newdata/test_access.h"
#include "util/files.h"
#include "util/format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace newdata;
using csvdbtest::Store;

namespace {

// The full header the catalogue writer produces, thirteen columns in this order; each record below
// it must carry thirteen fields or the reader reports a wrong field count.
const std::string kWriterHeader =
    "MID,Name,Metric,BlocType,LocaleType,Predictor,Subclass,MinDelta1,MaxDelta1,MinDelta2,MaxDelta2,FitnessW1,"
    "FitnessW2\n";

// Each test gets a fresh Store; Load writes a one-day database beside the given catalogue text and
// returns the load's error, which converts to false on success.
class Catalogue : public ::testing::Test {
 protected:
  // Death tests below run in a re-executed child process ("threadsafe" style) instead of a plain
  // fork, so EXPECT_EXIT can end the process safely.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // A CSV store whose catalogue file is text; loads it.
  util::Error Load(const std::string& text) {
    // The database text is the same in every test, one date row with a VIX column, so only the
    // catalogue varies.
    s.WriteAll("Date,VIX\n2021-03-01,1\n", text);
    return s.Load();
  }
  // Dereferences the manager without a check, so call it only after a Load that succeeded.
  const MetricInfluencerManager& mim() { return *s.db->Mim; }
  Store s;
};

TEST_F(Catalogue, WriterFormatLoads) {
  ASSERT_FALSE(Load(kWriterHeader +
                    "17,Consumer prices,CPI,3,LocaleC1C2,C1C2RatioLT,LSMInfluencer,-30,-10,-9,-1,0.250000,0.750000\n"
                    "4,,VIX,0,LocaleNone,SingleValLT,LSMInfluencer,-5,-2,-1,0,1.5,-2\n"));
  const auto& m = mim().MInfluencerSubclasses;
  ASSERT_EQ(m.size(), 2u);
  const MInfluencerSubclass& cpi = m.at("CPI");
  // The writer's MID and BlocType cells (17 and 3) come back as 0: the reader leaves these fields
  // at their defaults.
  EXPECT_EQ(cpi.MID, 0);
  EXPECT_EQ(cpi.BlocType, 0);
  // MetricType is not a column of the writer header, so it stays 0.
  EXPECT_EQ(cpi.MetricType, 0);
  EXPECT_EQ(cpi.Name, "Consumer prices");
  EXPECT_EQ(cpi.Metric, "CPI");
  EXPECT_EQ(cpi.LocaleType, LocaleKind::LocaleC1C2);
  EXPECT_EQ(cpi.Predictor, PredictorKind::C1C2RatioLT);
  EXPECT_EQ(cpi.Subclass, "LSMInfluencer");
  EXPECT_EQ(cpi.MinDelta1, -30);
  EXPECT_EQ(cpi.MaxDelta1, -10);
  EXPECT_EQ(cpi.MinDelta2, -9);
  EXPECT_EQ(cpi.MaxDelta2, -1);
  // "0.250000" and "0.750000" are parsed as reals, giving 0.25 and 0.75.
  EXPECT_DOUBLE_EQ(cpi.FitnessW1, 0.25);
  EXPECT_DOUBLE_EQ(cpi.FitnessW2, 0.75);
  const MInfluencerSubclass& vix = m.at("VIX");
  // An empty Name cell is kept as an empty string, not treated as an error.
  EXPECT_EQ(vix.Name, "");
  EXPECT_EQ(vix.LocaleType, LocaleKind::LocaleNone);
  EXPECT_EQ(vix.Predictor, PredictorKind::SingleValLT);
  // Negative fitness weights are accepted as written.
  EXPECT_DOUBLE_EQ(vix.FitnessW2, -2);
  // Every metric once, in a fixed (ascending) order.
  EXPECT_EQ(mim().MInfluencerSubclassMetricNames, (std::vector<std::string>{"CPI", "VIX"}));
  // Two records share the subclass LSMInfluencer, yet it is listed once.
  EXPECT_EQ(mim().InfluencerSubclasses, std::vector<std::string>{"LSMInfluencer"});
  EXPECT_TRUE(mim().Initialized());
}

TEST_F(Catalogue, ColumnsByNameAndCodes) {
  // Columns are found by header name, not position: " Metric " is trimmed, "Min Delta1" still
  // fills MinDelta1, and the unknown "Other" column is skipped.
  ASSERT_FALSE(Load(
      "FitnessW2, Metric ,Min Delta1,LocaleType,Predictor,MetricType,Other\n"
      "1,A,3,localec1c2,C1C2RatioGT,2,x\n"
      "2,B,4,LocaleBloc,Nonsense,1,y\n"
      "3,A,5,LocaleC1C2,CustomPredict,1,z\n"));
  const auto& m = mim().MInfluencerSubclasses;
  ASSERT_EQ(m.size(), 2u);
  // The later record of a metric replaces the earlier.
  EXPECT_EQ(m.at("A").MinDelta1, 5);
  // Every field of A comes from its third record (FitnessW2 3, MinDelta1 5), none from the first.
  EXPECT_DOUBLE_EQ(m.at("A").FitnessW2, 3);
  EXPECT_EQ(m.at("A").LocaleType, LocaleKind::LocaleC1C2);
  EXPECT_EQ(m.at("A").Predictor, PredictorKind::CustomPredict);
  // MetricType is read when its column exists, here 1 from A's last record.
  EXPECT_EQ(m.at("A").MetricType, 1);
  EXPECT_EQ(m.at("B").LocaleType, LocaleKind::LocaleBloc);
  // Predictor is looked up by exact name; "Nonsense" matches none and gives code 0.
  EXPECT_EQ(static_cast<int>(m.at("B").Predictor), 0);  // unknown name
  // Columns absent: nothing but their zero or empty field.
  const MInfluencerSubclass& b = m.at("B");
  EXPECT_EQ(b.Name, "");
  EXPECT_EQ(b.Subclass, "");
  EXPECT_EQ(b.MaxDelta1, 0);
  EXPECT_EQ(b.MinDelta2, 0);
  EXPECT_EQ(b.MaxDelta2, 0);
  EXPECT_EQ(b.FitnessW1, 0);
  EXPECT_EQ(b.MID, 0);
  EXPECT_EQ(b.BlocType, 0);
  // Names are listed once and ascending, although the records arrive as A, B, A.
  EXPECT_EQ(mim().MInfluencerSubclassMetricNames, (std::vector<std::string>{"A", "B"}));
}

TEST_F(Catalogue, LowerCaseLocaleTypeIsNone) {
  ASSERT_FALSE(Load("Metric,LocaleType\nA,localec1c2\n"));
  // The locale name must match in case; "localec1c2" falls back to LocaleNone.
  EXPECT_EQ(mim().MInfluencerSubclasses.at("A").LocaleType, LocaleKind::LocaleNone);
  // And without the column, both codes are 0.
  ASSERT_FALSE(Load("Metric,Predictor\nA,SingleValLT\n"));
  EXPECT_EQ(mim().MInfluencerSubclasses.at("A").LocaleType, LocaleKind::LocaleNone);
  ASSERT_FALSE(Load("Metric,LocaleType\nA,LocaleC1C2\n"));
  // Without a Predictor column the code is 0, which is SingleValGT.
  EXPECT_EQ(mim().MInfluencerSubclasses.at("A").Predictor, PredictorKind::SingleValGT);
}

TEST_F(Catalogue, NoMetricColumnGivesOneEntryUnderTheEmptyName) {
  // Without a Metric column every record is keyed by the empty name, so each replaces the one
  // before and the last, y, remains.
  ASSERT_FALSE(Load("Name,MinDelta1\nx,1\ny,2\n"));
  ASSERT_EQ(mim().MInfluencerSubclasses.size(), 1u);
  EXPECT_EQ(mim().MInfluencerSubclasses.at("").Name, "y");
}

TEST_F(Catalogue, InitTwiceLoadsOnce) {
  ASSERT_FALSE(Load(kWriterHeader + "1,n,CPI,0,LocaleC1C2,C1C2RatioGT,LSMInfluencer,1,2,3,4,1,1\n"));
  MetricInfluencerManager& m = *s.db->Mim;
  // Overwriting the catalogue with an unterminated quote would fail to parse if it were read
  // again.
  s.dir.Write("misubclasses.csv", "broken \" file");
  // A second Init on a manager that already loaded returns no error and does not reread the file,
  // so the first catalogue stays.
  EXPECT_FALSE(m.Init(*s.db));
  EXPECT_EQ(m.InfluencerSubclasses, std::vector<std::string>{"LSMInfluencer"});
  EXPECT_EQ(m.MInfluencerSubclassMetricNames.size(), 1u);
}

TEST_F(Catalogue, ReaderErrorsFailInit) {
  // Three fields under a two-column header make the reader's error the load's error.
  EXPECT_THAT(Load("Metric,MinDelta1\nA,1,2\n").Message(), ::testing::HasSubstr("wrong number of fields"));
  // A separate Store keeps this second failing load apart from the first.
  Store t;
  t.WriteAll("Date,VIX\n2021-03-01,1\n", "Metric\n\"A\n");
  EXPECT_THAT(t.Load().Message(), ::testing::HasSubstr("extraneous or missing \" in quoted field"));
}

TEST_F(Catalogue, MissingFileFailsInit) {
  s.WriteAll("Date,VIX\n2021-03-01,1\n");
  // Removing the catalogue after WriteAll makes the open itself fail.
  std::remove(s.dir.File("misubclasses.csv").c_str());
  util::Error err = s.Load();
  // The file system's message, then the line that names the database file asked for.
  const std::string msg = err.Message();
  // The message starts with the open error for the catalogue path and a newline.
  const std::string first = "open " + s.dir.File("misubclasses.csv") + ": no such file or directory\n";
  EXPECT_EQ(msg.substr(0, first.size()), first) << msg;
  EXPECT_NE(msg.find("\nCSV database file asked for: " + s.dir.File("vireodb.csv") + " (the working directory "),
            std::string::npos)
      << msg;
  // The failed catalogue stops the load before any database day is read.
  EXPECT_EQ(s.csv().NumDays(), 0);  // the catalogue loads first
}

TEST_F(Catalogue, WithoutANamedFileItLooksBesideTheProgram) {
  MetricInfluencerManager m;
  Database db;
  db.Datatype = "CSV";
  db.CSVDB = std::make_unique<DatabaseCSV>();
  m.ParentDB = &db;
  // CSVPath returns the catalogue path with an error; here no database file name is set.
  auto [path, err] = TestAccess::CSVPath(m);
  ASSERT_FALSE(err);
  // With no DBFname, and no data/vireodb.csv found here, the catalogue is looked up in data/
  // beside the executable.
  EXPECT_EQ(path, util::GetExecutableDir().value + "/data/misubclasses.csv");
  // Once a database file is named, the catalogue is taken from that file's directory:
  // "some/dir/db.csv" gives "some/dir/misubclasses.csv".
  db.CSVDB->DBFname = "some/dir/db.csv";
  EXPECT_EQ(TestAccess::CSVPath(m).value, "some/dir/misubclasses.csv");
}

TEST_F(Catalogue, WithoutANamedFileTheWorkingDirectorysDatabaseComesFirst) {
  // data/vireodb.csv below the working directory is the file the load will use,
  // so its catalogue must come from the same folder, not from beside the program.
  csvdbtest::TempDir wd;
  ::mkdir(wd.File("data").c_str(), 0755);
  wd.Write("data/vireodb.csv", "Date,VIX\n2021-03-01,1\n");
  // The old working directory is restored before any ASSERT, since a failing ASSERT returns at
  // once and would leave later tests in the temporary directory.
  std::string old = util::GetWorkingDirectory().value;
  ASSERT_EQ(::chdir(wd.File("").c_str()), 0);
  MetricInfluencerManager m;
  Database db;
  db.Datatype = "CSV";
  db.CSVDB = std::make_unique<DatabaseCSV>();
  m.ParentDB = &db;
  auto [path, err] = TestAccess::CSVPath(m);
  ASSERT_EQ(::chdir(old.c_str()), 0);
  ASSERT_FALSE(err);
  // The path comes back relative to the working directory, not made absolute.
  EXPECT_EQ(path, "data/misubclasses.csv");
}

TEST_F(Catalogue, UnknownStoreType) {
  MetricInfluencerManager m;
  Database db;
  db.Datatype = "XML";
  // Only the CSV type is handled; any other Datatype is rejected by name and leaves the manager
  // uninitialized.
  EXPECT_EQ(m.Init(db).Message(), "unrecognized database type: XML");
  EXPECT_FALSE(m.Initialized());
}

TEST_F(Catalogue, BadIntegerEndsTheProcess) {
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        (void)Load(kWriterHeader + "1,n,CPI,0,LocaleC1C2,C1C2RatioGT,LSMInfluencer,7.5,2,3,4,1,1\n");
      },
      ::testing::ExitedWithCode(1),
      ::testing::ContainsRegex("Error in [^ ]*/csvdb-test\\.[^/]+/misubclasses\\.csv, line 2, bad integer: \"7\\.5\", "
                               "error: parsing \"7\\.5\": invalid syntax"));
}

TEST_F(Catalogue, BadRealEndsTheProcess) {
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        (void)Load("Metric,FitnessW1\nA,1\nB,\n");
      },
      ::testing::ExitedWithCode(1),
      ::testing::ContainsRegex("Error in [^ ]*/csvdb-test\\.[^/]+/misubclasses\\.csv, line 3, bad floating point "
                               "number: \"\", error: parsing \"\": invalid syntax"));
}

TEST(CatalogueNumbers, HugeCellsAreQuotedInPart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A megabyte of digits is a valid integer form but too large for an int; with a trailing x it is
  // invalid syntax instead.
  const std::string big(1 << 20, '3');
  // Messages quote util::Excerpt of the cell, not the whole cell.
  const std::string quoted = "\"" + util::Excerpt(big + "x") + "\"";
  const std::string wide = "\"" + util::Excerpt(big) + "\"";
  // Each message must stay under four excerpt lengths, so the megabyte cell never appears in full.
  auto brief = ::testing::Truly([](const std::string& e) { return e.size() < 4 * util::kExcerptBytes; });
  struct Case {
    std::function<void()> parse;
    std::string want;
  } cases[] = {
      {[&] { parseAndCheckInt(big + "x", "f.csv", 2); },
       "Error in f.csv, line 2, bad integer: " + quoted + ", error: parsing " + quoted + ": invalid syntax"},
      {[&] { parseAndCheckInt(big, "f.csv", 2); },
       "Error in f.csv, line 2, bad integer: " + wide + ", error: parsing " + wide + ": value out of range"},
      {[&] { parseAndCheckFloat64(big + "x", "f.csv", 2); },
       "Error in f.csv, line 2, bad floating point number: " + quoted + ", error: parsing " + quoted +
           ": invalid syntax"},
  };
  // Each case is its own death test, since each ends its child process.
  for (const auto& c : cases)
    EXPECT_EXIT(
        {
          csvdbtest::StdoutToStderr();
          c.parse();
        },
        ::testing::ExitedWithCode(1), ::testing::AllOf(::testing::HasSubstr(c.want), brief));
}

TEST(CatalogueNumbers, EmptyIntegerCellEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        csvdbtest::StdoutToStderr();
        parseAndCheckInt("", "f.csv", 9);
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr("Error in f.csv, line 9, bad integer: \"\", error: "));
  // A valid cell returns its value and the process goes on.
  EXPECT_EQ(parseAndCheckInt("-12", "f.csv", 2), -12);
  // The fields are ints: their ends are taken, one past either end is not.
  EXPECT_EQ(parseAndCheckInt("2147483647", "f.csv", 2), 2147483647);
  // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
  EXPECT_EQ(parseAndCheckInt("-2147483648", "f.csv", 2), -2147483647 - 1);
  // One past each end, 2147483648 and -2147483649, is reported out of range rather than wrapped.
  for (const char* past : {"2147483648", "-2147483649"}) {
    EXPECT_EXIT(
        {
          csvdbtest::StdoutToStderr();
          parseAndCheckInt(past, "f.csv", 4);
        },
        ::testing::ExitedWithCode(1),
        ::testing::HasSubstr(util::Sprintf("Error in f.csv, line 4, bad integer: \"%s\", error: parsing \"%s\": "
                                           "value out of range",
                                           past, past)));
  }
  // Exponent notation is accepted for reals: 2.5e1 gives 25.
  EXPECT_DOUBLE_EQ(parseAndCheckFloat64("2.5e1", "f.csv", 2), 25);
}

}  // namespace
