// What a reply built from the store's rows costs the process until it has
// gone, reckoned from the rows as they are read: the handlers whose replies
// grow with what the store holds charge it to the work budget row by row
// (ChargeTo), so that the requests in progress together stay within it.
#pragma once

#include <cstdint>
#include <string_view>

namespace quilld {

// At least the bytes that the reply's writer (util::JSONWriter::String) makes
// of the text, its quotes left out: six for each byte that it may write as an
// escape (a control character, a quote, a backslash, "<", ">", "&", and the
// first byte of U+2028 and U+2029), one for any other.
inline int64_t ReplyTextCost(std::string_view s) {
  int64_t n = 0;
  for (const unsigned char c : s) {
    const bool escaped = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == 0xE2;
    n += escaped ? 6 : 1;
  }
  return n;
}

}  // namespace quilld
