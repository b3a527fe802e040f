// An allocator for the CSV store's large tables. Blocks of 1 MiB and more are
// mapped on their own and marked for transparent huge pages, so that filling a
// table of many megabytes takes a handful of page faults instead of thousands
// (first touch of fresh memory dominates the cost of loading otherwise).
// Smaller blocks come from the ordinary heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace newdata {

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t kThreshold = size_t(1) << 20;
  static constexpr size_t kHuge = size_t(2) << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) return static_cast<T*>(::operator new(bytes));
    size_t size = mappedSize(bytes);
    // Map one huge page more than needed and trim, so the block is aligned.
    void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + size + kHuge;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* p, size_t n) {
    size_t bytes = n * sizeof(T);
    if (bytes < kThreshold) {
      ::operator delete(p);
      return;
    }
    munmap(p, mappedSize(bytes));
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  // A mapped block is whole huge pages.
  static size_t mappedSize(size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }
};

}  // namespace newdata

namespace newdata {

// A fixed-size table of n values that starts as all-zero bytes, taken straight
// from zeroed memory (huge-page mappings from 1 MiB on, calloc below), so that
// nothing is written at creation: each page is first touched by the thread that
// fills it. For types whose all-zero bytes are a valid, value-initialised object
// (MetricInfo: zero numbers, false, 0 ids) and that need no destructor.
template <class T>
class ZeroTable {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  ZeroTable() = default;
  explicit ZeroTable(size_t n) : n_(n) {
    if (n == 0) return;
    if (n * sizeof(T) >= HugePageAllocator<T>::kThreshold) {
      p_ = HugePageAllocator<T>().allocate(n);
      mapped_ = true;
    } else {
      p_ = static_cast<T*>(std::calloc(n, sizeof(T)));
      if (!p_) throw std::bad_alloc();
    }
  }
  ZeroTable(ZeroTable&& o) noexcept : p_(o.p_), n_(o.n_), mapped_(o.mapped_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  ZeroTable& operator=(ZeroTable&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      n_ = o.n_;
      mapped_ = o.mapped_;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }
  ZeroTable(const ZeroTable&) = delete;
  ZeroTable& operator=(const ZeroTable&) = delete;
  ~ZeroTable() { release(); }

  T* data() { return p_; }
  const T* data() const { return p_; }
  size_t size() const { return n_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  void release() {
    if (!p_) return;
    if (mapped_)
      HugePageAllocator<T>().deallocate(p_, n_);
    else
      std::free(p_);
    p_ = nullptr;
  }
  T* p_ = nullptr;
  size_t n_ = 0;
  bool mapped_ = false;
};

}  // namespace newdata
