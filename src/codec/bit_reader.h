// Reading the packed stream: the word-buffered bit reader, one-lookup decode
// tables and the transmission of code tables.
//
// Packed data is a sequence of 32-bit little-endian words whose bits are read
// from bit 31 down to bit 0. The reader keeps 8192 words (32768 bytes) in a
// buffer that its owner provides; when the current word reaches index 8190
// the last two words move to the front and the next 32760 bytes are read
// behind them, so the file is touched once per 32760 bytes and both read
// sizes stay multiples of the cipher's 8-byte block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/little_endian.h"
#include "codec/stream_format.h"

namespace zok {

// Where packed bytes come from: `read` fills `dest` with up to `size` bytes
// and returns how many it placed there (0 at the end of the data). It is
// called with the `context` pointer given here.
struct PackedSource {
  size_t (*read)(void* context, uint8_t* dest, size_t size) = nullptr;
  void* context = nullptr;
};

// Reads up to `size` bytes from `source` into `dest`, asking again after
// short reads until the source delivers nothing more; returns the count.
size_t readPacked(const PackedSource& source, uint8_t* dest, size_t size);

constexpr size_t kBitReaderWords = 8192;
constexpr size_t kBitReaderBufferBytes = kBitReaderWords * 4;  // 32768
constexpr uint32_t kBitReaderRefillWord = 8190;  // word index that triggers a refill
// Bytes read by each refill: words 2..8191.
constexpr size_t kBitReaderRefillBytes = (kBitReaderWords - 2) * 4;  // 32760
constexpr unsigned kMaxConsumeBits = 21;  // the widest field consumed at once
// Bits of one whole symbol, consumed at once from a 64-bit look-ahead: main
// code (11), extra distance bits (21) and length code (11).
constexpr unsigned kMaxWideConsumeBits = 43;
// At this bit offset (word 8190) the buffer is refilled. A position below it
// that advances by at most 43 bits ends in word 8191 at most, whose content
// the refill keeps (words 8190 and 8191 move to the front).
constexpr uint32_t kRefillBitOffset = 8190 * 32;

class BitReader {
 public:
  // Starts reading a stream: reads the first 32768 bytes from `source` into
  // `buffer` (kBitReaderBufferBytes bytes, owned by the caller and kept alive
  // while the reader is used) and positions on bit 31 of word 0. When the
  // data is shorter, the buffer bytes not read keep their old content; the
  // owner clears the buffer once when it allocates it, so reading past the
  // end of the data always yields the same (meaningless) bits.
  void start(uint8_t* buffer, PackedSource source);

  // The next 32 bits of the stream, the next bit in bit 31.
  uint32_t peek() const { return static_cast<uint32_t>(peek64() >> 32); }

  // The next 64 bits of the stream, the next bit in bit 63.
  uint64_t peek64() const { return peek64At(buffer_, index_ * 32 + bit_); }

  // Drops the next n bits (n <= kMaxConsumeBits).
  void consume(unsigned n) {
    bit_ += n;
    index_ += bit_ >> 5;
    bit_ &= 31;
    refillIfDue();
  }

  // Reads an n-bit field (0 <= n <= kMaxConsumeBits), most significant bit
  // first.
  uint32_t readBits(unsigned n) {
    const uint32_t value = static_cast<uint32_t>(peek64() >> (63 - n) >> 1);
    consume(n);
    return value;
  }

  // ---- For decoding loops that keep the position in a register -----------
  // The position as a bit offset into the buffer: word index * 32 + bit.
  // A loop may take up to kMaxWideConsumeBits at a time from peek64At, then
  // must hand the offset back with setBitOffset before it is at or past
  // kRefillBitOffset, which refills and moves the offset to the front.
  uint32_t bitOffset() const { return index_ * 32 + bit_; }
  void setBitOffset(uint32_t offset) {
    index_ = offset >> 5;
    bit_ = offset & 31;
    refillIfDue();
  }
  const uint8_t* buffer() const { return buffer_; }

