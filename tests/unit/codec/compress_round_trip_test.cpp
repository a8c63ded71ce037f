// Compress -> decode round trips through the compressor and the LZ decoder:
// every level and dictionary size, single files and solid runs, chunkings
// down to single bytes, stored fall-back, fed windows, and the memory limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/run_state.h"
#include "codec/compressor.h"
#include "codec/lz_decoder.h"
#include "support/test_data.h"

namespace zoktest {
namespace {

using namespace zok;

// One entry as the archive would hold it.
struct Entry {
  std::string data;
  uint8_t method = kMethodLz;
  std::vector<uint8_t> packed;
  uint32_t data_crc = 0;
  bool kept = false;        // fed to the window instead of being compressed
  bool store_only = false;  // added as stored (an archive under StoreArcs)
};

// The archive side: collects each entry's packed bytes and stores an entry
// again (as the adding path would) when asked.
class TestArchive : public CompressorOutput {
 public:
  TestArchive(CompressorState& c, std::vector<size_t> chunks) : compressor_(c), chunks_(std::move(chunks)) {
    c.setOutput(this);
  }

  void writeData(uint8_t* bytes, uint32_t size) override {
    current_->packed.insert(current_->packed.end(), bytes, bytes + size);
    pieces.push_back(size);
  }
  EntryFacts entryFacts() override {
    EntryFacts f;
    f.packed_size = current_->packed.size();
    f.unpacked_size = current_->data.size();
    f.from_previous_volume = from_previous_volume;
    f.repacking = repacking;
    return f;
  }
  void storeAgain() override {
    ++stored_again;
    current_->packed.clear();
    addFile(*current_, kMethodStore);
  }

  // Adds the file with `method`, in chunks cut by the chunk plan (the last
  // size repeats), each buffer followed by readable bytes of its own.
  void addFile(Entry& e, uint8_t method) {
    current_ = &e;
    e.method = method;
    compressor_.data_crc = kCrcStart;
    compressor_.startFile(method);
    size_t offset = 0;
    size_t plan = 0;
    while (offset < e.data.size()) {
      const size_t n = std::min(chunks_[std::min(plan, chunks_.size() - 1)], e.data.size() - offset);
      ++plan;
      std::vector<uint8_t> buffer(e.data.begin() + static_cast<std::ptrdiff_t>(offset),
                                  e.data.begin() + static_cast<std::ptrdiff_t>(offset + n));
      buffer.resize(n + kChunkReadableTail, 0x5A);
      compressor_.writeChunk(buffer.data(), n);
      offset += n;
    }
    compressor_.endFile();
    e.data_crc = compressor_.data_crc;
  }

  std::vector<uint32_t> pieces;
  int stored_again = 0;
  bool from_previous_volume = false;
  bool repacking = false;

 private:
  CompressorState& compressor_;
  std::vector<size_t> chunks_;
  Entry* current_ = nullptr;
};

struct RunPlan {
  int level = 3;
  int dictionary_bits = 15;
  bool solid = true;
  std::vector<size_t> chunks = {65536};
};

size_t readFrom(void* context, uint8_t* dest, size_t size) {
  auto* source = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(context);
  const size_t n = std::min(size, source->first->size() - source->second);
  std::memcpy(dest, source->first->data() + source->second, n);
  source->second += n;
  return n;
}

// Compresses the entries in order (kept entries are fed to the window and
// stored), then decodes them all and compares bytes and CRCs.
void roundTrip(std::vector<Entry>& entries, const RunPlan& run, int* stored_again = nullptr) {
  CompressorConfig config;
  config.level = run.level;
  config.dictionary_bits = run.dictionary_bits;
  config.solid = run.solid;
  CompressorState c;
  ASSERT_EQ(c.setUp(config), CompressorStatus::Ok);
  TestArchive archive(c, run.chunks);
  for (Entry& e : entries) {
    if (e.kept) {
      e.method = kMethodStore;
      e.packed.assign(e.data.begin(), e.data.end());
      e.data_crc = crcUpdate(kCrcStart, e.data.data(), e.data.size());
      c.feedWindow(reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
    } else {
      // The adding path stores every file when the level is 0.
      archive.addFile(e, c.activeLevel() == 0 || e.store_only ? kMethodStore : kMethodLz);
    }
  }
  c.release();
  if (stored_again != nullptr) *stored_again = archive.stored_again;

  std::vector<uint8_t> input(kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << 20) + zok::kWindowSpareBytes);
  LzDecoder decoder;
  decoder.attach(input.data(), window.data(), 20);
  std::vector<uint8_t> piece(40000);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ASSERT_EQ(e.data_crc, crcUpdate(kCrcStart, e.data.data(), e.data.size())) << "entry " << i;
    if (e.method == kMethodLz) {
      ASSERT_EQ(e.packed.size() % 4, 0u) << "entry " << i;
      ASSERT_LT(e.packed.size(), std::max<size_t>(e.data.size(), 1)) << "entry " << i;
    }
    LzEntry header;
    header.method = e.method;
    header.dictionary_exponent = run.dictionary_bits;
    header.unpacked_size = static_cast<uint32_t>(e.data.size());
    header.solid = run.solid && !e.data.empty();
    std::pair<const std::vector<uint8_t>*, size_t> source{&e.packed, 0};
    ASSERT_EQ(decoder.startEntry(header, PackedSource{readFrom, &source}), LzStatus::Ok);
    std::string out;
    for (;;) {
      const size_t n = decoder.decodePiece(piece.data(), piece.size());
      ASSERT_EQ(decoder.status(), LzStatus::Ok) << "entry " << i;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(piece.data()), n);
    }
    ASSERT_EQ(out.size(), e.data.size()) << "entry " << i;
    ASSERT_TRUE(out == e.data) << "entry " << i << " level " << run.level << " bits "
                               << run.dictionary_bits;
    EXPECT_EQ(decoder.crc(), e.data_crc);
  }
}

