#include "crypto/sha0.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zok::kShaBlockBytes;
using zok::kShaBlockWords;
using zok::kShaInitialState;
using zok::kShaScheduleWords;
using zok::ShaState;

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A one-block message with the standard hash padding: 0x80 after the text,
// the 64-bit bit length big-endian at the end, words read big-endian. This is
// the layout the published digests use (not the one ZOK keys with).
void standardBlock(const std::string& text, uint32_t words[kShaBlockWords]) {
  ASSERT_LE(text.size(), 55u);
  uint8_t block[kShaBlockBytes] = {};
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = 0x80;
  const uint64_t bits = uint64_t{text.size()} * 8;
  for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < kShaBlockWords; ++i)
    words[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
}

// SHA-1's schedule, which rotates each new word left by one bit.
void sha1Schedule(const uint32_t block[kShaBlockWords], uint32_t schedule[kShaScheduleWords]) {
  for (size_t t = 0; t < kShaBlockWords; ++t) schedule[t] = block[t];
  for (size_t t = kShaBlockWords; t < kShaScheduleWords; ++t) {
    const uint32_t x = schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16];
    schedule[t] = (x << 1) | (x >> 31);
  }
}

// Published digests of one-block messages: SHA-0 through the module's
// schedule, SHA-1 through the test's rotating schedule and the module's
// rounds. Both matching shows the rounds are the standard ones and that the
// schedule differs from SHA-1 by the rotation alone.
TEST(Sha0, PublishedDigestsOfSha0AndSha1ShareTheRounds) {
  struct Case {
    std::string text;
    ShaState sha0;
    ShaState sha1;
  };
  const Case cases[] = {
      {"abc",
       {0x0164B8A9u, 0x14CD2A5Eu, 0x74C4F7FFu, 0x082C4D97u, 0xF1EDF880u},
       {0xA9993E36u, 0x4706816Au, 0xBA3E2571u, 0x7850C26Cu, 0x9CD0D89Du}},
      {"",
       {0xF96CEA19u, 0x8AD1DD56u, 0x17AC084Au, 0x3D92C610u, 0x7708C0EFu},
       {0xDA39A3EEu, 0x5E6B4B0Du, 0x3255BFEFu, 0x95601890u, 0xAFD80709u}},
  };
  for (const Case& c : cases) {
    uint32_t block[kShaBlockWords];
    standardBlock(c.text, block);

    ShaState sha0 = kShaInitialState;
    zok::sha0Compress(sha0, block);
    EXPECT_EQ(sha0, c.sha0) << '"' << c.text << '"';

    uint32_t schedule[kShaScheduleWords];
    sha1Schedule(block, schedule);
    ShaState sha1 = kShaInitialState;
    zok::shaRounds(sha1, schedule);
    EXPECT_EQ(sha1, c.sha1) << '"' << c.text << '"';
  }
}

TEST(Sha0, ScheduleCopiesTheBlockAndXorsWithoutRotation) {
  // Words worked out by hand from W0 = 1 and W5 = 0xDEADBEEF; a rotating
  // schedule would give W16 = 2.
  uint32_t block[kShaBlockWords] = {0x00000001u};
  block[5] = 0xDEADBEEFu;
  uint32_t schedule[kShaScheduleWords];
  zok::sha0Schedule(block, schedule);
  for (size_t t = 0; t < kShaBlockWords; ++t) EXPECT_EQ(schedule[t], block[t]);
  EXPECT_EQ(schedule[16], 0x00000001u);  // W13 ^ W8 ^ W2 ^ W0
  EXPECT_EQ(schedule[18], 0x00000000u);  // W15 ^ W10 ^ W4 ^ W2
  EXPECT_EQ(schedule[19], 0xDEADBEEEu);  // W16 ^ W11 ^ W5 ^ W3
  EXPECT_EQ(schedule[21], 0xDEADBEEFu);  // W18 ^ W13 ^ W7 ^ W5
}

