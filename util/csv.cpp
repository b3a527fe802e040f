/*
 * Reads CSV records from an in-memory text, a C file or a stream, and writes them back out.
 * CsvReader's Source hands out raw lines. Read strips the line ends, skips empty and comment
 * lines, and parses the fields, letting a quoted field run on over following lines. It reuses the
 * caller's strings, notes where each field starts and checks the field count. CsvWriter builds
 * quoted or plain fields in buf_ and writes the buffer out once it reaches kChunk bytes or on
 * Flush. The first write error is kept in err_ and returned by every later call.
 */
#include "util/csv.h"

#include <cerrno>
#include <cstring>

#include "util/format.h"

namespace util {

namespace {

// Sets both the minimum free space a reader's buffer gets before each read and the size at which
// the writer's buffer is written out.
constexpr size_t kChunk = 64 * 1024;

std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  // Lower-cases the first letter unless the second is also upper case, so a leading acronym stays
  // intact.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error ParseError(int start_line, int line, int col, const char* what) {
  // A field-count error names only the record's first line, since it concerns the record as a
  // whole.
  if (std::strcmp(what, kCsvErrFieldCount) == 0) return Errorf("record on line %d: %s", line, what);
  // A syntax error found in a later line of a multi-line quoted field names both the record's line
  // and the line of the error.
  if (start_line != line) {
    return Errorf("record on line %d; parse error on line %d, column %d: %s", start_line, line, col, what);
  }
  return Errorf("parse error on line %d, column %d: %s", line, col, what);
}

// Length of the white space at the front of s (ASCII blanks and controls,
// U+0085 and U+00A0).
size_t LeadingSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == 0xC2 && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xA0)) {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

// The first c in s, or null (memchr with an empty view that may have no data).
const char* FindByte(std::string_view s, char c) {
  // memchr must not get a null pointer, even with length 0, so an empty view is answered before
  // the call.
  if (s.empty()) return nullptr;
  return static_cast<const char*>(std::memchr(s.data(), c, s.size()));
}

}  // namespace

// The input, handed out line by line. A text is read in place; a file or a
// stream through a buffer that keeps the current line whole.
struct CsvReader::Source {
  std::string_view text;
  // Read position in text; only used when neither file nor stream is set.
  size_t pos = 0;
  std::FILE* file = nullptr;
  std::istream* stream = nullptr;
  std::string buf;
  size_t start = 0;  // first unread byte of buf
  size_t end = 0;    // end of the data in buf
  size_t scan = 0;   // where the search for the line end resumes
  bool eof = false;

  // Fills buf with more data; false at the end of input (err set on failure).
  bool Fill(Error& err) {
    if (eof) return false;
    // Moves the unread bytes to the front so the buffer does not grow without bound. Lines handed
    // out earlier point into buf and become invalid here.
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      scan -= start;
      start = 0;
    }
    if (buf.size() - end < kChunk) buf.resize(end + kChunk);
    size_t n = 0;
    if (file) {
      n = std::fread(buf.data() + end, 1, buf.size() - end, file);
      // fread gives 0 both at end of file and on failure; ferror tells them apart, and either way
      // no further reads happen.
      if (n == 0) {
        if (std::ferror(file)) err = Errorf("read: %s", ErrnoText(errno));
        eof = true;
        return false;
      }
    } else {
      stream->read(buf.data() + end, static_cast<std::streamsize>(buf.size() - end));
      n = static_cast<size_t>(stream->gcount());
      if (n == 0) {
        if (stream->bad()) err = Error::New("read: stream error");
        eof = true;
        return false;
      }
    }
    end += n;
    return true;
  }

  // The next raw line with its '\n' (the last one may lack it); false at the
  // end of input or on a read error.
  bool Next(std::string_view& line, Error& err) {
    if (!file && !stream) {
      if (pos >= text.size()) return false;
      const char* p = static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
      size_t stop = p ? static_cast<size_t>(p - text.data()) + 1 : text.size();
      line = text.substr(pos, stop - pos);
      pos = stop;
      return true;
    }
    // Each call searches from the start of its new line. After a Fill, only the newly read bytes
    // are searched, because scan was moved to the old end.
    scan = start;
    for (;;) {
      const char* p =
          end > scan ? static_cast<const char*>(std::memchr(buf.data() + scan, '\n', end - scan)) : nullptr;
      if (p) {
        size_t stop = static_cast<size_t>(p - buf.data()) + 1;
        line = std::string_view(buf.data() + start, stop - start);
        start = stop;
        return true;
      }
      scan = end;
      if (!Fill(err)) {
        if (err) return false;
        // Nothing left after the last line end means end of input. Otherwise the remaining bytes
        // form a final line without '\n'.
        if (end == start) return false;
        line = std::string_view(buf.data() + start, end - start);
        start = end;
        return true;
      }
    }
  }
};

