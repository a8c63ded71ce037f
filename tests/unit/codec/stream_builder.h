// Test-only writer of packed streams, so decoder tests can build exact bit
// sequences (tables with chosen parameters, blocks of chosen symbols) without
// the real encoder.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/stream_format.h"

namespace zoktest {

// Packs fields most significant bit first into 32-bit little-endian words.
class BitSink {
 public:
  void put(uint32_t value, int n) {
    for (int b = n - 1; b >= 0; --b) putBit((value >> b) & 1u);
  }
  void putBit(uint32_t bit) {
    if (used_ == 0) words_.push_back(0);
    if (bit) words_.back() |= 1u << (31 - used_);
    used_ = (used_ + 1) & 31;
  }
  size_t bitCount() const { return words_.size() * 32 - (used_ ? 32 - used_ : 0); }
  // The stream so far, the last word padded with zero bits.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(words_.size() * 4);
    for (size_t i = 0; i < words_.size(); ++i) {
      for (int k = 0; k < 4; ++k) out[i * 4 + k] = static_cast<uint8_t>(words_[i] >> (8 * k));
    }
    return out;
  }

 private:
  std::vector<uint32_t> words_;
  int used_ = 0;  // bits used in the last word
};

// A code: lengths and canonical codes by symbol.
struct TestCode {
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> codes;

  explicit TestCode(std::vector<uint8_t> by_symbol) : lengths(std::move(by_symbol)) {
    codes.assign(lengths.size(), 0);
    zok::assignCanonicalCodes(lengths.data(), static_cast<int>(lengths.size()) - 1, codes.data());
  }
  void put(BitSink& sink, int symbol) const { sink.put(codes[symbol], lengths[symbol]); }
};

// How a table is transmitted.
struct TableOptions {
  int sent_n = -1;       // the 9-bit n field; -1: the highest symbol of `lengths`
  bool use_runs = true;  // send runs of 4..19 zero differences with the run symbol
};

// Sends a code table for code lengths by symbol (at least one non-zero, all
// at most 11) the way the encoder does: e = smallest length - 1, m = largest
// shifted length + 1, difference coding, runs. The code-length code gives
// each of its m + 1 symbols a 4-bit code (m + 1 <= 16 fills it exactly) when
// m >= 1 .. 15; tables with m + 1 > 16 are not built by tests.
inline void putTable(BitSink& sink, const std::vector<uint8_t>& lengths, TableOptions options = {}) {
  const int n = static_cast<int>(lengths.size()) - 1;
  int smallest = 99;
  for (uint8_t l : lengths) {
    if (l != 0 && l < smallest) smallest = l;
  }
  const int e = smallest - 1;
  std::vector<int> t(n + 1);
  int largest = 0;
  for (int k = 0; k <= n; ++k) {
    t[k] = lengths[k] ? lengths[k] - e : 0;
    if (t[k] > largest) largest = t[k];
  }
  const int m = largest + 1;
  sink.put(options.sent_n >= 0 ? options.sent_n : n, zok::kTableHighestSymbolBits);
  sink.put(e, zok::kTableLengthBaseBits);
  sink.put(m, zok::kTableCodeLengthCountBits);
  std::vector<uint8_t> cl_lengths(m + 1, 4);
  if (m + 1 < 16) {
    // Fewer than 16 symbols: a complete code needs shorter codes for some.
    // Lengths: 2^4 = 16 slots; give symbols beyond the count the spare slots
    // by lengthening nothing and shortening the first ones.
    int slots = 16 - (m + 1);
    for (int s = 0; s <= m && slots > 0; ++s) {
      cl_lengths[s] = 3;  // takes 2 slots of 4 bits
      --slots;
    }
  }
  for (int s = 0; s <= m; ++s) sink.put(cl_lengths[s], zok::kCodeLengthFieldBits);
  const TestCode cl(cl_lengths);
  std::vector<int> diff(n + 1);
  for (int k = n; k >= 1; --k) diff[k] = (t[k] - t[k - 1] + m) % m;
  diff[0] = t[0];
  int k = 0;
  while (k <= n) {
    int r = 0;
    while (options.use_runs && k + r < n && diff[k + r] == 0 && r < 19) ++r;
    if (r >= 4) {
      cl.put(sink, m);
      sink.put(r - 4, zok::kZeroRunExtraBits);
      k += r;
    } else {
      cl.put(sink, diff[k]);
      ++k;
    }
  }
}

