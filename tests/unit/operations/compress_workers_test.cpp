// The compressing workers: each file they pack is what one compressor,
// fed the same files in order, writes for it (bytes, writes, CRC registers,
// band rows), whichever worker takes it; a break or a stop ends them.
#include "operations/compress_workers.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/format.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace zok {
namespace {

// The reference run and the workers both split their input by this size, so the two can be
// compared write by write.
constexpr size_t kChunk = 65536;

// What one compressor writes for a file.
struct Packed {
  std::vector<uint8_t> bytes;
  // One entry per writeData call, so equal bytes delivered in differently cut writes still count
  // as a difference.
  std::vector<CompressJob::Piece> pieces;
  uint32_t crc = 0;
  // The row before the file becomes its job's band_row; the row after it is what the worker must
  // report as end_band_row.
  int row_before = 0;
  int row_after = 0;
};

// Registers itself as the compressor's output on construction and appends to whatever current
// points at, so current must be set before a file starts.
class Recorder final : public CompressorOutput {
 public:
  explicit Recorder(CompressorState& c) : compressor_(c) { c.setOutput(this); }
  void writeData(uint8_t* bytes, uint32_t size) override {
    current->bytes.insert(current->bytes.end(), bytes, bytes + size);
    // The register is copied at the moment of the write, since it moves on as further chunks go
    // in.
    current->pieces.push_back({size, compressor_.data_crc});
  }
  EntryFacts entryFacts() override {
    EntryFacts facts;
    facts.repacking = true;
    return facts;
  }
  void storeAgain() override {}
  Packed* current = nullptr;

 private:
  CompressorState& compressor_;
};

CompressorConfig configFor(int level, int bits) {
  CompressorConfig config;
  config.level = level;
  config.dictionary_bits = bits;
  config.solid = false;
  return config;
}

// The files in order through one compressor, in chunks of kChunk bytes.
std::vector<Packed> onOneCompressor(const std::vector<std::string>& files, const CompressorConfig& config,
                                    int& hash_shift, int& chain_bits) {
  CompressorState c;
  EXPECT_EQ(c.setUp(config), CompressorStatus::Ok);
  // Read after setUp, which settles the table sizes; the workers are then told to use exactly
  // these.
  hash_shift = c.hashShift();
  chain_bits = c.chainBits();
  Recorder recorder(c);
  std::vector<Packed> out(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    recorder.current = &out[i];
    out[i].row_before = c.bandRow();
    c.data_crc = kCrcStart;
    c.startFile(kMethodLz);
    // A file of 83000 bytes goes in as 65536 and then 17464; an empty file would skip the loop and
    // still get startFile and endFile.
    for (size_t at = 0; at < files[i].size(); at += kChunk) {
      const size_t n = std::min(kChunk, files[i].size() - at);
      std::vector<uint8_t> chunk(files[i].begin() + static_cast<std::ptrdiff_t>(at),
                                 files[i].begin() + static_cast<std::ptrdiff_t>(at + n));
      // The buffer is longer than the n bytes announced to writeChunk, so that reading a little
      // past the chunk's end stays inside it.
      chunk.resize(n + kChunkReadableTail, 0);
      c.writeChunk(chunk.data(), n);
    }
    c.endFile();
    out[i].crc = c.data_crc;
    out[i].row_after = c.bandRow();
  }
  c.release();
  return out;
}

std::vector<std::string> sampleFiles() {
  std::vector<std::string> files;
  // Sizes run from 2000 to 83000 in steps of 9000, so the last two need a second chunk.
  for (int i = 0; i < 10; ++i) files.push_back(zoktest::generateData(40 + i, 2000 + 9000 * i, 0.6));
  // Both long files go in the middle, so later files start from the band row these leave behind.
  // The second position counts the first insertion: the 700000 bytes land just before the file of
  // 56000.
  files.insert(files.begin() + 3, zoktest::generateData(60, 300000, 0.6));  // past 2^18
  files.insert(files.begin() + 7, zoktest::generateData(61, 700000, 0.6));  // past 2^19
  files.push_back(zoktest::randomBytes(62, 30000));
  return files;
}

// The index names the file on disk, so each job in one directory needs its own.
std::shared_ptr<CompressJob> jobFor(const zoktest::ScratchDir& dir, size_t i, const std::string& data, int row) {
  auto job = std::make_shared<CompressJob>();
  job->fd = ::open(dir.write("f" + std::to_string(i), data).c_str(), O_RDONLY | O_CLOEXEC);
  job->size = data.size();
  job->band_row = row;
  return job;
}

TEST(CompressWorkers, PackEveryFileAsOneCompressorDoes) {
  zoktest::ScratchDir dir;
  const std::vector<std::string> files = sampleFiles();
  for (const int bits : {16, 20}) {
    SCOPED_TRACE(bits);
    CompressorConfig config = configFor(3, bits);
    int shift = 0;
    int chain = 0;
    const std::vector<Packed> expected = onOneCompressor(files, config, shift, chain);
    config.exact_hash_shift = shift;
    config.exact_chain_bits = chain;
    CompressWorkers workers;
    ASSERT_EQ(workers.start(4, config, kChunk), 4);
    std::vector<std::shared_ptr<CompressJob>> jobs;
    for (size_t i = 0; i < files.size(); ++i) {
      // The reference run already gives every starting row, so all jobs can be queued at once
      // without waiting for the file before.
      jobs.push_back(jobFor(dir, i, files[i], expected[i].row_before));
      workers.submit(jobs.back());
    }
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      // A false return only means the job is not done yet, so the wait is repeated.
      while (!workers.waitFor(*jobs[i], 100)) {
      }
      ASSERT_EQ(jobs[i]->outcome, CompressJob::Outcome::Packed);
      EXPECT_EQ(jobs[i]->bytes_read, files[i].size());
      EXPECT_TRUE(jobs[i]->packed == expected[i].bytes);
      // Fatal on a mismatch, because the loop below indexes both lists by the expected count.
      ASSERT_EQ(jobs[i]->pieces.size(), expected[i].pieces.size());
      for (size_t p = 0; p < expected[i].pieces.size(); ++p) {
        EXPECT_EQ(jobs[i]->pieces[p].size, expected[i].pieces[p].size);
        EXPECT_EQ(jobs[i]->pieces[p].crc, expected[i].pieces[p].crc);
      }
      EXPECT_EQ(jobs[i]->crc, expected[i].crc);
      EXPECT_EQ(jobs[i]->end_band_row, expected[i].row_after);
    }
    workers.stop();
  }
}

