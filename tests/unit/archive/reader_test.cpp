#include "archive/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/foreign_archive.h"
#include "archive/format.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "system/memory.h"
#include "support/test_data.h"
#include "unit/archive/archive_bytes.h"

namespace {

using namespace zok;
using namespace zoktest;

// Console output goes to a temporary file the tests can read back.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    ConsoleDevice device = {[] { return false; }, [] { return -1; }, [] { return true; },
                            [] { return false; }, [](int) {},     out_};
    setConsoleDevice(device);
    settings.OutputLog = nullptr;
    settings.ErrorLog = nullptr;
    useBuiltinCatalog();
    settings.AvText[0] = '\0';
    armAvWarning(true);
  }
  void TearDown() override {
    resetConsoleDevice();
    std::fclose(out_);
  }
  std::string output() { return zoktest::readStream(out_); }

  zoktest::FreshState fresh_;
  ScratchDir dir_;
  std::FILE* out_ = nullptr;
};

// ---------------------------------------------------------------------------
// ArchiveReader

TEST_F(ReaderTest, BufferedReadsAndSeeksDeliverTheFileBytes) {
  const std::string bytes = randomBytes(3, 200000);  // several buffer fills
  const std::string path = dir_.write("data.bin", bytes);
  ArchiveReader r;
  ASSERT_TRUE(r.open(path.c_str()));
  EXPECT_EQ(r.length(), bytes.size());

  // Sequential reads of odd sizes across refills.
  std::string got;
  char chunk[7001];
  size_t n;
  while ((n = r.read(chunk, sizeof chunk)) > 0) got.append(chunk, n);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(r.position(), bytes.size());

  // Seeks backward and forward, inside and outside the buffered range.
  const uint64_t offsets[] = {65530, 65536 + 10, 65520, 5, 199990, 131072, 131071};
  for (uint64_t off : offsets) {
    EXPECT_EQ(r.seek(off), off);
    char b[20] = {};
    const size_t want = std::min<size_t>(20, bytes.size() - off);
    ASSERT_EQ(r.read(b, 20), want) << off;
    EXPECT_EQ(std::string(b, want), bytes.substr(off, want)) << off;
  }
  // Past the end nothing is delivered, and that is no error.
  r.seek(bytes.size() + 100);
  EXPECT_EQ(r.read(chunk, 10), 0u);
  EXPECT_EQ(RunState, 0);
  r.skip(0);
  r.close();
  EXPECT_FALSE(r.isOpen());
  EXPECT_EQ(r.read(chunk, 10), 0u);
}

TEST_F(ReaderTest, OpenFailsQuietlyForAMissingFile) {
  ArchiveReader r;
  EXPECT_FALSE(r.open(dir_.at("missing.zok").c_str()));
  EXPECT_EQ(RunState, 0);
  EXPECT_EQ(output(), "");
}

// A reader on bytes in memory delivers them as a reader on a file does,
// across refills and seeks, and names them as it was told.
TEST_F(ReaderTest, ReaderOnMemoryDeliversTheBytesLikeAFile) {
  const std::string bytes = randomBytes(4, 150000);
  MemoryByteSource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ArchiveReader r;
  ASSERT_TRUE(r.open(source, "in-memory.zok"));
  EXPECT_TRUE(r.isOpen());
  EXPECT_EQ(r.handle(), -1);
  EXPECT_STREQ(r.name(), "in-memory.zok");
  EXPECT_EQ(r.length(), bytes.size());
  std::string got;
  char chunk[6007];
  size_t n;
  while ((n = r.read(chunk, sizeof chunk)) > 0) got.append(chunk, n);
  EXPECT_EQ(got, bytes);
  const uint64_t offsets[] = {65530, 70000, 3, 149990, 131071};
  for (uint64_t off : offsets) {
    EXPECT_EQ(r.seek(off), off);
    char b[20] = {};
    const size_t want = std::min<size_t>(20, bytes.size() - off);
    ASSERT_EQ(r.read(b, 20), want) << off;
    EXPECT_EQ(std::string(b, want), bytes.substr(off, want)) << off;
  }
  r.seek(bytes.size() + 1);
  EXPECT_EQ(r.read(chunk, 10), 0u);
  EXPECT_EQ(RunState, 0);
  r.close();
  EXPECT_FALSE(r.isOpen());
  EXPECT_EQ(r.read(chunk, 10), 0u);
}

