// Address space handed out in runs of 2 MB that the kernel may back with
// transparent huge pages: a heap that grows through it takes one page fault
// per 2 MB it touches instead of one per 4 KB.
//
// Each mapping is reserved ahead (kReserve bytes, more for a larger request),
// aligned to 2 MB, marked MADV_HUGEPAGE, and cut from the front; pages are
// only made resident where they are touched. Nothing is ever given back, as a
// heap's system allocator never gives back what it was handed. Thread-safe;
// it never allocates from the heap, so a heap may call it under its own lock.
#pragma once

#include <cstddef>
#include <mutex>

namespace util {

class HugeRegion {
 public:
  static constexpr size_t kHuge = size_t{2} << 20;
  static constexpr size_t kReserve = size_t{256} << 20;

  // At least size bytes aligned to alignment (a power of two; 2 MB at
  // least is given anyway), *actual set to the bytes handed out, a multiple
  // of 2 MB; nullptr when the kernel gives no more address space.
  void* Alloc(size_t size, size_t* actual, size_t alignment);

  // Whether the kernel was asked for huge pages on the mappings made so far.
  bool Advised() const { return advised_; }

 private:
  std::mutex mu_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  bool advised_ = true;
};

}  // namespace util
