#include "newcore/worker_pool.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace newcore {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#else
  std::this_thread::yield();
#endif
}

// The epoch word: a counter in the high bits and the job's number of active
// threads in the low 16, so that a helper reads both in one load.
constexpr int kActiveBits = 16;
constexpr uint64_t kActiveMask = (uint64_t{1} << kActiveBits) - 1;

int spinLimit(int threads) {
  unsigned hw = std::thread::hardware_concurrency();
  // Spinning only pays when every thread has a processor of its own.
  return (hw == 0 || static_cast<unsigned>(threads) > hw) ? 16 : 4000;
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  if (threads < 1) threads = 1;
  if (threads > static_cast<int>(kActiveMask)) threads = static_cast<int>(kActiveMask);
  helpers_.reserve(static_cast<size_t>(threads - 1));
  for (int id = 0; id < threads - 1; ++id) helpers_.emplace_back([this, id] { helperLoop(id); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_.store(true, std::memory_order_seq_cst);
    epoch_.fetch_add(uint64_t{1} << kActiveBits, std::memory_order_seq_cst);
  }
  wake_.notify_all();
  for (auto& t : helpers_) t.join();
}

void WorkerPool::work() {
  if (track_) {
    int now = running_.fetch_add(1, std::memory_order_relaxed) + 1;
    int peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  const int n = n_;
  const int chunk = chunk_;
  for (;;) {
    int start = next_.fetch_add(chunk, std::memory_order_relaxed);
    if (start >= n) break;
    int end = std::min(start + chunk, n);
    for (int i = start; i < end; ++i) fn_(ctx_, i);
  }
  if (track_) running_.fetch_sub(1, std::memory_order_relaxed);
}

void WorkerPool::run(int n, int active, Fn fn, void* ctx) {
  if (n <= 0) return;
  active = std::clamp(active, 1, Size());
  if (active > n) active = n;
  fn_ = fn;
  ctx_ = ctx;
  n_ = n;
  chunk_ = std::clamp(n / (active * 8), 1, 64);
  next_.store(0, std::memory_order_relaxed);
  if (active == 1) {
    work();
    return;
  }
  finished_.store(0, std::memory_order_relaxed);
  const int helpers = active - 1;
  uint64_t e = epoch_.load(std::memory_order_relaxed);
  uint64_t next = ((e >> kActiveBits) + 1) << kActiveBits | static_cast<uint64_t>(active);
  epoch_.store(next, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    wake_.notify_all();
  }

  work();

  const int limit = spinLimit(Size());
  for (int spin = 0; spin < limit; ++spin) {
    if (finished_.load(std::memory_order_acquire) == helpers) return;
    cpuRelax();
  }
  callerSleeping_.store(true, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return finished_.load(std::memory_order_seq_cst) == helpers; });
  }
  callerSleeping_.store(false, std::memory_order_relaxed);
}

void WorkerPool::helperLoop(int id) {
  // The epoch before the first job: a helper that starts late still takes
  // part in a job published before it ran.
  uint64_t seen = 0;
  const int limit = spinLimit(Size());
  for (;;) {
    uint64_t e = epoch_.load(std::memory_order_acquire);
    for (int spin = 0; spin < limit && e == seen; ++spin) {
      cpuRelax();
      e = epoch_.load(std::memory_order_acquire);
    }
    if (e == seen) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return epoch_.load(std::memory_order_seq_cst) != seen; });
      }
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
      e = epoch_.load(std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    seen = e;
    int active = static_cast<int>(e & kActiveMask);
    if (id >= active - 1) continue;  // not needed for this job
    work();
    finished_.fetch_add(1, std::memory_order_seq_cst);
    if (callerSleeping_.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(mu_);
      done_.notify_one();
    }
  }
}

}  // namespace newcore