// Detection and the directory read the same from memory as from the file.
TEST_F(ReaderTest, DirectoryFromMemoryMatchesTheFile) {
  const std::string bytes = moduleBytes(3000) + mainHeaderBytes(SFX | SOLID) + fileEntryBytes("a.txt", "alpha") +
                            fileEntryBytes("dir/b.txt", "beta!");
  const std::string path = dir_.write("m.exe", bytes);
  ArchiveInfo from_file;
  ArchiveDirectory file_dir;
  ASSERT_TRUE(readDirectoryUnreported(path.c_str(), from_file, file_dir));

  MemoryByteSource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ArchiveReader r;
  ASSERT_TRUE(r.open(source, path.c_str()));
  ArchiveInfo from_memory;
  ArchiveDirectory memory_dir;
  ASSERT_TRUE(readDirectoryUnreported(r, from_memory, memory_dir));
  EXPECT_EQ(RunState, 0);
  EXPECT_STREQ(from_memory.name, path.c_str());
  EXPECT_EQ(from_memory.start, 3000u);
  EXPECT_EQ(from_memory.start, from_file.start);
  EXPECT_EQ(from_memory.solid, from_file.solid);
  EXPECT_EQ(from_memory.sfx, from_file.sfx);
  EXPECT_EQ(from_memory.kind_text, from_file.kind_text);
  EXPECT_EQ(from_memory.file_count, 2);
  EXPECT_EQ(from_memory.total_unpacked, from_file.total_unpacked);
  ASSERT_EQ(memory_dir.count, 2);
  ASSERT_EQ(file_dir.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(memory_dir.name(i), file_dir.name(i));
    EXPECT_EQ(memory_dir.entries[i].packed_size, file_dir.entries[i].packed_size);
  }
  EXPECT_STREQ(memory_dir.name(1), "dir/b.txt");
}

// ---------------------------------------------------------------------------
// Detection

TEST_F(ReaderTest, DetectsAPlainArchive) {
  const std::string path = dir_.write("a.zok", mainHeaderBytes(SOLID | LOCKED) + fileEntryBytes("x.txt", "hello"));
  ArchiveInfo info;
  ASSERT_TRUE(detectArchive(path.c_str(), kDetectBlockLimit, info));
  EXPECT_EQ(info.kind, ArchiveKind::Zok);
  EXPECT_TRUE(info.own_format);
  EXPECT_EQ(info.start, 0u);
  EXPECT_TRUE(info.solid);
  EXPECT_TRUE(info.locked);
  EXPECT_FALSE(info.sfx);
  EXPECT_FALSE(info.volume);
  EXPECT_EQ(info.extract_version, 1 * 256 + 0);
  EXPECT_EQ(info.creator_version, 1 * 256 + 2);
  EXPECT_EQ(info.created, 0x5A8C6B21u);
  EXPECT_EQ(info.kind_text, MsgId::SolidArc);
  EXPECT_STREQ(info.name, path.c_str());
}

