// The summaries that ratepull and toneload print: lines of a label padded
// with dots to 21 characters, ": " and a value.
#pragma once

#include <string>

namespace testsupport {

// The value after a label ("Total SQL inserts....: 9" gives "9"), or
// "<none>" when the output has no such line.
inline std::string Summary(const std::string& out, const std::string& label) {
  std::string padded = label;
  while (padded.size() < 21) padded.push_back('.');
  size_t p = out.find(padded + ": ");
  if (p == std::string::npos) return "<none>";
  p += padded.size() + 2;
  return out.substr(p, out.find('\n', p) - p);
}

}  // namespace testsupport
