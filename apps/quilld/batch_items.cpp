#include "apps/quilld/batch_items.h"

#include <cstring>
#include <utility>

#include "util/jsondecode.h"

namespace quilld {

namespace {

using Save = net::SaveDNARequest;

// The record's fields, in the order of the bits of an item's first byte:
// the numbers, then the texts.
constexpr int64_t Save::*kNumbers[] = {&Save::DID, &Save::FLAGS};
constexpr std::string Save::*kTexts[] = {&Save::ID, &Save::DNAString, &Save::FirstName, &Save::LastName,
                                         &Save::BirthCertificate};
// A field added to the record must be kept here too.
static_assert(sizeof(Save) == sizeof kNumbers / sizeof kNumbers[0] * sizeof(int64_t) +
                                  sizeof kTexts / sizeof kTexts[0] * sizeof(std::string));

// The length that stands for a text moved aside.
constexpr uint32_t kMoved = UINT32_MAX;

template <class T>
void append(std::string& out, T v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

template <class T>
T take(const std::string& in, size_t& at) {
  T v;
  std::memcpy(&v, in.data() + at, sizeof v);
  at += sizeof v;
  return v;
}

}  // namespace

void BatchItems::Add(Save& r) {
  const size_t head = bytes_.size();
  bytes_.push_back(0);
  unsigned bits = 0, bit = 1;
  for (int64_t Save::*f : kNumbers) {
    if (r.*f != 0) {
      bits |= bit;
      append(bytes_, r.*f);
    }
    bit <<= 1;
  }
  for (std::string Save::*f : kTexts) {
    std::string& t = r.*f;
    if (!t.empty()) {
      bits |= bit;
      if (t.size() >= kMovedText) {
        append(bytes_, kMoved);
        moved_.push_back(std::move(t));
      } else {
        append(bytes_, static_cast<uint32_t>(t.size()));
        bytes_ += t;
      }
    }
    bit <<= 1;
  }
  bytes_[head] = static_cast<char>(bits);
  ++count_;
}

bool BatchItems::Reader::Next(Save& r) {
  if (at_ >= items_.bytes_.size()) return false;
  r = Save();
  const unsigned bits = static_cast<unsigned char>(items_.bytes_[at_++]);
  unsigned bit = 1;
  for (int64_t Save::*f : kNumbers) {
    if (bits & bit) r.*f = take<int64_t>(items_.bytes_, at_);
    bit <<= 1;
  }
  for (std::string Save::*f : kTexts) {
    if (bits & bit) {
      const uint32_t n = take<uint32_t>(items_.bytes_, at_);
      if (n == kMoved) {
        r.*f = std::move(items_.moved_[moved_++]);
      } else {
        (r.*f).assign(items_.bytes_, at_, n);
        at_ += n;
      }
    }
    bit <<= 1;
  }
  return true;
}

util::Result<BatchItems> ReadBatchItems(const std::string& body, util::JSONCharge charge) {
  // One record and one decoder bound to it for every item: a decoder is made
  // of its fields' names and paths, which costs more than a tiny item.
  Save rec;
  util::ObjectDecoder fields;
  net::DecodeFields(fields, rec);
  BatchItems items;
  util::Error derr;
  auto [top, perr] = util::ParseJSONList(
      body,
      [&](util::Json&& item) {
        if (derr) return;
        rec = Save();
        // As the list of records decodes an item (null is a fresh record).
        derr = fields.Decode(std::move(item));
        if (!derr) items.Add(rec);
      },
      std::move(charge), [&fields](std::string_view key) { return fields.Names(key); });
  if (perr) return {{}, perr};
  if (derr) return {{}, derr};
  // A value that is no list refuses as the list of records refuses it (a
  // null reads as no items).
  std::vector<Save> none;
  if (util::Error e = util::DecodeValue(top, &none, "")) return {{}, e};
  return {std::move(items), {}};
}

}  // namespace quilld
