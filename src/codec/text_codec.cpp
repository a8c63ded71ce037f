#include "codec/text_codec.h"

#include <cstring>
#include <memory>

#include "codec/block_encoder.h"
#include "codec/stream_format.h"

namespace zok {

namespace {

static_assert(kTextMaxLength < (1u << kTextLengthBits), "the length field holds every text length");
static_assert(kTextMaxLength <= UINT16_MAX, "context positions fit 16 bits");

// Splits text[0..n) into the packer's symbols and hands each to `emit`. Runs
// twice per text (once to count, once to write), which costs less than a
// symbol buffer of up to 32767 entries and yields the same symbols both times.
template <typename Emit>
void parseText(const uint8_t* text, uint32_t n, Emit&& emit) {
  uint16_t last_seen[kTextContexts] = {};
  uint32_t pos = 0;
  while (pos < n) {
    uint32_t agree = 0;
    if (pos >= 2) {
      const uint32_t context = uint32_t{text[pos - 1]} + text[pos - 2];
      const uint32_t source = last_seen[context];
      last_seen[context] = static_cast<uint16_t>(pos);
      // The comparison ends at the text's end; source < pos, so the source
      // side never reaches it first.
      uint32_t limit = n - pos;
      if (limit > kTextLongestCopy) limit = kTextLongestCopy;
      while (agree < limit && text[source + agree] == text[pos + agree]) ++agree;
    }
    // A single agreeing byte is cheaper as a literal.
    if (agree > 1) {
      emit(static_cast<uint16_t>(kTextCopyBias + agree));
      pos += agree;
    } else {
      emit(static_cast<uint16_t>(text[pos]));
      ++pos;
    }
  }
}

// Serves the packed bytes to the bit reader, once.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t offset;
  static size_t read(void* context, uint8_t* dest, size_t count) {
    auto* self = static_cast<MemorySource*>(context);
    if (count > self->size - self->offset) count = self->size - self->offset;
    std::memcpy(dest, self->data + self->offset, count);
    self->offset += count;
    return count;
  }
};

// Bits the reader has consumed since its start. The reader's word index
// falls back by kBitReaderRefillWord at each refill, so a drop in the index
// between two looks counts one refill; a look after every symbol (at most 11
// bits) never misses one.
class ReadPosition {
 public:
  uint64_t bits(const BitReader& reader) {
    if (reader.wordIndex() < last_index_) ++refills_;
    last_index_ = reader.wordIndex();
    return (uint64_t{refills_} * kBitReaderRefillWord + last_index_) * 32 + reader.bitPosition();
  }

 private:
  uint32_t refills_ = 0;
  uint32_t last_index_ = 0;
};

}  // namespace

PackTextStatus packText(const uint8_t* text, size_t size, uint8_t* packed, size_t* packed_size) {
  *packed_size = 0;
  const void* nul = std::memchr(text, 0, size);
  const size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - text) : size;
  if (n == 0) return PackTextStatus::Ok;
  if (n > kTextMaxLength) return PackTextStatus::TooLong;
  const uint32_t length = static_cast<uint32_t>(n);

  // At most 32767 symbols: the counts stay below the 65536 that the code
  // construction allows.
  uint16_t frequencies[kMainAlphabetSize] = {};
  parseText(text, length, [&](uint16_t symbol) { ++frequencies[symbol]; });

  BitWriter writer;
  writer.attach(packed, nullptr);
  writer.write(length, kTextLengthBits);
  uint16_t codes[kMainAlphabetSize];
  uint8_t lengths[kMainAlphabetSize];
  writeCodeTable(writer, frequencies, kMainHighestSymbol, codes, lengths);
  parseText(text, length, [&](uint16_t symbol) { writer.write(codes[symbol], lengths[symbol]); });

  // w complete words, then the padded word and one more: w + 2 words.
  const uint32_t words = writer.bufferedBytes() / 4 + 2;
  if (writer.overflowed() || words > BitWriter::kBufferWords) return PackTextStatus::DoesNotFit;
  writer.finish();
  const size_t total = size_t{words} * 4;
  // The words behind the data carry zeros, so equal texts pack to equal bytes.
  std::memset(packed + writer.bufferedBytes(), 0, total - writer.bufferedBytes());
  *packed_size = total;
  return PackTextStatus::Ok;
}

UnpackTextStatus unpackText(const uint8_t* packed, size_t packed_size, uint8_t* text, size_t* length) {
  *length = 0;
  if (packed_size == 0) {
    text[0] = 0;
    return UnpackTextStatus::Ok;
  }
  if (packed_size > kPackedTextInputBytes) packed_size = kPackedTextInputBytes;

  // Cleared once, so bits read beyond the packed bytes are always the same.
  std::unique_ptr<uint8_t[]> input(new uint8_t[kBitReaderBufferBytes]());
  MemorySource source{packed, packed_size, 0};
  BitReader reader;
  // Takes in every packed byte (at most one buffer), so `text` may hold them.
  reader.start(input.get(), {&MemorySource::read, &source});
  ReadPosition position;

  const uint32_t total = reader.readBits(kTextLengthBits);
  *length = total;
  // Cleared so that a copy from a position not yet written yields zeros
  // rather than whatever the caller's buffer held.
  std::memset(text, 0, size_t{total} + 1);

  UnpackTextStatus status = UnpackTextStatus::Ok;
  DecodeTable table;
  if (readCodeTable(reader, kMainHighestSymbol, table) != TableStatus::Ok) {
    return UnpackTextStatus::BrokenTable;
  }

  uint16_t last_seen[kTextContexts] = {};
  uint32_t p = 0;
  while (p < total) {
    uint32_t source_pos = 0;  // a copy before position 2 takes position 0
    if (p >= 2) {
      const uint32_t context = uint32_t{text[p - 2]} + text[p - 1];
      source_pos = last_seen[context];
      last_seen[context] = static_cast<uint16_t>(p);
    }
    const uint32_t symbol = table.decode(reader);
    position.bits(reader);
    if (symbol < static_cast<uint32_t>(kTextFirstCopySymbol)) {
      text[p++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t count = symbol - kTextCopyBias;
    if (count > total - p) {
      count = total - p;
      if (status == UnpackTextStatus::Ok) status = UnpackTextStatus::CopyCut;
    }
    // Byte by byte: the source may overlap the bytes being written
    // (source_pos <= p always holds).
    for (uint32_t i = 0; i < count; ++i) text[p + i] = text[source_pos + i];
    p += count;
  }
  if (status == UnpackTextStatus::Ok && position.bits(reader) > uint64_t{packed_size} * 8) {
    status = UnpackTextStatus::Truncated;
  }
  return status;
}

}  // namespace zok
