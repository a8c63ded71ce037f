// ZOK's entry cipher: Blowfish in CBC mode, keyed by the password digest,
// with the chaining value restarting at zero for every entry.
//
// Byte layout: an 8-byte block is two 32-bit words stored little-endian; the
// word at the lower address is Blowfish's left half. (The published Blowfish
// test vectors write blocks big-endian; ZOK archives do not.)
//
// Use: one CipherState per direction (the writer's and the reader's), keyed
// with setupKey once per archive and again only when the password changes;
// startEntry before the packed data of every entry; then encrypt or decrypt
// the entry's data chunk by chunk. The chaining value runs on across chunks
// (and volume boundaries) until the next startEntry. Nothing allocates.
//
// A state keyed with the empty password is inactive: encrypt and decrypt
// leave the data as it is.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/blowfish.h"
#include "crypto/sha0.h"

namespace zok {

constexpr size_t kCipherBlockBytes = 8;

// `length` rounded up to whole cipher blocks: the stored size of `length`
// bytes of encrypted data.
constexpr size_t roundUpToCipherBlock(size_t length) {
  return (length + kCipherBlockBytes - 1) & ~(kCipherBlockBytes - 1);
}

enum class KeyStatus {
  Ok,
  TooLong,  // the password has more than kPasswordMaxBytes bytes; nothing changed
};

class CipherState {
 public:
  CipherState() = default;  // inactive
  ~CipherState() { wipe(); }
  // Key material lives in exactly one place, so copies never outlive a wipe;
  // copyKeyFrom copies a key on purpose.
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  // Keys the state from a password's bytes (no terminating NUL): the SHA-0
  // digest of its key block (see passwordDigest) becomes the 20-byte Blowfish
  // key H0..H4, each word most significant byte first. An empty password
  // makes the state inactive. Either way the chaining value is cleared.
  // Runs 521 Blowfish encryptions: once per archive or new password, not per
  // entry.
  [[nodiscard]] KeyStatus setupKey(const uint8_t* password, size_t length);

  // Takes over another state's key (or inactivity) and clears the chaining
  // value: a rewritten entry keeps the password it was read with without a
  // second key set-up.
  void copyKeyFrom(const CipherState& other);

  // True when a non-empty password keyed the state.
  bool active() const { return active_; }

  // Restarts the chaining value at zero; call before every entry's data.
  void startEntry() {
    chain_left_ = 0;
    chain_right_ = 0;
  }

  // Encrypts `length` bytes at `buffer` in place and returns the length
  // rounded up to whole blocks. The buffer must have room for the rounded
  // length: the bytes after the data up to it are set to zero and encrypted
  // with it, so the output does not depend on what the buffer held. Only the
  // last chunk of an entry may have a length that is not a multiple of 8
  // (a rounded chunk in the middle would put padding into the data).
  // Inactive: changes nothing and returns `length`.
  size_t encrypt(uint8_t* buffer, size_t length);

  // Decrypts the whole blocks of `length` bytes at `buffer` in place; a
  // trailing part of a block is left as it is. Callers read whole blocks
  // (the stored size of an encrypted entry is a multiple of 8).
  // Inactive: changes nothing.
  void decrypt(uint8_t* buffer, size_t length);

  // Forgets the key: the state becomes inactive and every subkey and the
  // chaining value are overwritten with zeros.
  void wipe();

 private:
  Blowfish cipher_;
  uint32_t chain_left_ = 0;  // the previous ciphertext block of the entry; 0 at its start
  uint32_t chain_right_ = 0;
  bool active_ = false;
};

}  // namespace zok