  // The 64 stream bits from `offset` on, for offset below kRefillBitOffset:
  // words i and i + 1 (one 8-byte load with its halves swapped, since each
  // word holds its first bit in bit 31) and the head of word i + 2 for the
  // bits that the shift brings in. i is at most 8189, so i + 2 stays inside
  // the buffer.
  static uint64_t peek64At(const uint8_t* buffer, uint32_t offset) {
    const uint8_t* p = buffer + size_t{offset >> 5} * 4;
    const unsigned b = offset & 31;
    const uint64_t pair = (uint64_t{word(p)} << 32) | word(p + 4);
    return (pair << b) | (uint64_t{word(p + 8)} >> (32 - b));
  }

  // Position for tests: current word index (0..8189) and bit (0..31).
  uint32_t wordIndex() const { return index_; }
  uint32_t bitPosition() const { return bit_; }

  // True once more bits have been consumed than the source delivered: the
  // stream ran out and the bits past its end are meaningless. The encoder
  // writes every bit it used in whole words, so a complete stream never
  // gets here. The look-ahead of peek() does not count, only consume().
  bool ranOut() const {
    return (uint64_t{dropped_words_} + index_) * 32 + bit_ > delivered_bytes_ * 8;
  }

 private:
  static uint32_t word(const uint8_t* p) { return loadLe32(p); }
  void refillIfDue() {
    if (index_ >= kBitReaderRefillWord) refill();
  }
  void refill();

  uint8_t* buffer_ = nullptr;  // kBitReaderWords little-endian words
  PackedSource source_;
  uint32_t index_ = 0;         // current word, 0..8189 between calls
  uint32_t bit_ = 0;           // bits of the current word already used, 0..31
  // Stream words that refills have moved out in front of word 0: buffer word
  // i is stream word dropped_words_ + i.
  uint64_t dropped_words_ = 0;
  uint64_t delivered_bytes_ = 0;  // bytes the source has delivered since start
};

// Outcome of building a table or reading a block header; the values name
// the check that failed so tests and the decoder can tell them apart.
enum class TableStatus {
  Ok,
  LengthTooLong,  // a code length above the table width: the table cannot be built
};

// A one-lookup decode table: entry i tells the symbol whose code is a prefix
// of the w-bit index i and how many bits that symbol consumes.
struct DecodeTable {
  static constexpr int kMaxEntries = 1 << kMainTableBits;
  static constexpr unsigned kSymbolBits = 9;  // symbols 0..282 need 9 bits
  static constexpr uint16_t kSymbolMask = (1u << kSymbolBits) - 1;

  // Each entry packs the symbol (low 9 bits) with the bits it consumes
  // (above), so decoding needs one load. Entries no code reaches hold
  // symbol 0 (a stream the encoder wrote never lands there).
  uint16_t entries[kMaxEntries];
  // Consumed bits by symbol: the code length, 1 for a lone symbol, 0 for a
  // symbol without code.
  uint8_t lengths[kMaxAlphabetSize];
  int width = kMainTableBits;  // w: 11, or 7 for a code-length code
  int highest = 0;             // n: the highest symbol with a length

  // Builds the table of width `width` (1..11) from code lengths by symbol
  // code_lengths[0..n] (0 = no code), with the canonical order shared with the
  // encoder. Codes are entered shortest first and the walk stops when the
  // table is full, so lengths that over-subscribe it drop their longest codes
  // and never run past it. A length above `width` fails (LengthTooLong); the
  // table is then left filled with symbol 0 so that it stays safe to use.
  TableStatus build(const uint8_t* code_lengths, int n, int width);

  // Decodes one symbol: looks up the top w bits and consumes its bits.
  uint32_t decode(BitReader& reader) const {
    const uint16_t entry = entries[reader.peek() >> (32 - width)];
    reader.consume(entry >> kSymbolBits);
    return entry & kSymbolMask;
  }
};

// Reads one transmitted code table (the 9-bit highest symbol n, the 4-bit
// length base e, the 4-bit code-length count m, the m + 1 code-length code
// lengths of 3 bits, the difference-coded values with runs of zeros) for an
// alphabet whose highest symbol is `highest_symbol` (a larger n is reduced to
// it), and builds `table` with width 11. Fails with LengthTooLong when a
// resulting length exceeds 11.
TableStatus readCodeTable(BitReader& reader, int highest_symbol, DecodeTable& table);

}  // namespace zok
