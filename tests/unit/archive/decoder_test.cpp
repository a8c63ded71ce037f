// The process-wide decoder: allocation with halving windows, the messages
// and run states of its failures, the password step and the compressor feed.
#include "archive/archive_session.h"
#include "archive/decoder.h"

#include <memory>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "console/out_of_memory.h"
#include "system/memory.h"
#include "support/quiet_console.h"
#include "unit/codec/stream_builder.h"

namespace zok {
namespace {

class Decoder : public ::testing::Test {
 protected:
  // The feed context may point to a local of the test body that is gone by now, so the feed is
  // cleared before the session is destroyed.
  void TearDown() override {
    releaseDecoder(session);
    setDecodedDataFeed(session, nullptr, nullptr);
    setDecodedDataFeedEnabled(session, true);
    setEntryPasswordStep(session, nullptr);
  }
  std::string errors() const { return console.errors(); }
  zoktest::QuietConsole console;
  std::unique_ptr<ArchiveSession> owned_session = std::make_unique<ArchiveSession>();
  ArchiveSession& session = *owned_session;
  // Fills just the header fields the tests vary. The window exponent is stored as its distance
  // from kDictionaryExponentBase, so it must not be below that base, and HAS_DATA is set in
  // addition to the given flags.
  static FileHeader header(uint8_t method, int exponent, uint32_t size, uint16_t flags = 0) {
    FileHeader h;
    h.method = method;
    h.method_params = static_cast<uint16_t>(exponent - kDictionaryExponentBase);
    h.unpacked_size = size;
    h.block.block_flags = static_cast<uint16_t>(HAS_DATA | flags);
    return h;
  }