Entry file(std::string data) {
  Entry e;
  e.data = std::move(data);
  return e;
}

std::string repeated(char c, size_t n) { return std::string(n, c); }

// A solid run of varied files, some copying from others, with an empty
// file between two that copy from each other.
std::vector<Entry> mixedRun() {
  const std::string text = generateData(31, 24000, 0.6);
  std::vector<Entry> files;
  files.push_back(file(text));
  files.push_back(file(""));
  files.push_back(file(text.substr(3000, 9000) + generateData(32, 3000, 0.9)));
  files.push_back(file(randomBytes(33, 2000)));
  files.push_back(file(repeated('\0', 9000)));
  files.push_back(file(text.substr(100, 259)));
  files.push_back(file("x"));
  files.push_back(file(randomBytes(33, 2000) + text.substr(0, 500)));
  return files;
}

class EveryLevelAndDictionary : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EveryLevelAndDictionary, SolidRunRoundTrips) {
  const auto [level, bits] = GetParam();
  std::vector<Entry> files = mixedRun();
  RunPlan run;
  run.level = level;
  run.dictionary_bits = bits;
  run.chunks = {4096};
  roundTrip(files, run);
  if (level == 0) {
    for (const Entry& e : files) EXPECT_EQ(e.method, kMethodStore);
  } else {
    EXPECT_EQ(files[0].method, kMethodLz);
    EXPECT_EQ(files[1].method, kMethodStore);  // empty: stored again
    EXPECT_EQ(files[3].method, kMethodStore);  // random: does not shrink
    EXPECT_EQ(files[7].method, kMethodLz);     // copies the random file
  }
}

TEST_P(EveryLevelAndDictionary, SeparateFilesRoundTrip) {
  const auto [level, bits] = GetParam();
  std::vector<Entry> files = mixedRun();
  RunPlan run;
  run.level = level;
  run.dictionary_bits = bits;
  run.solid = false;
  roundTrip(files, run);
}

INSTANTIATE_TEST_SUITE_P(Grid, EveryLevelAndDictionary,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(15, 21)));

// In a non-solid run every file starts from an empty window, whatever the
// files before it left in the index tables (small files, one that wraps the
// window, data fed without coding): each file packs exactly as it does alone.
TEST(RoundTrip, SeparateFilesPackAsIfAlone) {
  const std::string text = generateData(81, 40000, 0.6);
  std::vector<Entry> files = {file(text.substr(0, 4000)),   file(generateData(82, 1300000, 0.7)),
                              file(text.substr(2000, 5000)), file(text.substr(0, 300)),
                              file(randomBytes(83, 20000)),  file(text),
                              file(text.substr(100, 3000))};
  files[4].kept = true;
  for (const auto& [level, bits] : {std::pair{1, 15}, {1, 20}, {3, 17}, {5, 16}}) {
    RunPlan run;
    run.level = level;
    run.dictionary_bits = bits;
    run.solid = false;
    run.chunks = {3001};
    std::vector<Entry> together = files;
    roundTrip(together, run);
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].kept) continue;
      std::vector<Entry> alone = {files[i]};
      roundTrip(alone, run);
      EXPECT_TRUE(alone[0].packed == together[i].packed)
          << "file " << i << " level " << level << " bits " << bits;
    }
  }
}

