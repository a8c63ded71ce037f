/*
 * Builds reproducible byte strings from a seeded generator: randomBytes takes its raw output,
 * while generateData mixes copies of earlier text, words and single random bytes. The order of the
 * next calls shapes the result, so changing it changes the data a seed gives.
 */
#include "support/test_data.h"

#include <algorithm>

namespace zoktest {
namespace {

struct SplitMix {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits divided by 2^53 give a value in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

const char* const kWords[] = {"the", "archive", "window", "match", "block", "header", "of", "and",
                              "data", "file", "zok", "compress", "literal", "distance", "a", "to"};

}  // namespace

std::string randomBytes(uint64_t seed, size_t size) {
  SplitMix g{seed};
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(g.next() & 0xFF);
  return out;
}

std::string generateData(uint64_t seed, size_t size, double compressibility) {
  SplitMix g{seed};
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    if (out.size() > 16 && g.unit() < compressibility) {
      size_t len = 3 + g.next() % 60;
      size_t back = 1 + g.next() % std::min<size_t>(out.size(), 65536);
      size_t from = out.size() - back;
      // Copies byte by byte because the source may overlap the new text: back 2 and len 5 after
      // "ab" append "ababa".
      for (size_t i = 0; i < len && out.size() < size; ++i) out.push_back(out[from + i]);
    } else if (g.unit() < 0.7) {
      out += kWords[g.next() % (sizeof kWords / sizeof kWords[0])];
      out.push_back(g.next() % 8 == 0 ? '\n' : ' ');
    } else {
      out.push_back(static_cast<char>(g.next() & 0xFF));
    }
  }
  // The last word may run past size.
  out.resize(size);
  return out;
}

}  // namespace zoktest
