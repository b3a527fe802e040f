#include "util/mersenne.h"

#include <atomic>
#include <cstring>

namespace util {

namespace {

constexpr size_t kN = Mt64::kBlock;
constexpr size_t kM = 156;
constexpr uint64_t kMatrix = 0xB5026F5AA96619E9ULL;
constexpr uint64_t kLower = 0x7FFFFFFFULL;  // the low 31 bits of a word
constexpr uint64_t kUpper = ~kLower;

// Four lanes: one AVX2 register, two SSE2 registers on the x86-64 baseline.
typedef uint64_t V4 __attribute__((vector_size(32)));
constexpr size_t kLanes = 4;

inline __attribute__((always_inline)) uint64_t twistOne(uint64_t cur, uint64_t nxt, uint64_t far) {
  const uint64_t y = (cur & kUpper) | (nxt & kLower);
  return far ^ (y >> 1) ^ ((uint64_t{0} - (y & 1)) & kMatrix);
}

inline __attribute__((always_inline)) uint64_t temperOne(uint64_t y) {
  y ^= (y >> 29) & 0x5555555555555555ULL;
  y ^= (y << 17) & 0x71D67FFFEDA60000ULL;
  y ^= (y << 37) & 0xFFF7EEE000000000ULL;
  y ^= y >> 43;
  return y;
}

// Twists state[lo, hi) (hi - lo a multiple of the lanes) in place and writes
// the tempered words to out. Word i reads word i + 1 before it is twisted and
// word i + Far (kM on, counted round the state: Far is kM, or kM - kN once
// those words are twisted).
template <ptrdiff_t Far>
inline __attribute__((always_inline)) void twist4(uint64_t* __restrict state, uint64_t* __restrict out, size_t lo,
                                                  size_t hi) {
  for (size_t i = lo; i < hi; i += kLanes) {
    // Unaligned loads and stores by memcpy: no vector crosses a call.
    V4 cur, nxt, far;
    std::memcpy(&cur, state + i, sizeof cur);
    std::memcpy(&nxt, state + i + 1, sizeof nxt);
    std::memcpy(&far, state + i + Far, sizeof far);
    const V4 y = (cur & kUpper) | (nxt & kLower);
    V4 t = far ^ (y >> 1) ^ ((V4{} - (y & 1)) & kMatrix);
    std::memcpy(state + i, &t, sizeof t);
    t ^= (t >> 29) & 0x5555555555555555ULL;
    t ^= (t << 17) & 0x71D67FFFEDA60000ULL;
    t ^= (t << 37) & 0xFFF7EEE000000000ULL;
    t ^= t >> 43;
    std::memcpy(out + i, &t, sizeof t);
  }
}

// One twist of the whole state and the block of values it gives.
inline __attribute__((always_inline)) void blockOf(uint64_t* __restrict state, uint64_t* __restrict out) {
  // 0..155 read words not yet twisted; 156..311 read the twisted 0..155.
  twist4<static_cast<ptrdiff_t>(kM)>(state, out, 0, kM);
  constexpr size_t kTail = kN - 1 - ((kN - 1 - kM) % kLanes);  // 308
  twist4<static_cast<ptrdiff_t>(kM) - static_cast<ptrdiff_t>(kN)>(state, out, kM, kTail);
  for (size_t i = kTail; i < kN - 1; ++i) {
    state[i] = twistOne(state[i], state[i + 1], state[i + kM - kN]);
    out[i] = temperOne(state[i]);
  }
  state[kN - 1] = twistOne(state[kN - 1], state[0], state[kM - 1]);
  out[kN - 1] = temperOne(state[kN - 1]);
}

void blockBaseline(uint64_t* state, uint64_t* out) { blockOf(state, out); }
__attribute__((target("avx2"))) void blockAvx2(uint64_t* state, uint64_t* out) { blockOf(state, out); }

using BlockFn = void (*)(uint64_t*, uint64_t*);
BlockFn pick(bool wide) {
  __builtin_cpu_init();  // a generator may run before the start-up code that sets this up
  return wide && __builtin_cpu_supports("avx2") ? blockAvx2 : blockBaseline;
}
void blockFirst(uint64_t* state, uint64_t* out);
// The wide form where the processor has it, picked at the first block (a
// constant to start with, so a generator used before main finds it set).
std::atomic<BlockFn> gBlock{blockFirst};
void blockFirst(uint64_t* state, uint64_t* out) {
  BlockFn f = pick(true);
  gBlock.store(f, std::memory_order_relaxed);
  f(state, out);
}

}  // namespace

bool Mt64::UseWide(bool on) {
  const BlockFn f = pick(on);
  gBlock.store(f, std::memory_order_relaxed);
  return f == blockAvx2;
}

void Mt64::Seed(uint64_t seed) {
  state_[0] = seed;
  for (size_t i = 1; i < kN; ++i) {
    state_[i] = 6364136223846793005ULL * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
  }
  next_ = kN;
}

void Mt64::refill() {
  gBlock.load(std::memory_order_relaxed)(state_, out_);
  next_ = 0;
}

void Mt64::Generate(uint64_t* dst, size_t k) {
  const size_t have = kN - next_ < k ? kN - next_ : k;
  std::memcpy(dst, out_ + next_, have * sizeof(uint64_t));
  next_ += have;
  dst += have;
  k -= have;
  // Whole blocks go straight to dst; the last part block through the buffer.
  for (; k >= kN; k -= kN, dst += kN) gBlock.load(std::memory_order_relaxed)(state_, dst);
  if (k != 0) {
    refill();
    std::memcpy(dst, out_, k * sizeof(uint64_t));
    next_ = k;
  }
}

}  // namespace util
