// The daily worker pool: a fixed set of threads, started once per run and
// reused for every trading day.
//
// ForEach(n, active, fn) runs fn(i) for every index i in 0..n-1 exactly once,
// on at most `active` threads at the same time (the calling thread is one of
// them), and returns after the last call has returned. The workers claim the
// indexes in small ascending blocks from one shared counter. Everything the
// caller wrote before ForEach is visible to every call, and everything the
// calls wrote is visible to the caller when ForEach returns.
//
// A helper that wakes late, after the other threads have already done every
// index, does not hold the day up: the caller waits for the indexes, not for
// the helpers. A helper announces itself (in flight) before it reads a job,
// and the caller waits for the helpers in flight to leave before it writes the
// next job, so a job is never read while it is being written.
//
// Between days the workers spin for a short while and then sleep, so a run
// that breeds or writes reports between generations does not keep them busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace newcore {

class WorkerPool {
 public:
  // A pool of `threads` threads in all, the caller of ForEach included, so
  // threads - 1 helper threads are started (none for 1 or less).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Size() const { return size_; }
  // The calling thread's place in the pool: 1 to Size() - 1 on a helper, 0
  // on any other thread (the caller of ForEach among them). Calls can keep
  // per-thread tallies in a table of Size() entries by it.
  static int Slot();

  template <class F>
  void ForEach(int n, int active, F& fn) {
    run(n, active, [](void* ctx, int i) { (*static_cast<F*>(ctx))(i); }, &fn, nullptr, nullptr);
  }
  // The same, with first() run on the calling thread before it joins the
  // calls (while the helpers already make them), so that serial work of the
  // caller overlaps the job. first must not touch what the calls touch.
  template <class F, class P>
  void ForEach(int n, int active, F& fn, P& first) {
    run(n, active, [](void* ctx, int i) { (*static_cast<F*>(ctx))(i); }, &fn,
        [](void* ctx) { (*static_cast<P*>(ctx))(); }, &first);
  }

  // The most threads that ran calls at the same time since the last reset
  // (a check for tests).
  int PeakConcurrency() const { return peak_.load(std::memory_order_relaxed); }
  void ResetPeakConcurrency() { peak_.store(0, std::memory_order_relaxed); }
  // Counts concurrency for PeakConcurrency (a check for tests; off by default).
  void TrackConcurrency(bool on) { track_ = on; }

 private:
  using Fn = void (*)(void*, int);
  using First = void (*)(void*);
  void run(int n, int active, Fn fn, void* ctx, First first, void* firstCtx);
  void helperLoop(int id);
  // Claims and runs blocks of indexes until none is left; the count it ran.
  int work();
  void waitInFlight();

  // The job of the current day, written by the caller while the epoch word
  // is marked busy and no helper is in flight.
  Fn fn_ = nullptr;
  void* ctx_ = nullptr;
  int n_ = 0;
  int chunk_ = 1;
  bool track_ = false;

  // counter << 17 | active << 1 | busy
  alignas(64) std::atomic<uint64_t> epoch_{0};
  alignas(64) std::atomic<int> next_{0};
  alignas(64) std::atomic<int> done_{0};  // indexes whose call has returned
  alignas(64) std::atomic<int> inFlight_{0};
  alignas(64) std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> callerSleeping_{false};
  std::atomic<bool> stop_{false};

  std::mutex mu_;
  std::condition_variable wake_;  // helpers wait here for a new epoch
  std::condition_variable doneCv_;  // the caller waits here for the last index
  int size_ = 1;  // fixed before the helpers start
  std::vector<std::thread> helpers_;
};

}  // namespace newcore
