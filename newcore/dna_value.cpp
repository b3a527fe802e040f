#include "newcore/dna_value.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/format.h"

namespace newcore {

void DNAMap::Set(std::string key, DNAValue v) {
  for (auto& kv : items_) {
    if (kv.first == key) {
      kv.second = std::move(v);
      return;
    }
  }
  items_.emplace_back(std::move(key), std::move(v));
}

const DNAValue* DNAMap::Find(std::string_view key) const {
  for (const auto& kv : items_) {
    if (kv.first == key) return &kv.second;
  }
  return nullptr;
}

const std::string* DNAMap::FindText(std::string_view key) const {
  const DNAValue* v = Find(key);
  return v ? std::get_if<std::string>(v) : nullptr;
}

const int64_t* DNAMap::FindInt(std::string_view key) const {
  const DNAValue* v = Find(key);
  return v ? std::get_if<int64_t>(v) : nullptr;
}

const bool* DNAMap::FindBool(std::string_view key) const {
  const DNAValue* v = Find(key);
  return v ? std::get_if<bool>(v) : nullptr;
}

std::vector<std::string> DNAMap::Keys() const {
  std::vector<std::string> out;
  out.reserve(items_.size());
  for (const auto& kv : items_) out.push_back(kv.first);
  return out;
}

std::string DNAValueText(const DNAValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return util::Sprintf("%d", *i);
  if (const auto* d = std::get_if<double>(&v)) return util::Sprintf("%v", *d);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::get<std::string>(v);
}

static bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v < kMin / 10) return std::nullopt;
    v *= 10;
    if (v < kMin + d) return std::nullopt;
    v -= d;
  }
  if (!neg) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<double> ParseFloat64(std::string_view s) {
  // Check the syntax first: sign, digits with at most one point (at least one
  // digit), then an optional exponent with its own sign and digits.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t ed = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) ++ed;
    if (ed == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  std::string buf(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(buf.c_str(), &end);
  if (end != buf.c_str() + buf.size()) return std::nullopt;
  if (std::isinf(v)) return std::nullopt;
  return v;
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace newcore
