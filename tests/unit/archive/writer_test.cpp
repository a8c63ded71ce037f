// The archive writer on real archives: headers completed in place, entries
// kept and dropped through a temporary archive, and the promise that a
// failed operation leaves the archive byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/archive_builder.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "system/platform.h"
#include "archive/temp_files.h"

using namespace zok;
using zoktest::ScratchDir;
using zoktest::StoredEntry;

namespace {

std::vector<StoredEntry> threeEntries() {
  return {
      {"first.txt", zoktest::generateData(1, 3000)},
      {"dir/second.bin", zoktest::randomBytes(2, 5000)},
      {"third.txt", zoktest::generateData(3, 700)},
  };
}

// One block of an archive file as the test reads it back.
struct Block {
  uint64_t offset;
  uint8_t kind;
  uint16_t flags;
  std::string name;
  std::string data;
  bool crc_ok;
};

uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// Walks the blocks from `start` without the reader, so the writer's output
// is checked independently.
std::vector<Block> blocksOf(const std::string& file, size_t start) {
  std::vector<Block> out;
  size_t at = start;
  while (at + 7 <= file.size()) {
    Block b;
    b.offset = at;
    size_t header_size = le16(file, at + 2);
    b.kind = uint8_t(file[at + 4]);
    b.flags = le16(file, at + 5);
    uint32_t crc = crcUpdate(kCrcStart, file.data() + at + 4, header_size);
    b.crc_ok = crcLow16(crc) == le16(file, at);
    size_t data_size = (b.flags & HAS_DATA) ? le32(file, at + 7) : 0;
    if (b.kind == kBlockFile) b.name = file.substr(at + kOffName, le16(file, at + kOffNameSize));
    b.data = file.substr(at + 4 + header_size, data_size);
    out.push_back(b);
    at += 4 + header_size + data_size;
  }
  EXPECT_EQ(at, file.size()) << "blocks do not end where the file ends";
  return out;
}

// Keys typed at the console, for the questions of the save dialogue.
std::string typedKeys;
size_t typedAt = 0;
bool keyWaiting() { return typedAt < typedKeys.size(); }
int readKey() { return keyWaiting() ? static_cast<unsigned char>(typedKeys[typedAt++]) : -1; }
bool inputAtEnd() { return !keyWaiting(); }
bool notATerminal() { return false; }
void noSleep(int) {}

void typeKeys(const std::string& keys) {
  typedKeys = keys;
  typedAt = 0;
  setConsoleDevice(ConsoleDevice{keyWaiting, readKey, inputAtEnd, notATerminal, noSleep, stdout});
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = Settings{};
    std::snprintf(settings.TempDir, sizeof settings.TempDir, "%s", temp.path().c_str());
    session.answers().overwrite_archive = true;
    settings.StdOutput = 1;
  }
  void TearDown() override {
    resetConsoleDevice();
    platform::clearFaults();
    // A test may end on a failed step: the archive is closed as after a
    // clean run.
    RunState = StateOk;
    closeArchive(session, false);
  }

  // Opens `path` for an update the way the adding commands do.
  bool openForUpdate(const std::string& path, CommandKind command = CmdA) {
    settings.Command = command;
    WriteOptions = ArchiveOptions{};
    WriteOptions.ComprLevel = 0;
    WriteOptions.VolumeSize = -1;
    return openArchive(session, path.c_str(), {.report_errors = true});
  }

  // Walks every header (each previous entry is kept).
  void walkToEnd() {
    while (readNextHeader(session)) {
    }
  }

  zoktest::FreshState fresh;
  ArchiveSession& session = fresh.session();
  ScratchDir dir;
  ScratchDir temp;
};

TEST_F(WriterTest, CreatedArchiveHoldsCompletedHeadersAndData) {
  const std::string path = dir.at("new.zok");
  auto entries = threeEntries();
  entries.push_back({"empty.txt", ""});
  StoredEntry d{"dir", ""};
  d.attributes = 0x10;
  entries.push_back(d);
  ASSERT_TRUE(zoktest::writeStoredArchive(path, entries));
  const std::string file = zoktest::readFile(path);
  auto blocks = blocksOf(file, 0);
  ASSERT_EQ(blocks.size(), entries.size() + 1);
  EXPECT_EQ(blocks[0].kind, kBlockMain);
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(blocks[i].crc_ok) << "block " << i;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Block& b = blocks[i + 1];
    EXPECT_EQ(b.data, entries[i].data);
    uint32_t crc = le32(file, b.offset + kOffDataCrc);
    EXPECT_EQ(crc, crcUpdate(kCrcStart, entries[i].data.data(), entries[i].data.size()));
  }
  EXPECT_EQ(blocks[2].name, "dir\\second.bin");
}