// The text is only viewed, so the caller's string must outlive the reader.
CsvReader::CsvReader(std::string_view text) : src_(std::make_unique<Source>()) { src_->text = text; }

CsvReader::CsvReader(std::FILE* f) : src_(std::make_unique<Source>()) { src_->file = f; }

CsvReader::CsvReader(std::istream& in) : src_(std::make_unique<Source>()) { src_->stream = &in; }

CsvReader::~CsvReader() = default;

// A line as the parser sees it: its text without the line end, and whether a
// line end followed. CRLF counts as LF; a CR at the very end of input is dropped.
bool CsvReader::NextLine(std::string_view& line, Error& err) {
  std::string_view raw;
  // Counts lines as they are requested; this counter supplies the line numbers of records and
  // errors.
  ++num_line_;
  if (!src_->Next(raw, err)) return false;
  // Counts the raw bytes, line ends included, for InputOffset.
  offset_ += static_cast<int64_t>(raw.size());
  line = raw;
  return true;
}

namespace {

struct Line {
  std::string_view body;
  bool nl = false;
  size_t size() const { return body.size() + (nl ? 1 : 0); }
};

// Removes a trailing LF, then one CR before it. A CR at the end of an unterminated last line goes
// too, so CRLF and LF read alike.
Line SplitLine(std::string_view raw) {
  Line l;
  l.body = raw;
  if (!l.body.empty() && l.body.back() == '\n') {
    l.nl = true;
    l.body.remove_suffix(1);
  }
  if (!l.body.empty() && l.body.back() == '\r') l.body.remove_suffix(1);
  return l;
}

}  // namespace

