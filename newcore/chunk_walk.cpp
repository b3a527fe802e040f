#include "newcore/chunk_walk.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>

#include "newcore/run_loop.h"
#include "newcore/simulator.h"
#include "newcore/worker_pool.h"
#include "newdata/database_csv.h"
#include "util/config.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/random.h"

namespace newcore {

namespace {

// Investors per block of work: enough to make a claim worth its atomic, few
// enough to spread a small population over the threads. A population of less
// than kSpread blocks per thread gets smaller blocks, down to kMinBlock; the
// results do not depend on the blocks (the draws go block after block in the
// population's order).
constexpr int kBlock = 32;
constexpr int kMinBlock = 8;
constexpr int kSpread = 16;
constexpr size_t kRefLen = 20;
// Slots of the next chunk's book per block of the job: about the work of a
// small block of investors.
constexpr size_t kEvalBlock = 32;

}  // namespace

// What one pool thread collects during a chunk, for the replay.
struct ChunkWalk::Slot final : newdata::MissSink {
  struct DayMiss {
    int day;
    int investor;
    const newdata::DatabaseCSV* csv;
    std::string name;
    int storeDay;
  };
  struct DayError {
    int day;
    int investor;
    util::Error err;
  };
  alignas(64) int64_t missTally = 0;
  int day = 0;
  int investor = 0;
  std::vector<DayMiss> misses;
  std::vector<DayError> errors;
  OwedLog owed;                        // the block's purchases that owe numbers
  std::vector<OwedLog::Entry> byDay;   // the same ordered by day

