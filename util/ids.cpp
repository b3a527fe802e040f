#include "util/ids.h"

#include <openssl/sha.h>

#include <utility>

#include "util/random.h"

namespace util {

namespace {

// The reference number of the draws of draw(a, b), each uniform in a..b.
template <class Draw>
std::string makeRefNo(Draw draw) {
  std::string ref(20, ' ');
  for (int i = 0; i < 10; ++i) ref[i] = Alphabet[draw(0, 25)];
  for (int i = 0; i < 10; ++i) ref[10 + i] = Digits[draw(0, 9)];
  // Every swap exchanges a letter position with a digit position, so the result
  // always holds ten of each.
  const int swaps = draw(0, 9) + 5;
  for (int k = 0; k < swaps; ++k) {
    const int p = draw(0, 9);
    const int q = draw(0, 9) + 10;
    std::swap(ref[p], ref[q]);
  }
  return ref;
}

}  // namespace

std::string GenerateRefNo() {
  return makeRefNo([](int a, int b) { return RandomInRange(a, b); });
}

std::vector<std::string> GenerateRefNos(size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  WithRand([&out, n](Rand& r) {
    // RandomInRange(a, b) draws a + Intn(b - a + 1).
    auto draw = [&r](int a, int b) { return a + static_cast<int>(r.Intn(static_cast<int64_t>(b) - a + 1)); };
    for (size_t i = 0; i < n; ++i) out.push_back(makeRefNo(draw));
  });
  return out;
}

void GenerateRefNos(size_t n, char* out) {
  WithRand([out, n](Rand& r) {
    for (size_t i = 0; i < n; ++i) {
      char* ref = out + 20 * i;
      // makeRefNo's draws, with the ranges fixed.
      for (int k = 0; k < 10; ++k) ref[k] = Alphabet[static_cast<size_t>(r.IntnOf<26>())];
      for (int k = 0; k < 10; ++k) ref[10 + k] = Digits[static_cast<size_t>(r.IntnOf<10>())];
      const int swaps = static_cast<int>(r.IntnOf<10>()) + 5;
      for (int k = 0; k < swaps; ++k) {
        const int p = static_cast<int>(r.IntnOf<10>());
        const int q = static_cast<int>(r.IntnOf<10>()) + 10;
        std::swap(ref[p], ref[q]);
      }
    }
  });
}

std::string HashDNA(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace util
