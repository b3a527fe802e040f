// Typed values of a parsed DNA string. The DNA reader reads its numbers with
// util/numbers.h's Try readers and trims and splits with util/text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace newcore {

// One value of a DNA key: a 64-bit integer, a 64-bit real, a boolean or a text.
using DNAValue = std::variant<int64_t, double, bool, std::string>;

// The keys of a parsed DNA string with their values, in the order in which the
// keys first appeared. A later value of a key replaces the earlier one in place.
class DNAMap {
 public:
  void Set(std::string key, DNAValue v);
  const DNAValue* Find(std::string_view key) const;
  // The text value of key, or nothing when the key is absent or not a text.
  const std::string* FindText(std::string_view key) const;
  const int64_t* FindInt(std::string_view key) const;
  const bool* FindBool(std::string_view key) const;
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::vector<std::pair<std::string, DNAValue>>& Items() const { return items_; }
  std::vector<std::string> Keys() const;

 private:
  std::vector<std::pair<std::string, DNAValue>> items_;
};

// The plain text form of a value: integers in decimal, reals in their shortest
// form, booleans as true or false, texts unchanged.
std::string DNAValueText(const DNAValue& v);

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace newcore