// Tables of other sizes than asked for would pack differently: a worker
// that cannot have them exactly does not start.
TEST(CompressWorkers, StartOnlyWithTheExactTables) {
  CompressorConfig config = configFor(3, 20);
  CompressorState reference;
  ASSERT_EQ(reference.setUp(config), CompressorStatus::Ok);
  config.exact_hash_shift = reference.hashShift();
  config.exact_chain_bits = reference.chainBits();
  reference.release();
  const size_t tables = compressorMemoryBytes(20, config.exact_hash_shift, config.exact_chain_bits);
  // One byte short of the exact tables must give no worker at all, not one with smaller tables.
  config.memory_limit = tables - 1;  // the default tables would shrink to fit this
  CompressWorkers workers;
  EXPECT_EQ(workers.start(3, config, kChunk), 0);
  config.memory_limit = tables;
  // Two workers start with a limit that covers one set of tables, so the limit applies to each
  // worker and not to their sum.
  EXPECT_EQ(workers.start(2, config, kChunk), 2);
}

// The break signal stops a worker at its next poll; stop drops what is
// queued and returns.
TEST(CompressWorkers, ABreakOrAStopEndsTheWork) {
  zoktest::ScratchDir dir;
  const std::string data = zoktest::generateData(70, 400000, 0.6);
  CompressWorkers workers;
  ASSERT_EQ(workers.start(2, configFor(5, 20), kChunk), 2);
  // Set before the job is submitted, so the worker meets it however fast it is; it is cleared
  // afterwards because the signal is global.
  BreakSignal.store(StateBreak);
  auto job = jobFor(dir, 0, data, 18);
  workers.submit(job);
  while (!workers.waitFor(*job, 100)) {
  }
  BreakSignal.store(0);
  EXPECT_EQ(job->outcome, CompressJob::Outcome::Stopped);
  EXPECT_LT(job->bytes_read, data.size());

  std::vector<std::shared_ptr<CompressJob>> queued;
  // Forty files of 400000 bytes are 16 million bytes for two workers, so stop should find jobs
  // still queued.
  for (size_t i = 0; i < 40; ++i) {
    queued.push_back(jobFor(dir, i + 1, data, 18));
    workers.submit(queued.back());
  }
  workers.stop();
  EXPECT_EQ(workers.count(), 0);
  size_t done = 0;
  // Dropped jobs keep done false, so they are counted here after stop has returned and not waited
  // for.
  for (const auto& j : queued) done += j->done ? 1 : 0;
  EXPECT_LT(done, queued.size());
}

}  // namespace
}  // namespace zok
