// The GKG day-file import and the bounded line reader under it. The first
// byte picks the options: the line bound of the reader (small bounds and the
// bounds around its 64 KiB chunk), how often the rest is repeated to make the
// file (so that lines cross chunk ends), and verbose output. The rest is the
// file.
//  * The line reader hands out exactly the lines of the file ("\n" ends a
//    line, one "\r" before it dropped, a last line without an end kept) up to
//    the first line longer than the bound, and there stops with an error.
//  * The import of the same file (catalogue: GCAM_WC, GCAM_C12_1 with its
//    economy variant, GCAM_V19_1) ends, with a message when it fails. Its store
//    has no day to compare with and refuses writes, so a file read whole ends
//    at its first write.
#include <memory>
#include <string>
#include <vector>

#include "apps/toneload/line_reader.h"
#include "apps/toneload/toneload.h"
#include "fuzz/fuzz_support.h"
#include "newdata/catalogue.h"
#include "newdata/database.h"

namespace {

// The lines the reader must give for text with a bound, and whether one is too
// long (the lines then end before it).
std::vector<std::string> expectedLines(std::string_view text, size_t bound, bool& tooLong) {
  std::vector<std::string> out;
  tooLong = false;
  size_t b = 0;
  while (b < text.size()) {
    size_t nl = text.find('\n', b);
    size_t e = nl == std::string_view::npos ? text.size() : nl;
    size_t end = e;
    if (end > b && text[end - 1] == '\r') --end;
    if (end - b > bound) {
      tooLong = true;
      return out;
    }
    out.emplace_back(text.substr(b, end - b));
    if (nl == std::string_view::npos) break;
    b = nl + 1;
  }
  return out;
}

void checkLineReader(const std::string& path, std::string_view text, size_t bound) {
  bool tooLong = false;
  const std::vector<std::string> want = expectedLines(text, bound, tooLong);
  toneload::LineReader in(path, bound);
  if (!in.IsOpen()) fuzzsupport::Violated("the input file does not open", in.Err().Message());
  std::string line;
  size_t n = 0;
  while (in.Next(line)) {
    if (n >= want.size()) fuzzsupport::Violated("the reader gives a line too many", line);
    if (line != want[n]) fuzzsupport::Violated("the reader gives another line", want[n] + "\n--\n" + line);
    ++n;
    if (in.LineNumber() != n) fuzzsupport::Violated("the reader counts its lines wrong");
  }
  if (n != want.size()) fuzzsupport::Violated("the reader stops before the last line");
  if (tooLong != static_cast<bool>(in.Err()))
    fuzzsupport::Violated(tooLong ? "a line over the bound passes" : "a whole file ends with an error",
                          in.Err().Message());
  if (in.Err() && in.Err().Message().empty()) fuzzsupport::Violated("an error without a message");
}

newdata::MInfluencerSubclass entry(const char* metric, newdata::LocaleKind localeType) {
  newdata::MInfluencerSubclass m;
  m.Metric = metric;
  m.LocaleType = localeType;
  m.Subclass = "LSMInfluencer";
  m.MetricType = 2;
  return m;
}

std::unique_ptr<newdata::Database> store() {
  auto db = std::make_unique<newdata::Database>();
  db->Datatype = "CSV";
  if (auto e = db->Open()) fuzzsupport::Violated("the store does not open", e.Message());
  using newdata::LocaleKind;
  for (const auto& m : {entry("GCAM_WC", LocaleKind::LocaleNone), entry("GCAM_C12_1", LocaleKind::LocaleNone),
                        entry("GCAM_C12_1_ECON", LocaleKind::LocaleC1C2), entry("GCAM_V19_1", LocaleKind::LocaleNone)})
    db->Mim->MInfluencerSubclasses[m.Metric] = m;
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietStdout();  // the import reports skipped rows and found metrics there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t kBounds[] = {0, 1, 2, 7, 64, 65535, 65536, 65537, toneload::kMaxGKGLine};
  static const size_t kRepeats[] = {1, 1, 3, 100};
  const uint8_t opt = data[0];
  const size_t bound = kBounds[(opt & 0x0f) % std::size(kBounds)];
  const size_t repeat = kRepeats[(opt >> 4) & 0x03];
  const bool verbose = (opt & 0x40) != 0;

  const std::string_view rest = fuzzsupport::Text(data + 1, size - 1);
  std::string text;
  text.reserve(rest.size() * repeat);
  for (size_t i = 0; i < repeat; ++i) text.append(rest);
  const std::string path = fuzzsupport::AsFile(text);
  checkLineReader(path, text, bound);

  static std::unique_ptr<newdata::Database> db = store();
  toneload::ToneLoad app;
  app.Verbose = verbose;
  app.SQLDB = std::move(db);
  app.dt = util::Time::Date(2025, 3, 4);
  fuzzsupport::Guarded([&] {
    util::Error err = app.ProcessGDELTCSV(path);
    if (err && err.Message().empty()) fuzzsupport::Violated("an error without a message");
  });
  db = std::move(app.SQLDB);
  return 0;
}
