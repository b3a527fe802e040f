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

// The epoch word: bit 0 marks a job being written, bits 1 to 16 hold the
// job's number of active threads, the bits above count the jobs.
constexpr uint64_t kBusy = 1;
constexpr int kActiveShift = 1;
constexpr uint64_t kActiveMask = 0xFFFF;
constexpr int kCounterShift = 17;

int activeOf(uint64_t e) { return static_cast<int>((e >> kActiveShift) & kActiveMask); }

int spinLimit(int threads) {
  unsigned hw = std::thread::hardware_concurrency();
  // Spinning only pays when every thread has a processor of its own. Then it
  // spans the run thread's work between two jobs of a walk (a chunk's
  // replay and the next one's set-up, some tens of microseconds), about a
  // quarter of a millisecond: a sleeping helper takes longer than that to
  // wake on a virtual machine.
  return (hw == 0 || static_cast<unsigned>(threads) > hw) ? 16 : 12000;
}

thread_local int tSlot = 0;

}  // namespace

int WorkerPool::Slot() { return tSlot; }

WorkerPool::WorkerPool(int threads) {
  if (threads < 1) threads = 1;
  if (threads > static_cast<int>(kActiveMask)) threads = static_cast<int>(kActiveMask);
  size_ = threads;
  helpers_.reserve(static_cast<size_t>(threads - 1));
  for (int id = 0; id < threads - 1; ++id) helpers_.emplace_back([this, id] { helperLoop(id); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_.store(true, std::memory_order_seq_cst);
    uint64_t e = epoch_.load(std::memory_order_relaxed);
    epoch_.store(((e >> kCounterShift) + 1) << kCounterShift, std::memory_order_seq_cst);
  }
  wake_.notify_all();
  for (auto& t : helpers_) t.join();
}

int WorkerPool::work() {
  if (track_) {
    int now = running_.fetch_add(1, std::memory_order_relaxed) + 1;
    int peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  const int n = n_;
  const int chunk = chunk_;
  int ran = 0;
  for (;;) {
    int start = next_.fetch_add(chunk, std::memory_order_relaxed);
    if (start >= n) break;
    int end = std::min(start + chunk, n);
    for (int i = start; i < end; ++i) fn_(ctx_, i);
    ran += end - start;
  }
  if (track_) running_.fetch_sub(1, std::memory_order_relaxed);
  return ran;
}

void WorkerPool::waitInFlight() {
  int spins = 0;
  while (inFlight_.load(std::memory_order_seq_cst) != 0) {
    if (++spins < 64) {
      cpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

void WorkerPool::run(int n, int active, Fn fn, void* ctx, First first, void* firstCtx) {
  if (n <= 0) {
    if (first != nullptr) first(firstCtx);
    return;
  }
  active = std::clamp(active, 1, Size());
  if (active > n) active = n;

  // Mark the job word busy, then wait for the helpers still reading the
  // previous job (they find nothing left to claim and leave).
  uint64_t e = epoch_.load(std::memory_order_relaxed);
  epoch_.store(e | kBusy, std::memory_order_seq_cst);
  waitInFlight();

  fn_ = fn;
  ctx_ = ctx;
  n_ = n;
  // Claims of about a thirty-second of a thread's share: the last claims of a
  // job end close together on every thread, and a claim's atomic stays far
  // below the work it hands out.
  chunk_ = std::clamp(n / (active * 32), 1, 64);
  next_.store(0, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  uint64_t next = (((e >> kCounterShift) + 1) << kCounterShift) | (static_cast<uint64_t>(active) << kActiveShift);
  epoch_.store(next, std::memory_order_seq_cst);
  if (active > 1 && sleepers_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    wake_.notify_all();
  }

  if (first != nullptr) first(firstCtx);
  int ran = work();
  if (ran > 0 && done_.fetch_add(ran, std::memory_order_acq_rel) + ran == n) return;

  const int limit = spinLimit(Size());
  for (int spin = 0; spin < limit; ++spin) {
    if (done_.load(std::memory_order_acquire) == n) return;
    cpuRelax();
  }
  callerSleeping_.store(true, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(mu_);
    doneCv_.wait(lock, [&] { return done_.load(std::memory_order_seq_cst) == n; });
  }
  callerSleeping_.store(false, std::memory_order_relaxed);
}

void WorkerPool::helperLoop(int id) {
  tSlot = id + 1;
  // The epoch before the first job: a helper that starts late still takes
  // part in a job published before it ran.
  uint64_t seen = 0;
  const int limit = spinLimit(Size());
  auto fresh = [this, &seen] {
    uint64_t e = epoch_.load(std::memory_order_seq_cst);
    return e != seen && (e & kBusy) == 0;
  };
  for (;;) {
    for (int spin = 0; spin < limit && !fresh() && !stop_.load(std::memory_order_relaxed); ++spin) cpuRelax();
    if (!fresh() && !stop_.load(std::memory_order_acquire)) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return fresh() || stop_.load(std::memory_order_seq_cst); });
      }
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stop_.load(std::memory_order_acquire)) return;
    uint64_t e = epoch_.load(std::memory_order_seq_cst);
    if ((e & kBusy) != 0 || e == seen) continue;
    if (id >= activeOf(e) - 1) {
      seen = e;  // not needed for this job
      continue;
    }
    inFlight_.fetch_add(1, std::memory_order_seq_cst);
    if (epoch_.load(std::memory_order_seq_cst) != e) {
      // The caller began to write the next job meanwhile: look again.
      inFlight_.fetch_sub(1, std::memory_order_seq_cst);
      continue;
    }
    seen = e;
    const int n = n_;
    int ran = work();
    bool last = ran > 0 && done_.fetch_add(ran, std::memory_order_seq_cst) + ran == n;
    inFlight_.fetch_sub(1, std::memory_order_seq_cst);
    if (last && callerSleeping_.load(std::memory_order_seq_cst)) {
      std::lock_guard<std::mutex> lock(mu_);
      doneCv_.notify_one();
    }
  }
}

}  // namespace newcore