// An in-place append that fails leaves the archive byte for byte as it was,
// whether the disk runs full while writing or the user breaks off.
TEST_F(WriterTest, FailedInPlaceAppendLeavesArchiveByteIdentical) {
  const std::string path = dir.at("keep.zok");
  ASSERT_TRUE(zoktest::writeStoredArchive(path, threeEntries()));
  const std::string before = zoktest::readFile(path);
  const std::string big = zoktest::randomBytes(9, 300000);

  for (int failure = 0; failure < 2; ++failure) {
    SCOPED_TRACE(failure == 0 ? "disk full" : "break");
    ASSERT_TRUE(openForUpdate(path));
    walkToEnd();
    ASSERT_EQ(RunState, StateOk);
    if (failure == 0) {
      platform::FaultPlan plan;
      plan.write_bytes = 100000;
      platform::setFaults(plan);
    }
    zoktest::addStoredEntry(session, {"new.bin", big});
    if (failure == 0) {
      EXPECT_EQ(RunState, StateWriteError);
    } else {
      EXPECT_GT(zoktest::readFile(path).size(), before.size());  // the append reached the file
      RunState = StateBreak;
    }
    platform::clearFaults();
    closeArchive(session, false);
    EXPECT_EQ(zoktest::readFile(path), before);
    RunState = StateOk;
  }
}

// Adding in place to an archive that ends with a recovery record cuts the
// record off; when that add fails, the record is put back and the archive is
// byte-identical again.
TEST_F(WriterTest, RecoveryRecordIsCutForAnAppendAndRestoredOnFailure) {
  const std::string path = dir.at("rr.zok");
  ASSERT_TRUE(zoktest::writeStoredArchive(path, threeEntries()));
  const std::string plain = zoktest::readFile(path);
  // Append a recovery block by hand (its contents do not matter here).
  HeaderBuffer rb;
  RecoveryHeader rh;
  rh.packed_size = 2 * 3 + 1024;
  rh.protected_size = static_cast<uint32_t>(plain.size());
  rh.sector_count = 3;
  rh.sector_size = 1024;
  size_t rsize = buildRecoveryHeader(rb, rh);
  ASSERT_GT(rsize, 0u);
  const std::string with_record =
      plain + std::string(reinterpret_cast<char*>(rb.bytes), rsize) + zoktest::randomBytes(4, rh.packed_size);
  zoktest::writeFile(path, with_record);

  // A failed add: everything comes back, the record included.
  ASSERT_TRUE(openForUpdate(path));
  walkToEnd();
  zoktest::addStoredEntry(session, {"a.txt", "some text"});
  ASSERT_EQ(RunState, StateOk);
  EXPECT_EQ(zoktest::readFile(path).size(), plain.size());  // cut; the new block is still buffered
  RunState = StateBreak;
  closeArchive(session, false);
  EXPECT_EQ(zoktest::readFile(path), with_record);
  RunState = StateOk;

  // A successful add: the old record is gone, the new entry follows the old ones.
  ASSERT_TRUE(openForUpdate(path));
  walkToEnd();
  zoktest::addStoredEntry(session, {"a.txt", "some text"});
  closeArchive(session, false);
  ASSERT_EQ(RunState, StateOk);
  const std::string after = zoktest::readFile(path);
  ASSERT_EQ(after.compare(0, plain.size(), plain), 0);
  auto blocks = blocksOf(after, 0);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[4].name, "a.txt");
  EXPECT_EQ(blocks[4].data, "some text");
}

