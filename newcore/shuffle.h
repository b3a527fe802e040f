// The second, process-wide generator: it shuffles the catalogue's metric names
// when an investor is set up. It is seeded at random when the program starts
// and is independent of the shared random source. A run started with a fixed
// seed seeds it from ShuffleSeedFromRunSeed of that seed, so the whole run
// repeats; tests seed it directly to make the shuffle repeatable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace newcore {

void SeedShuffleGenerator(uint64_t seed);
// The shuffle generator's seed for a run seed: a mix of it, so that the two
// generators, both fixed by one number, give unrelated streams.
uint64_t ShuffleSeedFromRunSeed(int64_t runSeed);
// A uniform random permutation in place: for i from the last index down to 1,
// swap i with a uniform index in 0..i.
void ShuffleNames(std::vector<std::string>& names);

}  // namespace newcore
