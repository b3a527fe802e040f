// The identifiers the engine makes: reference numbers of investments and
// influencers, and the DNA hash that identifies an investor.
#pragma once

#include <string>
#include <string_view>

namespace util {

inline constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view Digits = "0123456789";

// 20 characters: ten capital letters and ten digits in a shuffled order, drawn
// from the shared random source.
std::string GenerateRefNo();

// Lower-case hexadecimal SHA-256 of the text's bytes (64 characters).
std::string HashDNA(std::string_view text);

}  // namespace util
