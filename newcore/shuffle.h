// The second, process-wide generator: it shuffles the catalogue's metric names
// when an investor is set up. It is seeded at random when the program starts
// and is independent of the shared random source (a fixed run seed does not fix
// it). SeedShuffleGenerator lets tests make the shuffle repeatable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace newcore {

void SeedShuffleGenerator(uint64_t seed);
// A uniform random permutation in place: for i from the last index down to 1,
// swap i with a uniform index in 0..i.
void ShuffleNames(std::vector<std::string>& names);

}  // namespace newcore