// The disk of an archive written in place runs full: output moves to a
// temporary archive that holds everything written so far, and that archive
// replaces the old one at the end. When the operation fails after the move,
// the temporary archive is deleted and the archive is cut back.
TEST_F(WriterTest, FullDiskInPlaceMovesToTemporaryArchive) {
  const std::string path = dir.at("full.zok");
  ASSERT_TRUE(zoktest::writeStoredArchive(path, threeEntries()));
  const std::string before = zoktest::readFile(path);
  const std::string big = zoktest::randomBytes(12, 200000);
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    // The archive's directory has 100000 bytes free; the temporary one has room.
    platform::FaultPlan plan;
    plan.free_space = 100000;
    plan.free_space_path = dir.path().c_str();
    platform::setFaults(plan);
    ASSERT_TRUE(openForUpdate(path));
    walkToEnd();
    zoktest::addStoredEntry(session, {"small.txt", "fits in place"});
    EXPECT_FALSE(session.state.temp_active);
    zoktest::addStoredEntry(session, {"big.bin", big});
    ASSERT_EQ(RunState, StateOk);
    EXPECT_TRUE(session.state.temp_active);
    const std::string temp_name = session.temp_archive_name;
    EXPECT_EQ(temp_name.rfind(temp.path(), 0), 0u) << temp_name;
    if (fail) RunState = StateBreak;
    closeArchive(session, false);
    platform::clearFaults();
    EXPECT_FALSE(std::filesystem::exists(temp_name));
    if (fail) {
      EXPECT_EQ(zoktest::readFile(path), before);
      RunState = StateOk;
    }
  }
  ASSERT_EQ(RunState, StateOk);
  const std::string after = zoktest::readFile(path);
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  auto blocks = blocksOf(after, 0);
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[4].data, "fits in place");
  EXPECT_EQ(blocks[5].data, big);
  for (const Block& b : blocks) EXPECT_TRUE(b.crc_ok);
}

// Dropping the first entry starts the temporary archive with a copy of what
// stands before that entry only (a module and the MainHeader); the other
// entries are then copied block by block.
TEST_F(WriterTest, DroppingTheFirstEntryCopiesOnlyModuleAndMainHeader) {
  const std::string plain_path = dir.at("plain.zok");
  ASSERT_TRUE(zoktest::writeStoredArchive(plain_path, threeEntries()));
  const std::string plain = zoktest::readFile(plain_path);
  const std::string module = "MZ" + zoktest::randomBytes(5, 998);
  const std::string path = dir.at("sfx.zok");
  zoktest::writeFile(path, module + plain);
  const auto old_blocks = blocksOf(plain, 0);

  ASSERT_TRUE(openForUpdate(path, CmdD));
  ASSERT_TRUE(readNextHeader(session));
  ASSERT_EQ(session.header.blockKind(), kBlockFile);
  const uint64_t first_entry = session.state.header_offset;
  EXPECT_EQ(first_entry, module.size() + old_blocks[1].offset);
  dropEntry(session);
  ASSERT_EQ(RunState, StateOk);
  EXPECT_TRUE(session.state.temp_active);
  EXPECT_EQ(session.writer.position(), first_entry);  // module + MainHeader, nothing else yet
  EXPECT_NE(std::string(session.writer.name()), path);
  walkToEnd();
  closeArchive(session, true);
  ASSERT_EQ(RunState, StateOk);

  const std::string after = zoktest::readFile(path);
  std::string expected = module + plain.substr(0, old_blocks[1].offset) +
                         plain.substr(old_blocks[2].offset);
  EXPECT_EQ(after, expected);
  EXPECT_EQ(session.temp_archive_name[0], '\0');
}

