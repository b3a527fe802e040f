#include "util/huge_region.h"

#include <sys/mman.h>

#include <cstdint>

namespace util {

namespace {

uintptr_t roundUp(uintptr_t v, size_t to) { return (v + to - 1) & ~(uintptr_t{to} - 1); }

}  // namespace

void* HugeRegion::Alloc(size_t size, size_t* actual, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < kHuge) alignment = kHuge;
  const size_t want = roundUp(size, kHuge);
  if (want < size) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  uintptr_t at = roundUp(reinterpret_cast<uintptr_t>(next_), alignment);
  if (next_ == nullptr || at + want > reinterpret_cast<uintptr_t>(end_) || at < reinterpret_cast<uintptr_t>(next_)) {
    // A fresh mapping, with room to align its start. The rest of the old one
    // stays unused address space, never touched.
    size_t len = want + alignment > kReserve ? want + alignment : kReserve;
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* base = static_cast<char*>(p);
    char* start = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(base), kHuge));
    // The unaligned head goes back at once; the tail is kept for later.
    if (start != base) ::munmap(base, static_cast<size_t>(start - base));
    end_ = base + len;
    if (::madvise(start, static_cast<size_t>(end_ - start), MADV_HUGEPAGE) != 0) advised_ = false;
    next_ = start;
    at = roundUp(reinterpret_cast<uintptr_t>(next_), alignment);
  }
  next_ = reinterpret_cast<char*>(at + want);
  if (actual != nullptr) *actual = want;
  return reinterpret_cast<void*>(at);
}

}  // namespace util
