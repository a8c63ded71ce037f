// The bit-level building blocks of ZOK's packed stream (method 1), shared by
// the encoder and every decoder so that both sides agree to the bit.
//
// Stream shape: a sequence of blocks; each block sends a main code table, a
// length code table, a 15-bit symbol count and that many symbols. Packed data
// is a sequence of 32-bit little-endian words whose bits are taken from bit 31
// down to bit 0; a field of n bits is read most significant bit first.
//
// Main alphabet (283 symbols):
//   0..255    literal byte
//   256..259  repeat match: recent distance number r = s - 256 (0 = newest),
//             followed by a length symbol
//   260..282  match with a new distance value d of class k = s - 260,
//             followed by k - 1 extra bits when k >= 2, then a length symbol
// A distance value d means the source lies d + 1 bytes back. Its class is its
// bit length: class 0 is d = 0, class 1 is d = 1, class k >= 2 covers
// 2^(k-1) .. 2^k - 1 with d = 2^(k-1) + (the k - 1 extra bits).
// Length alphabet (256 symbols): match length = symbol + a base that depends
// on the kind of match (see the base functions below).
#pragma once
#include <cstdint>

#include "base/bits.h"

namespace zok {

// The methods of an entry's packed data: its bytes as they are, or the
// stream described here.
constexpr uint8_t kMethodStore = 0;
constexpr uint8_t kMethodLz = 1;
// A dictionary of 2^(kDictionaryExponentBase + p) bytes is named by p.
constexpr int kDictionaryExponentBase = 10;

constexpr int kMainAlphabetSize = 283;         // symbols 0..282
constexpr int kMainHighestSymbol = 282;
constexpr int kLengthAlphabetSize = 256;       // symbols 0..255
constexpr int kLengthHighestSymbol = 255;
constexpr int kLiteralSymbols = 256;           // main symbols 0..255 are literals
constexpr int kFirstRepeatSymbol = 256;        // 256..259: repeat r = s - 256
constexpr int kRecentDistanceCount = 4;
constexpr int kFirstDistanceSymbol = 260;      // 260..282: new distance of class s - 260
constexpr int kDistanceClasses = 23;           // classes 0..22
constexpr int kMaxCodeLengthSymbols = 16;      // a code-length alphabet has m + 1 <= 16 symbols
constexpr int kMaxAlphabetSize = kMainAlphabetSize;

constexpr int kMainTableBits = 11;             // one-lookup width of the main and length codes
constexpr int kCodeLengthTableBits = 7;        // one-lookup width of a code-length code
constexpr int kMaxCodeLength = kMainTableBits; // longest main or length code
constexpr int kMaxCodeLengthCodeLength = kCodeLengthTableBits;

// Table header fields, in bits.
constexpr int kTableHighestSymbolBits = 9;     // n
constexpr int kTableLengthBaseBits = 4;        // e
constexpr int kTableCodeLengthCountBits = 4;   // m
constexpr int kCodeLengthFieldBits = 3;        // each code-length code length
constexpr int kZeroRunExtraBits = 4;           // run symbol m: 4 + r zeros
constexpr int kZeroRunMinimum = 4;
constexpr int kZeroRunMaximum = 19;
constexpr int kSymbolCountBits = 15;           // symbols per block, 1..32767
constexpr int kMaxBlockSymbols = (1 << kSymbolCountBits) - 1;

constexpr int kShortestMatch = 2;
constexpr int kLongestMatch = 259;             // far match (base 4) with length symbol 255
constexpr int kMaxExtraDistanceBits = kDistanceClasses - 2;  // 21, for class 22

// Class of a distance value: its number of significant bits (0 for d = 0).
constexpr int distanceClass(uint32_t d) { return bitLength(d); }

// Extra bits that follow a new-distance symbol of class k.
constexpr int distanceExtraBits(int distance_class) {
  return distance_class >= 2 ? distance_class - 1 : 0;
}

// Smallest distance value of class k (0 for class 0, 1 for class 1).
constexpr uint32_t distanceClassBase(int distance_class) {
  return distance_class == 0 ? 0u : 1u << (distance_class - 1);
}

// Length added to the length symbol of a match with a new distance value d.
// The switch points are values of d, not of the backward offset d + 1.
constexpr uint32_t newDistanceLengthBase(uint32_t d) {
  return d <= 255 ? 2u : (d <= 8191 ? 3u : 4u);
}

// Length added to the length symbol of a repeat match with recent number r.
constexpr uint32_t repeatLengthBase(uint32_t r) {
  return r <= 1 ? 2u : 3u;
}

// Sorts entries 0..n of the parallel arrays `values` and `symbols` into
// descending order of `values`, moving each symbol with its value. The order
// it leaves equal values in is part of the format: it decides which code each
// of several symbols of the same length gets. Callers start with
// symbols[k] = k. n = 0 sorts nothing. n may be at most kMaxAlphabetSize - 1.
// Instantiated for 8-, 16- and 32-bit values (code lengths and frequencies).
template <typename Value>
void SortCodeLengths(Value* values, uint16_t* symbols, int n);

// The symbols of a code in canonical order: code lengths 0..n sorted with
// SortCodeLengths (from symbols[k] = k), longest code first.
struct CanonicalOrder {
  uint8_t lengths[kMaxAlphabetSize];   // sorted lengths, as sent
  uint16_t symbols[kMaxAlphabetSize];  // symbol of each sorted entry
  // Number of leading entries with a non-zero length, but at least 1: when
  // no symbol or a single symbol has a length, entry 0 stands for a lone
  // symbol that is coded with one bit (code 0).
  int used;
  bool lone;                           // fewer than two non-zero lengths were sent
};

// Builds the canonical order of the code whose lengths by symbol are
// lengths[0..n] (0 = no code). 0 <= n < kMaxAlphabetSize.
void canonicalOrder(const uint8_t* lengths, int n, CanonicalOrder& order);

// Assigns the canonical codes of the code whose lengths by symbol are
// lengths[0..n]: walking the canonical order from the shortest code to the
// longest, the first gets code 0 and each next one (previous code + 1)
// shifted left by the difference of their lengths. codes[s] is set for every
// s in 0..n (0 for symbols without code). When fewer than two lengths are
// non-zero, the first symbol of the order gets length 1 and code 0:
// lengths[] is updated to say so. Lengths must not exceed 16.
void assignCanonicalCodes(uint8_t* lengths, int n, uint16_t* codes);

// The four most recent distance values of an entry, in a ring.
struct RecentDistances {
  uint32_t values[kRecentDistanceCount] = {0, 0, 0, 0};
  uint32_t newest = 0;  // ring index of the most recent value, 0..3

  // Start of an entry: four zeros, newest index 0.
  void reset() {
    values[0] = values[1] = values[2] = values[3] = 0;
    newest = 0;
  }

  // A match with a new distance value: it replaces the oldest value and
  // becomes the newest.
  void push(uint32_t d) {
    newest = (newest + 1) & 3u;
    values[newest] = d;
  }

  // A repeat match with recent number r (0..3, 0 = newest): returns that
  // value and makes it the newest; the values that were newer than it each
  // move one place older. The newest index does not move.
  uint32_t take(uint32_t r) {
    uint32_t q = (newest - r) & 3u;
    const uint32_t selected = values[q];
    while (q != newest) {
      const uint32_t next = (q + 1) & 3u;
      values[q] = values[next];
      q = next;
    }
    values[newest] = selected;
    return selected;
  }
};

}  // namespace zok
