// The JSON5 reader: any text gives a value or an error. A value written back
// as plain JSON reads again to the same JSON text.
#include "fuzz/fuzz_support.h"
#include "util/json5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [doc, err] = util::ParseJSON5(fuzzsupport::Text(data, size));
  if (err) {
    if (err.Message().empty()) fuzzsupport::Violated("an error without a message");
    return 0;
  }
  // Texts may hold bytes that are not UTF-8; the writer replaces them.
  const auto replace = util::Json::error_handler_t::replace;
  std::string once = doc.dump(-1, ' ', false, replace);
  auto [again, err2] = util::ParseJSON5(once);
  if (err2) fuzzsupport::Violated("the written value does not read back", once + "\n" + err2.Message());
  std::string twice = again.dump(-1, ' ', false, replace);
  if (twice != once) fuzzsupport::Violated("the written value reads back to another", once + "\n" + twice);
  return 0;
}
