#include "crypto/cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace {

using zok::CipherState;
using zok::KeyStatus;
using zok::kCipherBlockBytes;
using Bytes = std::vector<uint8_t>;

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void key(CipherState& state, const std::string& password) {
  ASSERT_EQ(state.setupKey(reinterpret_cast<const uint8_t*>(password.data()), password.size()),
            KeyStatus::Ok);
}

// Encrypts one entry in chunks of `chunk` bytes (a multiple of 8, the last
// chunk taking the rest) and returns the stored bytes.
Bytes encryptEntry(CipherState& state, const Bytes& plain, size_t chunk) {
  state.startEntry();
  Bytes out;
  Bytes buffer(chunk + kCipherBlockBytes);
  size_t at = 0;
  do {
    const size_t n = std::min(chunk, plain.size() - at);
    if (n != 0) std::memcpy(buffer.data(), plain.data() + at, n);
    const size_t stored = state.encrypt(buffer.data(), n);
    out.insert(out.end(), buffer.begin(), buffer.begin() + stored);
    at += n;
  } while (at < plain.size());
  return out;
}

// Decrypts one entry's stored bytes in chunks of `chunk` bytes (a multiple of
// 8) and returns the first `size` bytes.
Bytes decryptEntry(CipherState& state, Bytes stored, size_t chunk, size_t size) {
  state.startEntry();
  for (size_t at = 0; at < stored.size(); at += chunk)
    state.decrypt(stored.data() + at, std::min(chunk, stored.size() - at));
  stored.resize(size);
  return stored;
}

// Little-endian halves of an 8-byte block, as the cipher takes them.
void loadHalves(const uint8_t* p, uint32_t& left, uint32_t& right) {
  left = p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
  right = p[4] | p[5] << 8 | p[6] << 16 | uint32_t{p[7]} << 24;
}

// The reference the state must agree with: Blowfish keyed with the password
// digest (H0..H4, most significant byte first), chained by hand.
zok::Blowfish referenceCipher(const std::string& password) {
  zok::ShaState digest{};
  EXPECT_TRUE(zok::passwordDigest(reinterpret_cast<const uint8_t*>(password.data()),
                                  password.size(), digest));
  uint8_t key_bytes[20];
  for (size_t i = 0; i < 5; ++i)
    for (size_t b = 0; b < 4; ++b) key_bytes[4 * i + b] = static_cast<uint8_t>(digest[i] >> (24 - 8 * b));
  zok::Blowfish cipher;
  EXPECT_TRUE(cipher.setKey(key_bytes, sizeof key_bytes));
  return cipher;
}

TEST(Cipher, RoundsUpToWholeBlocks) {
  static_assert(zok::roundUpToCipherBlock(0) == 0);
  static_assert(zok::roundUpToCipherBlock(1) == 8);
  static_assert(zok::roundUpToCipherBlock(8) == 8);
  static_assert(zok::roundUpToCipherBlock(13) == 16);
  CipherState state;
  key(state, "secret");
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 13u, 16u, 17u}) {
    Bytes buffer(32, 0xAB);
    state.startEntry();
    EXPECT_EQ(state.encrypt(buffer.data(), length), zok::roundUpToCipherBlock(length)) << length;
    // Nothing past the rounded length is touched.
    for (size_t i = zok::roundUpToCipherBlock(length); i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], 0xAB) << length;
  }
}

// The padding after the data is zeroed before it is encrypted, so what the
// buffer held there does not reach the archive.
TEST(Cipher, PaddingIsZeroBytesWhateverTheBufferHeld) {
  CipherState state;
  key(state, "secret");
  const Bytes plain = toBytes("thirteen byte");
  Bytes first(16, 0x00), second(16, 0xFF);
  std::memcpy(first.data(), plain.data(), plain.size());
  std::memcpy(second.data(), plain.data(), plain.size());
  state.startEntry();
  ASSERT_EQ(state.encrypt(first.data(), plain.size()), 16u);
  state.startEntry();
  ASSERT_EQ(state.encrypt(second.data(), plain.size()), 16u);
  EXPECT_EQ(first, second);
  state.startEntry();
  state.decrypt(first.data(), first.size());
  EXPECT_EQ(Bytes(first.begin() + 13, first.end()), Bytes(3, 0));
}

// The layout and chaining, block by block: each block's little-endian halves
// are XORed with the previous ciphertext block (zero for the first) and
// encrypted with Blowfish under the digest key.
TEST(Cipher, ChainsLittleEndianBlocksThroughBlowfish) {
  const std::string password = "correct horse";
  const zok::Blowfish reference = referenceCipher(password);
  CipherState state;
  key(state, password);
  const Bytes plain = toBytes("0123456789abcdefABCDEFGH");
  Bytes buffer = plain;
  state.startEntry();
  ASSERT_EQ(state.encrypt(buffer.data(), buffer.size()), plain.size());
  uint32_t chain_left = 0, chain_right = 0;
  for (size_t at = 0; at < plain.size(); at += 8) {
    uint32_t left, right, stored_left, stored_right;
    loadHalves(plain.data() + at, left, right);
    left ^= chain_left;
    right ^= chain_right;
    reference.encryptBlock(left, right);
    loadHalves(buffer.data() + at, stored_left, stored_right);
    EXPECT_EQ(stored_left, left) << "block " << at / 8;
    EXPECT_EQ(stored_right, right) << "block " << at / 8;
    chain_left = left;
    chain_right = right;
  }
}

