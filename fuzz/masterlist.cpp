// The master-list reader: the input is a GDELT master file list, read for the
// GKG files of 4 March 2025 (what it prints is thrown away). Besides:
//  * every white-space separated word of the list goes through the address
//    reader: a path it gives is a part of the word, without a query or a
//    fragment, without control characters, and every "%" in it starts an
//    escape of two hexadecimal digits;
//  * the first 8 bytes go through the day-file date reader.
#include <cctype>
#include <string>

#include "apps/toneload/toneload.h"
#include "fuzz/fuzz_support.h"

namespace {

void checkPath(std::string_view word) {
  auto [path, err] = toneload::URLPath(word);
  if (err) {
    if (err.Message().empty()) fuzzsupport::Violated("an error without a message");
    return;
  }
  const std::string w(word);
  if (w.find(path) == std::string::npos) fuzzsupport::Violated("the path is not a part of the address", w + "\n" + path);
  if (path.find_first_of("?#") != std::string::npos) fuzzsupport::Violated("the path keeps a query or fragment", w);
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7f) fuzzsupport::Violated("the path holds a control character", w);
    if (c == '%' && (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(path[i + 2]))))
      fuzzsupport::Violated("the path holds a bad escape", w);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietStdout();  // the reader prints the addresses and its complaints there
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzsupport::Text(data, size);
  toneload::ToneLoad app;
  app.masterlist = fuzzsupport::AsFile(text);
  app.StartDate = util::Time::Date(2025, 3, 4);
  app.StopDate = app.StartDate;
  fuzzsupport::Guarded([&] {
    util::Error err = app.extractURLs();
    if (err && err.Message().empty()) fuzzsupport::Violated("an error without a message");
  });

  int words = 0;
  for (size_t i = 0; i < text.size() && words < 4096;) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t b = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > b) {
      checkPath(text.substr(b, i - b));
      ++words;
    }
  }

  fuzzsupport::Guarded([&] {
    auto [day, err] = toneload::ParseDate(text.substr(0, 8));
    if (err && err.Message().empty()) fuzzsupport::Violated("an error without a message");
  });
  return 0;
}