  zoktest::MemorySource source;
};

TEST_F(Decoder, WindowFollowsTheLargestDictionaryOrTheVolumeRule) {
  const int32_t before = memoryAccount.MemoryBudget;
  ASSERT_TRUE(allocateDecoder(session, 15, false));
  EXPECT_EQ(decoderWindowBits(session), 15);
  EXPECT_TRUE(allocateDecoder(session, 18, false));  // already allocated: nothing changes
  EXPECT_EQ(decoderWindowBits(session), 15);
  // Taken after both calls, so it also proves that the second one charged nothing.
  const int32_t charged = before - memoryAccount.MemoryBudget;
  EXPECT_EQ(charged, static_cast<int32_t>(kBitReaderBufferBytes + (1u << 15) + kWindowSpareBytes));
  releaseDecoder(session);
  EXPECT_EQ(memoryAccount.MemoryBudget, before);
  EXPECT_EQ(decoderWindowBits(session), 0);
  ASSERT_TRUE(allocateDecoder(session, 15, true));
  EXPECT_EQ(decoderWindowBits(session), 20);
}

TEST_F(Decoder, WindowHalvesUntilItFitsTheBudget) {
  // Room for the input buffer and a window of 2^16 (plus spare) only.
  memoryAccount.MemoryBudget = static_cast<int32_t>(kBitReaderBufferBytes + (1u << 16) + kWindowSpareBytes + 100);
  // The window goes from 2^20 down to 2^16 in four halvings. At 2^17 it would need 65536 bytes
  // more than the budget was built for, and the 100 left over do not cover that.
  ASSERT_TRUE(allocateDecoder(session, 20, false));
  EXPECT_EQ(decoderWindowBits(session), 16);
  EXPECT_EQ(RunState, StateOk);
  EXPECT_EQ(errors(), "");

  // An entry that needs 2^20 cannot be decoded in it.
  source.data = {1, 2, 3, 4};
  EXPECT_FALSE(startEntry(session, header(kMethodLz, 20, 100), source.source()));
  EXPECT_EQ(RunState, StateNoMemory);
  EXPECT_NE(errors().find(Msg(MsgId::NotEnoughMemoryOrDictionaryOf)), std::string::npos);
  uint8_t buffer[4096];
  // After a refused start there is nothing to decode: the piece is empty and the check stays at
  // its start value.
  EXPECT_EQ(decodePiece(session, buffer, sizeof buffer), 0u);
  EXPECT_EQ(decodedCrc(session), kCrcStart);
}

TEST_F(Decoder, NoWindowAtAllIsOutOfMemory) {
  // The 100 bytes beyond the input buffer are too few for even the smallest window tried, so
  // allocation fails after the input buffer was taken.
  memoryAccount.MemoryBudget = static_cast<int32_t>(kBitReaderBufferBytes + 100);
  EXPECT_FALSE(allocateDecoder(session, 15, false));
  EXPECT_EQ(RunState, StateNoMemory);
  EXPECT_NE(errors().find(Msg(MsgId::NotEnoughMemoryToPerformOperation)), std::string::npos);
  EXPECT_EQ(memoryAccount.MemoryBudget, static_cast<int32_t>(kBitReaderBufferBytes + 100));  // input given back
  EXPECT_EQ(decoderWindowBits(session), 0);
}

TEST_F(Decoder, UnknownMethodIsRefused) {
  ASSERT_TRUE(allocateDecoder(session, 15, false));
  source.data = {1, 2, 3, 4};
  // The start accepts method 5; it is the first decodePiece() that refuses it, with the message
  // and the run state.
  ASSERT_TRUE(startEntry(session, header(5, 15, 4), source.source()));
  uint8_t buffer[4096];
  EXPECT_EQ(decodePiece(session, buffer, sizeof buffer), 0u);
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_NE(errors().find(Msg(MsgId::FileCompressedWithUnknownMethod)), std::string::npos);
}

struct Fed {
  std::vector<uint8_t> bytes;
  // Static, because the feed is a plain function pointer; the Fed object comes back through
  // context. Pieces are appended, so a caller that reuses the object must clear it.
  static void feed(void* context, const uint8_t* data, size_t size) {
    auto* self = static_cast<Fed*>(context);
    self->bytes.insert(self->bytes.end(), data, data + size);
  }
};

TEST_F(Decoder, DecodedBytesReachTheCompressorWhileFeedingIsOn) {
  ASSERT_TRUE(allocateDecoder(session, 15, false));
  Fed fed;
  setDecodedDataFeed(session, &Fed::feed, &fed);
  zoktest::BitSink sink;
  const zoktest::TestCode main(zoktest::flatLengths(kMainAlphabetSize));
  const zoktest::TestCode length(zoktest::flatLengths(kLengthAlphabetSize));
  // Two literals and a match of length 6 at distance 1 give "okkkkkkk", the 8 bytes that header()
  // announces below.
  const std::vector<zoktest::Item> items = {zoktest::lit('o'), zoktest::lit('k'), zoktest::match(1, 6)};
  zoktest::putBlock(sink, main, length, items);
  const std::vector<uint8_t> want = zoktest::expected(items);
  for (bool enabled : {true, false}) {
    fed.bytes.clear();
    setDecodedDataFeedEnabled(session, enabled);
    source = zoktest::MemorySource();
    source.data = sink.bytes();
    ASSERT_TRUE(startEntry(session, header(kMethodLz, 15, 8), source.source()));
    uint8_t buffer[4096];
    ASSERT_EQ(decodePiece(session, buffer, sizeof buffer), 8u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), want);
    // The entry is finished: one more call returns 0 and must add nothing to the feed or the
    // check.
    EXPECT_EQ(decodePiece(session, buffer, sizeof buffer), 0u);
    EXPECT_EQ(fed.bytes, enabled ? want : std::vector<uint8_t>());
    EXPECT_EQ(decodedCrc(session), crcUpdate(kCrcStart, want.data(), want.size()));
  }
}

// A global, because the password step is a bare function pointer without a context argument; the
// test sets it to 0 before counting.
int password_calls = 0;
bool refusePassword(ArchiveSession&, const FileHeader&) {
  ++password_calls;
  RunState = StateBreak;
  return false;
}

TEST_F(Decoder, EncryptedEntriesGoThroughThePasswordStep) {
  ASSERT_TRUE(allocateDecoder(session, 15, false));
  setEntryPasswordStep(session, &refusePassword);
  password_calls = 0;
  source.data = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(startEntry(session, header(kMethodStore, 15, 8), source.source()));
  EXPECT_EQ(password_calls, 0);
  // Differs from the entry above only in ENCRYPTED, so that flag alone decides whether the step
  // runs; its false makes startEntry() fail.
  EXPECT_FALSE(startEntry(session, header(kMethodStore, 15, 8, ENCRYPTED), source.source()));
  EXPECT_EQ(password_calls, 1);
  // The refused entry yields nothing, and nothing of the entry before it.
  uint8_t buffer[4096];
  EXPECT_EQ(decodePiece(session, buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace zok
