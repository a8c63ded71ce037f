/*
 * Wires the match finder, block encoder and bit writer together over vectors the harness owns, so
 * a test can run the compressor and inspect both its packed bytes and its parse. Both compress and
 * parseOnly go through runFile, which hands the data to the finder chunk by chunk while parse
 * reports to the encoder. The tokens read back from the open block can be replayed into bytes,
 * which checks the parse without a decoder. The bit reader and the generator of data with planted
 * copies stand apart from that path.
 */
#include "unit/codec/core_harness.h"

#include <stdexcept>

#include "codec/stream_format.h"

namespace zoktest {

using namespace zok;

// Sizes every vector before attaching, since the components receive raw pointers that a later
// resize could invalidate. At 15 dictionary bits the window is 32768 bytes plus the spare.
CoreCodec::CoreCodec(int dictionary_bits, int level, uint32_t block_entries) {
  const int row = dictionary_bits - kMinDictionaryBits;
  const int shift = kHashShiftByBits[row];
  const int chain_bits = kChainBitsByBits[row];
  window_.resize((size_t{1} << dictionary_bits) + kMatchWindowSpareBytes);
  pairs_.resize(kPairTableEntries);
  buckets_.resize(tripleTableEntries(shift));
  chain_.resize(size_t{1} << chain_bits);
  symbols_.resize(block_entries);
  distances_.resize(block_entries);
  length_codes_.resize(block_entries);
  output_.resize(BitWriter::kBufferBytes);
  writer_.attach(output_.data(), &sink_);
  encoder_.attach(symbols_.data(), distances_.data(), length_codes_.data(), block_entries, &writer_);
  finder_.attach({window_.data(), pairs_.data(), buckets_.data(), chain_.data()},
                 dictionary_bits, shift, chain_bits, level);
}

void CoreCodec::runFile(const std::string& data, size_t chunk, bool solid) {
  if (!solid) {
    finder_.reset();
    encoder_.resetCapacity();
    fresh_ = true;
  }
  // Comes after resetCapacity above, which would otherwise undo it.
  if (keep_block_open_) encoder_.setCapacity(encoder_.buffer().entries);
  if (finder_.windowFed()) finder_.hashFedData();
  finder_.startFile();
  encoder_.startFile();
  // Chunk buffers carry 259 readable bytes behind their data.
  std::vector<uint8_t> buffer(data.begin(), data.end());
  buffer.resize(data.size() + kMatchLookahead + 8, 0xA5);
  size_t offset = 0;
  bool first = true;
  while (offset < data.size()) {
    size_t n = std::min(chunk, data.size() - offset);
    if (first) {
      // With chunk 100 and 1000 bytes of data, the pieces are 259, seven of 100, then 41.
      if (n < kMatchLookahead) n = std::min(data.size(), size_t{kMatchLookahead});
      // A solid run continues earlier data only if a file or feed came before it; on a new codec
      // fresh_ is still true.
      finder_.beginFirstChunk(buffer.data(), static_cast<uint32_t>(n), solid && !fresh_);
      fresh_ = false;
      first = false;
    } else {
      finder_.beginChunk(buffer.data() + offset, static_cast<uint32_t>(n));
    }
    finder_.parse(encoder_);
    finder_.endChunk();
    offset += n;
  }
  // Empty data began no chunk, so there is nothing to finish.
  if (!first) {
    static const uint8_t filler[1024] = {};
    finder_.beginFinish(filler);
    finder_.parse(encoder_);
    finder_.endFinish();
  }
  finder_.recordIndexedEnd();
}

std::vector<uint8_t> CoreCodec::compress(const std::string& data, size_t chunk, bool solid) {
  sink_.bytes.clear();
  sink_.piece_sizes.clear();
  runFile(data, chunk, solid);
  encoder_.finishStream();
  return sink_.bytes;
}

void CoreCodec::feed(const std::string& data) {
  finder_.feedWindow(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
  fresh_ = false;
}

void CoreCodec::parseOnly(const std::string& data, bool solid) {
  keep_block_open_ = true;
  runFile(data, 65536, solid);
  keep_block_open_ = false;
}

std::vector<Token> CoreCodec::tokens() const {
  const BlockBuffer& b = encoder_.buffer();
  std::vector<Token> out;
  uint32_t position = 0;
  uint32_t match = 0;
  // Each symbol is one token, but distances and length codes exist only for matches, so they
  // advance by their own index.
  for (uint32_t i = 0; i < b.symbol_count; ++i) {
    const uint32_t s = b.symbols[i];
    Token t{position, 0, 0, false, 0, 0};
    if (s < 256) {
      t.literal = static_cast<uint8_t>(s);
      position += 1;
    } else {
      t.distance = b.distances[match];
      const uint32_t symbol = b.length_codes[match++];
      if (s < static_cast<uint32_t>(kFirstDistanceSymbol)) {
        t.repeat = true;
        t.rep_index = s - kFirstRepeatSymbol;
        t.length = static_cast<int>(symbol + repeatLengthBase(t.rep_index));
      } else {
        t.length = static_cast<int>(symbol + newDistanceLengthBase(t.distance));
        if (distanceClass(t.distance) != static_cast<int>(s) - kFirstDistanceSymbol) {
          throw std::logic_error("distance class does not fit the symbol");
        }
      }
      position += static_cast<uint32_t>(t.length);
    }
    out.push_back(t);
  }
  return out;
}

std::string replayTokens(const std::vector<Token>& tokens, const std::string& history) {
  std::string out = history;
  RecentDistances recent;
  for (const Token& t : tokens) {
    if (t.length == 0) {
      out.push_back(static_cast<char>(t.literal));
      continue;
    }
    uint32_t d = t.distance;
    if (t.repeat) {
      d = recent.take(t.rep_index);
      if (d != t.distance) throw std::logic_error("repeat token names another distance");
    } else {
      recent.push(d);
    }
    // Distance code d means d + 1 bytes back, so d + 1 equal to the size still reaches the first
    // byte.
    if (d + 1 > out.size()) throw std::logic_error("copy reaches before the data");
    const size_t from = out.size() - d - 1;
    // Copying byte by byte lets a copy read its own output: after "a", d = 0 with length 5 adds
    // five more.
    for (int i = 0; i < t.length; ++i) out.push_back(out[from + static_cast<size_t>(i)]);
  }
  return out.substr(history.size());
}

uint32_t BitCursor::read(int n) {
  uint32_t value = 0;
  for (int i = 0; i < n; ++i, ++bit_) {
    const size_t word = bit_ / 32;
    // Bit 0 of the stream is the top bit of the first word, which sits in byte 3.
    const int bit = 31 - static_cast<int>(bit_ % 32);
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w |= static_cast<uint32_t>(bytes_.at(word * 4 + k)) << (8 * k);
    value = (value << 1) | ((w >> bit) & 1u);
  }
  return value;
}

uint32_t UniquePairData::nextRandom() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<uint32_t>(z ^ (z >> 31));
}

void UniquePairData::appendFresh(size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (data_.empty()) {
      data_.push_back(static_cast<char>(nextRandom() & 0xFF));
      continue;
    }
    const uint8_t last = static_cast<uint8_t>(data_.back());
    uint8_t next = static_cast<uint8_t>(nextRandom() & 0xFF);
    int tries = 0;
    // Probes upward with wraparound, so all 256 successors of the last byte are tried before
    // giving up.
    while (seen(last, next)) {
      next = static_cast<uint8_t>(next + 1);
      if (++tries > 256) throw std::logic_error("no fresh pair left");
    }
    mark(last, next);
    data_.push_back(static_cast<char>(next));
  }
}

void UniquePairData::appendCopy(uint32_t d, size_t length) {
  // A bridge byte that forms new pairs with the byte before it and with the
  // first copied byte, so the copy cannot be extended backwards.
  const size_t start = data_.size() + 1;
  if (start < size_t{d} + 1) throw std::logic_error("copy reaches before the data");
  const size_t from = start - d - 1;
  const uint8_t last = static_cast<uint8_t>(data_.back());
  for (int tries = 0;; ++tries) {
    const uint8_t x = static_cast<uint8_t>(nextRandom() & 0xFF);
    // With d = 0 the copy starts at the bridge byte itself, which is not stored yet.
    const uint8_t first = from == data_.size() ? x : static_cast<uint8_t>(data_[from]);
    // If all three bytes were equal, both new pairs would be the same pair, which the two lookups
    // alone would miss.
    if (!seen(last, x) && !seen(x, first) && !(last == x && x == first)) {
      mark(last, x);
      mark(x, first);
      data_.push_back(static_cast<char>(x));
      break;
    }
    if (tries > 10000) throw std::logic_error("no bridge byte");
  }
  for (size_t i = 0; i < length; ++i) data_.push_back(data_[from + i]);
}

}  // namespace zoktest
