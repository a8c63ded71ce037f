#include "codec/lz_decoder.h"

#include <algorithm>
#include <cstring>

namespace zok {

namespace {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Match copies move whole 8- or 16-byte steps and so store up to a step
// past the match's end, onto the window's oldest bytes, which a later match
// may still read (a distance close to the window size). The bytes behind
// the match are therefore saved first and put back after: the result is
// exactly that of a byte-by-byte copy. They lie inside the window's spare
// bytes at worst (kWindowSpareBytes: the last match ends at most 258 bytes
// past the window's end, and at most 32 bytes behind it are touched).
//
// A source `gap` (= d + 1) bytes before its destination, gap >= 16: a step
// at offset k reads bytes up to k + 15 - gap < k, which earlier steps or the
// data before the match have made final.
inline void copyGap16(uint8_t* dest, const uint8_t* src, uint32_t length) {
  const uint64_t keep0 = load64(dest + length);
  const uint64_t keep1 = load64(dest + length + 8);
  uint32_t k = 0;
  do {
    const uint64_t a = load64(src + k);
    const uint64_t b = load64(src + k + 8);
    store64(dest + k, a);
    store64(dest + k + 8, b);
    k += 16;
  } while (k < length);
  store64(dest + length, keep0);
  store64(dest + length + 8, keep1);
}

// Up to 32 bytes from a source at least 32 bytes back: one 32-byte move
// whatever the length, so most matches cost no branch on it. The 32 bytes
// behind the match are saved and put back as above.
inline void copyUpTo32(uint8_t* dest, const uint8_t* src, uint32_t length) {
  uint64_t keep[4];
  std::memcpy(keep, dest + length, 32);
  uint64_t a[4];
  std::memcpy(a, src, 32);
  std::memcpy(dest, a, 32);
  std::memcpy(dest + length, keep, 32);
}

// The same in 8-byte steps for 8 <= gap < 16.
inline void copyGap8(uint8_t* dest, const uint8_t* src, uint32_t length) {
  const uint64_t keep = load64(dest + length);
  uint32_t k = 0;
  do {
    store64(dest + k, load64(src + k));
    k += 8;
  } while (k < length);
  store64(dest + length, keep);
}

// A match whose source range [src, src + length) lies inside the window
// (below 2^b) and whose destination may run into the spare bytes. src lies
// before the destination unless the distance is close to the window size.
inline void copyMatch(uint8_t* out, const uint8_t* in, uint32_t length) {
  if (in < out) {
    const uintptr_t gap = static_cast<uintptr_t>(out - in);
    if (gap >= 32 && length <= 32) {
      copyUpTo32(out, in, length);
    } else if (gap >= 16) {
      copyGap16(out, in, length);
    } else if (gap >= 8) {
      copyGap8(out, in, length);
    } else if (gap == 1) {
      std::memset(out, *in, length);
    } else {
      // A short period repeats: byte by byte, each byte reads one written
      // gap bytes earlier.
      for (uint32_t k = 0; k < length; ++k) out[k] = in[k];
    }
  } else {
    // The source lies ahead (a distance near the window size): copying
    // forward reads every source byte before any write reaches it, which
    // memmove also guarantees.
    std::memmove(out, in, length);
  }
}

}  // namespace

void LzDecoder::attach(uint8_t* input, uint8_t* window, int window_bits) {
  input_ = input;
  window_ = window;
  window_bits_ = window_bits;
  window_size_ = 1u << window_bits;
  window_mask_ = window_size_ - 1;
  position_ = 0;
  // Cleared once, so bits read past the end of short packed data and bytes
  // copied from a window that was never written are always the same.
  std::memset(input_, 0, kBitReaderBufferBytes);
  std::memset(window_, 0, window_size_ + kWindowSpareBytes);
  entry_ok_ = false;
  remaining_ = 0;
}

LzStatus LzDecoder::startEntry(const LzEntry& entry, PackedSource source) {
  source_ = source;
  method_ = entry.method;
  crc_ = kCrcStart;
  remaining_ = entry.unpacked_size;
  status_ = LzStatus::Ok;
  entry_ok_ = false;
  ran_out_ = false;
  if (entry.method == kMethodLz) {
    if (entry.dictionary_exponent > window_bits_) {
      status_ = LzStatus::DictionaryTooLarge;
      return status_;
    }
    reader_.start(input_, source_);
    block_left_ = 0;
  }
  // An empty entry leaves the position alone, so it cannot break the chain
  // of a solid run; an entry with data that does not continue the run
  // starts at 0. The old bytes stay in the window either way.
  if (entry.unpacked_size != 0 && !entry.solid) position_ = 0;
  recent_.reset();
  entry_ok_ = true;
  return status_;
}

size_t LzDecoder::decodePiece(uint8_t* dest, size_t capacity) {
  status_ = LzStatus::Ok;
  if (!entry_ok_) return 0;
  size_t count = 0;
  if (method_ == kMethodLz) {
    count = decodeLzPiece(dest, capacity);
  } else if (method_ == kMethodStore) {
    count = decodeStoredPiece(dest, capacity);
  } else {
    status_ = LzStatus::UnknownMethod;
    return 0;
  }
  crc_ = crcUpdate(crc_, dest, count);
  return count;
}

size_t LzDecoder::decodeLzPiece(uint8_t* dest, size_t capacity) {
  if (remaining_ == 0 || capacity <= kPieceMargin) return 0;
  // The piece is copied out of the window at its end, so it must never
  // produce more than the window holds: with the usual window sizes the
  // caller's capacity is far below that, but a small window caps it.
  uint64_t target = std::min<uint64_t>(capacity - kPieceMargin, remaining_);
  if (window_size_ > kPieceMargin) target = std::min<uint64_t>(target, window_size_ - kPieceMargin);
  if (target == 0) return 0;
  const uint32_t start = position_;
  uint32_t produced = expand(static_cast<uint32_t>(target));
  // A damaged stream can end on a match that runs past the entry's size;
  // those bytes stay in the window but are never delivered.
  if (produced > remaining_) produced = static_cast<uint32_t>(remaining_);
  copyFromWindow(dest, start, produced);
  remaining_ -= produced;
  if (reader_.ranOut()) {
    // What came from past the end is no data: no further piece is made (an
    // entry declaring gigabytes must not turn a short stream into them).
    ran_out_ = true;
    entry_ok_ = false;
  }
  return produced;
}

size_t LzDecoder::decodeStoredPiece(uint8_t* dest, size_t capacity) {
  if (remaining_ == 0 || capacity < 8) return 0;
  // A multiple of 8 keeps each read on whole cipher blocks.
  const size_t wanted = std::min<uint64_t>((capacity - 8 + 7) & ~size_t{7}, remaining_);
  const size_t got = readPacked(source_, dest, wanted);
  remaining_ -= got;
  storeInWindow(dest, got);
  if (got < wanted) {
    ran_out_ = true;
    entry_ok_ = false;
  }
  return got;
}

void LzDecoder::storeInWindow(const uint8_t* bytes, size_t count) {
  // Only the last window_size_ bytes can survive.
  if (count > window_size_) {
    bytes += count - window_size_;
    position_ = (position_ + static_cast<uint32_t>(count - window_size_)) & window_mask_;
    count = window_size_;
  }
  const size_t first = std::min<size_t>(count, window_size_ - position_);
  std::memcpy(window_ + position_, bytes, first);
  std::memcpy(window_, bytes + first, count - first);
  position_ = (position_ + static_cast<uint32_t>(count)) & window_mask_;
}

void LzDecoder::copyFromWindow(uint8_t* dest, uint32_t start, uint32_t count) const {
  const uint32_t first = std::min(count, window_size_ - start);
  std::memcpy(dest, window_ + start, first);
  std::memcpy(dest + first, window_, count - first);
}

bool LzDecoder::readBlockHeader() {
  if (readCodeTable(reader_, kMainHighestSymbol, main_table_) != TableStatus::Ok) return false;
  if (readCodeTable(reader_, kLengthHighestSymbol, length_table_) != TableStatus::Ok) return false;
  for (uint32_t i = 0; i < DecodeTable::kMaxEntries; ++i) {
    const uint32_t entry = main_table_.entries[i];
    const uint32_t symbol = entry & DecodeTable::kSymbolMask;
    const uint32_t code_bits = entry >> DecodeTable::kSymbolBits;
    const uint32_t extra = symbol >= static_cast<uint32_t>(kFirstDistanceSymbol)
                               ? static_cast<uint32_t>(distanceExtraBits(static_cast<int>(symbol) - kFirstDistanceSymbol))
                               : 0;
    main_wide_[i] = entry | (code_bits + extra) << 16;
  }
  block_left_ = reader_.readBits(kSymbolCountBits);
  // The encoder never writes an empty block. Accepting one would let damaged
  // data read block headers forever without producing a byte, so it counts
  // as an unusable header.
  return block_left_ != 0;
}

uint32_t LzDecoder::expand(uint32_t target) {
  uint32_t produced = 0;
  while (produced < target) {
    if (block_left_ == 0 && !readBlockHeader()) {
      // The rest of the piece becomes zeros; the next piece tries a new
      // block header from the current bit position.
      block_left_ = 0;
      status_ = LzStatus::BadBlock;
      uint32_t missing = target - produced;
      while (missing != 0) {
        const uint32_t run = std::min(missing, window_size_ - position_);
        std::memset(window_ + position_, 0, run);
        position_ = (position_ + run) & window_mask_;
        missing -= run;
      }
      return target;
    }
    produced = expandBlock(produced, target);
  }
  return produced;
}

// The hot loop. Every piece of state it changes is a local for the loop's
// duration: window stores are byte stores, which the compiler must assume
// may change any member, so members would be reloaded after each of them.
uint32_t LzDecoder::expandBlock(uint32_t produced, uint32_t target) {
  uint8_t* const window = window_;
  const uint32_t size = window_size_;
  const uint32_t mask = window_mask_;
  const uint32_t* const main_entries = main_wide_;
  const uint16_t* const length_entries = length_table_.entries;
  constexpr unsigned kShift = 64 - kMainTableBits;
  uint32_t pos = position_;
  uint32_t left = block_left_;
  RecentDistances recent = recent_;
  const uint8_t* buffer = reader_.buffer();
  uint32_t offset = reader_.bitOffset();

  // The stream bits from `offset` on, and the main-code entry of the symbol
  // that starts there. Each symbol takes at most kMaxWideConsumeBits of the
  // 64 bits, so at least 21 remain behind it: enough for the next symbol's
  // main code (11 bits). That lookup is made from those remaining bits,
  // while the next 64 bits are loaded from the buffer alongside, so the
  // chain from one symbol to the next is a shift and one table load rather
  // than a reload from the buffer too.
  uint64_t bits = BitReader::peek64At(buffer, offset);
  uint32_t entry = main_entries[bits >> kShift];
  while (left != 0 && produced < target) {
    const uint32_t s = entry & DecodeTable::kSymbolMask;
    const uint32_t code_bits = (entry >> DecodeTable::kSymbolBits) & 127;
    --left;
    if (s < kLiteralSymbols) {
      window[pos] = static_cast<uint8_t>(s);
      pos = (pos + 1) & mask;
      ++produced;
      offset += code_bits;
      if (offset >= kRefillBitOffset) {
        reader_.setBitOffset(offset);
        offset = reader_.bitOffset();
      }
      entry = main_entries[(bits << code_bits) >> kShift];
      bits = BitReader::peek64At(buffer, offset);
      continue;
    }
    // The length code follows the main code and the extra bits, whose
    // count the entry holds, so its lookup need not wait for the distance.
    const uint32_t head_bits = entry >> 16;
    const uint32_t length_entry = length_entries[(bits << head_bits) >> kShift];
    uint32_t d;
    uint32_t length;
    if (s < kFirstDistanceSymbol) {
      const uint32_t r = s - kFirstRepeatSymbol;
      d = recent.take(r);
      length = repeatLengthBase(r);
    } else {
      const int distance_class = static_cast<int>(s) - kFirstDistanceSymbol;
      // extra = head_bits - code_bits, 0..21; shifted in two steps so that
      // no extra bits gives a shift by 64 in neither.
      d = distanceClassBase(distance_class) +
          static_cast<uint32_t>(((bits << code_bits) >> 1) >> (63 - (head_bits - code_bits)));
      recent.push(d);
      length = newDistanceLengthBase(d);
    }
    const uint32_t length_bits = length_entry >> DecodeTable::kSymbolBits;
    const uint32_t used = head_bits + length_bits;
    length += length_entry & DecodeTable::kSymbolMask;
    offset += used;
    if (offset >= kRefillBitOffset) {
      reader_.setBitOffset(offset);
      offset = reader_.bitOffset();
    }
    entry = main_entries[(bits << used) >> kShift];
    bits = BitReader::peek64At(buffer, offset);

    const uint32_t src = (pos - d - 1) & mask;
    if (src + length <= size) {
      // The source does not wrap. The destination may run into the spare
      // bytes past the end; that part is moved to the start afterwards.
      copyMatch(window + pos, window + src, length);
      if (pos + length > size) std::memcpy(window, window + size, pos + length - size);
    } else {
      for (uint32_t k = 0; k < length; ++k) window[(pos + k) & mask] = window[(src + k) & mask];
    }
    pos = (pos + length) & mask;
    produced += length;
  }
  reader_.setBitOffset(offset);
  recent_ = recent;
  block_left_ = left;
  position_ = pos;
  return produced;
}

}  // namespace zok
