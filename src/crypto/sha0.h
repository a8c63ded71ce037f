// The compression function of the Secure Hash Standard as first published in
// 1993 (SHA-0), and the one-block password digest that ZOK keys its cipher
// with.
//
// SHA-0 differs from SHA-1 in one place only: its message schedule extends the
// sixteen block words to eighty without the one-bit rotation that SHA-1 added.
// The schedule and the rounds are separate functions so that tests can check
// exactly that.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace zok {

constexpr size_t kShaBlockBytes = 64;
constexpr size_t kShaBlockWords = 16;
constexpr size_t kShaScheduleWords = 80;  // one word per round

// The chaining state H0..H4.
constexpr size_t kShaStateWords = 5;
using ShaState = std::array<uint32_t, kShaStateWords>;
constexpr ShaState kShaInitialState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};

// Extends the 16 words of a block to the 80-word schedule: W[t] = W[t-3] ^
// W[t-8] ^ W[t-14] ^ W[t-16] for t = 16..79, with no rotation.
void sha0Schedule(const uint32_t block[kShaBlockWords], uint32_t schedule[kShaScheduleWords]);

// Runs the 80 rounds (the standard round functions and constants) over a
// schedule and adds the working variables into `state`.
void shaRounds(ShaState& state, const uint32_t schedule[kShaScheduleWords]);

// One SHA-0 compression: sha0Schedule followed by shaRounds.
void sha0Compress(ShaState& state, const uint32_t block[kShaBlockWords]);

// The longest password the key block holds: its bytes, the 0x80 end mark and
// the 32-bit bit length in bytes 60..63 must not overlap.
constexpr size_t kPasswordMaxBytes = 56;

// Fills the 64-byte key block of a password: its bytes, then 0x80, zeros,
// and the length in bits as a little-endian 32-bit number in bytes 60..63.
// Returns false, writing nothing, when `length` exceeds kPasswordMaxBytes.
[[nodiscard]] bool passwordKeyBlock(const uint8_t* password, size_t length,
                                    uint8_t block[kShaBlockBytes]);

// The digest of a password: its key block read as sixteen little-endian
// words and compressed once from kShaInitialState. Returns false, leaving
// `digest` untouched, when `length` exceeds kPasswordMaxBytes. The block and
// schedule are wiped before returning.
[[nodiscard]] bool passwordDigest(const uint8_t* password, size_t length, ShaState& digest);

}  // namespace zok
