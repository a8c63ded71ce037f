/*
 * Hashes a password of limited length into five words with a single compression. The password is
 * padded into one 64-byte block, loaded as sixteen words, expanded to eighty and mixed into the
 * initial state. Buffers derived from the password are wiped once used.
 */
#include "crypto/sha0.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/wipe.h"

namespace zok {
namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the rounds use 5 and 30.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void sha0Schedule(const uint32_t block[kShaBlockWords], uint32_t schedule[kShaScheduleWords]) {
  for (size_t t = 0; t < kShaBlockWords; ++t) schedule[t] = block[t];
  // Starts at 16 because each word reaches back 16 places: W[16] = W[13] ^ W[8] ^ W[2] ^ W[0].
  for (size_t t = kShaBlockWords; t < kShaScheduleWords; ++t)
    schedule[t] = schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16];
}

void shaRounds(ShaState& state, const uint32_t schedule[kShaScheduleWords]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (size_t t = 0; t < kShaScheduleWords; ++t) {
    uint32_t f, k;
    if (t < 20) {
      // Each bit of b selects the bit of c when set, of d when clear.
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      // Bitwise majority of b, c and d.
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    // Computed before the shifts below overwrite its inputs; the sum wraps modulo 2^32.
    const uint32_t next = rotl(a, 5) + f + e + k + schedule[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha0Compress(ShaState& state, const uint32_t block[kShaBlockWords]) {
  uint32_t schedule[kShaScheduleWords];
  sha0Schedule(block, schedule);
  shaRounds(state, schedule);
  // The first sixteen schedule words are a plain copy of the block.
  wipeBytes(schedule, sizeof schedule);
}

bool passwordKeyBlock(const uint8_t* password, size_t length, uint8_t block[kShaBlockBytes]) {
  if (length > kPasswordMaxBytes) return false;
  std::memset(block, 0, kShaBlockBytes);
  if (length != 0) std::memcpy(block, password, length);
  block[length] = 0x80;
  const uint32_t bits = static_cast<uint32_t>(length * 8);
  // For 56 bytes, bits is 448 (0x1C0), stored as C0 01 00 00; the little-endian load in
  // passwordDigest makes word 15 equal 448 again.
  for (int i = 0; i < 4; ++i) block[60 + i] = static_cast<uint8_t>(bits >> (8 * i));
  return true;
}

bool passwordDigest(const uint8_t* password, size_t length, ShaState& digest) {
  uint8_t block[kShaBlockBytes];
  if (!passwordKeyBlock(password, length, block)) return false;
  uint32_t words[kShaBlockWords];
  for (size_t i = 0; i < kShaBlockWords; ++i) words[i] = loadLe32(block + 4 * i);
  ShaState state = kShaInitialState;
  sha0Compress(state, words);
  digest = state;
  wipeBytes(block, sizeof block);
  wipeBytes(words, sizeof words);
  wipeBytes(state.data(), sizeof state);
  return true;
}

}  // namespace zok
