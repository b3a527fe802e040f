#include "util/pooled_memory.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "util/huge_region.h"

namespace util {

namespace {

constexpr size_t kAlign = 64;
constexpr size_t kMaxClasses = 64;
// Classes up to this size are kept at hand per thread, kCacheMax of each,
// taken from and given back to the shared lists kBatch at a time.
constexpr size_t kCachedMax = size_t{16} << 10;
constexpr int kCacheMax = 32;
constexpr int kBatch = 16;

constexpr size_t roundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

// The class sizes: 64-byte steps up to 256, then a quarter more each (what
// a vector growing by a quarter asks next), and every power of two (what
// fixed blocks and doubling vectors ask), up to kPooledMax.
struct Classes {
  std::array<size_t, kMaxClasses> size{};
  size_t n = 0;
  constexpr Classes() {
    size_t s = kAlign;
    while (s < kPooledMax) {
      size[n++] = s;
      size_t next = roundUp(s + s / 4, kAlign);
      if (next < s + kAlign) next = s + kAlign;
      size_t pow2 = kAlign;
      while (pow2 <= s) pow2 *= 2;
      s = pow2 < next ? pow2 : next;
    }
    size[n++] = kPooledMax;
  }
};
constexpr Classes kClasses;
static_assert(kClasses.n <= kMaxClasses);

// The class of an ask of 1 to kPooledMax bytes, by search.
size_t searchClass(size_t bytes) {
  size_t lo = 0, hi = kClasses.n - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (kClasses.size[mid] < bytes) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The classes of asks up to kCachedMax, per 64-byte step: the asks that
// blocks of records make over and over take no search.
constexpr size_t kTableSteps = kCachedMax / kAlign;
struct SmallClasses {
  std::array<uint8_t, kTableSteps + 1> of{};
  constexpr SmallClasses() {
    size_t c = 0;
    for (size_t step = 0; step <= kTableSteps; ++step) {
      while (kClasses.size[c] < step * kAlign) ++c;
      of[step] = static_cast<uint8_t>(c);
    }
  }
};
constexpr SmallClasses kSmall;

size_t classOf(size_t bytes) {
  if (bytes <= kCachedMax) return kSmall.of[(bytes + kAlign - 1) / kAlign];
  return searchClass(bytes);
}

struct FreeBlock {
  FreeBlock* next;
};

// The lists every thread shares, and the run that new blocks are cut from.
class Shared {
 public:
  // Up to `want` blocks of class c into out; returns how many (at least 1).
  int Take(size_t c, void** out, int want) {
    std::lock_guard<std::mutex> lock(mu_);
    int got = 0;
    while (got < want && free_[c] != nullptr) {
      out[got++] = free_[c];
      free_[c] = free_[c]->next;
    }
    // Fresh blocks come in the same batches as reused ones: while a
    // generation grows past the memory held, every ask would take the lock.
    if (got == 0) {
      while (got < want) out[got++] = cut(kClasses.size[c]);
    }
    return got;
  }
  void Give(size_t c, void* const* blocks, int n) {
    std::lock_guard<std::mutex> lock(mu_);
    for (int i = 0; i < n; ++i) push(c, blocks[i]);
  }
  size_t Held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }

 private:
  void push(size_t c, void* p) {
    auto* b = static_cast<FreeBlock*>(p);
    b->next = free_[c];
    free_[c] = b;
  }
  // A new block of `size` bytes from the current run, or from a new one; the
  // end of a run too short for it goes to the smaller classes.
  void* cut(size_t size) {
    if (static_cast<size_t>(end_ - next_) < size) {
      for (size_t c = kClasses.n; c-- > 0;) {
        while (static_cast<size_t>(end_ - next_) >= kClasses.size[c]) {
          push(c, next_);
          next_ += kClasses.size[c];
        }
      }
      size_t actual = 0;
      void* run = region_.Alloc(HugeRegion::kHuge, &actual, HugeRegion::kHuge);
      if (run == nullptr) throw std::bad_alloc();
      next_ = static_cast<char*>(run);
      end_ = next_ + actual;
      held_ += actual;
    }
    void* p = next_;
    next_ += size;
    return p;
  }

  std::mutex mu_;
  std::array<FreeBlock*, kMaxClasses> free_{};
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t held_ = 0;
  HugeRegion region_;
};

// Made once and never freed: threads give their blocks back to it as they
// end, which may be after static objects are gone.
Shared& shared() {
  static Shared* const s = new Shared;
  return *s;
}

constexpr size_t cachedClasses() {
  size_t n = 0;
  while (n < kClasses.n && kClasses.size[n] <= kCachedMax) ++n;
  return n;
}

// A thread's blocks at hand, per cached class.
struct ThreadCache {
  struct List {
    int n = 0;
    void* items[kCacheMax];
  };
  std::array<List, cachedClasses()> lists;
  ~ThreadCache();
};
thread_local ThreadCache tCache;
// Set once the thread's cache is gone (objects freed later in the thread's
// end, such as static ones, go straight to the shared lists).
thread_local bool tCacheGone = false;

ThreadCache::~ThreadCache() {
  tCacheGone = true;
  for (size_t c = 0; c < lists.size(); ++c) {
    if (lists[c].n > 0) shared().Give(c, lists[c].items, lists[c].n);
    lists[c].n = 0;
  }
}

}  // namespace

size_t PooledSize(size_t bytes) {
  if (bytes == 0) return 0;
  if (bytes > kPooledMax) return bytes;
  return kClasses.size[classOf(bytes)];
}

void* PooledAlloc(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > kPooledMax) return ::operator new(bytes, std::align_val_t{kAlign});
  const size_t c = classOf(bytes);
  if (c >= cachedClasses() || tCacheGone) {
    void* p = nullptr;
    shared().Take(c, &p, 1);
    return p;
  }
  ThreadCache::List& l = tCache.lists[c];
  if (l.n == 0) l.n = shared().Take(c, l.items, kBatch);
  return l.items[--l.n];
}

void PooledFree(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes == 0) bytes = 1;
  if (bytes > kPooledMax) {
    ::operator delete(p, std::align_val_t{kAlign});
    return;
  }
  const size_t c = classOf(bytes);
  if (c >= cachedClasses() || tCacheGone) {
    shared().Give(c, &p, 1);
    return;
  }
  ThreadCache::List& l = tCache.lists[c];
  if (l.n == kCacheMax) {
    l.n -= kBatch;
    shared().Give(c, l.items + l.n, kBatch);
  }
  l.items[l.n++] = p;
}

size_t PooledHeld() { return shared().Held(); }

}  // namespace util
