/*
 * Exercises util::CsvReader and util::CsvWriter over in-memory strings, streams and C FILE
 * handles. Most reader cases go through ReadText, which copies an Opts onto the reader's public
 * fields before ReadAll. Other tests drive Read one record at a time to check RecordLine, FieldPos
 * and InputOffset. Writer tests write to a string or stream, call Flush and compare the exact
 * output. One test feeds the output back through the reader, and another uses a failing device to
 * show the error stays set.
 */
#include "util/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Records = std::vector<std::vector<std::string>>;

// Reader settings a case may override; cases list only the leading members they change, so {0,
// true} turns on trimming and leaves the rest at these defaults.
struct Opts {
  // As the cases show, 0 lets the first record set the count, so a later record of another length
  // fails; a positive value fixes the count; -1 accepts any count.
  int fields = 0;
  bool trim = false;
  char comma = ',';
  // 0 means no comment character.
  char comment = 0;
};

// Reads the whole string at once; the Errors cases expect an empty record list whenever an error
// comes back.
util::Result<Records> ReadText(const std::string& text, Opts o = {}) {
  util::CsvReader r(text);
  r.FieldsPerRecord = o.fields;
  r.TrimLeadingSpace = o.trim;
  r.Comma = o.comma;
  r.Comment = o.comment;
  return r.ReadAll();
}

