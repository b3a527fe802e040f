// The records of the day walk: a trading day as an investor's daily run sees
// it, the reference numbers a walk's purchases owe, and a chunk of trading
// days with what the chunk's investors read of it (newcore/chunk_walk.h walks
// them; WalkChunk::Fill lives in walk_kernel.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/datetime.h"

namespace util {
struct AppConfig;
}

namespace newcore {

class DayBook;
struct RateLookup;

// The day book's compact copy of an investor's two voting lists: per
// influencer, in list order, its signal slot << 1 | BuySign. The book writes
// it when it assigns slots (run thread, between days); it is valid only while
// Stamp() equals that book's stamp, and otherwise the lists are evaluated
// directly.
class BookVoters {
 public:
  static constexpr int kMax = 12;
  static constexpr uint32_t kMaxSlot = 0x7fff;
  using Slots = std::array<uint16_t, kMax>;

  uint64_t Stamp() const { return stamp_; }
  int Count() const { return n_; }
  int PddCount() const { return nPdd_; }
  const Slots& Regular() const { return voters_; }
  const Slots& Pdd() const { return pddVoters_; }

 private:
  friend class DayBook;
  uint64_t stamp_ = 0;
  Slots voters_{};
  Slots pddVoters_{};
  uint8_t n_ = 0;
  uint8_t nPdd_ = 0;
};

// One trading day of the walk as an investor's daily run sees it.
struct WalkDay {
  util::Time t3;
  int64_t civil = 0;      // t3.CivilDay()
  int bookDay = -1;       // the day's index in the simulator's day book, -1 when it holds none
  int volatilityIdx = 0;  // the simulator's VolatilityIdx of the day
  bool windDown = false;
};

// The reference numbers that the purchases of a walk owe, as they were made:
// per purchase, its day in the chunk, the investor (by its place in the
// walker's block) and how many numbers. The walker clears it; no allocation
// once it has grown to a block's purchases.
struct OwedLog {
  struct Entry {
    uint16_t day;
    uint16_t who;
    uint32_t count;
  };
  std::vector<Entry> entries;
  uint16_t who = 0;  // the investor the next entries are for
  void Add(size_t day, size_t count) {
    entries.push_back({static_cast<uint16_t>(day), who, static_cast<uint32_t>(count)});
  }
};

// The trading days of one chunk of the walk as Investor::RunDays reads them,
// with what every investor would otherwise work out again for itself made
// once per chunk (ChunkWalk fills it; read-only while workers run). Every
// day is one that SafeDay of the book allows and none is a wind-down day.
struct WalkChunk {
  static constexpr size_t kMaxDays = 64;
  const WalkDay* days = nullptr;
  size_t n = 0;
  // The day book's compact signals: slot s on day d at hot[s * stride + d].
  const uint8_t* hot = nullptr;
  size_t stride = 0;
  uint64_t stamp = 0;
  // The value path's first day that span counts from (zero: none).
  util::Time spanFrom;
  double rate[kMaxDays];    // the day's usable rate
  // The highest rate of the day and every later day of the chunk: a holding
  // of C2 above 0 is worth least on that day, so a value of it at or above
  // the stop-loss threshold clears all those days at once.
  double rateMaxOn[kMaxDays];
  const RateLookup* rateOf[kMaxDays];  // the book's rate record of the day (the trading code reads it)
  double span[kMaxDays];    // DaysBetween(spanFrom, the day)
  double spanSq[kMaxDays];  // span * span
  bool closes[kMaxDays];    // the day closes a window of the value path
  uint64_t closeMask = 0;   // bit d: closes[d]

  // Fills it for the n days given (n at most kMaxDays, every one prepared in
  // book), the span from spanFrom.
  void Fill(const DayBook& book, const util::AppConfig& cfg, const WalkDay* d, size_t count,
            const util::Time& spanFrom);
};

}  // namespace newcore