TEST(Cipher, RoundTripsAtEverySizeAndChunking) {
  CipherState writer, reader;
  key(writer, "pass word 1");
  key(reader, "pass word 1");
  for (size_t size : {0u, 1u, 7u, 8u, 9u, 13u, 64u, 100'003u}) {
    const std::string text = zoktest::randomBytes(size, size);
    const Bytes plain(text.begin(), text.end());
    const Bytes one_go = encryptEntry(writer, plain, 1 << 20);
    EXPECT_EQ(one_go.size(), zok::roundUpToCipherBlock(size)) << size;
    if (size >= 8) {
      EXPECT_NE(Bytes(one_go.begin(), one_go.begin() + 8), Bytes(plain.begin(), plain.begin() + 8));
    }
    for (size_t chunk : {8u, 16u, 4096u}) {
      // The chaining value carries across chunks: any split stores the same.
      EXPECT_EQ(encryptEntry(writer, plain, chunk), one_go) << size << " in " << chunk;
      EXPECT_EQ(decryptEntry(reader, one_go, chunk, size), plain) << size << " in " << chunk;
    }
  }
}

TEST(Cipher, EveryEntryRestartsTheChain) {
  CipherState state;
  key(state, "restart");
  const Bytes plain = toBytes("same content in two entries, 37 bytes");
  const Bytes first = encryptEntry(state, plain, 4096);
  const Bytes second = encryptEntry(state, plain, 4096);
  EXPECT_EQ(first, second);

  // Without the restart the second entry would chain on from the first.
  Bytes continued = plain;
  continued.resize(zok::roundUpToCipherBlock(plain.size()));
  state.encrypt(continued.data(), plain.size());
  EXPECT_NE(continued, first);

  // Equal blocks inside one entry encrypt differently (chained).
  Bytes repeated(16, 'x');
  state.startEntry();
  state.encrypt(repeated.data(), repeated.size());
  EXPECT_NE(Bytes(repeated.begin(), repeated.begin() + 8), Bytes(repeated.begin() + 8, repeated.end()));

  // Decryption restarts too: the second entry decrypts on its own.
  EXPECT_EQ(decryptEntry(state, second, 8, plain.size()), plain);
}

TEST(Cipher, WrongPasswordDoesNotDecrypt) {
  CipherState writer, reader;
  key(writer, "right");
  key(reader, "wrong");
  const Bytes plain = toBytes("a message of some forty bytes or so....");
  const Bytes stored = encryptEntry(writer, plain, 4096);
  EXPECT_NE(decryptEntry(reader, stored, 4096, plain.size()), plain);
  // A password is not a prefix match: "righ" is a different key.
  key(reader, "righ");
  EXPECT_NE(decryptEntry(reader, stored, 4096, plain.size()), plain);
}

TEST(Cipher, EmptyPasswordLeavesDataAlone) {
  CipherState state;
  EXPECT_FALSE(state.active());  // a new state is inactive
  key(state, "something");
  EXPECT_TRUE(state.active());
  key(state, "");
  EXPECT_FALSE(state.active());
  Bytes buffer = toBytes("plain text!");
  const Bytes original = buffer;
  state.startEntry();
  EXPECT_EQ(state.encrypt(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(buffer, original);
  state.decrypt(buffer.data(), 8);
  EXPECT_EQ(buffer, original);
}

TEST(Cipher, PasswordLengthLimit) {
  const std::string longest(zok::kPasswordMaxBytes, 'p');
  CipherState state;
  key(state, longest);
  EXPECT_TRUE(state.active());
  const Bytes plain = toBytes("fifty-six characters fit");
  const Bytes stored = encryptEntry(state, plain, 4096);

  const std::string too_long(zok::kPasswordMaxBytes + 1, 'p');
  EXPECT_EQ(state.setupKey(reinterpret_cast<const uint8_t*>(too_long.data()), too_long.size()),
            KeyStatus::TooLong);
  // Refused: the previous key is still in place.
  EXPECT_TRUE(state.active());
  EXPECT_EQ(encryptEntry(state, plain, 4096), stored);
}

TEST(Cipher, DecryptLeavesATrailingPartialBlock) {
  CipherState state;
  key(state, "tail");
  Bytes stored = toBytes("0123456789abcdef");
  state.startEntry();
  state.encrypt(stored.data(), stored.size());
  const Bytes second_block(stored.begin() + 8, stored.end());
  state.startEntry();
  state.decrypt(stored.data(), 11);  // one whole block and three bytes
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 8), toBytes("01234567"));
  EXPECT_EQ(Bytes(stored.begin() + 8, stored.end()), second_block);
}

TEST(Cipher, CopiedKeyEncryptsAsTheOriginal) {
  CipherState reader, writer;
  key(reader, "kept password");
  key(writer, "another one");
  writer.copyKeyFrom(reader);
  EXPECT_TRUE(writer.active());
  const Bytes plain = toBytes("repacked entry data");
  const Bytes stored = encryptEntry(writer, plain, 4096);
  EXPECT_EQ(decryptEntry(reader, stored, 4096, plain.size()), plain);

  // Copying an inactive state makes the target inactive.
  CipherState none;
  writer.copyKeyFrom(none);
  EXPECT_FALSE(writer.active());
}

TEST(Cipher, WipeMakesTheStateInactive) {
  CipherState state;
  key(state, "to be forgotten");
  state.wipe();
  EXPECT_FALSE(state.active());
  Bytes buffer = toBytes("unchanged");
  const Bytes original = buffer;
  state.startEntry();
  EXPECT_EQ(state.encrypt(buffer.data(), buffer.size()), buffer.size());
  EXPECT_EQ(buffer, original);
}

}  // namespace
