#include "codec/bit_reader.h"

#include <cstring>

namespace zok {

size_t readPacked(const PackedSource& source, uint8_t* dest, size_t size) {
  if (source.read == nullptr) return 0;
  size_t total = 0;
  while (total < size) {
    const size_t got = source.read(source.context, dest + total, size - total);
    if (got == 0 || got > size - total) break;
    total += got;
  }
  return total;
}

void BitReader::start(uint8_t* buffer, PackedSource source) {
  buffer_ = buffer;
  source_ = source;
  delivered_bytes_ = readPacked(source_, buffer_, kBitReaderBufferBytes);
  dropped_words_ = 0;
  index_ = 0;
  bit_ = 0;
}

void BitReader::refill() {
  // Words 8190 and 8191 are still ahead of the reader (the current word,
  // 8190 or 8191, and what follows it); they move to the front.
  std::memcpy(buffer_, buffer_ + size_t{kBitReaderRefillWord} * 4, 8);
  index_ -= kBitReaderRefillWord;
  dropped_words_ += kBitReaderRefillWord;
  delivered_bytes_ += readPacked(source_, buffer_ + 8, kBitReaderRefillBytes);
}

TableStatus DecodeTable::build(const uint8_t* code_lengths, int n, int table_width) {
  width = table_width;
  highest = n;
  const uint32_t size = 1u << width;
  for (int s = 0; s <= n; ++s) lengths[s] = code_lengths[s];
  for (int s = n + 1; s < kMaxAlphabetSize; ++s) lengths[s] = 0;

  CanonicalOrder order;
  canonicalOrder(code_lengths, n, order);
  for (int k = 0; k < order.used; ++k) {
    if (order.lengths[k] > width) {
      for (uint32_t i = 0; i < size; ++i) entries[i] = 0;
      return TableStatus::LengthTooLong;
    }
  }
  // A lone symbol is decoded from one bit whatever length was sent; the
  // table itself is still filled from the sent length.
  if (order.lone) lengths[order.symbols[0]] = 1;

  // Shortest code first: spans are powers of two that never grow during the
  // walk, so t stays a multiple of the current span and t + span can never
  // pass the end of the table; once the table is full the rest is dropped.
  uint32_t t = 0;
  for (int k = order.used - 1; k >= 0 && t < size; --k) {
    const uint16_t symbol = order.symbols[k];
    const uint32_t span = size >> order.lengths[k];
    const uint16_t entry = static_cast<uint16_t>(symbol | lengths[symbol] << kSymbolBits);
    for (uint32_t end = t + span; t < end; ++t) entries[t] = entry;
  }
  const uint16_t uncovered = static_cast<uint16_t>(lengths[0] << kSymbolBits);
  for (; t < size; ++t) entries[t] = uncovered;
  return TableStatus::Ok;
}

TableStatus readCodeTable(BitReader& reader, int highest_symbol, DecodeTable& table) {
  int n = static_cast<int>(reader.readBits(kTableHighestSymbolBits));
  if (n > highest_symbol) n = highest_symbol;
  const uint32_t e = reader.readBits(kTableLengthBaseBits);
  const uint32_t m = reader.readBits(kTableCodeLengthCountBits);

  // The code-length code: symbols 0..m - 1 stand for values, m for a run of
  // zeros.
  uint8_t code_length_lengths[kMaxCodeLengthSymbols];
  for (uint32_t s = 0; s <= m; ++s) {
    code_length_lengths[s] = static_cast<uint8_t>(reader.readBits(kCodeLengthFieldBits));
  }
  DecodeTable code_length_code;
  // 3-bit lengths never exceed the 7-bit width, so this cannot fail.
  code_length_code.build(code_length_lengths, static_cast<int>(m), kCodeLengthTableBits);

  uint8_t values[kMaxAlphabetSize];
  int k = 0;
  while (k <= n) {
    // The table holds only symbols 0..m, so s never exceeds m.
    const uint32_t s = code_length_code.decode(reader);
    if (s < m) {
      values[k++] = static_cast<uint8_t>(s);
    } else {
      int zeros = static_cast<int>(reader.readBits(kZeroRunExtraBits)) + kZeroRunMinimum;
      if (zeros > n + 1 - k) zeros = n + 1 - k;  // zeros past symbol n are dropped
      for (; zeros > 0; --zeros) values[k++] = 0;
    }
  }
  if (m != 0) {
    for (k = 1; k <= n; ++k) values[k] = static_cast<uint8_t>((values[k - 1] + values[k]) % m);
  }
  for (k = 0; k <= n; ++k) {
    if (values[k] != 0) values[k] = static_cast<uint8_t>(values[k] + e);
  }
  return table.build(values, n, kMainTableBits);
}

}  // namespace zok
