// The buffered output stream: every sequence of writes, patches, seeks and
// rewinds must leave the file exactly as the same operations on a plain byte
// string would, wherever the buffer boundary falls.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "archive/archive_session.h"
#include "archive/writer.h"
#include "base/run_state.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "system/platform.h"

using namespace zok;
using zoktest::ScratchDir;

namespace {

class ArchiveWriterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    session.writer.close(true);
    platform::clearFaults();
  }
  zoktest::FreshState fresh;
  ArchiveSession& session = fresh.session();
  ScratchDir dir;
};

// The model: the bytes the file must hold.
void modelWrite(std::string& model, size_t at, const std::string& bytes) {
  if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
  model.replace(at, bytes.size(), bytes);
}

TEST_F(ArchiveWriterTest, RandomOperationsMatchAByteModel) {
  const std::string path = dir.at("out.bin");
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    ASSERT_TRUE(session.writer.open(path.c_str(), true));
    const size_t capacity = session.writer.capacity();
    ASSERT_GE(capacity, kWriterMinBufferBytes);
    std::string model;
    uint64_t flushed_at = 0;  // where the buffer started after the last explicit flush
    auto bytes = [&](size_t n) {
      std::string s(n, '\0');
      for (auto& c : s) c = static_cast<char>(rng());
      return s;
    };
    for (int step = 0; step < 300; ++step) {
      const uint64_t pos = session.writer.position();
      switch (rng() % 6) {
        case 0:
        case 1: {  // small writes, like headers, and pieces larger than the buffer
          size_t n = rng() % 3 == 0 ? rng() % (2 * capacity + 10) : rng() % 200;
          std::string s = bytes(n);
          ASSERT_EQ(session.writer.write(s.data(), n), n);
          modelWrite(model, pos, s);
          break;
        }
        case 2: {  // a patch anywhere before the write position, also across the buffer start
          if (pos == 0) break;
          size_t at = rng() % pos;
          if (rng() % 2 == 0 && flushed_at > 0 && flushed_at < pos) {
            at = flushed_at - std::min<uint64_t>(flushed_at, rng() % 100);  // straddles the flushed part
          }
          size_t n = std::min<size_t>(pos - at, 1 + rng() % 300);
          std::string s = bytes(n);
          ASSERT_TRUE(session.writer.patch(at, s.data(), n));
          modelWrite(model, at, s);
          break;
        }
        case 3:
          ASSERT_TRUE(session.writer.flush());
          flushed_at = pos;
          break;
        case 4: {  // take back the end of the output, as the compressor does
          if (pos == 0 || rng() % 3 != 0) break;
          uint64_t at = pos - rng() % std::min<uint64_t>(pos, 3 * capacity);
          ASSERT_TRUE(session.writer.rewind(at));
          model.resize(at);
          break;
        }
        case 5:
          EXPECT_EQ(session.writer.length(), model.size());
          break;
      }
      ASSERT_EQ(session.writer.position(), model.size()) << "seed " << seed << " step " << step;
    }
    ASSERT_TRUE(session.writer.close());
    ASSERT_EQ(zoktest::readFile(path), model) << "seed " << seed;
  }
  EXPECT_EQ(RunState, StateOk);
}

TEST_F(ArchiveWriterTest, OpenWithoutCreateKeepsContentsAndAppendsAtTheEnd) {
  const std::string path = dir.write("keep.bin", "old contents");
  ASSERT_TRUE(session.writer.open(path.c_str(), false));
  EXPECT_EQ(session.writer.length(), 12u);
  ASSERT_TRUE(session.writer.seek(0, SeekFrom::End));
  ASSERT_EQ(session.writer.write("+new", 4), 4u);
  ASSERT_TRUE(session.writer.patch(0, "OLD", 3));
  ASSERT_TRUE(session.writer.close());
  EXPECT_EQ(zoktest::readFile(path), "OLD contents+new");
  EXPECT_FALSE(session.writer.open(dir.at("missing.bin").c_str(), false));
}

TEST_F(ArchiveWriterTest, TruncateCutsTheFileAndContinuesThere) {
  const std::string path = dir.at("cut.bin");
  ASSERT_TRUE(session.writer.open(path.c_str(), true));
  ASSERT_EQ(session.writer.write("0123456789", 10), 10u);
  ASSERT_TRUE(session.writer.truncate(4));
  EXPECT_EQ(session.writer.position(), 4u);
  ASSERT_EQ(session.writer.write("ab", 2), 2u);
  ASSERT_TRUE(session.writer.close());
  EXPECT_EQ(zoktest::readFile(path), "0123ab");
}

// A full disk while flushing: one message, RunState 7, and later writes are
// refused without writing anything after the failure.
TEST_F(ArchiveWriterTest, FailedFlushSetsWriteErrorAndRefusesMore) {
  const std::string path = dir.at("full.bin");
  ASSERT_TRUE(session.writer.open(path.c_str(), true));
  const size_t capacity = session.writer.capacity();
  platform::FaultPlan plan;
  plan.write_bytes = 100;
  platform::setFaults(plan);
  std::string big(capacity + 50, 'x');
  EXPECT_LT(session.writer.write(big.data(), big.size()), big.size());
  EXPECT_EQ(RunState, StateWriteError);
  EXPECT_TRUE(session.writer.failed());
  EXPECT_EQ(session.writer.write("y", 1), 0u);
  EXPECT_FALSE(session.writer.flush());
  platform::clearFaults();
  EXPECT_FALSE(session.writer.close());
}

}  // namespace
