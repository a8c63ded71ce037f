// Test harness for the compressor core: the match finder, block encoder and
// bit writer wired together on plain vectors, a trace of the literals and
// matches that the parse recorded, and a reader of single bits of the output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/block_encoder.h"
#include "codec/match_finder.h"

namespace zoktest {

struct VectorSink : zok::PackedDataSink {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> piece_sizes;
  void writeData(uint8_t* data, uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    piece_sizes.push_back(size);
  }
};

// One decision of the parse, as recorded in the block buffer.
struct Token {
  uint32_t position;   // offset in the file
  int length;          // 0 for a literal
  uint32_t distance;   // distance code d (matches)
  bool repeat;
  uint32_t rep_index;
  uint8_t literal;
};

// The whole compressor core on vectors. Block arrays may be made large
// enough (and the capacity high enough) that a small input never flushes, so
// its tokens can be read back before finishStream.
class CoreCodec {
 public:
  CoreCodec(int dictionary_bits, int level, uint32_t block_entries = zok::kMaxBlockSymbols);

  // Compresses one file in chunks of `chunk` bytes (the first chunk at least
  // 259 bytes or the whole file). With `solid` the window carries on from the
  // previous file; otherwise it is reset. Returns the packed data.
  std::vector<uint8_t> compress(const std::string& data, size_t chunk = 65536, bool solid = false);
  // Feeds data into the window without coding it.
  void feed(const std::string& data);

  // Starts a file and runs the parse over all its data without finishing
  // the stream; tokens() then tells the decisions.
  void parseOnly(const std::string& data, bool solid = false);
  std::vector<Token> tokens() const;

  zok::MatchFinder& finder() { return finder_; }
  zok::BlockEncoder& encoder() { return encoder_; }
  VectorSink& sink() { return sink_; }

 private:
  void runFile(const std::string& data, size_t chunk, bool solid);

  std::vector<uint8_t> window_;
  std::vector<uint32_t> pairs_;
  std::vector<zok::TripleBucket> buckets_;
  std::vector<uint32_t> chain_;
  std::vector<uint16_t> symbols_;
  std::vector<uint32_t> distances_;
  std::vector<uint8_t> length_codes_;
  std::vector<uint8_t> output_;
  VectorSink sink_;
  zok::BitWriter writer_;
  zok::BlockEncoder encoder_;
  zok::MatchFinder finder_;
  bool fresh_ = true;
  bool keep_block_open_ = false;
};

// Rebuilds the bytes a token list stands for (copies resolved against the
// bytes rebuilt so far, plus `history` before them).
std::string replayTokens(const std::vector<Token>& tokens, const std::string& history = {});

// Reads fields MSB first from packed 32-bit little-endian words.
class BitCursor {
 public:
  explicit BitCursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint32_t read(int n);
  size_t position() const { return bit_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t bit_ = 0;
};

// Bytes whose consecutive pairs are all different, so no copy of two or more
// bytes exists in them except those planted with appendCopy.
class UniquePairData {
 public:
  // With `unique_keys` the fresh bytes also avoid repeating a key of the
  // two-byte index (b0 + 16 * b1), so a planted two-byte copy is always
  // found; that allows only a few thousand bytes.
  explicit UniquePairData(uint64_t seed, bool unique_keys = false)
      : state_(seed), unique_keys_(unique_keys) {}
  // Appends n bytes, each forming a pair not seen before.
  void appendFresh(size_t n);
  // Appends `length` bytes copied from distance code d (d + 1 bytes back).
  void appendCopy(uint32_t d, size_t length);
  const std::string& data() const { return data_; }

 private:
  uint32_t nextRandom();
  bool seen(uint8_t a, uint8_t b) const {
    return seen_[a * 256u + b] || (unique_keys_ && key_seen_[a + 16u * b]);
  }
  void mark(uint8_t a, uint8_t b) {
    seen_[a * 256u + b] = true;
    key_seen_[a + 16u * b] = true;
  }

  uint64_t state_;
  std::string data_;
  bool unique_keys_;
  std::vector<bool> seen_ = std::vector<bool>(65536, false);
  std::vector<bool> key_seen_ = std::vector<bool>(4336, false);
};

}  // namespace zoktest
