// The Blowfish block cipher: 64-bit blocks as two 32-bit halves, 16 rounds,
// keys of 1 to 72 bytes expanded into the P-array and four S-boxes.
//
// This layer knows nothing of byte order: a block is the pair (left, right)
// of 32-bit words, and the caller decides how bytes map onto them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/blowfish_tables.h"

namespace zok {

// The key schedule XORs key words into the 18 words of the P-array; a longer
// key would have bytes that never take part.
constexpr size_t kBlowfishMaxKeyBytes = 4 * kBlowfishSubkeys;

// Blowfish encryptions the key schedule makes: one per pair of P-array and
// S-box words it replaces, (18 + 4 * 256) / 2 = 521.
constexpr size_t kBlowfishScheduleEncryptions = (kBlowfishSubkeys + kBlowfishSBoxes * kBlowfishSBoxWords) / 2;

class Blowfish {
 public:
  // Starts from the initial tables, unkeyed: a valid cipher whose key
  // schedule has not run (not a key of its own; call setKey).
  Blowfish();

  // The standard key schedule: starting from the initial tables, XORs the
  // key, taken as a cycle of big-endian 32-bit words, into the P-array, then
  // replaces the P-array and the S-boxes pairwise with the successive
  // encryptions of an all-zero block. Returns false and changes nothing when
  // `length` is 0 or above kBlowfishMaxKeyBytes.
  [[nodiscard]] bool setKey(const uint8_t* key, size_t length);

  // Encrypts or decrypts one block in place.
  void encryptBlock(uint32_t& left, uint32_t& right) const;
  void decryptBlock(uint32_t& left, uint32_t& right) const;

  // Overwrites the subkeys with zeros (the cipher is unusable until the next
  // setKey).
  void wipe();

 private:
  uint32_t roundFunction(uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFFu]) ^ s_[2][(x >> 8) & 0xFFu]) + s_[3][x & 0xFFu];
  }

  uint32_t p_[kBlowfishSubkeys];
  uint32_t s_[kBlowfishSBoxes][kBlowfishSBoxWords];
};

}  // namespace zok
