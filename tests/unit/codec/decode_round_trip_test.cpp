// Round trips through the real compressor core and the LZ decoder: whatever
// the encoder writes, the decoder must give back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "codec/lz_decoder.h"
#include "support/test_data.h"
#include "unit/codec/core_harness.h"
#include "unit/codec/stream_builder.h"

namespace zok {
namespace {

// Decodes entries one after another in one window, as an archive's solid
// run would.
class WindowDecoder {
 public:
  explicit WindowDecoder(int window_bits)
      : input_(kBitReaderBufferBytes), window_((size_t{1} << window_bits) + kWindowSpareBytes) {
    decoder_.attach(input_.data(), window_.data(), window_bits);
  }

  std::string decode(const std::vector<uint8_t>& packed, size_t size, bool solid, int exponent) {
    source_ = zoktest::MemorySource();
    source_.data = packed;
    LzEntry entry;
    entry.method = kMethodLz;
    entry.dictionary_exponent = exponent;
    entry.unpacked_size = static_cast<uint32_t>(size);
    entry.solid = solid;
    EXPECT_EQ(decoder_.startEntry(entry, source_.source()), LzStatus::Ok);
    std::string out;
    std::vector<uint8_t> piece(16384 + kPieceMargin);
    while (const size_t n = decoder_.decodePiece(piece.data(), piece.size())) {
      EXPECT_EQ(decoder_.status(), LzStatus::Ok);
      out.append(reinterpret_cast<const char*>(piece.data()), n);
    }
    EXPECT_EQ(decoder_.crc(), crcUpdate(kCrcStart, out.data(), out.size()));
    return out;
  }

 private:
  std::vector<uint8_t> input_;
  std::vector<uint8_t> window_;
  LzDecoder decoder_;
  zoktest::MemorySource source_;
};

TEST(RoundTrip, EveryLevelAndDictionaryGivesTheDataBack) {
  struct Case {
    int bits;
    int level;
    double compressibility;
    size_t size;
  };
  const Case cases[] = {
      {15, 1, 0.5, 200000}, {15, 5, 0.9, 150000}, {17, 2, 0.0, 70000},
      {18, 3, 0.7, 300000}, {20, 4, 0.95, 400000}, {20, 5, 0.3, 120000},
  };
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const std::string data = zoktest::generateData(seed++, c.size, c.compressibility);
    zoktest::CoreCodec codec(c.bits, c.level);
    const std::vector<uint8_t> packed = codec.compress(data);
    WindowDecoder decoder(c.bits);
    EXPECT_TRUE(decoder.decode(packed, data.size(), false, c.bits) == data)
        << "bits " << c.bits << " level " << c.level;
  }
}

TEST(RoundTrip, EdgeShapedInputs) {
  const std::string inputs[] = {
      std::string(1, 'x'),
      std::string(100000, '\0'),              // one long run: repeats and far lengths
      std::string(40000, 'a') + "b" + std::string(40000, 'a'),
      zoktest::randomBytes(3, 5000),          // mostly literals: many distinct codes
      "abc",
  };
  for (const std::string& data : inputs) {
    zoktest::CoreCodec codec(16, 3);
    const std::vector<uint8_t> packed = codec.compress(data, 4096);
    WindowDecoder decoder(16);
    EXPECT_TRUE(decoder.decode(packed, data.size(), false, 16) == data) << "size " << data.size();
  }
}

TEST(RoundTrip, SolidFilesReachIntoEarlierFiles) {
  // The later files repeat much of the first one; in a solid run they are
  // coded with matches into it and decode only in the same window.
  const std::string first = zoktest::generateData(21, 60000, 0.6);
  const std::string second = first.substr(1000, 30000) + zoktest::generateData(22, 20000, 0.6);
  const std::string third = second.substr(5000, 10000) + first.substr(0, 7000);
  zoktest::CoreCodec codec(17, 3);
  const auto packed_first = codec.compress(first);
  const auto packed_second = codec.compress(second, 65536, true);
  const auto packed_third = codec.compress(third, 65536, true);
  EXPECT_LT(packed_second.size(), second.size() / 2);
  WindowDecoder decoder(17);
  EXPECT_TRUE(decoder.decode(packed_first, first.size(), false, 17) == first);
  EXPECT_TRUE(decoder.decode(packed_second, second.size(), true, 17) == second);
  EXPECT_TRUE(decoder.decode(packed_third, third.size(), true, 17) == third);
  // Without the first file in the window the second cannot be rebuilt.
  WindowDecoder alone(17);
  EXPECT_FALSE(alone.decode(packed_second, second.size(), false, 17) == second);
}

}  // namespace
}  // namespace zok