TEST(RoundTrip, SizesAroundTheEdges) {
  std::vector<Entry> files;
  for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{258}, size_t{259}, size_t{260}, size_t{518},
                      size_t{32767}, size_t{32768}, size_t{32769}, size_t{65535}, size_t{65536},
                      size_t{65537}}) {
    files.push_back(file(generateData(size, size, 0.7)));
  }
  for (bool solid : {true, false}) {
    std::vector<Entry> copy = files;
    RunPlan run;
    run.solid = solid;
    run.dictionary_bits = 15;
    roundTrip(copy, run);
  }
}

// Chunk plans: single bytes (every chunk shorter than what the previous
// parse stored beyond its end), a short first chunk, and odd sizes.
TEST(RoundTrip, AnyChunking) {
  const std::vector<std::vector<size_t>> plans = {
      {1}, {100, 1, 1, 7, 300}, {259, 2048}, {258, 1, 5000}, {3001}, {70000}};
  for (const auto& plan : plans) {
    std::vector<Entry> files = {file(generateData(41, 6000, 0.8)), file(repeated('q', 3000)),
                                file(generateData(42, 20000, 0.5))};
    RunPlan run;
    run.chunks = plan;
    roundTrip(files, run);
  }
}

TEST(RoundTrip, LargeFilesWrapTheWindow) {
  const std::string big = generateData(51, 1300000, 0.7);
  for (int bits : {15, 20}) {
    std::vector<Entry> files = {file(big), file(big.substr(1000000, 200000))};
    RunPlan run;
    run.dictionary_bits = bits;
    run.level = bits == 15 ? 5 : 2;
    run.chunks = {262144};
    roundTrip(files, run);
  }
}

TEST(RoundTrip, OneRepeatedByteOverAMegabyte) {
  std::vector<Entry> files = {file(repeated('A', 1100000)), file(repeated('A', 70000))};
  RunPlan run;
  run.dictionary_bits = 16;
  roundTrip(files, run);
  EXPECT_LT(files[0].packed.size(), 20000u);
}

// Data that reaches the window without compression (kept entries) can be
// referred to by the next compressed file.
TEST(RoundTrip, FedDataIsInTheWindow) {
  const std::string a = generateData(61, 30000, 0.5);
  const std::string kept = randomBytes(62, 50000);
  std::vector<Entry> files = {file(a), file(kept), file(kept.substr(10000, 30000) + a.substr(0, 20000))};
  files[1].kept = true;
  for (int bits : {15, 16, 20}) {
    std::vector<Entry> copy = files;
    RunPlan run;
    run.dictionary_bits = bits;
    roundTrip(copy, run);
    if (bits >= 16) {
      EXPECT_LT(copy[2].packed.size(), 10000u);  // the copies were found
    }
  }
}

// A stored file between two text files: the second text file matches
// against the first and against the stored one.
TEST(RoundTrip, StoredFileStaysInTheSolidWindow) {
  const std::string text = generateData(65, 20000, 0.5);
  const std::string archive_file = randomBytes(66, 15000);
  std::vector<Entry> files = {file(text), file(archive_file),
                              file(archive_file.substr(2000, 8000) + text.substr(5000, 8000))};
  files[1].store_only = true;
  roundTrip(files, RunPlan{});
  EXPECT_EQ(files[1].method, kMethodStore);
  EXPECT_LT(files[2].packed.size(), 2000u);
}

TEST(RoundTrip, FeedingBeforeTheFirstFileAndWrappingTheWindow) {
  std::vector<Entry> files = {file(randomBytes(71, 100)), file(generateData(72, 90000, 0.6)),
                              file(randomBytes(73, 1)), file(generateData(72, 90000, 0.6))};
  files[0].kept = true;
  files[1].kept = true;
  files[2].kept = true;
  RunPlan run;
  run.dictionary_bits = 15;
  roundTrip(files, run);
  EXPECT_LT(files[3].packed.size(), 40000u);
}

