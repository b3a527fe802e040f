// The chunked day walk: the run loop's trading days before a generation's end
// day, walked investor by investor over a chunk of days instead of day by day
// over the whole population.
//
// Before the end day (and so before any wind-down) no investor's day depends
// on another investor's, nor on anything the run thread does between days
// except what a WalkDay carries (the day, its volatility index). So a worker
// can take an investor through every day of a chunk while its state is warm
// in the cache, with one barrier per chunk instead of one per day. What the
// day walk makes in the population's order, and not only per investor, is
// collected per day and investor and replayed after the chunk in exactly the
// order of a day-by-day walk on one thread:
//   - the look-back misses noted in the store (the "Missing metric" lines and
//     the first date kept for each metric), day by day, investor by investor;
//   - the errors of the daily runs ("Investors.DailyRun() returned: ..."),
//     logged after each day's misses;
//   - the reference numbers of the purchases, drawn from the shared random
//     source day by day in population order, so the source gives the same
//     numbers and is left in the same state. Nothing on the walk reads the
//     source or a record's number, so a chunk's draws are made while the two
//     chunks after it walk: during the next chunk's walk the run thread takes
//     the raw values from the source (and where each number's draws start)
//     before it joins the workers, and during the one after that the numbers
//     are worked out from them as more work of that walk, written straight
//     into the records, which never move. No worker waits for a take that
//     way. Drain makes the draws still owed before anything else may draw or
//     read the numbers;
//   - the look-back miss count, added to the store's count.
//
// A chunk is used only where that replay is exact: no trace, no prediction or
// crucible mode, no per-day hook (Simulator::AfterTradingDay), every investor
// reading the day book in its compact form, and every trading day of the
// chunk with a rate that can neither fail a valuation nor stop a sale (those
// days print or end the run from inside an investor's day, so they are walked
// day by day).
//
// The day book of a chunk is evaluated while the chunk before walks, as more
// blocks of that walk's job, into the simulator's second book, which the next
// Walk swaps in when it holds that chunk's days; so a chunk costs one hand-off
// to the pool, not two, and the evaluation spreads over the threads with the
// walk. The first chunk, and one after a day walked alone, is prepared first.
// A chunk's book is a lean preparation: the compact form and the misses of
// each signal, all that the compact readers take.
//
// Threads: Walk runs on the run thread; it hands blocks of investors to the
// worker pool and returns after the chunk's last investor and the replay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "newcore/walk_records.h"
#include "util/datetime.h"
#include "util/ids.h"

namespace newcore {

class DayBook;
struct Investment;
class Simulator;
class WorkerPool;

class ChunkWalk {
 public:
  ChunkWalk(Simulator& sim, WorkerPool& pool);
  ~ChunkWalk();
  ChunkWalk(const ChunkWalk&) = delete;
  ChunkWalk& operator=(const ChunkWalk&) = delete;

  // Whether the current population and configuration can be walked in chunks
  // (asked at the start of each generation's walk).
  bool Usable();

  // Walks the calendar days from cursor on, all before endDay, as one chunk
  // of at most the book's capacity of trading days, with `active` threads;
  // volatilityIdx is the simulator's index of the cursor's day. Returns the
  // number of calendar days walked (every trading day among them run, its
  // results replayed), 0 when the cursor's day must be walked alone.
  size_t Walk(const util::Time& cursor, const util::Time& endDay, int volatilityIdx, int active);

  // Makes the reference-number draws of the last chunk walked, if they are
  // still owed (run thread; call it before any other draw from the shared
  // source and before anything reads the purchases' numbers).
  void Drain();

 private:
  struct Slot;
  // The draws one chunk owes: per block, the records that take them, day by
  // day and investor by investor; per block and day, how many. They are made
  // in two steps: take (run thread: the raw draws, under the source's lock)
  // and write (the numbers into one block's records, any thread, once the
  // take is done).
  struct Draws {
    enum class State { kDone, kOwed, kTaken };
    std::vector<std::vector<Investment*>> targets;
    std::vector<uint32_t> owed;
    std::vector<uint32_t> first;  // per day and block, its first number
    size_t days = 0;
    int blocks = 0;
    size_t total = 0;
    State state = State::kDone;
    uint64_t seq = 0;                 // the chunk's place in the walk: draws are taken in its order
    util::RefNoDraws* refs = nullptr;  // the raw draws, from the take until the last write
  };
  // The calendar days from `from` on, before endDay, up to the one that
  // makes `cap` trading days, and the trading days among them.
  void collectDays(const util::Time& from, const util::Time& endDay, size_t cap, std::vector<util::Time>& calendar,
                   std::vector<util::Time>& days) const;
  // The chunk's trading days from cursor on (at most cap), its day book
  // prepared: how many of them the chunk walks, 0 when the cursor's day must
  // be walked alone; ncal is set to the calendar days they span.
  size_t prepareChunk(const util::Time& cursor, const util::Time& endDay, size_t cap, int active, size_t& ncal);
  // The WalkDay records of the chunk's nd trading days over its ncal
  // calendar days, from the cursor's volatility index on.
  void setWalkDays(size_t nd, size_t ncal, int volatilityIdx);
  // Block b of the population (block investors from b * block) through the
  // chunk's nd days, on a pool thread: its purchases' numbers are owed in
  // mine; then the numbers of `writing`, when given, go into its records.
  void walkBlock(int b, Draws& mine, const Draws* writing, size_t nd, int n, int block);
  // The records that take block b's numbers, in the order of the draws.
  void listTargets(Slot& slot, Draws& mine, int b, int lo, int hi, size_t nd);
  // The second book, for the days of the chunk that follows this one up to
  // endDay; nullptr when none follows.
  DayBook* planNext(const util::Time& endDay, size_t cap);
  // Block e of the next book's slots, once the run thread has begun its days.
  void evaluateNext(DayBook& next, int e);
  // The chunk's misses and errors, in the order of a day-by-day walk.
  void replay(size_t nd);
  // The chunk's draws owed, its misses counted, the simulator's day moved on.
  void closeChunk(Draws& mine, size_t nd);
  void take(Draws& d);
  void write(const Draws& d, int b);
  // Takes the draws of d if they are owed and writes them all.
  void finish(Draws& d);
  Simulator& sim_;
  WorkerPool& pool_;
  std::vector<std::unique_ptr<Slot>> slots_;  // one per pool thread
  std::vector<util::Time> calendar_;
  std::vector<util::Time> days_;
  std::vector<WalkDay> walkDays_;
  std::vector<util::Time> nextCalendar_;
  std::vector<util::Time> nextDays_;
  // 0 until the run thread has set the next book's days, then 1 (begun) or
  // -1 (the book cannot serve them: its blocks do nothing).
  std::atomic<int> nextBegun_{0};
  WalkChunk chunk_;
  // The chunk walking and the two before it, in turn: the one before is
  // taken and the one before that written while it walks.
  Draws draws_[3];
  // Raw draws for the two chunks that may hold some at once (one taken, one
  // being written).
  util::RefNoDraws refs_[2];
  int cur_ = 0;  // the last chunk's
  uint64_t seq_ = 0;
  int active_ = 1;  // the threads of the last chunk's walk
};

}  // namespace newcore