// One symbol of a block.
struct Item {
  enum Kind { Literal, Repeat, NewDistance } kind;
  uint32_t value;   // byte, r, or d
  uint32_t length;  // match length in bytes
};
inline Item lit(uint8_t b) { return {Item::Literal, b, 1}; }
inline Item rep(uint32_t r, uint32_t length) { return {Item::Repeat, r, length}; }
inline Item match(uint32_t d, uint32_t length) { return {Item::NewDistance, d, length}; }

// Code lengths that give every symbol of an alphabet a code: 2^k symbols of
// length k plus none, or a mix that fills the table exactly.
inline std::vector<uint8_t> flatLengths(int symbols) {
  // Smallest k with 2^k >= symbols; (2^k - symbols) symbols get k - 1 bits.
  int k = 0;
  while ((1 << k) < symbols) ++k;
  std::vector<uint8_t> lengths(symbols, static_cast<uint8_t>(k));
  const int shorter = (1 << k) - symbols;
  for (int s = 0; s < shorter; ++s) lengths[s] = static_cast<uint8_t>(k - 1);
  return lengths;
}

// Writes a block: tables for `main` and `length` lengths, the count (given or
// items.size()), then the items.
inline void putBlock(BitSink& sink, const TestCode& main, const TestCode& length,
                     const std::vector<Item>& items, int sent_count = -1,
                     TableOptions main_options = {}, TableOptions length_options = {}) {
  putTable(sink, main.lengths, main_options);
  putTable(sink, length.lengths, length_options);
  sink.put(sent_count >= 0 ? sent_count : static_cast<uint32_t>(items.size()), zok::kSymbolCountBits);
  for (const Item& item : items) {
    if (item.kind == Item::Literal) {
      main.put(sink, item.value);
      continue;
    }
    uint32_t base;
    if (item.kind == Item::Repeat) {
      main.put(sink, zok::kFirstRepeatSymbol + item.value);
      base = zok::repeatLengthBase(item.value);
    } else {
      const int c = zok::distanceClass(item.value);
      main.put(sink, zok::kFirstDistanceSymbol + c);
      if (c >= 2) sink.put(item.value - zok::distanceClassBase(c), c - 1);
      base = zok::newDistanceLengthBase(item.value);
    }
    length.put(sink, item.length - base);
  }
}

// The plain meaning of items: what the decoder must produce, computed the
// slow obvious way on an unbounded history (matches may reach into
// `history`, the bytes before the entry).
inline std::vector<uint8_t> expected(const std::vector<Item>& items,
                                     std::vector<uint8_t> history = {}) {
  const size_t begin = history.size();
  uint32_t recent[4] = {0, 0, 0, 0};  // newest first
  for (const Item& item : items) {
    if (item.kind == Item::Literal) {
      history.push_back(static_cast<uint8_t>(item.value));
      continue;
    }
    uint32_t d;
    if (item.kind == Item::Repeat) {
      d = recent[item.value];
      for (uint32_t q = item.value; q > 0; --q) recent[q] = recent[q - 1];
      recent[0] = d;
    } else {
      d = item.value;
      for (int q = 3; q > 0; --q) recent[q] = recent[q - 1];
      recent[0] = d;
    }
    for (uint32_t k = 0; k < item.length; ++k) history.push_back(history[history.size() - d - 1]);
  }
  return std::vector<uint8_t>(history.begin() + static_cast<std::ptrdiff_t>(begin), history.end());
}

// A packed source over a byte vector, optionally handing data out in small
// parts.
struct MemorySource {
  std::vector<uint8_t> data;
  size_t offset = 0;
  size_t part = 0;  // largest count per call; 0 = no limit
  size_t calls = 0;

  static size_t read(void* context, uint8_t* dest, size_t size) {
    auto* self = static_cast<MemorySource*>(context);
    ++self->calls;
    size_t n = std::min(size, self->data.size() - self->offset);
    if (self->part != 0) n = std::min(n, self->part);
    if (n != 0) std::memcpy(dest, self->data.data() + self->offset, n);
    self->offset += n;
    return n;
  }
  zok::PackedSource source() { return {&MemorySource::read, this}; }
};

}  // namespace zoktest