// The largest block the format allows, followed directly by the next
// block's tables; the decoder reads both.
TEST(RoundTrip, BlockOfExactly32767Symbols) {
  struct Sink : PackedDataSink {
    std::vector<uint8_t> bytes;
    void writeData(uint8_t* data, uint32_t size) override { bytes.insert(bytes.end(), data, data + size); }
  } sink;
  const uint32_t entries = kMaxBlockSymbols;
  std::vector<uint16_t> symbols(entries);
  std::vector<uint32_t> distances(entries);
  std::vector<uint8_t> length_codes(entries);
  std::vector<uint8_t> output(BitWriter::kBufferBytes);
  BitWriter writer;
  writer.attach(output.data(), &sink);
  BlockEncoder encoder;
  encoder.attach(symbols.data(), distances.data(), length_codes.data(), entries, &writer);
  encoder.setCapacity(entries);
  std::string expected;
  for (uint32_t i = 0; i < entries + 40; ++i) {
    if (i % 5 == 4 && expected.size() > 300) {
      // A match copying 3 bytes from 300 back.
      const uint32_t d = 299;
      encoder.recordMatch(3, d, distanceClass(d), false, 0);
      for (int k = 0; k < 3; ++k) expected.push_back(expected[expected.size() - d - 1]);
    } else {
      const uint8_t b = static_cast<uint8_t>((i * 7) % 251);
      encoder.recordLiteral(b);
      expected.push_back(static_cast<char>(b));
    }
    encoder.flushIfFull();
    if (i + 1 == entries) {
      EXPECT_EQ(encoder.buffer().symbol_count, 0u);
      encoder.setCapacity(entries);  // flushing chose a size for the next block
    }
  }
  encoder.finishStream();

  std::vector<uint8_t> input(kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << 16) + zok::kWindowSpareBytes);
  LzDecoder decoder;
  decoder.attach(input.data(), window.data(), 16);
  LzEntry header;
  header.method = kMethodLz;
  header.dictionary_exponent = 15;
  header.unpacked_size = static_cast<uint32_t>(expected.size());
  std::pair<const std::vector<uint8_t>*, size_t> source{&sink.bytes, 0};
  ASSERT_EQ(decoder.startEntry(header, PackedSource{readFrom, &source}), LzStatus::Ok);
  std::string out;
  std::vector<uint8_t> piece(20000);
  while (const size_t n = decoder.decodePiece(piece.data(), piece.size())) {
    ASSERT_EQ(decoder.status(), LzStatus::Ok);
    out.append(reinterpret_cast<const char*>(piece.data()), n);
  }
  EXPECT_TRUE(out == expected);
}

TEST(Compressor, IncompressibleFileIsStoredOnce) {
  std::vector<Entry> files = {file(randomBytes(81, 50000))};
  int stored_again = 0;
  roundTrip(files, RunPlan{}, &stored_again);
  EXPECT_EQ(stored_again, 1);
  EXPECT_EQ(files[0].method, kMethodStore);
  EXPECT_EQ(files[0].packed.size(), 50000u);
}

// A file that began in an earlier volume, or one that a repack compresses,
// keeps its packed data even when it grew.
TEST(Compressor, NoStoredFallBackAcrossVolumesOrWhileRepacking) {
  for (int which = 0; which < 2; ++which) {
    CompressorState c;
    c.setUp(CompressorConfig{});
    TestArchive archive(c, {65536});
    archive.from_previous_volume = which == 0;
    archive.repacking = which == 1;
    Entry e = file(randomBytes(83, 20000));
    archive.addFile(e, kMethodLz);
    EXPECT_EQ(archive.stored_again, 0);
    EXPECT_EQ(e.method, kMethodLz);
    EXPECT_GE(e.packed.size(), 20000u);
    c.release();
  }
}

TEST(Compressor, OutputComesIn16KPiecesAndEndsOnAWord) {
  CompressorConfig config;
  config.dictionary_bits = 16;
  CompressorState c;
  c.setUp(config);
  TestArchive archive(c, {65536});
  Entry e = file(generateData(91, 300000, 0.3));
  archive.addFile(e, kMethodLz);
  c.release();
  ASSERT_GE(archive.pieces.size(), 2u);
  for (size_t i = 0; i + 1 < archive.pieces.size(); ++i) EXPECT_EQ(archive.pieces[i], 16384u);
  EXPECT_EQ(archive.pieces.back() % 4, 0u);
  EXPECT_LE(archive.pieces.back(), 16384u);
}