Result<bool> CsvReader::Read(std::vector<std::string>& record) {
  // The delimiters are checked on every call because they are public fields and could change
  // between reads.
  if (Comma == Comment || Comma == '"' || Comma == '\r' || Comma == '\n' || Comma == 0 || Comment == '"' ||
      Comment == '\r' || Comment == '\n') {
    return {false, Error::New("csv: invalid field or comment delimiter")};
  }
  // Skip empty lines and comment lines.
  Line line;
  Error err;
  for (;;) {
    std::string_view raw;
    if (!NextLine(raw, err)) {
      if (err) return {false, err};
      return {false, Error()};  // end of input
    }
    line = SplitLine(raw);
    // A comment mark must be the line's very first byte; leading white space is not skipped first.
    if (Comment != 0 && !line.body.empty() && line.body[0] == Comment) continue;
    if (line.body.empty()) continue;
    break;
  }

  const int rec_line = num_line_;
  int pos_line = num_line_;
  int pos_col = 1;
  size_t n = 0;
  positions_.clear();
  // Reuses the caller's strings in place and only appends when the record is longer than before.
  // The vector is cut to n at the end.
  auto slot = [&]() -> std::string& {
    if (n >= record.size()) record.emplace_back();
    return record[n];
  };
  Error perr;
  std::string_view rest = line.body;
  bool nl = line.nl;
  for (;;) {
    if (TrimLeadingSpace) {
      size_t i = LeadingSpace(rest);
      rest.remove_prefix(i);
      pos_col += static_cast<int>(i);
    }
    // An empty rest still yields a field, so "a," reads as two fields, "a" and "".
    if (rest.empty() || rest[0] != '"') {
      // Unquoted field.
      const char* c = FindByte(rest, Comma);
      size_t i = c ? static_cast<size_t>(c - rest.data()) : rest.size();
      std::string_view field = rest.substr(0, i);
      // Example: the line ab"c gives this error at column 3, the quote's byte.
      if (const char* q = FindByte(field, '"')) {
        int col = pos_col + static_cast<int>(q - field.data());
        perr = ParseError(rec_line, num_line_, col, kCsvErrBareQuote);
        break;
      }
      slot().assign(field.data(), field.size());
      ++n;
      positions_.emplace_back(pos_line, pos_col);
      if (c) {
        rest.remove_prefix(i + 1);
        pos_col += static_cast<int>(i + 1);
        continue;
      }
      break;
    }
    // Quoted field.
    std::pair<int, int> field_pos{pos_line, pos_col};
    std::string& out = slot();
    out.clear();
    rest.remove_prefix(1);
    pos_col += 1;
    bool done = false;  // the record ends after this field
    bool next = false;  // another field follows
    while (!done && !next && !perr) {
      const char* q = FindByte(rest, '"');
      if (q) {
        size_t i = static_cast<size_t>(q - rest.data());
        out.append(rest.data(), i);
        rest.remove_prefix(i + 1);
        pos_col += static_cast<int>(i + 1);
        // A doubled quote adds one quote to the field, and the scan continues within the field.
        if (!rest.empty() && rest[0] == '"') {  // "" stands for one quote
          out += '"';
          rest.remove_prefix(1);
          pos_col += 1;
        } else if (!rest.empty() && rest[0] == Comma) {
          rest.remove_prefix(1);
          pos_col += 1;
          next = true;
        } else if (rest.empty()) {
          // A closing quote at the end of the line ends the record.
          done = true;
        } else {
          // pos_col - 1 is the column of the closing quote that was not followed by a separator.
          // Example: "a"b gives column 3.
          perr = ParseError(rec_line, num_line_, pos_col - 1, kCsvErrQuote);
        }
      } else if (!rest.empty() || nl) {
        // The field goes on over the line end.
        out.append(rest.data(), rest.size());
        // The line end is stored as a bare LF, since SplitLine already removed any CR.
        if (nl) out += '\n';
        pos_col += static_cast<int>(rest.size() + (nl ? 1 : 0));
        std::string_view raw;
        Error rerr;
        if (NextLine(raw, rerr)) {
          Line l = SplitLine(raw);
          // The line counter moves only for a line with content, so an empty final read does not
          // shift the error position.
          if (l.size() > 0) {
            ++pos_line;
            pos_col = 1;
          }
          rest = l.body;
          nl = l.nl;
        } else {
          if (rerr) {
            perr = rerr;
            break;
          }
          // At end of input, rest and nl are emptied so the next pass of the loop reports the
          // unclosed quote.
          rest = std::string_view();
          nl = false;
        }
      } else {
        // End of input inside the quotes.
        perr = ParseError(rec_line, pos_line, pos_col, kCsvErrQuote);
      }
    }
    if (perr) break;
    // A quoted field is counted only once its closing quote is found, so after an error record
    // holds only the fields completed before it.
    ++n;
    positions_.push_back(field_pos);
    if (done) break;
  }
  record_line_ = rec_line;
  if (perr) {
    record.resize(n);
    return {false, perr};
  }
  record.resize(n);
  // A wrong count still returns true with the record filled, so the caller can inspect it.
  if (FieldsPerRecord > 0) {
    if (static_cast<int>(n) != FieldsPerRecord) {
      return {true, ParseError(rec_line, rec_line, 1, kCsvErrFieldCount)};
    }
  } else if (FieldsPerRecord == 0) {
    // With 0, the first record fixes the count that every later record must match.
    FieldsPerRecord = static_cast<int>(n);
  }
  return {true, Error()};
}

Result<std::vector<std::vector<std::string>>> CsvReader::ReadAll() {
  std::vector<std::vector<std::string>> records;
  for (;;) {
    // An empty slot is added before each read and removed again at end of input. Any error
    // discards everything read so far.
    records.emplace_back();
    if (FieldsPerRecord > 0) records.back().reserve(static_cast<size_t>(FieldsPerRecord));
    auto [more, err] = Read(records.back());
    if (err) return {{}, err};
    if (!more) {
      records.pop_back();
      return {std::move(records), Error()};
    }
  }
}

std::pair<int, int> CsvReader::FieldPos(size_t i) const {
  // {0, 0} for an index past the last field read.
  if (i >= positions_.size()) return {0, 0};
  return positions_[i];
}

// ---- writer ----

CsvWriter::CsvWriter(std::FILE* f) : file_(f) {}
CsvWriter::CsvWriter(std::ostream& out) : stream_(&out) {}
CsvWriter::CsvWriter(std::string* out) : text_(out) {}

