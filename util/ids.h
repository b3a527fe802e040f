// The identifiers the engine makes: reference numbers of investments and
// influencers, and the DNA hash that identifies an investor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace util {

class Rand;

// A source of raw 64-bit draws: draw(dst, k) puts the next k values in dst.
using RawDraw = std::function<void(uint64_t* dst, size_t k)>;

inline constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view Digits = "0123456789";

// 20 characters: ten capital letters and ten digits in a shuffled order, drawn
// from the shared random source.
std::string GenerateRefNo();

// One number from a source of raw draws, as GenerateRefNo makes it from the
// shared source, taking the same raw values; into out (20 characters).
void DrawRefNo(const RawDraw& draw, char* out);

// The next n reference numbers of the shared source, the same as n calls of
// GenerateRefNo in a row with no other draw between them; the lock is taken
// once for all of them.
std::vector<std::string> GenerateRefNos(size_t n);
// The same into out, 20 characters per number one after the other (no line
// ends, no terminating zero), without allocating.
void GenerateRefNos(size_t n, char* out);

// The reference numbers of a stretch of a random source, made in two steps so
// that all but the raw draws can be worked out on other threads. Take draws
// exactly the raw values the next n numbers consume (the same numbers and the
// source left as GenerateRefNos leaves it) and finds where each number's
// draws start. Write then makes any of those numbers.
//
// Threads: Take on one thread, the one holding the source; after it, Write
// from any number of threads at once (nothing else runs between).
class RefNoDraws {
 public:
  void Take(Rand& r, size_t n);
  // The same from any source of raw values: draw(dst, k) puts the next k in dst.
  void Take(const RawDraw& draw, size_t n);
  size_t Size() const { return starts_.size(); }
  // Number i (i < Size()) of the last Take: its 20 characters into out.
  void Write(size_t i, char* out) const;

 private:
  // Raw values are drawn through a buffer of this many.
  static constexpr size_t kPiece = 512;
  struct High {
    size_t pos;
    uint64_t raw;
  };
  void more(const RawDraw& draw, size_t k);
  size_t firstHighFrom(size_t pos) const;
  // The number whose draws start at raw place pos, made draw by draw; the
  // raw values it takes (0 when they run out first).
  size_t exactAt(size_t pos, char* out) const;
  // Per raw value, what a number whose draws are all kept takes of it: the
  // value modulo 130, the least common multiple of the letter and the digit
  // ranges.
  std::unique_ptr<uint8_t[]> residues_;
  size_t cap_ = 0;
  size_t have_ = 0;
  std::vector<size_t> starts_;  // per number, its first raw value
  // The raw values that a draw could drop (above Rand::RejectAbove of a
  // range), where they are, and the numbers whose draws hold one: those
  // are made draw by draw.
  std::vector<High> high_;
  std::vector<size_t> exact_;
};

// Lower-case hexadecimal SHA-256 of the text's bytes (64 characters).
std::string HashDNA(std::string_view text);

}  // namespace util
