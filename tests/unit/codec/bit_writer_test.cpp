#include "codec/bit_writer.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "unit/codec/core_harness.h"

namespace zoktest {
namespace {

using zok::BitWriter;

TEST(BitWriter, WordsFillFromBit31AndAreStoredLittleEndian) {
  std::vector<uint8_t> buffer(BitWriter::kBufferBytes);
  VectorSink sink;
  BitWriter w;
  w.attach(buffer.data(), &sink);
  w.write(0xABC, 12);
  w.write(0x12345, 20);  // completes word 0 = 0xABC12345
  w.write(1, 1);
  w.write(0, 2);
  w.write(0x3F, 6);      // word 1 starts 1 00 111111 ...
  EXPECT_EQ(w.pendingBits(), 9u);
  w.finish();
  // Word 1 is 1 00 111111 padded with zeros, 0x9F800000, so its top byte 0x9F comes last.
  const std::vector<uint8_t> expected = {0x45, 0x23, 0xC1, 0xAB, 0x00, 0x00, 0x80, 0x9F};
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_EQ(w.pendingBits(), 0u);
}

// The limits write states are checked by assertions in debug builds.
TEST(BitWriterDeathTest, AFieldWiderThan24BitsOrAValueBeyondItsBits) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  std::vector<uint8_t> buffer(BitWriter::kBufferBytes);
  VectorSink sink;
  BitWriter w;
  w.attach(buffer.data(), &sink);
  EXPECT_DEATH(w.write(0, 25), "n <= 24");
  EXPECT_DEATH(w.write(4, 2), "value >> n");
#endif
}

TEST(BitWriter, FullBuffersGoOutIn16KPieces) {
  std::vector<uint8_t> buffer(BitWriter::kBufferBytes);
  VectorSink sink;
  BitWriter w;
  w.attach(buffer.data(), &sink);
  for (uint32_t i = 0; i < 2 * BitWriter::kBufferWords + 3; ++i) {
    // High half first, so the finished word equals i and can be compared directly below.
    w.write(i >> 16, 16);
    w.write(i & 0xFFFF, 16);
  }
  w.write(5, 3);
  EXPECT_EQ(sink.piece_sizes, (std::vector<uint32_t>{16384, 16384}));
  w.finish();
  // The tail is three whole words plus the 3 leftover bits padded to a fourth, 16 bytes.
  EXPECT_EQ(sink.piece_sizes, (std::vector<uint32_t>{16384, 16384, 16}));
  for (uint32_t i = 0; i < 2 * BitWriter::kBufferWords + 3; ++i) {
    const uint32_t word = sink.bytes[4 * i] | (sink.bytes[4 * i + 1] << 8) |
                          (sink.bytes[4 * i + 2] << 16) | (uint32_t{sink.bytes[4 * i + 3]} << 24);
    ASSERT_EQ(word, i);
  }
  EXPECT_EQ(sink.bytes.back(), 0xA0);  // 101 and zero padding
  // A finished writer hands nothing more on.
  w.finish();
  EXPECT_EQ(sink.piece_sizes.size(), 3u);
}

TEST(BitWriter, WithoutSinkTheBufferHoldsEverythingOrOverflows) {
  std::vector<uint8_t> buffer(BitWriter::kBufferBytes);
  BitWriter w;
  w.attach(buffer.data(), nullptr);
  for (uint32_t i = 0; i < BitWriter::kBufferWords; ++i) w.write(0xFFFF, 16), w.write(i & 0xFFFF, 16);
  // Exactly full is not yet an overflow; only the 20 extra bits below have no room.
  EXPECT_FALSE(w.overflowed());
  EXPECT_EQ(w.bufferedBytes(), BitWriter::kBufferBytes);
  w.write(1, 20);
  w.finish();
  EXPECT_TRUE(w.overflowed());
  // The last word that fitted must survive the overflow; its low byte comes first.
  EXPECT_EQ(buffer[BitWriter::kBufferBytes - 4], (BitWriter::kBufferWords - 1) & 0xFF);
}

// A run of put calls (fields of up to 32 bits, the writer's state held
// outside it) writes the stream that the same fields split into write calls
// of at most 24 bits give, with the same 16K pieces to the sink, and runs
// may follow and precede plain writes.
TEST(BitWriter, PutInARunWritesWhatWriteWrites) {
  const unsigned widths[] = {0, 1, 32, 11, 21, 31, 32, 7, 24, 25, 0, 3, 32, 32, 17};
  std::vector<uint8_t> buffer_a(BitWriter::kBufferBytes);
  std::vector<uint8_t> buffer_b(BitWriter::kBufferBytes);
  VectorSink sink_a;
  VectorSink sink_b;
  BitWriter a;
  BitWriter b;
  a.attach(buffer_a.data(), &sink_a);
  b.attach(buffer_b.data(), &sink_b);
  a.write(5, 3);
  b.write(5, 3);
  BitWriter::Run run = a.startRun();
  uint32_t value = 0x9E3779B9u;
  // Enough fields to fill the buffer three times over.
  for (int i = 0; i < 40000; ++i) {
    const unsigned n = widths[i % std::size(widths)];
    value = value * 1664525u + 1013904223u;
    const uint32_t field = n == 0 ? 0 : value >> (32 - n);
    a.put(run, field, n);
    if (n > 16) {
      b.write(field >> 16, n - 16);
      b.write(field & 0xFFFF, 16);
    } else {
      b.write(field, n);
    }
  }
  a.endRun(run);
  a.write(0x2A, 6);
  b.write(0x2A, 6);
  EXPECT_EQ(a.pendingBits(), b.pendingBits());
  a.finish();
  b.finish();
  EXPECT_EQ(sink_a.piece_sizes, sink_b.piece_sizes);
  EXPECT_EQ(sink_a.bytes, sink_b.bytes);
  EXPECT_GE(sink_a.piece_sizes.size(), 3u);
}

TEST(BitWriter, PutWithoutSinkOverflowsAsWriteDoes) {
  std::vector<uint8_t> buffer(BitWriter::kBufferBytes);
  BitWriter w;
  w.attach(buffer.data(), nullptr);
  BitWriter::Run run = w.startRun();
  for (uint32_t i = 0; i < BitWriter::kBufferWords; ++i) w.put(run, i, 32);
  w.endRun(run);
  EXPECT_FALSE(w.overflowed());
  EXPECT_EQ(w.bufferedBytes(), BitWriter::kBufferBytes);
  run = w.startRun();
  w.put(run, 1, 32);
  w.endRun(run);
  EXPECT_TRUE(w.overflowed());
  EXPECT_EQ(buffer[BitWriter::kBufferBytes - 4], (BitWriter::kBufferWords - 1) & 0xFF);
}

}  // namespace
}  // namespace zoktest
