// Deterministic test data: the same seed always gives the same bytes, so
// every failure can be reproduced.
#pragma once
#include <cstdint>
#include <string>

namespace zoktest {

// `size` bytes from a seeded generator. `compressibility` from 0.0 (random
// bytes) to 1.0 (long repeats of earlier text): the share of output produced
// by copying an earlier stretch instead of drawing fresh words.
std::string generateData(uint64_t seed, size_t size, double compressibility = 0.5);

// `size` random bytes (no structure).
std::string randomBytes(uint64_t seed, size_t size);

}  // namespace zoktest