// A destructor cannot report failures, so callers must Flush themselves to learn of them.
CsvWriter::~CsvWriter() { (void)Flush(); }

bool CsvWriter::FieldNeedsQuotes(std::string_view field) const {
  // An empty field stays unquoted. WriteRecord handles the single-empty-field case on its own.
  if (field.empty()) return false;
  for (char c : field) {
    if (c == Comma || c == '"' || c == '\r' || c == '\n') return true;
  }
  unsigned char c0 = static_cast<unsigned char>(field[0]);
  if (c0 == ' ' || c0 == '\t' || c0 == '\v' || c0 == '\f') return true;
  // U+0085 and U+00A0 are white space too.
  return c0 == 0xC2 && field.size() > 1 &&
         (static_cast<unsigned char>(field[1]) == 0x85 || static_cast<unsigned char>(field[1]) == 0xA0);
}

void CsvWriter::AppendField(std::string_view field) {
  if (!FieldNeedsQuotes(field)) {
    buf_.append(field);
    return;
  }
  buf_ += '"';
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == '"') {
      buf_ += "\"\"";
    } else if (c == '\n') {
      // With UseCRLF every LF is written as CRLF.
      buf_ += UseCRLF ? "\r\n" : "\n";
    } else if (c == '\r' && UseCRLF && i + 1 < field.size() && field[i + 1] == '\n') {
      // The LF that follows writes the CRLF.
    } else {
      buf_ += c;
    }
  }
  buf_ += '"';
}

void CsvWriter::EndRecord() { buf_ += UseCRLF ? "\r\n" : "\n"; }

// Below kChunk nothing is written, and any earlier error is just returned.
Error CsvWriter::FlushIfFull() {
  if (buf_.size() < kChunk) return err_;
  // Once an error is recorded, buffered output is discarded, so nothing is written after a
  // failure.
  if (err_) {
    buf_.clear();
    return err_;
  }
  if (file_) {
    if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) err_ = Errorf("write: %s", ErrnoText(errno));
  } else if (stream_) {
    stream_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!*stream_) err_ = Error::New("write: stream error");
  } else if (text_) {
    text_->append(buf_);
  }
  buf_.clear();
  return err_;
}

template <class Field>
Error CsvWriter::WriteRecord(std::span<const Field> record) {
  // Only the separator is checked here; the writer has no comment mark.
  if (Comma == '"' || Comma == '\r' || Comma == '\n' || Comma == 0) return Error::New("csv: invalid field delimiter");
  if (err_) return err_;
  // A record of one empty field is written as "" so that it is not read back
  // as an empty line (which readers skip).
  if (record.size() == 1 && record[0].empty()) {
    buf_ += "\"\"";
  } else {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) buf_ += Comma;
      AppendField(record[i]);
    }
  }
  EndRecord();
  return FlushIfFull();
}

Error CsvWriter::Write(std::span<const std::string> record) { return WriteRecord(record); }

Error CsvWriter::Write(std::span<const std::string_view> record) { return WriteRecord(record); }

Error CsvWriter::Write(std::initializer_list<std::string_view> record) {
  // The span views the initializer list's array, which lives only until this call returns.
  return Write(std::span<const std::string_view>(record.begin(), record.size()));
}

Error CsvWriter::WriteAll(const std::vector<std::vector<std::string>>& records) {
  for (const auto& r : records) {
    // Stops at the first failing record without flushing.
    if (Error e = Write(std::span<const std::string>(r))) return e;
  }
  return Flush();
}

Error CsvWriter::Flush() {
  if (err_) {
    buf_.clear();
    return err_;
  }
  if (file_) {
    // The buffer is written and then fflush is called, so a failure shows up here rather than at
    // fclose.
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) {
      err_ = Errorf("write: %s", ErrnoText(errno));
    } else if (std::fflush(file_) != 0) {
      err_ = Errorf("write: %s", ErrnoText(errno));
    }
  } else if (stream_) {
    // The stream is flushed even when the buffer is empty, so its own buffered output is pushed
    // out too.
    stream_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    stream_->flush();
    if (!*stream_) err_ = Error::New("write: stream error");
  } else if (text_) {
    text_->append(buf_);
  }
  buf_.clear();
  return err_;
}

}  // namespace util