TEST(Compressor, SetUpTakesTheMemoryOfItsTables) {
  struct Case {
    int bits;
    size_t bytes;
  };
  for (const Case c : {Case{15, 1883332}, Case{16, 847652}, Case{17, 2374852}, Case{18, 7779332},
                       Case{19, 8041476}, Case{20, 8565764}}) {
    CompressorConfig config;
    config.dictionary_bits = c.bits;
    CompressorState state;
    ASSERT_EQ(state.setUp(config), CompressorStatus::Ok);
    EXPECT_EQ(state.memoryTaken(), c.bytes) << c.bits;
    EXPECT_EQ(state.memoryTaken(),
              compressorMemoryBytes(c.bits, state.hashShift(), state.chainBits())) << c.bits;
    state.release();
    EXPECT_EQ(state.memoryTaken(), 0u);
  }
}

TEST(Compressor, IndexTablesShrinkWhenMemoryIsShort) {
  // Room for the 1 MB window and its buffers but not for the full tables.
  CompressorConfig config;
  config.dictionary_bits = 20;
  config.memory_limit = 7000000;
  CompressorState c;
  EXPECT_EQ(c.setUp(config), CompressorStatus::Ok);
  EXPECT_LT(c.hashShift(), 6);
  EXPECT_EQ(c.chainBits(), 17);
  EXPECT_EQ(c.activeLevel(), 3);
  EXPECT_LE(c.memoryTaken(), 7000000u);
  TestArchive archive(c, {65536});
  Entry e = file(generateData(93, 50000, 0.6));
  archive.addFile(e, kMethodLz);
  EXPECT_EQ(e.method, kMethodLz);
  c.release();

  // Room for the window and the block buffers, but not even for the
  // smallest index tables: the blocks taken so far are given back, and
  // every file will be stored.
  config.memory_limit = 1500000;
  CompressorState poor;
  EXPECT_EQ(poor.setUp(config), CompressorStatus::NoMemory);
  EXPECT_EQ(poor.activeLevel(), 0);
  EXPECT_EQ(poor.memoryTaken(), 0u);
  TestArchive stored(poor, {65536});
  Entry f = file(generateData(94, 5000, 0.6));
  stored.addFile(f, kMethodLz);
  EXPECT_EQ(f.packed.size(), 5000u);
  poor.release();
}

TEST(Compressor, LevelZeroTakesNoMemory) {
  CompressorConfig config;
  config.level = 0;
  CompressorState c;
  EXPECT_EQ(c.setUp(config), CompressorStatus::Ok);
  EXPECT_EQ(c.activeLevel(), 0);
  EXPECT_EQ(c.memoryTaken(), 0u);
  c.release();
}

// The break poll is asked before each parse step (RunState stays as it
// is); a nonzero answer leaves the chunk uncoded.
TEST(Compressor, BreakPollDecidesWhetherTheParseRuns) {
  static int polls = 0;
  static int32_t answer = 0;
  for (const int32_t state : {int32_t{0}, int32_t{StateBreak}}) {
    polls = 0;
    answer = state;
    CompressorConfig config;
    config.poll_break = [](const void*) {
      ++polls;
      return answer;
    };
    CompressorState c;
    c.setUp(config);
    TestArchive archive(c, {65536});
    Entry e = file(generateData(96, 200000, 0.6));
    archive.addFile(e, kMethodLz);
    c.release();
    EXPECT_GE(polls, 4) << state;  // one per chunk and one for the end
    EXPECT_EQ(RunState, 0);
    if (state == 0) {
      EXPECT_GT(e.packed.size(), 20000u);
      EXPECT_LT(e.packed.size(), 200000u);
    } else {
      EXPECT_LT(e.packed.size(), 64u);  // an empty block: nothing was coded
    }
  }
}

// The owner's hooks say that the run breaks: the chunk stays uncoded and
// the file is not stored again. The compressor reads nothing of the run
// itself: RunState set alone changes nothing.
TEST(Compressor, BreakLeavesTheChunkAndStoresNothingAgain) {
  static int32_t broken = 0;
  CompressorConfig config;
  config.poll_break = [](const void* context) { return *static_cast<const int32_t*>(context); };
  config.run_state = config.poll_break;
  config.poll_context = &broken;
  for (const int32_t state : {int32_t{0}, int32_t{StateBreak}}) {
    broken = state;
    CompressorState c;
    c.setUp(config);
    TestArchive archive(c, {65536});
    Entry e = file(randomBytes(95, 100000));
    RunState = StateBreak;  // not the compressor's to read
    archive.addFile(e, kMethodLz);
    RunState = 0;
    EXPECT_EQ(archive.stored_again, state == 0 ? 1 : 0) << state;
    c.release();
  }
}

}  // namespace
}  // namespace zoktest
