// gapfill run as a program: its output file, messages and exit statuses.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/sanitizer.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(VIREO_BIN_DIR) + "/gapfill";
// Expected verbatim on stdout for no arguments or a help flag, and at the end of stderr after each
// usage error.
const char kUsage[] = "Usage: gapfill <input_csv_file>\n";

// Binary mode keeps CR bytes, so CRLF cases compare exactly; a file that cannot be opened reads as
// an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Binary mode writes the test's "\r\n" bytes unchanged, so gapfill sees the line ends each case
// intends.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out, err;
};

class Gapfill : public testing::Test {
 protected:
  // Every test gets a fresh directory, so files left by one test never meet another.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "gapfill-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  // remove_all takes the directory with everything in it, including outputs of runs that failed an
  // expectation.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs gapfill in the test directory; setup runs in the child before exec.
  Outcome run(const std::vector<std::string>& args, const std::function<void()>& setup = {}) {
    // Both streams go to files in the test directory and are deleted before run returns, so
    // entries() normally never lists them.
    const fs::path outPath = dir_ / ".stdout", errPath = dir_ / ".stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      // Changing directory first makes relative arguments such as "in.csv" resolve here and puts
      // outputs beside them.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // setup runs in the child after the redirects and before exec, so the limits, umask and
      // signal actions it sets bind gapfill alone and never the test process.
      if (setup) setup();
      // argv[0] is the binary's path, the test's arguments follow, and the trailing nullptr ends
      // the list as execv requires.
      std::vector<char*> argv{const_cast<char*>(kBin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kBin.c_str(), argv.data());
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    Outcome r;
    // A death by signal maps to -1, which tests that expect an ordinary failure status reject
    // separately.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return r;
  }

  // Names in the directory other than the captured streams.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Sorting removes the directory iterator's arbitrary order, so lists such as {"-v", "a.csv",
    // "b.csv"} compare directly.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(Gapfill, FillsMissingDaysAndEmptyCells) {
  // In "a dropped duplicate", the second 1/1/2024 row is not written, yet its 7,70 fill the empty
  // cells of 1/2/2024; in the range case, 12/30/2023 and 1/9/2024 fall outside 1/2 to 1/3, the
  // first and last rows' dates, and are dropped.
  struct Case {
    const char* name;
    std::string input, want;
  } cases[] = {
      {"missing days repeat the day before",
       "Date,A,B\n1/1/2024,1,10\n1/2/2024,2,20\n1/5/2024,5,50\n",
       "Date,A,B\n1/1/2024,1,10\n1/2/2024,2,20\n1/3/2024,2,20\n1/4/2024,2,20\n1/5/2024,5,50\n"},
      {"empty cells take the last value above; in the first row they stay empty",
       "Date,A,B\n1/1/2024,,10\n1/2/2024,2,\n1/3/2024,,  \n1/4/2024,4,40\n",
       "Date,A,B\n1/1/2024,,10\n1/2/2024,2,10\n1/3/2024,2,10\n1/4/2024,4,40\n"},
      {"two rows of one day: the first wins",
       "Date,A\n1/1/2024,1\n1/2/2024,2\n1/2/2024,99\n1/3/2024,3\n",
       "Date,A\n1/1/2024,1\n1/2/2024,2\n1/3/2024,3\n"},
      {"a dropped duplicate still feeds the values below it",
       "Date,A,B\n1/1/2024,1,10\n1/1/2024,7,70\n1/2/2024,,\n",
       "Date,A,B\n1/1/2024,1,10\n1/2/2024,7,70\n"},
      {"rows outside the first and last dates are dropped",
       "Date,A\n1/2/2024,2\n12/30/2023,0\n1/9/2024,9\n1/3/2024,3\n",
       "Date,A\n1/2/2024,2\n1/3/2024,3\n"},
      {"header and no records: the header alone", "Date,A,B\n", "Date,A,B\n"},
      {"dates in other accepted forms keep their values and are written month/day/year",
       "Date,A\n2024-01-01,1\n01/02/2024,2\n2024-1-4,4\n\"1/5/24\",5\n",
       "Date,A\n1/1/2024,1\n1/2/2024,2\n1/3/2024,2\n1/4/2024,4\n1/5/2024,5\n"},
      {"the same day in two forms: the first row wins",
       "Date,A\n2024-01-01,1\n1/1/2024,99\n1/2/2024,2\n",
       "Date,A\n1/1/2024,1\n1/2/2024,2\n"},
      {"a date with a clock time counts for its calendar day",
       "Date,A\n2024-02-28T23:30:00,1\n2024-03-01,3\n",
       "Date,A\n2/28/2024,1\n2/29/2024,1\n3/1/2024,3\n"},
      {"leading blanks are dropped; fields are quoted only where needed",
       "Date, Name,Note\n1/1/2024,  \"a,b\",\"say \"\"hi\"\"\"\n1/2/2024,plain,\"two\nlines\"\n",
       "Date,Name,Note\n1/1/2024,\"a,b\",\"say \"\"hi\"\"\"\n1/2/2024,plain,\"two\nlines\"\n"},
      {"columns that share a name keep their own values",
       "Date,X,X\n1/1/2024,1,2\n1/2/2024,,\n",
       "Date,X,X\n1/1/2024,1,2\n1/2/2024,1,2\n"},
      {"CRLF line ends and empty lines",
       "Date,A\r\n\r\n1/1/2024,1\r\n\n1/3/2024,3\r\n",
       "Date,A\n1/1/2024,1\n1/2/2024,1\n1/3/2024,3\n"},
  };
  for (const auto& c : cases) {
    writeFile(dir_ / "in.csv", c.input);
    // Deleting the previous case's output means the read below can only see a file this run wrote.
    fs::remove(dir_ / "in-filled.csv");
    Outcome r = run({"in.csv"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(readFile(dir_ / "in-filled.csv"), c.want) << c.name;
  }
}

// The output keeps the input's directory, drops only the last extension and adds "-filled.csv":
// "prices.v2.txt" gives "prices.v2-filled.csv", while the dot in "dir.d" is not treated as one.
TEST_F(Gapfill, OutputName) {
  struct Case {
    std::string input, output;
  } cases[] = {
      {"prices.csv", "prices-filled.csv"},
      {"data/prices", "data/prices-filled.csv"},
      {"prices.v2.txt", "prices.v2-filled.csv"},
      {"dir.d/prices", "dir.d/prices-filled.csv"},
  };
  // The directories must exist before inputs are written into them.
  fs::create_directory(dir_ / "data");
  fs::create_directory(dir_ / "dir.d");
  for (const auto& c : cases) {
    writeFile(dir_ / c.input, "Date,A\n1/1/2024,1\n");
    Outcome r = run({c.input});
    EXPECT_EQ(r.status, 0) << c.input << "\n" << r.err;
    EXPECT_EQ(readFile(dir_ / c.output), "Date,A\n1/1/2024,1\n") << c.input;
  }
  // An absolute path writes beside the input too.
  writeFile(dir_ / "abs.csv", "Date,A\n1/1/2024,1\n");
  EXPECT_EQ(run({(dir_ / "abs.csv").string()}).status, 0);
  EXPECT_TRUE(fs::exists(dir_ / "abs-filled.csv"));
}

TEST_F(Gapfill, RealRatesExcerpt) {
  fs::copy_file(fs::path(VIREO_FIXTURES_DIR) / "gapfill" / "rates.csv", dir_ / "rates.csv");
  Outcome r = run({"rates.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // lines[1] holds 16 December, so lines[k] is k-1 days later: lines[5] is 20 December, lines[8]
  // 23 December, lines[17] 1 January and lines[19] 3 January.
  std::istringstream out(readFile(dir_ / "rates-filled.csv"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // 16 December 2024 to 3 January 2025: 19 days and the header.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "Date,EUR,GBP,JPY,CHF,AUD,CAD");
  EXPECT_EQ(lines[1].substr(0, 11), "12/16/2024,");
  EXPECT_EQ(lines[19].substr(0, 9), "1/3/2025,");
  // The weekend after 20 December repeats Friday's row; its empty CAD cell takes
  // Thursday's value.
  const std::string fri = lines[5].substr(lines[5].find(','));
  EXPECT_EQ(lines[5].substr(0, 11), "12/20/2024,");
  EXPECT_EQ(lines[6], "12/21/2024" + fri);
  EXPECT_EQ(lines[7], "12/22/2024" + fri);
  // The last column is CAD, the one empty on the 20th.
  EXPECT_EQ(fri.substr(fri.rfind(',') + 1), "1.437005762275486");
  // The holidays repeat 23 December up to 1 January.
  const std::string mon = lines[8].substr(lines[8].find(','));
  EXPECT_EQ(lines[17], "1/1/2025" + mon);
  // 2 January lacks JPY and CHF: they come from 23 December.
  EXPECT_EQ(lines[18], "1/2/2025,0.9689048219835678,0.8034433947749025,156.650794015934,"
                       "0.8966053997684279,1.6085023232913809,1.4418100132319907");
}

TEST_F(Gapfill, CommandLine) {
  // With no argument gapfill exits 1 and prints the usage on stdout, while the help flags exit 0
  // with the same text.
  Outcome none = run({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, kUsage);
  for (const char* help : {"-h", "-help", "--help"}) {
    Outcome r = run({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, kUsage) << help;
  }
  // None of these runs may create anything in the directory.
  EXPECT_EQ(entries(), std::vector<std::string>{});
  // gapfill takes no flags: an argument that looks like one is a usage error,
  // never a file name to open.
  writeFile(dir_ / "-v", "Date,A\n1/1/2024,1\n");
  for (const char* flag : {"-v", "-x", "--x", "-", "-in.csv"}) {
    Outcome r = run({flag, "in.csv"});
    EXPECT_EQ(r.status, 2) << flag;
    EXPECT_EQ(r.out, "") << flag;
    EXPECT_EQ(r.err, std::string("flag provided but not defined: ") + flag + "\n" + kUsage) << flag;
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"-v"});
  // One file at a time: a second one is refused, and neither is filled.
  writeFile(dir_ / "a.csv", "Date,A\n1/1/2024,1\n");
  writeFile(dir_ / "b.csv", "Date,A\n1/1/2024,2\n");
  // In {"a.csv", "-h"} the -h counts as a second argument and gets the argument-count error, not
  // the help text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.csv", "b.csv"}, {"a.csv", "b.csv", "c.csv"}, {"a.csv", "-h"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, "");
    // The count is the number of arguments given: 2 or 3 here.
    EXPECT_EQ(r.err, "gapfill takes 1 argument, not " + std::to_string(args.size()) + "\n" + kUsage);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"-v", "a.csv", "b.csv"}));
}

TEST_F(Gapfill, BadInputAborts) {
  fs::create_directory(dir_ / "adir");
  struct Case {
    const char* name;
    std::string file, input, message;
  } cases[] = {
      {"missing file", "absent.csv", "", "open absent.csv: no such file or directory\n"},
      {"a directory is not readable", "adir", "", "adir: read: is a directory\n"},
      {"wrong field count", "in.csv", "Date,A\n1/1/2024,1\n1/2/2024,2,3\n", "record on line 3: wrong number of fields\n"},
      {"bare quote", "in.csv", "Date,A\n1/1/2024,a\"b\n", "bare \" in non-quoted field\n"},
      {"bad date", "in.csv", "Date,A\n1/1/2024,1\n2024-02-30,2\n",
       "date parsing error: date could not be decoded for 2024-02-30\n"},
      {"empty file", "in.csv", "", "input has no header record\n"},
  };
  for (const auto& c : cases) {
    // The missing-file and directory cases write nothing; the empty-file case still writes in.csv,
    // with no content.
    if (!c.input.empty() || c.file == "in.csv") writeFile(dir_ / c.file, c.input);
    Outcome r = run({c.file});
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.status, -1) << c.name;
    EXPECT_TRUE(r.err.ends_with(c.message)) << c.name << ": " << r.err;
    // Neither an output nor a leftover file whose name contains ".gapfill" may remain after a
    // failure.
    for (const auto& e : entries()) EXPECT_EQ(e.find("filled"), std::string::npos) << c.name << ": " << e;
    for (const auto& e : entries()) EXPECT_EQ(e.find(".gapfill"), std::string::npos) << c.name << ": " << e;
  }
}

TEST_F(Gapfill, DatesRunningBackwardsEndWithAnError) {
  // A last row dated before the first leaves no day to fill: that is said, not
  // passed over with a file of the header alone.
  struct Case {
    const char* name;
    std::string input, message;
  } cases[] = {
      {"last row before the first", "Date,A\n1/5/2024,5\n1/1/2024,1\n",
       "the last row is dated 2024-01-01, before the first row's 2024-01-05"},
      {"a first row dated today", "Date,A\ntoday,5\n1/1/2024,1\n2/1/2024,2\n",
       "the last row is dated 2024-02-01, before the first row's "},
  };
  // The second case checks the message only up to the first row's date, since "today" stands for
  // the day the test runs.
  for (const auto& c : cases) {
    writeFile(dir_ / "in.csv", c.input);
    Outcome r = run({"in.csv"});
    // Status 1 with the fatal banner, and no output file at all, not even one holding only the
    // header.
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("**** FATAL ERROR ****"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "in-filled.csv")) << c.name;
  }
}

TEST_F(Gapfill, AWideRangeIsWrittenInBoundedMemory) {
  if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  // Nearly four million days from two rows: each row is written as it is made.
  writeFile(dir_ / "in.csv", "Date,A,B\n0001-01-01,1,2\n9999-12-31,3,4\n");
  Outcome r = run({"in.csv"}, [] {
    // 256u << 20 is 256 MiB of address space, far less than nearly four million rows would need if
    // they were held before writing.
    rlimit lim{256u << 20, 256u << 20};
    ::setrlimit(RLIMIT_AS, &lim);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir_ / "in-filled.csv");
  std::string line, last;
  size_t n = 0;
  std::getline(in, line);
  EXPECT_EQ(line, "Date,A,B");
  std::getline(in, line);
  EXPECT_EQ(line, "1/1/0001,1,2");
  // n counts data rows, beginning with the first row read above.
  ++n;
  while (std::getline(in, line)) {
    last = line;
    ++n;
  }
  EXPECT_EQ(last, "12/31/9999,3,4");
  // 9999 × 365 = 3649635 plus 2424 leap days (2499 − 99 + 24) gives 3652059.
  EXPECT_EQ(n, 3652059u);  // the days of years 1 to 9999
}

TEST_F(Gapfill, AnInputThatDoesNotFitInMemory) {
  if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
  // Empty cells take the value above them, so each one-byte cell is held as a
  // whole copy: 6 MB of commas need about 200 MB.
  std::string input = "Date";
  // A header of Date and 1000 columns, then one row with 1 in every column.
  for (int c = 0; c < 1000; ++c) input += ",C" + std::to_string(c);
  input += "\n1/1/2000";
  for (int c = 0; c < 1000; ++c) input += ",1";
  input += "\n";
  const std::string empty = std::string(1000, ',') + "\n";
  // 5999 rows of 1000 empty cells, each 1001 bytes plus its date, make about 6 MB of input.
  for (int d = 2; d <= 6000; ++d) input += "1/1/2000" + empty;  // one day: no date arithmetic needed
  writeFile(dir_ / "in.csv", input);
  // An earlier output is seeded so the test can check that the failure leaves it unchanged.
  writeFile(dir_ / "in-filled.csv", "old\n");
  Outcome r = run({"in.csv"}, [] {
    // 128 MiB, below the roughly 200 MB the copied cells need.
    rlimit lim{128u << 20, 128u << 20};
    ::setrlimit(RLIMIT_AS, &lim);
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("**** FATAL ERROR ****"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("in.csv does not fit in memory: gapfill holds the whole file"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir_ / "in-filled.csv"), "old\n");
  // Only the input and the untouched old output remain, with no temporary file.
  EXPECT_EQ(entries(), (std::vector<std::string>{"in-filled.csv", "in.csv"}));
}

TEST_F(Gapfill, OutputModeFollowsTheMask) {
  writeFile(dir_ / "in.csv", "Date,A\n1/1/2024,1\n");
  // With mask 002 the expected mode is 0664: read and write for owner and group, read only for
  // others.
  ASSERT_EQ(run({"in.csv"}, [] { ::umask(002); }).status, 0);
  EXPECT_EQ(fs::status(dir_ / "in-filled.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                fs::perms::others_read);
}

TEST_F(Gapfill, ExistingOutputIsReplaced) {
  // The old content is 10000 bytes, longer than the new output, so a file rewritten without
  // truncation would keep trailing x's.
  writeFile(dir_ / "in-filled.csv", std::string(10000, 'x'));
  writeFile(dir_ / "in.csv", "Date,A\n1/1/2024,1\n");
  ASSERT_EQ(run({"in.csv"}).status, 0);
  EXPECT_EQ(readFile(dir_ / "in-filled.csv"), "Date,A\n1/1/2024,1\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"in-filled.csv", "in.csv"}));
}

TEST_F(Gapfill, FailedWriteLeavesNoOutput) {
  // A file-size limit makes the writes fail part way through: the old output
  // stays as it was, no temporary file is left, and the status is 1.
  std::string input = "Date,Value\n1/1/2000,1.2345678901234567\n12/31/2010,2\n";  // about 4000 rows
  writeFile(dir_ / "in.csv", input);
  writeFile(dir_ / "in-filled.csv", "old\n");
  Outcome r = run({"in.csv"}, [] {
    // The default action of the signal, which would kill the process: gapfill
    // itself must turn the limit into a failed write.
    ::signal(SIGXFSZ, SIG_DFL);
    // 8192 bytes as both soft and hard limit; the 4018 days from 2000 to 2010 at nearly 30 bytes a
    // row exceed it many times over.
    rlimit lim{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("**** FATAL ERROR ****"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("could not write the output file: in-filled.csv: write: file too large"), std::string::npos)
      << r.err;
  // The old output is intact and no temporary file remains.
  EXPECT_EQ(readFile(dir_ / "in-filled.csv"), "old\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"in-filled.csv", "in.csv"}));
}

TEST_F(Gapfill, OutputThatCannotBeReplaced) {
  // The output name is taken by a directory: the rename fails, the directory is
  // untouched and nothing else is left behind.
  fs::create_directory(dir_ / "in-filled.csv");
  // A file inside the directory shows whether it was replaced or emptied.
  writeFile(dir_ / "in-filled.csv" / "keep", "k");
  writeFile(dir_ / "in.csv", "Date,A\n1/1/2024,1\n");
  Outcome r = run({"in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not write the output file: rename in-filled.csv: is a directory"), std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(dir_ / "in-filled.csv" / "keep"), "k");
  EXPECT_EQ(entries(), (std::vector<std::string>{"in-filled.csv", "in.csv"}));
}

TEST_F(Gapfill, OutputThatCannotBeCreated) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directory(dir_ / "ro");
  writeFile(dir_ / "ro" / "in.csv", "Date,A\n1/1/2024,1\n");
  // Owner read and execute only: the input stays readable, but no new file can be created in the
  // directory.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  Outcome r = run({"ro/in.csv"});
  // Write permission comes back before the checks, so TearDown's remove_all can still delete the
  // directory's contents.
  fs::permissions(dir_ / "ro", fs::perms::owner_all);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("open ro/in-filled.csv: permission denied"), std::string::npos) << r.err;
}

}  // namespace
