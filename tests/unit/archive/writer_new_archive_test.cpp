// Writing a new archive: provisional headers completed in place (also once
// they have left the write buffer), an entry taken back for storing, and a
// new archive deleted again when its writing fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "base/crc32.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "archive/entry_data.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "system/platform.h"

using namespace zok;
using zoktest::ScratchDir;

namespace {

uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// One block as read back from the file, independently of the reader.
struct Block {
  uint64_t offset;
  uint8_t kind;
  bool crc_ok;
  std::string name;
  std::string data;
  uint32_t data_crc;
};

std::vector<Block> blocksOf(const std::string& file) {
  std::vector<Block> out;
  size_t at = 0;
  while (at + 7 <= file.size()) {
    Block b{};
    b.offset = at;
    size_t header_size = le16(file, at + 2);
    b.kind = uint8_t(file[at + 4]);
    b.crc_ok = crcLow16(crcUpdate(kCrcStart, file.data() + at + 4, header_size)) == le16(file, at);
    size_t data_size = (le16(file, at + 5) & HAS_DATA) ? le32(file, at + kOffPackedSize) : 0;
    if (b.kind == kBlockFile) {
      b.name = file.substr(at + kOffName, le16(file, at + kOffNameSize));
      b.data_crc = le32(file, at + kOffDataCrc);
    }
    b.data = file.substr(at + 4 + header_size, data_size);
    out.push_back(b);
    at += 4 + header_size + data_size;
  }
  EXPECT_EQ(at, file.size()) << "the blocks do not end where the file ends";
  return out;
}

class NewArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.Command = CmdA;
    WriteOptions = ArchiveOptions{};
    WriteOptions.VolumeSize = -1;
  }
  void TearDown() override {
    platform::clearFaults();
    session.writer.close(true);
  }

  // Starts a new archive the way opening with `create` does.
  void create(const std::string& path) {
    std::snprintf(session.state.name, sizeof session.state.name, "%s", path.c_str());
    ASSERT_TRUE(createArchiveFile(session, path.c_str()));
    session.state.new_archive_created = true;
    writeMainHeader(session);
    ASSERT_EQ(RunState, StateOk);
  }

  // Adds a stored entry: header, CRC register, data.
  void add(const std::string& name, const std::string& data) {
    FileHeader h;
    h.unpacked_size = static_cast<uint32_t>(data.size());
    h.file_time = packDosTime({2001, 2, 3, 4, 5, 6});
    h.attributes = 0x20;
    h.name_size = static_cast<uint16_t>(name.size());
    h.name = reinterpret_cast<const uint8_t*>(name.data());
    ASSERT_GT(buildFileHeader(session.header, h), 0u);
    writeHeader(session);
    session.file_crc = crcUpdate(kCrcStart, data.data(), data.size());
    std::vector<uint8_t> bytes(data.begin(), data.end());
    bytes.resize(data.size() + 8);
    writeData(session, bytes.data(), data.size());
  }

  zoktest::FreshState fresh;
  ArchiveSession& session = fresh.session();
  ScratchDir dir;
};

// A header that does not fit behind the bytes waiting in the buffer is
// written whole after a flush; once later data has pushed it out of the
// buffer, its completion goes straight into the file.
TEST_F(NewArchiveTest, HeaderAtTheBufferBoundaryIsCompletedInTheFile) {
  const std::string path = dir.at("boundary.zok");
  create(path);
  const uint64_t capacity = session.writer.capacity();
  const uint64_t main_size = session.writer.position();
  // The filler entry (header 35 + 6 bytes) leaves 20 bytes of the buffer free.
  const std::string filler = zoktest::randomBytes(7, capacity - 20 - main_size - (kOffName + 6));
  add("filler", filler);
  const uint64_t header_at = session.writer.position();
  ASSERT_EQ(header_at, capacity - 20);
  const std::string big = zoktest::randomBytes(8, 3 * capacity + 11);
  add("big.bin", big);
  add("tail", "end");
  closeArchive(session, false);
  ASSERT_EQ(RunState, StateOk);

  const std::string file = zoktest::readFile(path);
  auto blocks = blocksOf(file);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0].kind, kBlockMain);
  EXPECT_EQ(blocks[2].offset, header_at);
  for (const Block& b : blocks) EXPECT_TRUE(b.crc_ok) << "block at " << b.offset;
  EXPECT_EQ(blocks[1].data, filler);
  EXPECT_EQ(blocks[2].data, big);
  EXPECT_EQ(blocks[2].data_crc, crcUpdate(kCrcStart, big.data(), big.size()));
  EXPECT_EQ(blocks[3].data, "end");
}

// The compressor takes back an entry that did not shrink and stores it
// instead: output goes back to where the entry's header began, also when
// part of the entry had reached the file.
TEST_F(NewArchiveTest, RewindToPendingHeaderTakesTheEntryBack) {
  const std::string path = dir.at("restore.zok");
  create(path);
  add("one", "first entry");
  const uint64_t header_at = session.writer.position();
  add("two", zoktest::randomBytes(11, 200000));
  EXPECT_EQ(session.state.pending_offset, header_at);
  rewindToPendingHeader(session);
  ASSERT_EQ(RunState, StateOk);
  EXPECT_EQ(session.writer.position(), header_at);
  add("two", "stored again");
  closeArchive(session, false);
  ASSERT_EQ(RunState, StateOk);
  auto blocks = blocksOf(zoktest::readFile(path));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[1].crc_ok);
  EXPECT_TRUE(blocks[2].crc_ok);
  EXPECT_EQ(blocks[2].name, "two");
  EXPECT_EQ(blocks[2].data, "stored again");
}

// -tl gives the archive the time of its newest file; directories do not count.
TEST_F(NewArchiveTest, ArchiveTimeLastTakesTheNewestFile) {
  const std::string path = dir.at("tl.zok");
  settings.ArcTimeLast = 1;
  create(path);
  add("a", "a");  // 3 February 2001
  FileHeader d;
  d.attributes = 0x10;
  d.file_time = packDosTime({2010, 1, 1, 0, 0, 0});
  d.name_size = 3;
  d.name = reinterpret_cast<const uint8_t*>("dir");
  buildFileHeader(session.header, d);
  writeHeader(session);
  closeArchive(session, false);
  settings.ArcTimeLast = 0;
  ASSERT_EQ(RunState, StateOk);
  EXPECT_EQ(platform::getNameTime(path.c_str()), packDosTime({2001, 2, 3, 4, 5, 6}));
}

// A new archive whose writing fails (disk full, or a break) is deleted.
TEST_F(NewArchiveTest, FailedNewArchiveIsDeleted) {
  for (bool disk_full : {true, false}) {
    const std::string path = dir.at(disk_full ? "full.zok" : "break.zok");
    create(path);
    if (disk_full) {
      platform::FaultPlan plan;
      plan.write_bytes = 70000;
      platform::setFaults(plan);
    }
    add("big", zoktest::randomBytes(3, 200000));
    if (disk_full) {
      EXPECT_EQ(RunState, StateWriteError);
    } else {
      RunState = StateBreak;
    }
    platform::clearFaults();
    closeArchive(session, false);
    EXPECT_FALSE(std::filesystem::exists(path));
    RunState = StateOk;
  }
}

}  // namespace