// Rewriting an entry's header keeps its data and every other entry; a
// failure after the move to the temporary archive deletes that and leaves
// the archive untouched.
TEST_F(WriterTest, RewrittenHeaderKeepsDataAndFailureDiscardsTempArchive) {
  const std::string path = dir.at("rewrite.zok");
  auto entries = threeEntries();
  ASSERT_TRUE(zoktest::writeStoredArchive(path, entries));
  const std::string before = zoktest::readFile(path);

  for (bool fail : {true, false}) {
    ASSERT_TRUE(openForUpdate(path, CmdCF));
    while (readNextHeader(session)) {
      if (session.header.blockKind() != kBlockFile) continue;
      FileHeader h;
      ASSERT_EQ(parseFileHeader(session.header, h), HeaderStatus::Ok);
      if (std::string(reinterpret_cast<const char*>(h.name), h.name_size) == "dir\\second.bin") {
        session.header.set32(kOffFileTime, packDosTime({2000, 1, 1, 0, 0, 0}));
        rewriteEntryHeader(session, true);
      }
    }
    ASSERT_EQ(RunState, StateOk);
    std::string temp_name = session.temp_archive_name;
    ASSERT_FALSE(temp_name.empty());
    if (fail) RunState = StateBreak;
    closeArchive(session, false);
    EXPECT_FALSE(std::filesystem::exists(temp_name)) << "temporary archive left behind";
    if (fail) {
      EXPECT_EQ(zoktest::readFile(path), before);
      RunState = StateOk;
    }
  }
  auto blocks = blocksOf(zoktest::readFile(path), 0);
  ASSERT_EQ(blocks.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(blocks[i + 1].data, entries[i].data);
  const std::string after = zoktest::readFile(path);
  EXPECT_EQ(le32(after, blocks[2].offset + kOffFileTime), packDosTime({2000, 1, 1, 0, 0, 0}));
  EXPECT_EQ(le32(after, blocks[2].offset + kOffDataCrc),
            crcUpdate(kCrcStart, entries[1].data.data(), entries[1].data.size()));
}

// The finished temporary archive cannot be moved onto the archive (no room
// there): the user is asked for another destination. Esc gives up (RunState
// 5; the archive stays as it was); a new path saves the archive there, and
// only then is the old one deleted.
TEST_F(WriterTest, SaveDialogueWhenTheTemporaryArchiveCannotBeMoved) {
  const std::string path = dir.at("save.zok");
  ASSERT_TRUE(zoktest::writeStoredArchive(path, threeEntries()));
  const std::string before = zoktest::readFile(path);
  ScratchDir elsewhere;
  const std::string moved = elsewhere.at("moved.zok");
  ASSERT_LT(moved.size(), 68u);

  for (bool give_up : {true, false}) {
    SCOPED_TRACE(give_up ? "Esc" : "new destination");
    ASSERT_TRUE(openForUpdate(path, CmdD));
    ASSERT_TRUE(readNextHeader(session));  // the first entry (opening read the MainHeader)
    dropEntry(session);
    walkToEnd();
    zoktest::addStoredEntry(session, {"larger.bin", zoktest::randomBytes(13, 20000)});
    ASSERT_EQ(RunState, StateOk);
    const std::string temp_name = session.temp_archive_name;
    // Moving means copying here, and the archive's directory has no room
    // for the new archive beside the old one.
    platform::FaultPlan plan;
    plan.cross_directory_rename_fails = true;
    plan.free_space = 0;
    plan.free_space_path = dir.path().c_str();
    platform::setFaults(plan);
    typeKeys(give_up ? std::string("\x1b") : std::string(100, '\b') + moved + "\r");
    closeArchive(session, false);
    platform::clearFaults();
    resetConsoleDevice();
    EXPECT_FALSE(std::filesystem::exists(temp_name));
    if (give_up) {
      EXPECT_EQ(RunState, StateOpenError);
      EXPECT_EQ(zoktest::readFile(path), before);
      RunState = StateOk;
    } else {
      ASSERT_EQ(RunState, StateOk);
      EXPECT_FALSE(std::filesystem::exists(path));
      EXPECT_EQ(std::string(session.state.name), moved);
      auto blocks = blocksOf(zoktest::readFile(moved), 0);
      ASSERT_EQ(blocks.size(), 4u);
      EXPECT_EQ(blocks[1].name, "dir\\second.bin");
      EXPECT_EQ(blocks[3].name, "larger.bin");
    }
  }
}

// -tk keeps the archive's time from before the update, -tl gives it the
// time of its newest file.
TEST_F(WriterTest, ArchiveTimeSwitches) {
  const std::string path = dir.at("times.zok");
  auto entries = threeEntries();
  entries[1].file_time = packDosTime({2001, 6, 15, 12, 30, 10});
  ASSERT_TRUE(zoktest::writeStoredArchive(path, entries));
  const uint32_t old_time = packDosTime({1999, 12, 31, 23, 58, 0});
  ASSERT_EQ(platform::setNameTime(path.c_str(), old_time), 0);

  settings.KeepArcTime = 1;
  ASSERT_TRUE(openForUpdate(path));
  walkToEnd();
  zoktest::addStoredEntry(session, {"x", "x"});
  closeArchive(session, false);
  ASSERT_EQ(RunState, StateOk);
  EXPECT_EQ(platform::getNameTime(path.c_str()), old_time);

  settings.KeepArcTime = 0;
  settings.ArcTimeLast = 1;
  ASSERT_TRUE(openForUpdate(path));
  walkToEnd();
  zoktest::addStoredEntry(session, {"y", "y"});
  closeArchive(session, false);
  ASSERT_EQ(RunState, StateOk);
  EXPECT_EQ(platform::getNameTime(path.c_str()), packDosTime({2001, 6, 15, 12, 30, 10}));
}

}  // namespace
