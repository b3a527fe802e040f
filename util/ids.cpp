#include "util/ids.h"

#include <openssl/sha.h>

#include <utility>

#include "util/random.h"

namespace util {

std::string GenerateRefNo() {
  std::string ref(20, ' ');
  for (int i = 0; i < 10; ++i) ref[i] = Alphabet[RandomInRange(0, 25)];
  for (int i = 0; i < 10; ++i) ref[10 + i] = Digits[RandomInRange(0, 9)];
  // Every swap exchanges a letter position with a digit position, so the result
  // always holds ten of each.
  const int swaps = RandomInRange(0, 9) + 5;
  for (int k = 0; k < swaps; ++k) {
    const int p = RandomInRange(0, 9);
    const int q = RandomInRange(0, 9) + 10;
    std::swap(ref[p], ref[q]);
  }
  return ref;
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
