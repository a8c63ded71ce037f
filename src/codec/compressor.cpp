#include "codec/compressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"

namespace zok {

namespace {

constexpr int kStoreLevel = 0;
constexpr int kMaxLevel = 5;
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

CompressorStatus CompressorState::setUp(const CompressorConfig& config) {
  if (set_up_) return CompressorStatus::Ok;
  set_up_ = true;
  fresh_ = true;
  ready_ = false;
  poll_break_ = config.poll_break;
  run_state_ = config.run_state;
  poll_context_ = config.poll_context;
  exact_hash_shift_ = config.exact_hash_shift;
  exact_chain_bits_ = config.exact_chain_bits;
  memory_limit_ = config.memory_limit;
  memory_taken_ = 0;
  solid_ = config.solid;
  active_level_ = std::clamp(config.level, kStoreLevel, kMaxLevel);
  if (active_level_ == kStoreLevel) return CompressorStatus::Ok;
  dictionary_bits_ = std::clamp(config.dictionary_bits, kMinDictionaryBits, kMaxDictionaryBits);

  if (!allocateTables()) {
    // Nothing can be compressed: every file of the operation is stored.
    freeTables();
    active_level_ = kStoreLevel;
    return CompressorStatus::NoMemory;
  }

  encoder_.attach(symbols_, match_distances_, length_codes_, kBlockBufferEntries, &writer_);
  finder_.attach({window_, pairs_, buckets_, chain_}, dictionary_bits_, hash_shift_, chain_bits_,
                 active_level_);
  encoder_.resetCapacity();
  ready_ = true;
  return CompressorStatus::Ok;
}

// Each block carries its size in a prefix, so that giving it back returns
// exactly what was counted. The prefix keeps the block aligned for any type.
namespace {
constexpr size_t kBlockPrefixBytes =
    alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);
}  // namespace

void* CompressorState::takeBlock(size_t bytes) {
  if (bytes > memory_limit_ - memory_taken_) return nullptr;
  void* raw = std::malloc(bytes + kBlockPrefixBytes);
  if (raw == nullptr) return nullptr;
  *static_cast<size_t*>(raw) = bytes;
  memory_taken_ += bytes;
  return static_cast<char*>(raw) + kBlockPrefixBytes;
}

template <typename T>
void CompressorState::giveBack(T*& block) {
  if (block == nullptr) return;
  char* raw = reinterpret_cast<char*>(block) - kBlockPrefixBytes;
  memory_taken_ -= *reinterpret_cast<size_t*>(raw);
  std::free(raw);
  block = nullptr;
}

bool CompressorState::allocateTables() {
  window_ = static_cast<uint8_t*>(takeBlock(windowBytes(dictionary_bits_)));
  if (window_ == nullptr) return false;
  match_distances_ = static_cast<uint32_t*>(takeBlock(kMatchDistanceBytes));
  if (match_distances_ == nullptr) return false;
  symbols_ = static_cast<uint16_t*>(takeBlock(kSymbolBytes));
  if (symbols_ == nullptr) return false;
  length_codes_ = static_cast<uint8_t*>(takeBlock(kLengthCodeBytes));
  if (length_codes_ == nullptr) return false;
  pairs_ = static_cast<uint32_t*>(takeBlock(kPairTableBytes));
  if (pairs_ == nullptr) return false;
  output_buffer_ = static_cast<uint8_t*>(takeBlock(BitWriter::kBufferBytes));
  if (output_buffer_ == nullptr) return false;

  // The three index tables shrink when memory is short: a smaller hash
  // shift, and the chain table of the shortage column.
  const int row = dictionary_bits_ - kMinDictionaryBits;
  hash_shift_ = kHashShiftByBits[row];
  chain_bits_ = kChainBitsByBits[row];
  const bool exact = exact_hash_shift_ != 0;
  if (exact) {
    hash_shift_ = exact_hash_shift_;
    chain_bits_ = exact_chain_bits_;
  }
  for (;;) {
    chain_ = static_cast<uint32_t*>(takeBlock(chainBytes(chain_bits_)));
    // The triple heads and counts share one block (TripleBucket).
    buckets_ = static_cast<TripleBucket*>(takeBlock(headBytes(hash_shift_) + countBytes(hash_shift_)));
    if (chain_ != nullptr && buckets_ != nullptr) return true;
    giveBack(chain_);
    giveBack(buckets_);
    if (exact || hash_shift_ <= kSmallestHashShift) return false;
    --hash_shift_;
    chain_bits_ = kChainBitsAfterShortage[row];
  }
}

void CompressorState::freeTables() {
  giveBack(window_);
  giveBack(match_distances_);
  giveBack(symbols_);
  giveBack(length_codes_);
  giveBack(pairs_);
  giveBack(output_buffer_);
  giveBack(chain_);
  giveBack(buckets_);
}

void CompressorState::release() {
  if (set_up_ && ready_) freeTables();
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
  const int32_t state = poll_break_ != nullptr ? poll_break_(poll_context_) : 0;
  if (state == 0) finder_.parse(encoder_);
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
    last_word_bits_ = encoder_.finishStream();
    finder_.recordIndexedEnd();
  }

  const bool stopping = run_state_ != nullptr && run_state_(poll_context_) != 0;
  if (compress_file_ && output_ != nullptr && !stopping) {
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
