// The identifiers the engine makes: reference numbers of investments and
// influencers, and the DNA hash that identifies an investor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

inline constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view Digits = "0123456789";

// 20 characters: ten capital letters and ten digits in a shuffled order, drawn
// from the shared random source.
std::string GenerateRefNo();

// The next n reference numbers of the shared source, the same as n calls of
// GenerateRefNo in a row with no other draw between them; the lock is taken
// once for all of them.
std::vector<std::string> GenerateRefNos(size_t n);
// The same into out, 20 characters per number one after the other (no line
// ends, no terminating zero), without allocating.
void GenerateRefNos(size_t n, char* out);

// Lower-case hexadecimal SHA-256 of the text's bytes (64 characters).
std::string HashDNA(std::string_view text);

}  // namespace util