// The MainHeader may stand behind a module; only the first 65536 bytes are
// searched, so a header may start at most at 65528 (its signature then ends
// the 128th window's search range).
TEST_F(ReaderTest, DetectionFindsArchivesBehindAModuleWithinTheLimit) {
  struct Case {
    size_t module_size;
    bool found;
  } const cases[] = {{3726, true}, {24354, true}, {65528, true}, {65529, false}, {65536, false}, {70000, false}};
  for (const Case& c : cases) {
    const std::string path = dir_.write("sfx.exe", moduleBytes(c.module_size) + mainHeaderBytes(SFX));
    ArchiveInfo info;
    EXPECT_EQ(detectArchive(path.c_str(), kDetectBlockLimit, info), c.found) << c.module_size;
    if (c.found) {
      EXPECT_EQ(info.start, c.module_size);
      EXPECT_TRUE(info.sfx);
      EXPECT_EQ(info.kind_text, MsgId::Sfx);
    }
  }
  // A smaller block limit narrows the search.
  const std::string path = dir_.write("sfx2.exe", moduleBytes(24354) + mainHeaderBytes());
  ArchiveInfo info;
  EXPECT_FALSE(detectArchive(path.c_str(), 47, info));
  EXPECT_TRUE(detectArchive(path.c_str(), 48, info));
  EXPECT_TRUE(info.sfx);  // from the "MZ" at the start, though SFX is not set
}

// A signature cut by a 512-byte boundary is still seen whole thanks to the
// bytes carried from one window into the next.
TEST_F(ReaderTest, SignatureSplitAcrossTwoBlocksIsFound) {
  for (size_t split = 1; split < kSignatureSize; ++split) {
    // The signature starts `split` bytes before the boundary at 1024.
    const size_t start = 1024 - split - kOffMainSignature;
    const std::string path = dir_.write("split.zok", moduleBytes(start) + mainHeaderBytes());
    ArchiveInfo info;
    ASSERT_TRUE(detectArchive(path.c_str(), kDetectBlockLimit, info)) << split;
    EXPECT_EQ(info.start, start);
  }
}

// "**ZOK**" inside a module, with bytes before it that do not make a valid
// header, is passed over and the search goes on to the real archive.
TEST_F(ReaderTest, BogusSignatureWithBadHeaderCheckIsSkipped) {
  std::string module = moduleBytes(5000);
  std::string bogus = mainHeaderBytes();
  bogus[0] ^= 0x55;  // wrong header_crc
  module.replace(100, bogus.size(), bogus);
  module.replace(2000, 7, "**ZOK**");  // a bare signature: garbage around it
  std::string truncated = mainHeaderBytes();
  truncated[2] = char(0xF0);  // header_size beyond the buffer
  truncated[3] = char(0xFF);
  module.replace(3000, truncated.size(), truncated);
  const std::string path = dir_.write("bogus.exe", module + mainHeaderBytes(SFX | JUNIOR_SFX));
  ArchiveInfo info;
  ASSERT_TRUE(detectArchive(path.c_str(), kDetectBlockLimit, info));
  EXPECT_EQ(info.start, 5000u);
  EXPECT_TRUE(info.junior_sfx);
  EXPECT_EQ(RunState, 0);
}

// A header that passes its check but whose bytes run past the end of the
// file (the zero fill of the last window) is not taken.
TEST_F(ReaderTest, HeaderCutByTheEndOfTheFileIsNotAnArchive) {
  const std::string whole = mainHeaderBytes();
  for (size_t cut = 8; cut < whole.size(); ++cut) {
    const std::string path = dir_.write("cut.zok", whole.substr(0, cut));
    ArchiveInfo info;
    EXPECT_FALSE(detectArchive(path.c_str(), kDetectBlockLimit, info)) << cut;
  }
  ArchiveInfo info;
  EXPECT_FALSE(detectArchive(dir_.write("empty.zok", "").c_str(), kDetectBlockLimit, info));
  EXPECT_FALSE(detectArchive(dir_.at("none.zok").c_str(), kDetectBlockLimit, info));
}