  void Miss(const newdata::DatabaseCSV& csv, const std::string& fqname, int storeDay) override {
    misses.push_back({day, investor, &csv, fqname, storeDay});
  }
};

ChunkWalk::ChunkWalk(Simulator& sim, WorkerPool& pool) : sim_(sim), pool_(pool) {
  for (int i = 0; i < pool.Size(); ++i) slots_.push_back(std::make_unique<Slot>());
}

ChunkWalk::~ChunkWalk() { Drain(); }

void ChunkWalk::Drain() {
  // Oldest first: the draws are taken in the order of the chunks.
  for (;;) {
    Draws* oldest = nullptr;
    for (Draws& d : draws_) {
      if (d.state != Draws::State::kDone && (oldest == nullptr || d.seq < oldest->seq)) oldest = &d;
    }
    if (oldest == nullptr) return;
    finish(*oldest);
  }
}

void ChunkWalk::take(Draws& d) {
  if (d.total != 0) {
    // The buffer that no other chunk's taken draws hold.
    d.refs = &refs_[0];
    for (const Draws& o : draws_) {
      if (&o != &d && o.state == Draws::State::kTaken && o.total != 0 && o.refs == &refs_[0]) d.refs = &refs_[1];
    }
    util::WithRand([&d](util::Rand& r) { d.refs->Take(r, d.total); });
    // The numbers go day by day, then block by block (population order).
    d.first.resize(static_cast<size_t>(d.blocks) * d.days);
    uint32_t at = 0;
    for (size_t day = 0; day < d.days; ++day) {
      for (int b = 0; b < d.blocks; ++b) {
        d.first[day * static_cast<size_t>(d.blocks) + static_cast<size_t>(b)] = at;
        at += d.owed[static_cast<size_t>(b) * d.days + day];
      }
    }
  }
  d.state = Draws::State::kTaken;
}

void ChunkWalk::write(const Draws& d, int b) {
  if (d.total == 0) return;
  // Within a block each day's records follow each other.
  Investment* const* t = d.targets[static_cast<size_t>(b)].data();
  char ref[kRefLen];
  for (size_t day = 0; day < d.days; ++day) {
    const uint32_t k = d.owed[static_cast<size_t>(b) * d.days + day];
    const uint32_t from = d.first[day * static_cast<size_t>(d.blocks) + static_cast<size_t>(b)];
    for (uint32_t j = 0; j < k; ++j, ++t) {
      if (*t == nullptr) continue;
      d.refs->Write(from + j, ref);
      (*t)->id = std::string_view(ref, kRefLen);
    }
  }
}

void ChunkWalk::finish(Draws& d) {
  if (d.state == Draws::State::kOwed) take(d);
  d.state = Draws::State::kDone;
  if (d.total == 0) return;
  if (d.blocks > 1 && pool_.Size() > 1) {
    auto writeBlock = [this, &d](int b) { write(d, b); };
    pool_.ForEach(d.blocks, active_, writeBlock);
  } else {
    for (int b = 0; b < d.blocks; ++b) write(d, b);
  }
}

bool ChunkWalk::Usable() {
  const util::AppConfig* cfg = sim_.Cfg;
  if (cfg == nullptr || !sim_.WalkInChunks || sim_.AfterTradingDay || cfg->Trace || cfg->PredictionMode || cfg->CrucibleMode) return false;
  if (!sim_.assignBook()) return false;
  const DayBook& book = sim_.Book();
  if (!book.AllCompact() || book.Capacity() < 2) return false;
  for (const Investor& inv : sim_.Investors) {
    if (inv.cfg != cfg || inv.sim != &sim_) return false;
  }
  return true;
}

void ChunkWalk::collectDays(const util::Time& from, const util::Time& endDay, size_t cap,
                            std::vector<util::Time>& calendar, std::vector<util::Time>& days) const {
  const util::AppConfig& cfg = *sim_.Cfg;
  calendar.clear();
  days.clear();
  for (util::Time c = from; c.Before(endDay) && days.size() < cap; c = CalendarMove(c, 0, 0, 1)) {
    calendar.push_back(c);
    if ((cfg.TradingDaysMask >> static_cast<int>(c.Weekday())) & 1) days.push_back(c);
  }
}

size_t ChunkWalk::Walk(const util::Time& cursor, const util::Time& endDay, int volatilityIdx, int active) {
  Simulator& s = sim_;
  const size_t cap = s.Book().Capacity();
  size_t ncal = 0;
  const size_t nd = prepareChunk(cursor, endDay, cap, active, ncal);
  if (nd == 0) return 0;
  setWalkDays(nd, ncal, volatilityIdx);

  const int n = static_cast<int>(s.Investors.size());
  // The value path's span counts from the first investor's start, or from
  // the chunk's first day for a path that starts there.
  const util::Time spanFrom = n > 0 && !s.Investors[0].DtLastVSSeg.IsZero() ? s.Investors[0].DtLastVSSeg : days_[0];
  chunk_.Fill(s.Book(), *s.Cfg, walkDays_.data(), nd, spanFrom);
  const int block = std::clamp(n / (std::max(active, 1) * kSpread), kMinBlock, kBlock);
  const int blocks = (n + block - 1) / block;
  // This chunk's draws go into the buffer that the third chunk back used,
  // whose numbers the last chunk's walk wrote; the last chunk's draws are
  // taken, and those of the chunk before it written, while this one walks.
  Draws& prev = draws_[cur_];
  cur_ = (cur_ + 1) % 3;
  Draws& mine = draws_[cur_];
  if (mine.state != Draws::State::kDone) Drain();
  mine.days = nd;
  mine.blocks = blocks;
  mine.owed.assign(static_cast<size_t>(blocks) * nd, 0);
  if (mine.targets.size() < static_cast<size_t>(blocks)) mine.targets.resize(static_cast<size_t>(blocks));
  for (auto& slot : slots_) {
    slot->misses.clear();
    slot->errors.clear();
  }

  // The numbers of the chunk before the last one (its raw draws were taken
  // during the last chunk's walk) are worked out block by block by the
  // thread that has just walked the block's investors in this chunk, so
  // the records they go into are at hand. Blocks cut otherwise are written
  // first. The run thread takes the last chunk's raw draws before it joins
  // the job.
  Draws& older = draws_[(cur_ + 1) % 3];
  if (older.state == Draws::State::kTaken && older.blocks != blocks) finish(older);
  const Draws* writing = older.state == Draws::State::kTaken ? &older : nullptr;
  // The next chunk's days, when this one runs to its end and another chunk
  // follows: its book is evaluated as more blocks of this chunk's job, into
  // the second book, which nothing reads meanwhile.
  DayBook* next = ncal == calendar_.size() ? planNext(endDay, cap) : nullptr;
  const int evals = next != nullptr ? static_cast<int>((next->Slots() + kEvalBlock - 1) / kEvalBlock) : 0;
  // The next book's days are set before the take.
  nextBegun_.store(0, std::memory_order_relaxed);
  auto job = [this, &mine, writing, next, nd, n, block, blocks](int b) {
    if (b < blocks) {
      walkBlock(b, mine, writing, nd, n, block);
      return;
    }
    evaluateNext(*next, b - blocks);
  };
  auto first = [this, &s, &prev, next] {
    if (next != nullptr) {
      const bool begun = next->BeginDays(nextDays_.data(), nextDays_.size(), s.factory, true);
      nextBegun_.store(begun ? 1 : -1, std::memory_order_release);
    }
    if (prev.state == Draws::State::kOwed) take(prev);
  };
  active_ = active;
  pool_.ForEach(blocks + evals, active, job, first);
  if (writing != nullptr) older.state = Draws::State::kDone;
  if (next != nullptr && nextBegun_.load(std::memory_order_relaxed) > 0) next->EndDays();

  replay(nd);
  closeChunk(mine, nd);
  return ncal;
}

size_t ChunkWalk::prepareChunk(const util::Time& cursor, const util::Time& endDay, size_t cap, int active,
                               size_t& ncal) {
  Simulator& s = sim_;
  const DayBook& book = s.Book();
  collectDays(cursor, endDay, cap, calendar_, days_);
  if (days_.empty()) return 0;
  // The book prepared during the last chunk's walk serves this one when it
  // holds its days (the same slots, evaluated the same way).
  if (!s.takePreparedDays(days_.data(), days_.size()) &&
      !s.PrepareTradingDays(days_.data(), days_.size(), &pool_, active, true)) {
    return 0;
  }
  // The chunk ends before the first day that must be walked alone.
  size_t nd = 0;
  while (nd < days_.size() && book.SafeDay(static_cast<int>(nd))) ++nd;
  if (nd == 0) return 0;
  ncal = calendar_.size();
  if (nd < days_.size()) {
    ncal = 0;
    while (calendar_[ncal].Before(days_[nd])) ++ncal;
  }
  return nd;
}

void ChunkWalk::setWalkDays(size_t nd, size_t ncal, int volatilityIdx) {
  // Each trading day's volatility index, as the run loop moves it over the
  // calendar days.
  const util::AppConfig& cfg = *sim_.Cfg;
  walkDays_.resize(nd);
  int v = volatilityIdx;
  for (size_t k = 0, d = 0; k < ncal; ++k) {
    if (d < nd && calendar_[k].Equal(days_[d])) {
      WalkDay& w = walkDays_[d];
      w.t3 = days_[d];
      w.civil = days_[d].CivilDay();
      w.bookDay = static_cast<int>(d);
      w.volatilityIdx = v;
      w.windDown = false;
      ++d;
    }
    ++v;
    if (v == cfg.VolatilitySegmentPeriod) v = 0;
  }
}

void ChunkWalk::walkBlock(int b, Draws& mine, const Draws* writing, size_t nd, int n, int block) {
  Simulator& s = sim_;
  Slot& slot = *slots_[static_cast<size_t>(WorkerPool::Slot())];
  SetMissTally(&slot.missTally);
  newdata::SetMissSink(&slot);
  const int lo = b * block;
  const int hi = std::min(n, lo + block);
  OwedLog& owed = slot.owed;
  owed.entries.clear();
  for (int i = lo; i < hi; ++i) {
    Investor& inv = s.Investors[static_cast<size_t>(i)];
    if (i + 1 < hi) PrefetchInvestor(s.Investors[static_cast<size_t>(i) + 1]);
    owed.who = static_cast<uint16_t>(i - lo);
    slot.investor = i;
    for (size_t d = 0; d < nd;) {
      // The kernel runs the ordinary days; RunDay the day it stops before.
      util::Error err;
      const size_t next = inv.RunDays(chunk_, d, owed, &slot.day, err);
      if (err) {
        slot.errors.push_back({static_cast<int>(next - 1), i, std::move(err)});
        d = next;
        continue;
      }
      if (next >= nd) break;
      d = next;
      slot.day = static_cast<int>(d);
      const size_t before = inv.RefNosOwed();
      err = inv.RunDay(walkDays_[d]);
      // A daily run buys at most once.
      if (const size_t now = inv.RefNosOwed() - before) owed.Add(d, now);
      if (err) slot.errors.push_back({static_cast<int>(d), i, std::move(err)});
      ++d;
    }
  }
  listTargets(slot, mine, b, lo, hi, nd);
  newdata::SetMissSink(nullptr);
  SetMissTally(nullptr);
  if (writing != nullptr) write(*writing, b);
}

void ChunkWalk::listTargets(Slot& slot, Draws& mine, int b, int lo, int hi, size_t nd) {
  // The records that take the block's numbers, in the order of the draws:
  // day by day, and within a day investor by investor, as the log holds
  // them (a stable counting sort by day).
  Simulator& s = sim_;
  const OwedLog& owed = slot.owed;
  uint32_t* blockOwed = &mine.owed[static_cast<size_t>(b) * nd];
  uint32_t start[WalkChunk::kMaxDays + 1] = {};
  for (const OwedLog::Entry& o : owed.entries) {
    blockOwed[o.day] += o.count;
    ++start[o.day + 1];
  }
  for (size_t d = 0; d < nd; ++d) start[d + 1] += start[d];
  slot.byDay.resize(owed.entries.size());
  for (const OwedLog::Entry& o : owed.entries) slot.byDay[start[o.day]++] = o;
  std::vector<Investment*>& targets = mine.targets[static_cast<size_t>(b)];
  targets.clear();
  uint32_t taken[kBlock] = {};
  for (const OwedLog::Entry& o : slot.byDay) {
    Investor& inv = s.Investors[static_cast<size_t>(lo + o.who)];
    for (uint32_t j = 0; j < o.count; ++j) targets.push_back(inv.RefNoTarget(taken[o.who]++));
  }
  for (int i = lo; i < hi; ++i) {
    if (taken[i - lo] != 0) s.Investors[static_cast<size_t>(i)].ClearRefNosOwed();
  }
}

DayBook* ChunkWalk::planNext(const util::Time& endDay, size_t cap) {
  collectDays(CalendarMove(calendar_.back(), 0, 0, 1), endDay, cap, nextCalendar_, nextDays_);
  if (nextDays_.empty()) return nullptr;
  return &sim_.nextBook();
}

void ChunkWalk::evaluateNext(DayBook& next, int e) {
  int begun;
  for (int spins = 0; (begun = nextBegun_.load(std::memory_order_acquire)) == 0;) {
    if (++spins > 64) std::this_thread::yield();
  }
  if (begun > 0) {
    const size_t lo = static_cast<size_t>(e) * kEvalBlock;
    next.EvaluateSlots(lo, lo + kEvalBlock);
  }
}

void ChunkWalk::replay(size_t nd) {
  // The misses and errors, day by day and investor by investor. One
  // investor's misses of a day come from one thread in the order they were
  // made, which the stable sort keeps.
  std::vector<Slot::DayMiss*> misses;
  std::vector<Slot::DayError*> errors;
  for (auto& slot : slots_) {
    for (auto& m : slot->misses) misses.push_back(&m);
    for (auto& e : slot->errors) errors.push_back(&e);
  }
  auto byDayInvestor = [](const auto* a, const auto* b) {
    return a->day != b->day ? a->day < b->day : a->investor < b->investor;
  };
  std::stable_sort(misses.begin(), misses.end(), byDayInvestor);
  std::stable_sort(errors.begin(), errors.end(), byDayInvestor);
  size_t mi = 0, ei = 0;
  for (int d = 0; d < static_cast<int>(nd); ++d) {
    for (; mi < misses.size() && misses[mi]->day == d; ++mi) misses[mi]->csv->NoteMissNow(misses[mi]->name, misses[mi]->storeDay);
    for (; ei < errors.size() && errors[ei]->day == d; ++ei) {
      util::Logf("Investors.DailyRun() returned: %s\n", errors[ei]->err);
    }
  }
}

void ChunkWalk::closeChunk(Draws& mine, size_t nd) {
  Simulator& s = sim_;
  // The draws of this chunk, made while the next one walks (or by Drain).
  size_t total = 0;
  for (uint32_t k : mine.owed) total += k;
  mine.total = total;
  mine.state = Draws::State::kOwed;
  mine.seq = ++seq_;

  int64_t missed = 0;
  for (auto& slot : slots_) {
    missed += slot->missTally;
    slot->missTally = 0;
  }
  if (missed != 0 && s.db != nullptr && s.db->CSVDB != nullptr) {
    s.db->CSVDB->Nildata.fetch_add(missed, std::memory_order_relaxed);
  }
  s.T3ForThreadPool = days_[nd - 1];
  s.ChunkedTradingDays += static_cast<int64_t>(nd);
}

}  // namespace newcore
