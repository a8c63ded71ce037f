#include "codec/lz_decoder.h"

#include <algorithm>
#include <cstring>

namespace zok {

namespace {

// Copies 2..16 bytes between ranges that do not overlap, without a call and
// without touching a byte outside [dest, dest + length).
inline void copyShort(uint8_t* dest, const uint8_t* src, uint32_t length) {
  if (length >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + length - 8, 8);
    std::memcpy(dest, &head, 8);
    std::memcpy(dest + length - 8, &tail, 8);
  } else if (length >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + length - 4, 4);
    std::memcpy(dest, &head, 4);
    std::memcpy(dest + length - 4, &tail, 4);
  } else {
    uint16_t head;
    std::memcpy(&head, src, 2);
    const uint8_t last = src[length - 1];
    std::memcpy(dest, &head, 2);
    dest[length - 1] = last;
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
    batch_count_ = batch_next_ = match_next_ = 0;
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
  block_left_ = reader_.readBits(kSymbolCountBits);
  // The encoder never writes an empty block. Accepting one would let damaged
  // data read block headers forever without producing a byte, so it counts
  // as an unusable header.
  return block_left_ != 0;
}

bool LzDecoder::fetchBatch() {
  if (block_left_ == 0 && !readBlockHeader()) {
    block_left_ = 0;
    batch_count_ = batch_next_ = match_next_ = 0;
    return false;
  }
  const uint32_t count = std::min<uint32_t>(kBatchSymbols, block_left_);
  block_left_ -= count;

  BitReader& reader = reader_;
  const uint16_t* main_entries = main_table_.entries;
  const uint16_t* length_entries = length_table_.entries;
  constexpr unsigned kShift = 32 - kMainTableBits;
  uint32_t matches = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint16_t entry = main_entries[reader.peek() >> kShift];
    reader.consume(entry >> DecodeTable::kSymbolBits);
    const uint32_t s = entry & DecodeTable::kSymbolMask;
    batch_symbols_[k] = static_cast<uint16_t>(s);
    if (s < kLiteralSymbols) continue;

    uint32_t d;
    uint32_t base;
    if (s < kFirstDistanceSymbol) {
      const uint32_t r = s - kFirstRepeatSymbol;
      d = recent_.take(r);
      base = repeatLengthBase(r);
    } else {
      const int distance_class = static_cast<int>(s) - kFirstDistanceSymbol;
      d = distanceClassBase(distance_class);
      if (distance_class >= 2) d += reader.readBits(static_cast<unsigned>(distance_class - 1));
      recent_.push(d);
      base = newDistanceLengthBase(d);
    }
    const uint16_t length_entry = length_entries[reader.peek() >> kShift];
    reader.consume(length_entry >> DecodeTable::kSymbolBits);
    batch_distances_[matches] = d;
    batch_lengths_[matches] = static_cast<uint16_t>((length_entry & DecodeTable::kSymbolMask) + base);
    ++matches;
  }
  batch_count_ = count;
  batch_next_ = 0;
  match_next_ = 0;
  return true;
}

uint32_t LzDecoder::expand(uint32_t target) {
  uint8_t* const window = window_;
  const uint32_t size = window_size_;
  const uint32_t mask = window_mask_;
  uint32_t pos = position_;
  uint32_t produced = 0;

  while (produced < target) {
    if (batch_next_ == batch_count_ && !fetchBatch()) {
      // The rest of the piece becomes zeros; the next piece tries a new
      // block header from the current bit position.
      status_ = LzStatus::BadBlock;
      uint32_t missing = target - produced;
      while (missing != 0) {
        const uint32_t run = std::min(missing, size - pos);
        std::memset(window + pos, 0, run);
        pos = (pos + run) & mask;
        missing -= run;
      }
      produced = target;
      break;
    }
    uint32_t i = batch_next_;
    uint32_t m = match_next_;
    const uint32_t end = batch_count_;
    while (i < end && produced < target) {
      const uint32_t s = batch_symbols_[i++];
      if (s < kLiteralSymbols) {
        window[pos] = static_cast<uint8_t>(s);
        pos = (pos + 1) & mask;
        ++produced;
        continue;
      }
      const uint32_t d = batch_distances_[m];
      const uint32_t length = batch_lengths_[m];
      ++m;
      const uint32_t src = (pos - d - 1) & mask;
      if (src + length <= size) {
        // The source does not wrap. The destination may run into the spare
        // bytes past the end; that part is moved to the start afterwards.
        uint8_t* out = window + pos;
        const uint8_t* in = window + src;
        if (src < pos && pos - src >= length && length <= 16) {
          // Short disjoint copy: two loads that may overlap each other
          // cover the match, and the stores stay inside it.
          copyShort(out, in, length);
        } else if (src < pos && pos - src < length) {
          // Overlapping its own output: the last (pos - src) bytes repeat.
          if (pos - src == 1) {
            std::memset(out, *in, length);
          } else {
            for (uint32_t k = 0; k < length; ++k) out[k] = in[k];
          }
        } else {
          // Disjoint, or the source lies ahead (a distance near the window
          // size): copying forward reads every source byte before any write
          // reaches it, which memmove also guarantees.
          std::memmove(out, in, length);
        }
        if (pos + length > size) std::memcpy(window, window + size, pos + length - size);
      } else {
        for (uint32_t k = 0; k < length; ++k) {
          window[(pos + k) & mask] = window[(src + k) & mask];
        }
      }
      pos = (pos + length) & mask;
      produced += length;
    }
    batch_next_ = i;
    match_next_ = m;
  }
  position_ = pos;
  return produced;
}

}  // namespace zok