TEST(CsvReader, Records) {
  struct Case {
    const char* name;
    std::string in;
    Records want;
    Opts o = {};
  };
  // A lone CR inside a line stays in the field, while a CR before LF or at the very end is
  // dropped. Inside quotes, CRLF reads as LF ("c\r\nd" gives "c\nd"). A line holding only a space
  // is a one-field record, not a skipped blank line.
  const Case cases[] = {
      {"simple", "a,b,c\n", {{"a", "b", "c"}}},
      {"no final line end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"final cr dropped", "a,b\r", {{"a", "b"}}},
      {"lone cr kept", "a\rb,c\n", {{"a\rb", "c"}}},
      {"empty lines skipped", "\n\na,b\n\r\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"blank line is a field", " \n", {{" "}}},
      {"quoted", "\"a,b\",\"c\"\"d\",\"\"\n", {{"a,b", "c\"d", ""}}},
      {"quoted line breaks", "\"a\nb\",\"c\r\nd\"\n", {{"a\nb", "c\nd"}}},
      {"quoted blank line inside", "\"a\n\nb\"\n", {{"a\n\nb"}}},
      {"trim", "  a,\t b\n", {{"a", "b"}}, {0, true}},
      {"trim before quote", "a,  \"b,c\"\n", {{"a", "b,c"}}, {0, true}},
      {"other separator", "a;b,c\n", {{"a", "b,c"}}, {0, false, ';'}},
      {"comment", "#x,y\na,b\n", {{"a", "b"}}, {0, false, ',', '#'}},
      {"any field count", "a\nb,c\n", {{"a"}, {"b", "c"}}, {-1}},
      {"empty input", "", {}},
      {"only line ends", "\n\r\n\n", {}},
  };
  for (const auto& c : cases) {
    // The result splits into records and an error that tests false on success.
    auto [recs, err] = ReadText(c.in, c.o);
    EXPECT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(recs, c.want) << c.name;
  }
  // Leading blanks are data unless trimmed.
  auto [recs, err] = ReadText(" a, b\n");
  EXPECT_FALSE(err);
  EXPECT_EQ(recs, (Records{{" a", " b"}}));
}

TEST(CsvReader, Errors) {
  struct Case {
    std::string in;
    std::string msg;
    Opts o = {};
  };
  // Lines and columns are 1-based and counted on the physical input. In "\"ab\"c,d", column 4 is
  // the closing quote that is followed by c. In "\"abc", column 5 is one past the end. When a
  // quoted field runs over several lines, the message names both the line where the record began
  // and the line of the failure.
  const Case cases[] = {
      {"a,b\nc,d,e\n", "record on line 2: wrong number of fields"},
      {"a,b\n\nc\n", "record on line 3: wrong number of fields"},
      {"a,b\nc,d\n", "record on line 1: wrong number of fields", {3}},
      {"a,b\nab,c\"d\n", "parse error on line 2, column 5: bare \" in non-quoted field"},
      {"x\na\"b\n", "parse error on line 2, column 2: bare \" in non-quoted field"},
      {"\"ab\"c,d\n", "parse error on line 1, column 4: extraneous or missing \" in quoted field"},
      {"a,b\nx,\"ab\" \n", "parse error on line 2, column 6: extraneous or missing \" in quoted field"},
      {"\"abc", "parse error on line 1, column 5: extraneous or missing \" in quoted field"},
      {"a\n\"b\nc\nd", "record on line 2; parse error on line 4, column 2: extraneous or missing \" in quoted field"},
      {"a,b\n\"x\ny\"z,w\n", "record on line 2; parse error on line 3, column 2: extraneous or missing \" in quoted field"},
  };
  for (const auto& c : cases) {
    auto [recs, err] = ReadText(c.in, c.o);
    EXPECT_EQ(err.Message(), c.msg) << c.in;
    EXPECT_TRUE(recs.empty());
  }
}

TEST(CsvReader, RecordByRecordWithLines) {
  const std::string text = "h1,h2\n\n\"a\nb\",c\nd,e\n";
  util::CsvReader r(text);
  std::vector<std::string> rec;
  std::vector<int> lines;
  Records got;
  for (;;) {
    // more is false with no error only at the end of input.
    auto [more, err] = r.Read(rec);
    ASSERT_FALSE(err) << err.Message();
    if (!more) break;
    got.push_back(rec);
    lines.push_back(r.RecordLine());
  }
  EXPECT_EQ(got, (Records{{"h1", "h2"}, {"a\nb", "c"}, {"d", "e"}}));
  EXPECT_EQ(lines, (std::vector<int>{1, 3, 5}));
  // The end stays the end.
  auto [more, err] = r.Read(rec);
  EXPECT_FALSE(more);
  EXPECT_FALSE(err);
  EXPECT_EQ(r.InputOffset(), static_cast<int64_t>(text.size()));
}

TEST(CsvReader, FieldPositions) {
  // FieldsPerRecord is -1 because the two records have one and three fields.
  util::CsvReader r(std::string_view("x\nab,\"c\nd\",e\n"));
  r.FieldsPerRecord = -1;
  std::vector<std::string> rec;
  ASSERT_TRUE(r.Read(rec).value);
  ASSERT_TRUE(r.Read(rec).value);
  EXPECT_EQ(r.FieldPos(0), std::make_pair(2, 1));
  EXPECT_EQ(r.FieldPos(1), std::make_pair(2, 4));
  EXPECT_EQ(r.FieldPos(2), std::make_pair(3, 4));
}

TEST(CsvReader, WrongCountKeepsRecord) {
  // Default settings, so the first record fixes the count at two.
  util::CsvReader r(std::string_view("a,b\nc\n"));
  std::vector<std::string> rec;
  ASSERT_TRUE(r.Read(rec).value);
  auto [more, err] = r.Read(rec);
  EXPECT_EQ(err.Message(), "record on line 2: wrong number of fields");
  // On a count mismatch the short record is still stored in rec.
  EXPECT_EQ(rec, std::vector<std::string>{"c"});
}

TEST(CsvReader, StreamAndFileGiveTheSameRecords) {
  // Long enough to cross the reader's buffer several times, with quoted line
  // breaks and CRLF around the buffer edges.
  std::string text;
  Records want;
  // Lines longer than the buffer.
  std::string longf(150000, 'x'), longq(100000, 'y');
  // Puts a quoted line break deep inside an over-long field.
  longq[5000] = '\n';
  want.push_back({longf, longq, "z"});
  text += longf + ",\"" + longq + "\",z\n";
  // Every 7th row has a quoted multi-line field, every 5th has a doubled quote, and every 3rd ends
  // in CRLF; i = 0 hits all three. An empty c is written as nothing at all.
  for (int i = 0; i < 20000; ++i) {
    std::string a = "r" + std::to_string(i);
    std::string b = i % 7 == 0 ? "multi\nline " + std::to_string(i) : "v" + std::to_string(i * 3);
    std::string c = i % 5 == 0 ? "q\"uote" : "";
    want.push_back({a, b, c});
    text += a + ",";
    text += i % 7 == 0 ? "\"" + b + "\"" : b;
    text += ",";
    text += c.empty() ? "" : "\"q\"\"uote\"";
    text += i % 3 == 0 ? "\r\n" : "\n";
  }
  {
    std::istringstream in(text);
    util::CsvReader r(in);
    auto [recs, err] = r.ReadAll();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(recs, want);
  }
  {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    // Rewind so the reader starts from the bytes just written; the handle is closed only after
    // ReadAll has finished with it.
    std::rewind(f);
    util::CsvReader r(f);
    auto [recs, err] = r.ReadAll();
    std::fclose(f);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(recs, want);
  }
}

TEST(CsvReader, InvalidSeparator) {
  // Using the quote character as the separator fails with this message.
  auto [recs, err] = ReadText("a\n", {0, false, '"'});
  EXPECT_EQ(err.Message(), "csv: invalid field or comment delimiter");
}

TEST(CsvWriter, Quoting) {
  struct Case {
    std::vector<std::string> rec;
    std::string want;
  };
  // The writer quotes a field that holds the separator, a quote, CR or LF, or that starts with a
  // space or tab, and doubles inner quotes. A trailing space alone causes no quoting. An empty
  // record gives a bare line end.
  const Case cases[] = {
      {{"a", "b"}, "a,b\n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"a\nb"}, "\"a\nb\"\n"},
      {{"a\rb"}, "\"a\rb\"\n"},
      {{" a"}, "\" a\"\n"},
      {{"\ta"}, "\"\ta\"\n"},
      {{"a "}, "a \n"},
      {{"", "x", ""}, ",x,\n"},
      {{""}, "\"\"\n"},  // not an empty line, which a reader skips
      {{}, "\n"},
      {{"1,234.5", "plain"}, "\"1,234.5\",plain\n"},
      // U+0085 and U+00A0 are white space at the start of a field too.
      {{"\xC2\x85" "a"}, "\"\xC2\x85" "a\"\n"},
      {{"\xC2\xA0" "a"}, "\"\xC2\xA0" "a\"\n"},
      {{"a\xC2\xA0"}, "a\xC2\xA0\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    util::CsvWriter w(&out);
    // Write and Flush return an error value that tests false on success.
    EXPECT_FALSE(w.Write(c.rec));
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ(out, c.want);
  }
}

TEST(CsvWriter, CRLFAndSeparator) {
  std::string out;
  util::CsvWriter w(&out);
  w.UseCRLF = true;
  w.Comma = ';';
  // With UseCRLF, an LF inside a quoted field is written as CRLF, an existing CRLF stays as it is,
  // and a lone CR is kept. A comma no longer forces quoting, but ';' does.
  EXPECT_FALSE(w.Write({"a;b", "c,d", "e\nf", "g\r\nh", "i\rj"}));
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(out, "\"a;b\";c,d;\"e\r\nf\";\"g\r\nh\";\"i\rj\"\r\n");
}

TEST(CsvWriter, RoundTrip) {
  // The all-empty record comes out as ",,,", so it is not a blank line and survives the read back.
  const Records recs = {{"Date", "EUR,USD", " lead", "q\"q"}, {"x\ny", "", "\t", "z"}, {"", "", "", ""}};
  std::ostringstream os;
  util::CsvWriter w(os);
  EXPECT_FALSE(w.WriteAll(recs));
  auto [back, err] = ReadText(os.str());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back, recs);
}

TEST(CsvWriter, FlushReportsWriteErrors) {
  // Every write to /dev/full fails for lack of space. Write still returns no error, so the failure
  // only shows up at Flush.
  std::FILE* f = std::fopen("/dev/full", "w");
  if (!f) GTEST_SKIP() << "no /dev/full";
  util::CsvWriter w(f);
  EXPECT_FALSE(w.Write({"a", "b"}));
  util::Error err = w.Flush();
  EXPECT_EQ(err.Message(), "write: no space left on device");
  EXPECT_EQ(w.Err().Message(), err.Message());
  // Once failed, Write returns the stored error.
  EXPECT_TRUE(w.Write({"c"}));  // the writer stays failed
  std::fclose(f);
}

}  // namespace
