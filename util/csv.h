// The strict CSV reader and the CSV writer.
//
// Reader syntax (RFC 4180): fields separated by the separator (a comma unless
// changed); a field that begins with a double quote is quoted and may hold the
// separator, line breaks and doubled quotes; a quote inside an unquoted field,
// or anything but the separator or the line end after a closing quote, is an
// error. Lines end with LF or CRLF (CRLF is read as LF, also inside quoted
// fields); empty lines are skipped. Every record must have as many fields as
// the first one unless FieldsPerRecord says otherwise.
//
// Errors read like
//   record on line 3: wrong number of fields
//   parse error on line 2, column 5: bare " in non-quoted field
//   parse error on line 2, column 5: extraneous or missing " in quoted field
//   record on line 2; parse error on line 4, column 1: extraneous or missing " in quoted field
// (lines and columns count from 1, columns in bytes).
//
//   util::CsvReader r(text);
//   std::vector<std::string> rec;
//   for (;;) {
//     auto [more, err] = r.Read(rec);
//     if (err) return err;
//     if (!more) break;  // end of input
//     ...
//   }
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util {

inline constexpr const char* kCsvErrFieldCount = "wrong number of fields";
inline constexpr const char* kCsvErrBareQuote = "bare \" in non-quoted field";
inline constexpr const char* kCsvErrQuote = "extraneous or missing \" in quoted field";

class CsvReader {
 public:
  // Reads from a text that must outlive the reader (it is not copied).
  explicit CsvReader(std::string_view text);
  // Reads from an open file or stream (not closed by the reader).
  explicit CsvReader(std::FILE* f);
  explicit CsvReader(std::istream& in);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Options; set them before the first read.
  char Comma = ',';          // field separator (not a quote, CR or LF)
  char Comment = 0;          // lines starting with it are skipped; 0: none
  // > 0: every record must have exactly this many fields; 0: as many as the
  // first record (then set to that count); < 0: any number.
  int FieldsPerRecord = 0;
  bool TrimLeadingSpace = false;  // drop leading white space of each field

  // Reads the next record into record (its strings are reused). Gives true
  // and no error for a record, false and no error at the end of input, and an
  // error otherwise; check the error first. A record with the wrong number of
  // fields is still stored in record (true with the error); after a syntax
  // error record holds the fields read before it (false with the error).
  Result<bool> Read(std::vector<std::string>& record);
  // Reads every remaining record; an error gives no records.
  Result<std::vector<std::vector<std::string>>> ReadAll();

  // Line on which the record read last begins (1-based), and the line and
  // column where its field i begins.
  int RecordLine() const { return record_line_; }
  std::pair<int, int> FieldPos(size_t i) const;
  // Bytes of input consumed so far.
  int64_t InputOffset() const { return offset_; }

 private:
  struct Source;
  bool NextLine(std::string_view& line, Error& err);
  Error ParseRecord(std::string_view line, std::vector<std::string>& record, size_t& nfields);

  std::unique_ptr<Source> src_;
  int num_line_ = 0;
  int record_line_ = 0;
  int64_t offset_ = 0;
  std::string field_buf_;                 // data of a quoted field in progress
  std::vector<std::pair<int, int>> positions_;
};

// Writes records: a field is quoted exactly when it holds the separator, a
// double quote, a CR or an LF, or begins with white space; inner quotes are
// doubled. Each record ends with "\n" ("\r\n" when UseCRLF). Output is
// buffered: call Flush at the end and check its error.
class CsvWriter {
 public:
  explicit CsvWriter(std::FILE* f);        // not closed by the writer
  explicit CsvWriter(std::ostream& out);
  explicit CsvWriter(std::string* out);    // appends to the text
  ~CsvWriter();                            // flushes what is left, errors ignored
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  char Comma = ',';
  bool UseCRLF = false;

  Error Write(std::span<const std::string> record);
  Error Write(std::span<const std::string_view> record);
  Error Write(std::initializer_list<std::string_view> record);
  Error WriteAll(const std::vector<std::vector<std::string>>& records);  // flushes too
  Error Flush();
  // The first error met by a write or flush, if any.
  const Error& Err() const { return err_; }

  // True when the writer would quote the field.
  bool FieldNeedsQuotes(std::string_view field) const;

 private:
  template <class Field>
  Error WriteRecord(std::span<const Field> record);
  void AppendField(std::string_view field);
  void EndRecord();
  Error FlushIfFull();

  std::FILE* file_ = nullptr;
  std::ostream* stream_ = nullptr;
  std::string* text_ = nullptr;
  std::string buf_;
  Error err_;
};

}  // namespace util
