#include "compress/compressor.h"

#include <algorithm>
#include <cstring>

#include "archive/crc32.h"
#include "driver/run_state.h"
#include "system/memory.h"

namespace zok {

CompressorState compressor;

namespace {

constexpr int kStoreLevel = 0;
constexpr int kMaxLevel = 5;
// Dictionary parameter 0 in the file headers of a stored-only archive.
constexpr int32_t kStoreOnlyDictionary = 10;
// The junior self-extracting module handles dictionaries up to 2^18 bytes.
constexpr int32_t kJuniorSfxMaxDictionary = 18;
// The smallest hash shift the index tables shrink to when memory is short.
constexpr int kSmallestHashShift = 4;

constexpr size_t kMatchDistanceBytes = sizeof(uint32_t) * kBlockBufferEntries;  // 38000
constexpr size_t kSymbolBytes = sizeof(uint16_t) * kBlockBufferEntries;         // 19000
constexpr size_t kLengthCodeBytes = kBlockBufferEntries;                       // 9500
constexpr size_t kPairTableBytes = sizeof(uint32_t) * kPairTableEntries;       // 17344

// Readable bytes behind the data at the end of a file; their values are
// never coded (the final parse stores at most 259 of them).
constexpr uint8_t kEndFiller[1024] = {};

size_t windowBytes(int bits) { return (size_t{1} << bits) + kMatchWindowSpareBytes; }
size_t chainBytes(int chain_bits) { return sizeof(uint32_t) << chain_bits; }
size_t headBytes(int shift) { return sizeof(uint32_t) * tripleTableEntries(shift); }
size_t countBytes(int shift) { return sizeof(uint16_t) * tripleTableEntries(shift); }

}  // namespace

size_t compressorMemoryBytes(int dictionary_bits, int hash_shift, int chain_bits) {
  return windowBytes(dictionary_bits) + kMatchDistanceBytes + kSymbolBytes + kLengthCodeBytes +
         kPairTableBytes + BitWriter::kBufferBytes + chainBytes(chain_bits) + headBytes(hash_shift) +
         countBytes(hash_shift);
}

void CompressorState::setUpCompressor(ArchiveOptions& options, int32_t sfx_type, bool archive_created) {
  if (set_up_) return;
  set_up_ = true;
  fresh_ = true;
  ready_ = false;
  solid_ = options.CreatSolid != 0;
  active_level_ = std::clamp<int>(options.ComprLevel, kStoreLevel, kMaxLevel);
  if (active_level_ == kStoreLevel) {
    options.ComprDict = kStoreOnlyDictionary;
    return;
  }
  if (archive_created && options.AddSFX != 0 && sfx_type != 0 &&
      options.ComprDict > kJuniorSfxMaxDictionary && options.Password[0] == '\0') {
    options.ComprDict = kJuniorSfxMaxDictionary;
  }
  options.ComprDict = std::clamp<int32_t>(options.ComprDict, kMinDictionaryBits, kMaxDictionaryBits);
  dictionary_bits_ = options.ComprDict;

  if (!allocateTables()) {
    // Nothing can be compressed: every file of the operation is stored.
    freeTables();
    active_level_ = kStoreLevel;
    return;
  }

  encoder_.attach(symbols_, match_distances_, length_codes_, kBlockBufferEntries, &writer_);
  finder_.attach({window_, pairs_, buckets_, chain_}, dictionary_bits_, hash_shift_, chain_bits_,
                 active_level_);
  encoder_.resetCapacity();
  ready_ = true;
}

bool CompressorState::allocateTables() {
  Relocate();
  window_ = static_cast<uint8_t*>(Alloc(windowBytes(dictionary_bits_)));
  if (window_ == nullptr) return false;
  match_distances_ = static_cast<uint32_t*>(Alloc(kMatchDistanceBytes));
  if (match_distances_ == nullptr) return false;
  symbols_ = static_cast<uint16_t*>(Alloc(kSymbolBytes));
  if (symbols_ == nullptr) return false;
  length_codes_ = static_cast<uint8_t*>(Alloc(kLengthCodeBytes));
  if (length_codes_ == nullptr) return false;
  pairs_ = static_cast<uint32_t*>(Alloc(kPairTableBytes));
  if (pairs_ == nullptr) return false;
  output_buffer_ = static_cast<uint8_t*>(Alloc(BitWriter::kBufferBytes));
  if (output_buffer_ == nullptr) return false;

  // The three index tables shrink when memory is short: a smaller hash
  // shift, and the chain table of the shortage column.
  const int row = dictionary_bits_ - kMinDictionaryBits;
  hash_shift_ = kHashShiftByBits[row];
  chain_bits_ = kChainBitsByBits[row];
  for (;;) {
    chain_ = static_cast<uint32_t*>(TrackedAlloc(false, chainBytes(chain_bits_)));
    // The triple heads and counts share one block (TripleBucket).
    buckets_ = static_cast<TripleBucket*>(
        TrackedAlloc(false, headBytes(hash_shift_) + countBytes(hash_shift_)));
    if (chain_ != nullptr && buckets_ != nullptr) return true;
    TrackedFree(chain_);
    TrackedFree(buckets_);
    if (hash_shift_ <= kSmallestHashShift) {
      OutOfMemory();
      return false;
    }
    --hash_shift_;
    chain_bits_ = kChainBitsAfterShortage[row];
  }
}

void CompressorState::freeTables() {
  TrackedFree(window_);
  TrackedFree(match_distances_);
  TrackedFree(symbols_);
  TrackedFree(length_codes_);
  TrackedFree(pairs_);
  TrackedFree(output_buffer_);
  TrackedFree(chain_);
  TrackedFree(buckets_);
}

void CompressorState::releaseCompressor() {
  if (set_up_ && ready_) {
    freeTables();
    Relocate();
  }
  ready_ = false;
  set_up_ = false;
  compress_file_ = false;
  active_level_ = kStoreLevel;
}

void CompressorState::startFile(int method) {
  compress_file_ = method == 1 && ready_ && active_level_ != kStoreLevel;
  if (!compress_file_) return;
  writer_.attach(output_buffer_, output_);
  encoder_.startFile();
  finder_.startFile();
  if (!solid_) {
    finder_.reset();
    encoder_.resetCapacity();
  }
  if (finder_.windowFed()) finder_.hashFedData();
  first_chunk_ = true;
  staged_size_ = 0;
}

void CompressorState::writeChunk(uint8_t* data, size_t size) {
  data_crc = crcUpdate(data_crc, data, size);
  if (compress_file_) {
    // Chunks are cut so that one call never exceeds what the counters of
    // the match finder carry comfortably.
    while (size > 0) {
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
      compressChunk(data, piece);
      data += piece;
      size -= piece;
    }
    return;
  }
  // Stored data enters the window before the output may encrypt it in place.
  if (active_level_ != kStoreLevel && ready_) feedWindow(data, size);
  if (output_ != nullptr && size > 0) output_->writeData(data, static_cast<uint32_t>(size));
}

void CompressorState::runParse() {
  if (CheckBreak() == 0) finder_.parse(encoder_);
}

void CompressorState::beginFirst(const uint8_t* data, uint32_t size) {
  finder_.beginFirstChunk(data, size, solid_ && !fresh_);
  fresh_ = false;
  first_chunk_ = false;
  runParse();
  finder_.endChunk();
}

void CompressorState::compressChunk(const uint8_t* data, uint32_t size) {
  if (!first_chunk_) {
    finder_.beginChunk(data, size);
    runParse();
    finder_.endChunk();
    return;
  }
  if (staged_size_ == 0 && size >= kMatchLookahead) {
    beginFirst(data, size);
    return;
  }
  // Gather the start of the file until it holds 259 bytes; the rest of this
  // chunk then follows as a later chunk.
  const uint32_t take = std::min<uint32_t>(size, kMatchLookahead - staged_size_);
  std::memcpy(staged_ + staged_size_, data, take);
  staged_size_ += take;
  if (staged_size_ < kMatchLookahead) return;
  beginFirst(staged_, staged_size_);
  staged_size_ = 0;
  if (size > take) {
    finder_.beginChunk(data + take, size - take);
    runParse();
    finder_.endChunk();
  }
}

void CompressorState::endFile() {
  if (compress_file_) {
    if (first_chunk_ && staged_size_ > 0) {
      beginFirst(staged_, staged_size_);  // the whole file, shorter than 259 bytes
      staged_size_ = 0;
    }
    if (!first_chunk_) {
      finder_.beginFinish(kEndFiller);
      runParse();
      finder_.endFinish();
    }
    encoder_.finishStream();
    finder_.recordIndexedEnd();
  }

  if (compress_file_ && output_ != nullptr && RunState == 0) {
    const CompressorOutput::EntryFacts facts = output_->entryFacts();
    if (facts.packed_size >= facts.unpacked_size && !facts.from_previous_volume && !facts.repacking) {
      compress_file_ = false;
      const int level = active_level_;
      active_level_ = kStoreLevel;
      output_->storeAgain();
      active_level_ = level;
    }
  }
  compress_file_ = false;
}

void feedDecodedData(void* context, const uint8_t* bytes, size_t size) {
  static_cast<CompressorState*>(context)->feedWindow(bytes, size);
}

void CompressorState::feedWindow(const uint8_t* data, size_t size) {
  if (!ready_ || active_level_ == kStoreLevel || size == 0) return;
  while (size > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
    finder_.feedWindow(data, piece);
    data += piece;
    size -= piece;
  }
  fresh_ = false;
}

}  // namespace zok
