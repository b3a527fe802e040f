// Memory for records that many threads take and give back in bursts, such as
// the investment lists of a generation: blocks in size classes, cut from
// huge-page runs (util::HugeRegion) and kept for reuse when given back.
//
// The heap keeps what one thread freed for the threads of its own arena, so
// lists made by whichever worker walked an investor, and freed by the run
// thread when the next population replaces them, leave the heap's memory
// scattered over its arenas and growing from generation to generation. Here
// a block given back serves the next ask for its class from any thread: the
// memory held stays that of the largest generation so far. Nothing is given
// back to the system.
//
// Thread-safe. Each thread keeps a few blocks of the smaller classes at hand,
// so most asks take no lock; a thread's blocks go back to the shared lists
// when it ends.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace util {

// Asks above this many bytes are not pooled: they go to the heap as asked.
inline constexpr size_t kPooledMax = size_t{1} << 20;

// The bytes a block for an ask of `bytes` holds: its class's size (a multiple
// of 64), or bytes itself above kPooledMax. 0 for 0.
size_t PooledSize(size_t bytes);

// A block of at least `bytes` bytes (more than 0), aligned to 64 bytes.
// Throws std::bad_alloc when the system gives no more memory.
void* PooledAlloc(size_t bytes);
// Gives back a block of PooledAlloc; `bytes` is what it was asked with (or
// anything of the same class).
void PooledFree(void* p, size_t bytes) noexcept;

// The bytes taken from the system for pooled blocks so far (held for reuse
// or in use).
size_t PooledHeld();

// A standard allocator over the pool, for vectors of records that the walk
// grows. A vector that reserves PooledCapacity<T>(n) uses all of its block.
template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}  // NOLINT: allocators convert
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(PooledAlloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { PooledFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PooledAllocator<U>&) const noexcept {
    return true;
  }
};

// The number of T that the block for n of them holds.
template <class T>
size_t PooledCapacity(size_t n) {
  static_assert(alignof(T) <= 64, "pooled blocks are aligned to 64 bytes");
  if (n == 0) return 0;
  return PooledSize(n * sizeof(T)) / sizeof(T);
}

// A sequence of T in pooled blocks of K that never move: growing it copies
// nothing and leaves nothing behind, and an element stays where it is until
// the sequence is shortened past it, cleared or destroyed. T is trivially
// copyable and destructible (blocks are given back without destructors).
template <class T, size_t K>
class PooledBlocks {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  PooledBlocks() = default;
  PooledBlocks(const PooledBlocks& o) { *this = o; }
  PooledBlocks& operator=(const PooledBlocks& o) {
    if (this == &o) return *this;
    truncate(0);
    for (size_t b = 0; b * K < o.n_; ++b) {
      const size_t k = o.n_ - b * K < K ? o.n_ - b * K : K;
      std::uninitialized_copy_n(o.blocks_[b].get(), k, add());
    }
    n_ = o.n_;
    return *this;
  }
  PooledBlocks(PooledBlocks&& o) noexcept : blocks_(std::move(o.blocks_)), n_(o.n_) { o.n_ = 0; }
  PooledBlocks& operator=(PooledBlocks&& o) noexcept {
    blocks_ = std::move(o.blocks_);
    n_ = o.n_;
    o.n_ = 0;
    return *this;
  }

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T& operator[](size_t i) { return blocks_[i / K][i % K]; }
  const T& operator[](size_t i) const { return blocks_[i / K][i % K]; }
  T& back() { return (*this)[n_ - 1]; }
  const T& back() const { return (*this)[n_ - 1]; }
  // Appends v and returns the new element. Only the element is written: the
  // rest of a new block stays untouched until it is appended to.
  T& push_back(const T& v) {
    if (n_ == blocks_.size() * K) add();
    T* to = ::new (static_cast<void*>(blocks_[n_ / K].get() + n_ % K)) T(v);
    ++n_;
    return *to;
  }
  // Asks the processor to fetch, for writing, the place of the next element
  // when it lies in a block already held (no block is added).
  void PrefetchNext() const {
    if (n_ % K == 0) return;
    const char* p = reinterpret_cast<const char*>(blocks_[n_ / K].get() + n_ % K);
    for (size_t b = 0; b < sizeof(T); b += 64) __builtin_prefetch(p + b, 1);
  }
  // Keeps the first n elements (n at most size()), giving back the blocks
  // past them.
  void truncate(size_t n) {
    n_ = n;
    blocks_.resize((n + K - 1) / K);
  }
  void clear() { truncate(0); }

 private:
  struct Give {
    void operator()(T* p) const noexcept { PooledFree(p, K * sizeof(T)); }
  };
  using Block = std::unique_ptr<T[], Give>;
  // Once a block: kept out of push_back, whose path stays short.
  [[gnu::noinline]] T* add() {
    T* p = static_cast<T*>(PooledAlloc(K * sizeof(T)));
    blocks_.push_back(Block(p));
    return p;
  }
  std::vector<Block, PooledAllocator<Block>> blocks_;
  size_t n_ = 0;
};

}  // namespace util
