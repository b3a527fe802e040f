#include "util/ids.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "util/random.h"

namespace util {

namespace {

// A number's draws: ten letters (26 each), ten digits and the swap count (10
// each), then two positions (10 each) per swap, 5 to 14 swaps.
constexpr size_t kRefLen = 20;
constexpr size_t kHead = 21;
constexpr size_t kLeast = kHead + 2 * 5;
constexpr size_t kMost = kHead + 2 * 14;
constexpr size_t kMean = kHead + 2 * 10;  // 9.5 swaps on average, and a little over
constexpr uint64_t kKeep26 = Rand::RejectAbove(26);
constexpr uint64_t kKeep10 = Rand::RejectAbove(10);
// At or below it no draw of a number is dropped.
constexpr uint64_t kKeepAll = kKeep26 < kKeep10 ? kKeep26 : kKeep10;

// The number whose raw draws start at p, none of them above kKeepAll.
void writeClean(const uint64_t* p, char* ref) {
  for (int k = 0; k < 10; ++k) ref[k] = Alphabet[p[k] % 26];
  for (int k = 0; k < 10; ++k) ref[10 + k] = Digits[p[10 + k] % 10];
  // Every swap exchanges a letter position with a digit position, so the result
  // always holds ten of each.
  const size_t swaps = p[20] % 10 + 5;
  for (size_t k = 0; k < swaps; ++k) {
    std::swap(ref[p[kHead + 2 * k] % 10], ref[10 + p[kHead + 2 * k + 1] % 10]);
  }
}

size_t cleanLen(const uint64_t* p) { return kHead + 2 * (p[20] % 10 + 5); }

// A raw value modulo 130, the least common multiple of 26 and 10, tells all
// that a number takes of it: its letter (% 26) or its digit or position (% 10).
constexpr uint64_t kResidues = 130;
struct ResidueTables {
  char letter[kResidues];
  char digit[kResidues];
  uint8_t ten[kResidues];
};
constexpr ResidueTables kOf = [] {
  ResidueTables t{};
  for (size_t v = 0; v < kResidues; ++v) {
    t.letter[v] = Alphabet[v % 26];
    t.digit[v] = Digits[v % 10];
    t.ten[v] = static_cast<uint8_t>(v % 10);
  }
  return t;
}();

// writeClean from the residues of the raw draws.
void writeCleanResidues(const uint8_t* q, char* ref) {
  for (int k = 0; k < 10; ++k) ref[k] = kOf.letter[q[k]];
  for (int k = 0; k < 10; ++k) ref[10 + k] = kOf.digit[q[10 + k]];
  const size_t swaps = kOf.ten[q[20]] + 5u;
  for (size_t k = 0; k < swaps; ++k) {
    std::swap(ref[kOf.ten[q[kHead + 2 * k]]], ref[10 + kOf.ten[q[kHead + 2 * k + 1]]]);
  }
}

// The number of raw values at(0), at(1), ... (avail of them) draw by draw,
// each draw dropping the values above its range's limit as Rand::Intn does,
// into ref (when not null). at is called with ascending places. Returns the
// values it took, or 0 when they run out first.
template <class At>
size_t writeExactBy(At&& at, size_t avail, char* ref) {
  size_t pos = 0;
  auto draw = [&](uint64_t n, uint64_t keep, uint64_t& v) {
    for (;;) {
      if (pos == avail) return false;
      const uint64_t x = at(pos++);
      if (x <= keep) {
        v = x % n;
        return true;
      }
    }
  };
  char tmp[kRefLen];
  char* out = ref != nullptr ? ref : tmp;
  uint64_t v;
  for (int k = 0; k < 10; ++k) {
    if (!draw(26, kKeep26, v)) return 0;
    out[k] = Alphabet[v];
  }
  for (int k = 0; k < 10; ++k) {
    if (!draw(10, kKeep10, v)) return 0;
    out[10 + k] = Digits[v];
  }
  if (!draw(10, kKeep10, v)) return 0;
  const size_t swaps = v + 5;
  for (size_t k = 0; k < swaps; ++k) {
    uint64_t a, b;
    if (!draw(10, kKeep10, a) || !draw(10, kKeep10, b)) return 0;
    std::swap(out[a], out[10 + b]);
  }
  return pos;
}

size_t writeExact(const uint64_t* p, size_t avail, char* ref) {
  return writeExactBy([p](size_t j) { return p[j]; }, avail, ref);
}

typedef uint64_t V4 __attribute__((vector_size(32)));

// Whether any of p[0..k) is above kKeepAll (which almost never happens).
inline __attribute__((always_inline)) bool anyHighOf(const uint64_t* p, size_t k) {
  V4 acc{};
  size_t i = 0;
  for (; i + 4 <= k; i += 4) {
    V4 v;
    std::memcpy(&v, p + i, sizeof v);
    acc |= v > kKeepAll;
  }
  uint64_t any = acc[0] | acc[1] | acc[2] | acc[3];
  for (; i < k; ++i) any |= p[i] > kKeepAll;
  return any != 0;
}
bool anyHighBaseline(const uint64_t* p, size_t k) { return anyHighOf(p, k); }
__attribute__((target("avx2"))) bool anyHighAvx2(const uint64_t* p, size_t k) { return anyHighOf(p, k); }
bool anyHigh(const uint64_t* p, size_t k) {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return wide ? anyHighAvx2(p, k) : anyHighBaseline(p, k);
}

typedef double D4 __attribute__((vector_size(32)));
typedef uint8_t B32 __attribute__((vector_size(32)));

// q[j] = p[j] % kResidues for j < k, four values at a time in floating
// point, where every step is exact: a value is split into 32-bit halves
// (2^32 = 126 modulo 130), and the quotient of the sum, below 2^39, by 130 is
// found by rounding a value that always lies more than 0.49 from a half.
inline __attribute__((always_inline)) void residuesOf(const uint64_t* p, uint8_t* q, size_t k) {
  constexpr uint64_t kTwo52 = 0x4330000000000000ULL;  // the bits of 2^52
  constexpr double kRound = 0x1.8p52;                 // adding it rounds to an integer (|x| < 2^51)
  size_t i = 0;
  for (; i + 4 <= k; i += 4) {
    V4 x;
    std::memcpy(&x, p + i, sizeof x);
    const D4 lo = (D4)((x & 0xFFFFFFFFULL) | kTwo52) - 0x1p52;
    const D4 hi = (D4)((x >> 32) | kTwo52) - 0x1p52;
    const D4 d = lo + hi * 126.0;
    const D4 y = d * (1.0 / 130.0) + (0x1p-10 - 0.5);
    const D4 quotient = (y + kRound) - kRound;
    const V4 r = (V4)((d - quotient * 130.0) + 0x1p52) & 0xFFULL;
    // The low byte of each lane, to the front.
#if defined(__clang__)
    const auto bytes = __builtin_shufflevector((B32)r, (B32)r, 0, 8, 16, 24);
#else
    const B32 bytes = __builtin_shuffle((B32)r, B32{0, 8, 16, 24});
#endif
    std::memcpy(q + i, &bytes, 4);
  }
  for (; i < k; ++i) q[i] = static_cast<uint8_t>(p[i] % kResidues);
}
void residuesBaseline(const uint64_t* p, uint8_t* q, size_t k) { residuesOf(p, q, k); }
__attribute__((target("avx2"))) void residuesAvx2(const uint64_t* p, uint8_t* q, size_t k) { residuesOf(p, q, k); }
void residues(const uint64_t* p, uint8_t* q, size_t k) {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (wide) {
    residuesAvx2(p, q, k);
  } else {
    residuesBaseline(p, q, k);
  }
}

}  // namespace

void DrawRefNo(const RawDraw& draw, char* ref) {
  // The raw draws it needs in at most two bulk draws, draw by draw only where
  // one may be dropped.
  uint64_t raw[kMost];
  draw(raw, kHead);
  size_t have = kHead;
  if (!anyHigh(raw, kHead)) {
    const size_t len = cleanLen(raw);
    draw(raw + kHead, len - kHead);
    if (!anyHigh(raw + kHead, len - kHead)) {
      writeClean(raw, ref);
      return;
    }
    have = len;
  }
  std::vector<uint64_t> more(raw, raw + have);
  while (writeExact(more.data(), more.size(), ref) == 0) {
    more.push_back(0);
    draw(&more.back(), 1);
  }
}

void RefNoDraws::more(const RawDraw& draw, size_t k) {
  if (have_ + k > cap_) {
    const size_t cap = std::max(have_ + k, cap_ + cap_ / 4);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
    if (have_ != 0) std::memcpy(grown.get(), residues_.get(), have_);
    residues_ = std::move(grown);
    cap_ = cap;
  }
  // The raw values pass through a small buffer that stays in the cache.
  uint64_t raw[kPiece];
  while (k != 0) {
    const size_t m = std::min(k, kPiece);
    draw(raw, m);
    residues(raw, residues_.get() + have_, m);
    if (anyHigh(raw, m)) {
      for (size_t j = 0; j < m; ++j) {
        if (raw[j] > kKeepAll) high_.push_back({have_ + j, raw[j]});
      }
    }
    have_ += m;
    k -= m;
  }
}

size_t RefNoDraws::firstHighFrom(size_t pos) const {
  return static_cast<size_t>(
      std::lower_bound(high_.begin(), high_.end(), pos, [](const High& h, size_t p) { return h.pos < p; }) -
      high_.begin());
}

size_t RefNoDraws::exactAt(size_t pos, char* out) const {
  // A kept value stands in by its residue: it is kept by every range, and it
  // gives the same letter, digit or position.
  size_t h = firstHighFrom(pos);
  auto at = [this, pos, &h](size_t j) -> uint64_t {
    const size_t p = pos + j;
    if (h < high_.size() && high_[h].pos == p) return high_[h++].raw;
    return residues_[p];
  };
  return writeExactBy(at, have_ - pos, out);
}

void RefNoDraws::Take(Rand& r, size_t n) {
  Take([&r](uint64_t* dst, size_t k) { r.Uint64s(dst, k); }, n);
}

void RefNoDraws::Take(const RawDraw& draw, size_t n) {
  starts_.resize(n);
  high_.clear();
  exact_.clear();
  have_ = 0;
  // About what n numbers take, so that a batch seldom grows the buffer. A
  // buffer that must grow takes twice that: the batches of a walk vary in
  // size, and each new buffer is memory fresh from the system (paid for at
  // its first touch), where the unused end of a larger one is never touched.
  const size_t expect = kMean * n + kMost;
  if (cap_ < expect) {
    residues_.reset(new uint8_t[2 * expect]);
    cap_ = 2 * expect;
  }
  // Raw values are drawn only as far as the numbers surely reach (what the
  // current one needs, and the least each later one takes), so the source
  // gives no value that a number does not consume.
  size_t pos = 0;
  size_t h = 0;  // the first of high_ at or after pos
  for (size_t i = 0; i < n;) {
    const size_t later = kLeast * (n - i - 1);
    if (have_ < pos + kHead) {
      more(draw, pos + kHead - have_ + later);
      continue;
    }
    while (h < high_.size() && high_[h].pos < pos) ++h;
    const size_t nextHigh = h < high_.size() ? high_[h].pos : ~size_t{0};
    if (nextHigh >= pos + kHead) {
      const size_t len = kHead + 2 * (kOf.ten[residues_[pos + 20]] + 5u);
      if (have_ < pos + len) {
        more(draw, pos + len - have_ + later);
        continue;
      }
      if (nextHigh >= pos + len) {
        starts_[i++] = pos;
        pos += len;
        continue;
      }
    }
    const size_t len = exactAt(pos, nullptr);
    if (len == 0) {
      more(draw, 1 + later);
      continue;
    }
    exact_.push_back(i);
    starts_[i++] = pos;
    pos += len;
  }
}

void RefNoDraws::Write(size_t i, char* out) const {
  if (!exact_.empty() && std::binary_search(exact_.begin(), exact_.end(), i)) {
    exactAt(starts_[i], out);
  } else {
    writeCleanResidues(residues_.get() + starts_[i], out);
  }
}

std::string GenerateRefNo() {
  std::string ref(kRefLen, ' ');
  WithRand([&ref](Rand& r) { DrawRefNo([&r](uint64_t* dst, size_t k) { r.Uint64s(dst, k); }, ref.data()); });
  return ref;
}

std::vector<std::string> GenerateRefNos(size_t n) {
  RefNoDraws d;
  WithRand([&d, n](Rand& r) { d.Take(r, n); });
  std::vector<std::string> out(n, std::string(kRefLen, ' '));
  for (size_t i = 0; i < n; ++i) d.Write(i, out[i].data());
  return out;
}

void GenerateRefNos(size_t n, char* out) {
  RefNoDraws d;
  WithRand([&d, n](Rand& r) { d.Take(r, n); });
  for (size_t i = 0; i < n; ++i) d.Write(i, out + kRefLen * i);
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
