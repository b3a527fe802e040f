// The strict CSV reader. The first byte picks the reader's options, the rest
// is the text. With the standard options, records read without error are
// written with the CSV writer and read back unchanged (but for CRLF in a
// field, which reads back as LF).
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/csv.h"

namespace {

using Records = std::vector<std::vector<std::string>>;

std::string show(const Records& recs) {
  std::string s;
  for (const auto& r : recs) {
    for (const auto& f : r) s += "[" + f + "]";
    s += "\n";
  }
  return s;
}

// What a field reads back as once written: the reader takes CRLF for LF, also
// inside quotes, so a CR before an LF is not kept.
std::string readBackForm(const std::string& field) {
  std::string s;
  for (size_t i = 0; i < field.size(); ++i)
    if (!(field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n')) s += field[i];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t opt = data[0];
  std::string_view text = fuzzsupport::Text(data + 1, size - 1);

  util::CsvReader r(text);
  const bool standard = (opt & 0x80) == 0;
  if (!standard) {
    static const char kCommas[] = {',', ';', '\t', ' ', '|', 'a'};
    r.Comma = kCommas[opt % sizeof(kCommas)];
    r.Comment = (opt & 0x08) ? '#' : 0;
    r.FieldsPerRecord = (opt & 0x10) ? -1 : ((opt & 0x20) ? 2 : 0);
    r.TrimLeadingSpace = (opt & 0x40) != 0;
  }
  Records recs;
  std::vector<std::string> rec;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    auto [more, err] = r.Read(rec);
    if (err) {
      if (err.Message().empty()) fuzzsupport::Violated("an error without a message");
      return 0;
    }
    if (!more) break;
    (void)r.FieldPos(rec.size() - 1);
    recs.push_back(rec);
  }
  if (!standard) return 0;

  // A record of one empty field is written as an empty line, which a reader
  // skips: it cannot come back.
  for (const auto& x : recs)
    if (x.size() == 1 && x[0].empty()) return 0;
  std::string out;
  {
    util::CsvWriter w(&out);
    if (auto e = w.WriteAll(recs)) fuzzsupport::Violated("the writer failed", e.Message());
  }
  auto [back, err] = util::CsvReader(out).ReadAll();
  if (err) fuzzsupport::Violated("the written records do not read back", out + "\n" + err.Message());
  for (auto& x : recs)
    for (auto& f : x) f = readBackForm(f);
  if (back != recs) fuzzsupport::Violated("the written records read back changed", show(recs) + "--\n" + show(back));
  return 0;
}
