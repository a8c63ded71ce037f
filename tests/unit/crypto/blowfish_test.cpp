#include "crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zok::Blowfish;

std::vector<uint8_t> keyBytes(uint64_t key, size_t length = 8) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(key >> (56 - 8 * i)));
  return out;
}

// The published vectors write each 64-bit block as one big-endian number:
// the high 32 bits are the left half, the low 32 bits the right half.
uint64_t encrypt(const Blowfish& cipher, uint64_t block) {
  uint32_t left = static_cast<uint32_t>(block >> 32), right = static_cast<uint32_t>(block);
  cipher.encryptBlock(left, right);
  return uint64_t{left} << 32 | right;
}

uint64_t decrypt(const Blowfish& cipher, uint64_t block) {
  uint32_t left = static_cast<uint32_t>(block >> 32), right = static_cast<uint32_t>(block);
  cipher.decryptBlock(left, right);
  return uint64_t{left} << 32 | right;
}

struct Vector {
  uint64_t key;
  uint64_t plain;
  uint64_t cipher;
};

// Published Blowfish test vectors with 8-byte keys.
const Vector kVectors[] = {
    {0x0000000000000000u, 0x0000000000000000u, 0x4EF997456198DD78u},
    {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu, 0x51866FD5B85ECB8Au},
    {0x3000000000000000u, 0x1000000000000001u, 0x7D856F9A613063F2u},
    {0x1111111111111111u, 0x1111111111111111u, 0x2466DD878B963C9Du},
    {0x0123456789ABCDEFu, 0x1111111111111111u, 0x61F9C3802281B096u},
    {0x1111111111111111u, 0x0123456789ABCDEFu, 0x7D0CC630AFDA1EC7u},
    {0xFEDCBA9876543210u, 0x0123456789ABCDEFu, 0x0ACEAB0FC6A0A28Du},
    {0x7CA110454A1A6E57u, 0x01A1D6D039776742u, 0x59C68245EB05282Bu},
    {0x0131D9619DC1376Eu, 0x5CD54CA83DEF57DAu, 0xB1B8CC0B250F09A0u},
};

TEST(Blowfish, PublishedVectorsEncryptAndDecrypt) {
  for (const Vector& v : kVectors) {
    Blowfish cipher;
    const std::vector<uint8_t> key = keyBytes(v.key);
    ASSERT_TRUE(cipher.setKey(key.data(), key.size()));
    EXPECT_EQ(encrypt(cipher, v.plain), v.cipher) << std::hex << "key " << v.key;
    EXPECT_EQ(decrypt(cipher, v.cipher), v.plain) << std::hex << "key " << v.key;
  }
}

// Published vectors for keys of several lengths: prefixes of one long key,
// all encrypting the same block.
TEST(Blowfish, PublishedVectorsForKeyLengths) {
  const std::vector<uint8_t> long_key = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                         0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F,
                                         0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  const uint64_t plain = 0xFEDCBA9876543210u;
  struct Case {
    size_t length;
    uint64_t cipher;
  };
  const Case cases[] = {
      {1, 0xF9AD597C49DB005Eu},
      {2, 0xE91D21C1D961A6D6u},
      {3, 0xE9C2B70A1BC65CF3u},
      {4, 0xBE1E639408640F05u},
      {24, 0x05044B62FA52D080u},
  };
  for (const Case& c : cases) {
    Blowfish cipher;
    ASSERT_TRUE(cipher.setKey(long_key.data(), c.length));
    EXPECT_EQ(encrypt(cipher, plain), c.cipher) << "key length " << c.length;
  }
}

TEST(Blowfish, KeyLengthLimits) {
  const std::vector<uint8_t> key(zok::kBlowfishMaxKeyBytes + 1, 0x5A);
  Blowfish cipher;
  ASSERT_TRUE(cipher.setKey(key.data(), 8));
  const uint64_t before = encrypt(cipher, 42);
  // Refused lengths leave the key as it was.
  EXPECT_FALSE(cipher.setKey(key.data(), 0));
  EXPECT_FALSE(cipher.setKey(key.data(), key.size()));
  EXPECT_EQ(encrypt(cipher, 42), before);
  // 72 bytes are accepted; a key of one repeated byte gives the same subkeys
  // at any length.
  ASSERT_TRUE(cipher.setKey(key.data(), zok::kBlowfishMaxKeyBytes));
  EXPECT_EQ(encrypt(cipher, 42), before);
}

TEST(Blowfish, DecryptInvertsEncryptForManyBlocks) {
  Blowfish cipher;
  const std::vector<uint8_t> key = keyBytes(0x0123456789ABCDEFu, 7);
  ASSERT_TRUE(cipher.setKey(key.data(), key.size()));
  uint64_t block = 0;
  for (int i = 0; i < 1000; ++i) {
    block = block * 6364136223846793005u + 1442695040888963407u;
    const uint64_t encrypted = encrypt(cipher, block);
    EXPECT_NE(encrypted, block);
    ASSERT_EQ(decrypt(cipher, encrypted), block) << i;
  }
}

TEST(Blowfish, SetKeyStartsFromTheInitialTablesEveryTime) {
  const std::vector<uint8_t> first = keyBytes(0x1111111111111111u);
  const std::vector<uint8_t> second = keyBytes(0x0123456789ABCDEFu);
  Blowfish cipher;
  ASSERT_TRUE(cipher.setKey(first.data(), first.size()));
  ASSERT_TRUE(cipher.setKey(second.data(), second.size()));
  EXPECT_EQ(encrypt(cipher, 0x1111111111111111u), 0x61F9C3802281B096u);
}

TEST(Blowfish, WipeForgetsTheKey) {
  Blowfish cipher;
  const std::vector<uint8_t> key = keyBytes(0xFEDCBA9876543210u);
  ASSERT_TRUE(cipher.setKey(key.data(), key.size()));
  cipher.wipe();
  // With every subkey zero the round function is zero and the block passes
  // through unchanged apart from the exchange of its halves.
  EXPECT_EQ(encrypt(cipher, 0x0123456789ABCDEFu), 0x89ABCDEF01234567u);
}

}  // namespace
