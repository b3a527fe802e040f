/*
 * Keeps a DNA string's keys in a vector of key/value pairs searched front to back, so each lookup
 * compares against every key in first-appearance order; the typed finders narrow Find's result
 * with std::get_if, and the two free functions turn a value into text and a text into a boolean.
 */
#include "newcore/dna_value.h"

#include "util/format.h"

namespace newcore {

// A repeated key overwrites its value where it stands, so Keys and Items keep the order in which
// each key first appeared.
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
  // A key holding another alternative gives nullptr, the same as an absent key.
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
  // The three checks above cover the other alternatives, so only the string can be left here.
  return std::get<std::string>(v);
}

// Matching is exact and case-sensitive: "yes", "TRue" or " true" give nullopt.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace newcore
