/*
 * Turns a password into a Blowfish key and runs entry data through the cipher in place, carrying
 * the last ciphertext block from call to call. A state is keyed by setupKey or copyKeyFrom, and
 * both also clear the chain. Encryption and decryption then advance the same two chain words, so
 * one object cannot serve both directions of interleaved data.
 */
#include "crypto/cipher.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/wipe.h"

namespace zok {
KeyStatus CipherState::setupKey(const uint8_t* password, size_t length) {
  if (length > kPasswordMaxBytes) return KeyStatus::TooLong;
  startEntry();
  if (length == 0) {
    cipher_.wipe();
    active_ = false;
    return KeyStatus::Ok;
  }
  ShaState digest;
  if (!passwordDigest(password, length, digest)) return KeyStatus::TooLong;
  uint8_t key[4 * kShaStateWords];
  // Big-endian bytes undo the big-endian packing in setKey: 0x01234567 becomes 01 23 45 67 and is
  // read back as the same word.
  for (size_t i = 0; i < kShaStateWords; ++i) {
    key[4 * i] = static_cast<uint8_t>(digest[i] >> 24);
    key[4 * i + 1] = static_cast<uint8_t>(digest[i] >> 16);
    key[4 * i + 2] = static_cast<uint8_t>(digest[i] >> 8);
    key[4 * i + 3] = static_cast<uint8_t>(digest[i]);
  }
  // A 20-byte key cycles through the P-array as H0..H4, H0..H4, ...: the
  // schedule XORs H[i mod 5] into P[i], as the format defines the mixing.
  const bool keyed = cipher_.setKey(key, sizeof key);
  // Either local is enough to rebuild the subkeys, so neither may stay on the stack.
  wipeBytes(key, sizeof key);
  wipeBytes(digest.data(), sizeof digest);
  active_ = keyed;
  return KeyStatus::Ok;
}

void CipherState::copyKeyFrom(const CipherState& other) {
  if (this == &other) {
    startEntry();
    return;
  }
  cipher_ = other.cipher_;
  active_ = other.active_;
  startEntry();
}

size_t CipherState::encrypt(uint8_t* buffer, size_t length) {
  if (!active_) return length;
  const size_t rounded = roundUpToCipherBlock(length);
  // With 13 bytes, rounded is 16 and bytes 13 to 15 are cleared.
  if (rounded != length) std::memset(buffer + length, 0, rounded - length);
  uint32_t left = chain_left_, right = chain_right_;
  for (size_t at = 0; at < rounded; at += kCipherBlockBytes) {
    // Here left and right hold the previous ciphertext; after encryptBlock they are this block's
    // ciphertext and the next chain value.
    left ^= loadLe32(buffer + at);
    right ^= loadLe32(buffer + at + 4);
    cipher_.encryptBlock(left, right);
    storeLe32(buffer + at, left);
    storeLe32(buffer + at + 4, right);
  }
  chain_left_ = left;
  chain_right_ = right;
  return rounded;
}

void CipherState::decrypt(uint8_t* buffer, size_t length) {
  if (!active_) return;
  const size_t whole = length - length % kCipherBlockBytes;
  uint32_t chain_left = chain_left_, chain_right = chain_right_;
  for (size_t at = 0; at < whole; at += kCipherBlockBytes) {
    // The ciphertext is saved first because the in-place store overwrites it, and the next block
    // needs it as chain value.
    const uint32_t cipher_left = loadLe32(buffer + at);
    const uint32_t cipher_right = loadLe32(buffer + at + 4);
    uint32_t left = cipher_left, right = cipher_right;
    cipher_.decryptBlock(left, right);
    storeLe32(buffer + at, left ^ chain_left);
    storeLe32(buffer + at + 4, right ^ chain_right);
    chain_left = cipher_left;
    chain_right = cipher_right;
  }
  chain_left_ = chain_left;
  chain_right_ = chain_right;
}

void CipherState::wipe() {
  cipher_.wipe();
  wipeBytes(&chain_left_, sizeof chain_left_);
  wipeBytes(&chain_right_, sizeof chain_right_);
  active_ = false;
}

}  // namespace zok