// The key block: password bytes, 0x80 right after them, the bit length
// little-endian in bytes 60..63, zeros everywhere else.
TEST(Sha0, PasswordKeyBlockLayout) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{3}, size_t{55}, size_t{56}}) {
    std::string password;
    for (size_t i = 0; i < length; ++i) password += static_cast<char>('A' + i % 26);
    uint8_t block[kShaBlockBytes];
    std::memset(block, 0xCC, sizeof block);
    ASSERT_TRUE(zok::passwordKeyBlock(bytes(password), length, block)) << length;
    EXPECT_EQ(std::memcmp(block, password.data(), length), 0) << length;
    EXPECT_EQ(block[length], 0x80) << length;
    for (size_t i = length + 1; i < 60; ++i) EXPECT_EQ(block[i], 0) << length << " byte " << i;
    const uint32_t bits = block[60] | block[61] << 8 | block[62] << 16 | uint32_t{block[63]} << 24;
    EXPECT_EQ(bits, length * 8) << length;
  }
}

TEST(Sha0, FiftySevenBytesDoNotFitTheKeyBlock) {
  const std::string password(57, 'x');
  uint8_t block[kShaBlockBytes];
  std::memset(block, 0xCC, sizeof block);
  EXPECT_FALSE(zok::passwordKeyBlock(bytes(password), password.size(), block));
  EXPECT_EQ(block[0], 0xCC);  // nothing written
  ShaState digest = {1, 2, 3, 4, 5};
  EXPECT_FALSE(zok::passwordDigest(bytes(password), password.size(), digest));
  EXPECT_EQ(digest, (ShaState{1, 2, 3, 4, 5}));
}

// The password digest reads the key block as little-endian words. Here the
// words are written out by hand: for "abc" the first word holds 'a' in its
// lowest byte and the 0x80 mark in its highest, and W15 is the bit length.
TEST(Sha0, PasswordDigestReadsTheBlockLittleEndian) {
  uint32_t abc[kShaBlockWords] = {0x80636261u};
  abc[15] = 24;
  ShaState expected = kShaInitialState;
  zok::sha0Compress(expected, abc);
  ShaState digest{};
  ASSERT_TRUE(zok::passwordDigest(bytes("abc"), 3, digest));
  EXPECT_EQ(digest, expected);

  // Not the standard digest of the same text.
  EXPECT_NE(digest, (ShaState{0x0164B8A9u, 0x14CD2A5Eu, 0x74C4F7FFu, 0x082C4D97u, 0xF1EDF880u}));

  // 56 characters: the mark lands in W14's lowest byte, the length 448 in W15.
  const std::string long_password(56, 'z');
  uint32_t words[kShaBlockWords];
  for (size_t i = 0; i < 14; ++i) words[i] = 0x7A7A7A7Au;
  words[14] = 0x00000080u;
  words[15] = 448;
  expected = kShaInitialState;
  zok::sha0Compress(expected, words);
  ASSERT_TRUE(zok::passwordDigest(bytes(long_password), long_password.size(), digest));
  EXPECT_EQ(digest, expected);

  // 55 characters: the mark shares W13 with the last character.
  const std::string password55(55, 'z');
  for (size_t i = 0; i < 13; ++i) words[i] = 0x7A7A7A7Au;
  words[13] = 0x807A7A7Au;
  words[14] = 0;
  words[15] = 440;
  expected = kShaInitialState;
  zok::sha0Compress(expected, words);
  ASSERT_TRUE(zok::passwordDigest(bytes(password55), password55.size(), digest));
  EXPECT_EQ(digest, expected);
}

TEST(Sha0, DigestDependsOnEveryPasswordByte) {
  const std::string base(56, 'k');
  ShaState reference{};
  ASSERT_TRUE(zok::passwordDigest(bytes(base), base.size(), reference));
  for (size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] ^= 1;
    ShaState digest{};
    ASSERT_TRUE(zok::passwordDigest(bytes(changed), changed.size(), digest));
    EXPECT_NE(digest, reference) << "byte " << i;
  }
  // A shorter password is not a prefix-equal of a longer one.
  ShaState shorter{};
  ASSERT_TRUE(zok::passwordDigest(bytes(base), 55, shorter));
  EXPECT_NE(shorter, reference);
}

}  // namespace