TEST_F(ReaderTest, AvOfTheUserAndChangedAvAreTold) {
  const std::string av = "Registered to Example";
  // No AV: the user's by definition.
  ArchiveInfo info;
  ASSERT_TRUE(detectArchive(dir_.write("noav.zok", mainHeaderBytes()).c_str(), kDetectBlockLimit, info));
  EXPECT_TRUE(info.av_is_users);
  EXPECT_FALSE(info.has_av);

  // Stamped with the user's own text.
  std::snprintf(settings.AvText, sizeof settings.AvText, "%s", av.c_str());
  const std::string stamped = mainHeaderBytes(HAS_AV, 0x5A8C6B21u, av);
  ASSERT_TRUE(detectArchive(dir_.write("own.zok", stamped).c_str(), kDetectBlockLimit, info));
  EXPECT_TRUE(info.has_av);
  EXPECT_TRUE(info.av_is_users);
  EXPECT_EQ(output().find(Msg(MsgId::AuthenticityVerificationOfArchiveIsBroken)), std::string::npos);

  // Someone else's stamp: readable, but not the user's.
  std::snprintf(settings.AvText, sizeof settings.AvText, "%s", "Registered to Someone");
  ASSERT_TRUE(detectArchive(dir_.write("other.zok", stamped).c_str(), kDetectBlockLimit, info));
  EXPECT_FALSE(info.av_is_users);
  EXPECT_EQ(output().find(Msg(MsgId::AuthenticityVerificationOfArchiveIsBroken)), std::string::npos);

  // The AV text edited (and the header check mended): the warning shows,
  // detection still succeeds.
  std::string edited = stamped;
  edited[kOffAvText] = 'r';
  auto buf = std::make_unique<HeaderBuffer>();
  std::memcpy(buf->bytes, edited.data(), edited.size());
  sealHeader(*buf);
  const std::string edited_path = dir_.write("edited.zok", heldBytes(*buf));
  ASSERT_TRUE(detectArchive(edited_path.c_str(), kDetectBlockLimit, info));
  EXPECT_FALSE(info.av_is_users);
  EXPECT_TRUE(info.av_broken);
  const auto warnings = [this] {
    const std::string shown = output();
    size_t n = 0;
    for (size_t at = shown.find(Msg(MsgId::AuthenticityVerificationOfArchiveIsBroken)); at != std::string::npos;
         at = shown.find(Msg(MsgId::AuthenticityVerificationOfArchiveIsBroken), at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(RunState, 0);
  // Looked at again while the same archive is processed: no second warning;
  // for the next archive it is told again.
  ASSERT_TRUE(detectArchive(edited_path.c_str(), kDetectBlockLimit, info));
  EXPECT_TRUE(info.av_broken);
  EXPECT_EQ(warnings(), 1u);
  armAvWarning(true);
  ASSERT_TRUE(detectArchive(edited_path.c_str(), kDetectBlockLimit, info));
  EXPECT_EQ(warnings(), 2u);
}

// ---------------------------------------------------------------------------
// Directory

TEST_F(ReaderTest, DirectoryListsEntriesAndTotals) {
  EntrySpec dir_entry;
  dir_entry.name = "docs";
  dir_entry.attributes = 0x10;
  EntrySpec packed;
  packed.name = "docs\\\x84.txt";
  packed.data = std::string(100, 'p');
  packed.unpacked_size = 4000;
  packed.method = kMethodLz;
  packed.method_params = 8;  // 2^18
  packed.flags = ENCRYPTED | SOLID;
  packed.comment = "c";
  EntrySpec part;
  part.name = "big.bin";
  part.data = std::string(50, 'b');
  part.unpacked_size = 900;
  part.method = kMethodLz;
  part.method_params = 6;
  part.flags = TO_NEXT;
  const std::string path =
      dir_.write("list.zok", mainHeaderBytes() + fileEntryBytes(dir_entry) + fileEntryBytes(packed) +
                                 fileEntryBytes(part));
  ArchiveInfo info;
  ArchiveDirectory dir;
  ASSERT_TRUE(readDirectory(path.c_str(), info, dir));
  EXPECT_EQ(RunState, 0);
  EXPECT_FALSE(info.broken);
  ASSERT_EQ(dir.count, 3);
  EXPECT_STREQ(dir.name(0), "docs");
  EXPECT_STREQ(dir.name(1), "docs/\xC3\xA4.txt");
  EXPECT_STREQ(dir.name(2), "big.bin");
  EXPECT_EQ(dir.entries[0].attributes, 0x10);
  EXPECT_EQ(dir.entries[1].attributes, 0x20 | kEntryEncrypted);
  EXPECT_EQ(dir.entries[2].attributes, 0x20 | kEntryToNext);
  EXPECT_EQ(dir.entries[1].packed_size, 100u);
  EXPECT_EQ(dir.entries[1].unpacked_size, 4000u);
  EXPECT_EQ(dir.entries[1].file_time, 0x5A8C6B21u);
  EXPECT_EQ(info.file_count, 2);
  EXPECT_EQ(info.total_unpacked, 4900u);
  EXPECT_EQ(info.total_packed, 150u);
  EXPECT_EQ(info.dictionary_bits, 18);
  EXPECT_TRUE(info.encrypted_files);
  EXPECT_TRUE(info.commented_files);
  freeDirectory(dir);
  EXPECT_EQ(dir.entries, nullptr);
  EXPECT_EQ(dir.count, 0);
}

TEST_F(ReaderTest, EmptyArchiveHasAnEmptyDirectory) {
  const std::string path = dir_.write("empty.zok", mainHeaderBytes());
  ArchiveInfo info;
  ArchiveDirectory dir;
  ASSERT_TRUE(readDirectory(path.c_str(), info, dir));
  EXPECT_EQ(dir.count, 0);
  EXPECT_EQ(info.file_count, 0);
  EXPECT_FALSE(info.broken);
  EXPECT_EQ(info.dictionary_bits, 10);
  freeDirectory(dir);
}

// A directory grows past its first blocks, outside the budget, as long as
// memory lasts; only when the machine cannot give a larger block is the
// names message shown.
TEST_F(ReaderTest, DirectoryGrowsWhileMemoryLasts) {
  (void)Msg(MsgId::Yes);  // the catalog is charged to the budget on first use
  ArchiveDirectory dir;
  constexpr int kEntries = 30000;
  for (int i = 0; i < kEntries; ++i) {
    DirectoryEntry entry;
    entry.unpacked_size = uint32_t(i);
    const std::string name = "dir/entry_" + std::to_string(i) + ".txt";
    ASSERT_TRUE(addDirectoryEntry(dir, entry, name.c_str())) << i;
  }
  ASSERT_EQ(dir.count, kEntries);
  for (int i : {0, 1, 4095, 4096, kEntries - 1}) {
    EXPECT_EQ(dir.entries[i].unpacked_size, uint32_t(i));
    EXPECT_EQ(std::string(dir.name(i)), "dir/entry_" + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(RunState, 0);

  const int32_t saved = memoryAccount.MemoryBudget;
  memoryAccount.MemoryBudget = 0;  // the budget plays no part
  for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(addDirectoryEntry(dir, DirectoryEntry{}, "more")) << i;
  memoryAccount.MemoryBudget = saved;
  EXPECT_EQ(RunState, 0);
  memoryAccount.ListMemoryLimit = listMemoryInUse();
  bool added = true;
  for (int i = 0; i < 4 * kEntries && added; ++i) added = addDirectoryEntry(dir, DirectoryEntry{}, "more");
  memoryAccount.ListMemoryLimit = SIZE_MAX;
  EXPECT_FALSE(added);
  EXPECT_EQ(RunState, 1);
  EXPECT_NE(output().find("Not enough memory to handle file names."), std::string::npos);
  freeDirectory(dir);
}

// A header that fails its check still has its entry listed, and so have all
// that follow; then the archive is reported broken.
TEST_F(ReaderTest, BrokenHeaderStillYieldsEveryEntryThenReportsBroken) {
  std::string middle = fileEntryBytes("b.txt", "bbbb");
  middle[kOffName] = 'B';  // the stored check no longer matches
  const std::string path = dir_.write("broken.zok", mainHeaderBytes() + fileEntryBytes("a.txt", "aaa") + middle +
                                                        fileEntryBytes("c.txt", "cc"));
  ArchiveInfo info;
  ArchiveDirectory dir;
  ASSERT_TRUE(readDirectory(path.c_str(), info, dir));
  ASSERT_EQ(dir.count, 3);
  EXPECT_STREQ(dir.name(0), "a.txt");
  EXPECT_STREQ(dir.name(1), "B.txt");
  EXPECT_STREQ(dir.name(2), "c.txt");
  EXPECT_TRUE(info.broken);
  EXPECT_EQ(RunState, StateDamaged);
  const std::string shown = output();
  EXPECT_NE(shown.find(Msg(MsgId::ErrorWhileReadingArchive)), std::string::npos);
  EXPECT_NE(shown.find("Archive is broken."), std::string::npos);
  freeDirectory(dir);
}

// Damage that makes the rest untrustworthy stops reading: what came before
// is kept, the archive is broken.
TEST_F(ReaderTest, DirectoryStopsAtUntrustworthyHeaders) {
  const std::string head = mainHeaderBytes() + fileEntryBytes("a.txt", "aaa");
  const std::string second = fileEntryBytes("b.txt", "bbbb");
  std::string oversize = second;
  oversize[kOffHeaderSize] = char(0xFF);  // header_size 0xFF..: beyond the buffer
  oversize[kOffHeaderSize + 1] = char(0xFF);
  struct Case {
    const char* what;
    std::string tail;
  } const cases[] = {
      {"data cut short", second.substr(0, second.size() - 1)},
      {"header cut short", second.substr(0, 20)},
      {"prefix cut short", second.substr(0, 3)},
      {"header_size beyond the buffer", oversize},
  };
  for (const Case& c : cases) {
    RunState = 0;
    ArchiveInfo info;
    ArchiveDirectory dir;
    ASSERT_TRUE(readDirectory(dir_.write("t.zok", head + c.tail).c_str(), info, dir)) << c.what;
    ASSERT_EQ(dir.count, c.tail == second.substr(0, second.size() - 1) ? 2 : 1) << c.what;
    EXPECT_STREQ(dir.name(0), "a.txt");
    EXPECT_TRUE(info.broken) << c.what;
    EXPECT_EQ(RunState, StateDamaged) << c.what;
    freeDirectory(dir);
  }
}

TEST_F(ReaderTest, DirectoryOfANonArchiveIsNotFound) {
  const std::string path = dir_.write("plain.txt", "just some text, no archive here");
  ArchiveInfo info;
  ArchiveDirectory dir;
  EXPECT_FALSE(readDirectory(path.c_str(), info, dir));
  EXPECT_EQ(dir.count, 0);
  EXPECT_EQ(RunState, 0);
}

TEST(KindText, FollowsVolumeSfxAndSolid) {
  ArchiveInfo info;
  EXPECT_EQ(kindTextMessage(info), MsgId::Archive590);
  info.volume = true;
  EXPECT_EQ(kindTextMessage(info), MsgId::Volume);
  info.sfx = true;
  EXPECT_EQ(kindTextMessage(info), MsgId::SfxVolume);
  info.solid = true;
  EXPECT_EQ(kindTextMessage(info), MsgId::SolSfxVol);
  EXPECT_STREQ(defaultExtension(ArchiveKind::Zok, false), "ZOK");
  EXPECT_STREQ(defaultExtension(ArchiveKind::Arj, false), "ARJ");
  EXPECT_STREQ(defaultExtension(ArchiveKind::Zip, true), "EXE");
}

}  // namespace
