// Adding files to archives, and deleting entries (with the repacking of
// solid archives), run in-process: every archive made here is read back
// through the reader and the decoder and compared with the files on disk.
#include "archive/archive_session.h"
#include "operations/adding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "operations/repack.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "archive/entry_data.h"
#include "console/run_totals.h"
#include "archive/decoder.h"
#include "driver/driver.h"
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "system/memory.h"
#include "system/platform.h"
#include "archive/temp_files.h"
#include "unit/operations/engine_fixture.h"
#include "unit/operations/mask_list.h"

namespace zok {
namespace {

namespace fs = std::filesystem;

// One entry as read back from an archive.
struct Entry {
  // Filled by entries(). The name has gone through makeEntryName and is not the raw bytes of the
  // header, so tests can use it directly as a path below the source directory.
  std::string name;
  uint16_t flags = 0;
  uint8_t method = 0;
  uint8_t level = 0;
  uint16_t method_params = 0;
  uint32_t attributes = 0;
  uint32_t file_time = 0;
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  std::string data;
  // True when the checksum of the bytes actually decoded equals the one stored in the header.
  bool crc_ok = false;
};

std::string fileBytes(const std::string& path) { return zoktest::readFile(path); }

using zoktest::setMasks;

// Gives readData the shape of the callback a PackedSource needs. The untyped context must be the
// ArchiveSession that entries() passes along with it.
size_t readEntry(void* context, uint8_t* dest, size_t size) {
  return readData(*static_cast<ArchiveSession*>(context), dest, size);
}

// The files of the source tree live in `source`, the archive and the
// temporary files elsewhere; the source tree is the current directory.
class Adding : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    start_dir = cwd;
    // The masks are relative, so the source tree has to be the current directory. The archive and
    // the temporary files lie in other directories, where "*.*" does not pick them up.
    ASSERT_EQ(chdir(source.path().c_str()), 0);
    std::snprintf(settings.TempDir, sizeof settings.TempDir, "%s", temp.path().c_str());
    clearTempNames();
    setMasks(settings.ExcludeList, exclude_storage, {});
    settings.Recurse = 1;
    session.answers().overwrite = false;
    session.answers().delete_read_only = false;
    settings.StoreArcs = 0;
    settings.TestAfter = 0;
    settings.Archive = ArchiveOptions{};
    // A dictionary of 2 to the 16th, 64 KB, unless a test chooses another.
    settings.Archive.ComprDict = 16;
    archive = place.at("test.zok");
    session.created = false;
    // The catalog block is taken at start-up, before any measured work.
    (void)Msg(MsgId::Yes);
    // Read after the message catalog was loaded, since that block stays in memory and would
    // otherwise look like a leak in TearDown.
    budget = memoryAccount.MemoryBudget;
  }
  void TearDown() override {
    // Comes first, because a fault plan still in force after a failed assertion would also hit the
    // clean-up below.
    platform::clearFaults();
    endListNames();
    releaseSelection();
    CleanupTemp();
    // Only meaningful after the name list, the selection and the temporary files have been given
    // up; what is missing now was leaked by the test.
    EXPECT_EQ(memoryAccount.MemoryBudget, budget) << "tracked memory not given back";
    chmodAll(source.path());
    // Leaves the source directory before the ScratchDir members are destroyed and their
    // directories go.
    ASSERT_EQ(chdir(start_dir.c_str()), 0);
    session.created = false;
    EngineTest::TearDown();
  }

  // Read-only files and directories must not stop the scratch clean-up.
  static void chmodAll(const std::string& root) {
    // Errors go into the code and are ignored: this only prepares the clean-up, and a file that
    // cannot be changed should not end the test with an exception.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }

  // Runs the operation `mode` on the archive with the masks given (every
  // file by default), as the engine does for the command line.
  void add(OperationMode mode, std::initializer_list<const char*> masks = {"*.*"}) {
    RunState = 0;
    // Cleared here because addFiles is skipped when the selection is empty; the result of an
    // earlier call would otherwise remain.
    added = CopyResult{};
    setMasks(settings.FileMaskList, mask_storage, masks);
    setDirectoryPanel(SourcePanel, source.path().c_str());
    ASSERT_TRUE(setArchivePanel(SecondPanel, archive.c_str()));
    settings.Command = mode == ModeUpdate ? CmdU : mode == ModeFresh ? CmdF : mode == ModeMove ? CmdM : CmdA;
    // Update and fresh are run without questions. The answer is only switched on here, never off,
    // so a test that wants the question in a later call has to clear it itself.
    if (mode == ModeFresh || mode == ModeUpdate) session.answers().overwrite = true;
    WriteOptions = settings.Archive;
    ReadOptions = settings.Archive;
    SelectionChecks checks;
    // Tells the selection which archive is being written.
    std::snprintf(checks.own_archive, sizeof checks.own_archive, "%s", archive.c_str());
    // Reset before each run, so that a true value afterwards was set by this operation.
    session.created = false;
    if (buildSelection(true, kNoDateFilter, &checks)) added = addFiles(session, mode);
    endListNames();
    CleanupTemp();
  }

  // Deletes the entries the masks name, as the d command does.
  void remove(std::initializer_list<const char*> masks) {
    RunState = 0;
    setMasks(settings.FileMaskList, mask_storage, masks);
    // Here the archive is the source panel, whereas add() sets it as the second panel and the
    // directory as the source.
    ASSERT_TRUE(setArchivePanel(SourcePanel, archive.c_str()));
    settings.Command = CmdD;
    WriteOptions = settings.Archive;
    if (buildSelectionInArchive(archive.c_str(), kNoDateFilter)) deleteCommand(session);
    CleanupTemp();
  }

  // Every entry of the archive, decoded.
  std::vector<Entry> entries() {
    std::vector<Entry> found;
    // Reading back needs a clean run state and the test command. Both are put back at the end, so
    // a test can call entries() first and still check the RunState of the operation before it.
    const int32_t state = RunState;
    RunState = 0;
    const CommandKind command = settings.Command;
    settings.Command = CmdT;
    ArchiveInfo info;
    ArchiveDirectory directory;
    // The directory is read only for the dictionary size in `info`, so it is freed at once. The
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(readDirectory(archive.c_str(), info, directory));
    freeDirectory(directory);
    // At least 15 bits are asked for: an archive with nothing but stored entries reports 10.
    EXPECT_TRUE(allocateDecoder(session, std::max(info.dictionary_bits, 15), false));
    if (openArchive(session, archive.c_str(), {.report_errors = true})) {
      std::vector<uint8_t> piece(1 << 16);
      while (readNextHeader(session)) {
        // Blocks of other kinds are passed over. File entries are decoded one after the other from
        // the start, which a solid archive requires, as later data refers to earlier data.
        if (session.header.blockKind() != kBlockFile) continue;
        FileHeader h;
        EXPECT_EQ(parseFileHeader(session.header, h), HeaderStatus::Ok);
        Entry e;
        EntryName name;
        makeEntryName(h, name);
        e.name = name.text;
        e.flags = h.block.block_flags;
        e.method = h.method;
        e.level = h.level;
        e.method_params = h.method_params;
        e.attributes = h.attributes;
        e.file_time = h.file_time;
        e.unpacked_size = h.unpacked_size;
        e.packed_size = h.packed_size;
        if (startEntry(session, h, PackedSource{&readEntry, &session})) {
          size_t n;
          // A piece of 0 bytes ends the entry. The pieces are 64 KB, so a file of 600000 bytes
          // takes several rounds.
          while ((n = decodePiece(session, piece.data(), piece.size())) > 0)
            e.data.append(reinterpret_cast<char*>(piece.data()), n);
        }
        e.crc_ok = decodedCrc(session) == h.data_crc;
        found.push_back(e);
      }
      closeArchive(session, false);
    }
    releaseDecoder(session);
    EXPECT_EQ(RunState, 0) << output();
    settings.Command = command;
    RunState = state;
    return found;
  }

  // Returns a pointer into the list passed in, or null when the name is missing. With a temporary
  // list, as in find(entries(), ...), the result may be used only within the same expression.
  static const Entry* find(const std::vector<Entry>& list, const std::string& name) {
    for (const Entry& e : list) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  std::vector<std::string> names() {
    std::vector<std::string> list;
    for (const Entry& e : entries()) list.push_back(e.name);
    return list;
  }

  // Sets a file's modification time to the DOS time `dos`.
  void touch(const std::string& relative, uint32_t dos) {
    ASSERT_EQ(platform::setNameTime(source.at(relative).c_str(), dos), 0);
  }

  zoktest::ScratchDir source;
  zoktest::ScratchDir place;
  zoktest::ScratchDir temp;
  std::string archive;
  std::string start_dir;
  std::string mask_storage;
  // What the last add() left undone.
  CopyResult added;
  std::string exclude_storage;
  int32_t budget = 0;
};

// DOS date/time values of a few moments in 2020.
constexpr uint32_t kOld = (40u << 25) | (1u << 21) | (1u << 16) | (10u << 11);
// The packed layout has the years since 1980 from bit 25, the month from bit 21, the day from bit
// 16 and the hour from bit 11. The three values differ only in the month, 1, 2 and 3, so they also
// compare in that order as plain numbers.
constexpr uint32_t kMid = (40u << 25) | (2u << 21) | (1u << 16) | (10u << 11);
constexpr uint32_t kNew = (40u << 25) | (3u << 21) | (1u << 16) | (10u << 11);

// ---------------------------------------------------------------------------
// Pure pieces

TEST(StoreArchivesRule, OnlyTheLastExtensionOfTheLastComponentCounts) {
  // The pairs mark the borders of the rule: "DATA.ZIP.BAK" ends in another extension,
  // "dir.zip/file" has its dot in a directory, "zip" has no dot, and "a.zipx" and "a.zi" only
  // resemble a known one. A bare ".zip" does count.
  struct Case {
    const char* name;
    bool archive;
  } cases[] = {
      {"DATA.ZIP", true},      {"data.Lha", true},     {"x.rar", true},      {"x.arj", true},
      {"x.zok", true},         {"x.LZH", true},        {"DATA.ZIP.BAK", false}, {"zip", false},
      {"dir.zip/file", false}, {"dir/a.zip", true},    {"a.zipx", false},    {"a.zi", false},
      {"a.", false},           {".zip", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isArchiveExtension(c.name), c.archive) << c.name;
}

TEST(EntryNames, StoredFormUnderThePlaceInsideTheArchive) {
  char out[kPathBuffer];
  ASSERT_TRUE(entryNameFor("docs/a.txt", "", out));
  EXPECT_STREQ(out, "docs/a.txt");
  // The parts "." and ".." are left out rather than resolved, so "docs" survives although ".."
  // follows it. The rest goes below the place.
  ASSERT_TRUE(entryNameFor("./docs/../a.txt", "inner/place", out));
  EXPECT_STREQ(out, "inner/place/docs/a.txt");
  // Nothing remains once ".." is left out, and an entry without a name is refused.
  EXPECT_FALSE(entryNameFor("..", "", out));
  // The name fits the buffer by itself, but "place" and the slash add 6 characters: kPathBuffer -
  // 5 + 6 is one more than the buffer holds, before the closing zero is counted.
  const std::string long_name(kPathBuffer - 5, 'n');
  EXPECT_FALSE(entryNameFor(long_name.c_str(), "place", out));
}

// ---------------------------------------------------------------------------
// Adding

struct Level {
  // The dictionary is an exponent: 15 stands for 32 KB and 20 for 1 MB.
  int level;
  int solid;
  int dictionary;
};

TEST_F(Adding, EveryFileComesBackWithItsBytesTimeAndAttributes) {
  source.write("readme.txt", zoktest::generateData(1, 20000, 0.6));
  source.write("big text.txt", zoktest::generateData(2, 600000, 0.7));
  source.write("sub/deep/noise.bin", zoktest::randomBytes(3, 70000));
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the "b" of "bung" would become part of \x9C.
  source.write("sub/\xC3\x9C" "bung.txt", zoktest::generateData(4, 3000, 0.5));          // Übung: code page 437
  source.write("sub/\xE6\x97\xA5\xE6\x9C\xAC.txt", zoktest::generateData(5, 5000, 0.5));  // not in code page 437
  source.write("empty.txt", "");
  source.write("readonly.txt", zoktest::generateData(6, 4000, 0.5));
  ASSERT_EQ(chmod(source.at("readonly.txt").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(source.at("emptydir").c_str(), 0755), 0);
  touch("readme.txt", kOld);

  const Level levels[] = {{0, 0, 16}, {1, 1, 15}, {3, 0, 20}, {3, 1, 16}, {5, 1, 17}};
  for (const Level& l : levels) {
    SCOPED_TRACE(testing::Message() << "level " << l.level << " solid " << l.solid << " dict " << l.dictionary);
    std::remove(archive.c_str());
    settings.Archive.ComprLevel = l.level;
    settings.Archive.CreatSolid = l.solid;
    settings.Archive.ComprDict = l.dictionary;
    // The totals add up over operations, so they start afresh for each level; otherwise the count
    // of 7 files would hold only in the first round.
    runTotals = RunTotals();
    add(ModeCopy);
    ASSERT_EQ(RunState, 0) << output();
    EXPECT_TRUE(session.created);
    const std::vector<Entry> list = entries();
    // The directories are sub, sub/deep and emptydir. The first two come in because files lie
    // below them, the last although it is empty.
    ASSERT_EQ(list.size(), 10u);  // 7 files, 3 directories
    EXPECT_EQ(runTotals.FilesProcessed, 7u);
    for (const Entry& e : list) {
      SCOPED_TRACE(e.name);
      EXPECT_TRUE(e.crc_ok);
      platform::FoundFile info;
      ASSERT_EQ(platform::getFileInfo(source.at(e.name).c_str(), info), 0);
      EXPECT_EQ(e.attributes, info.attributes);
      // 0x10 is the directory attribute. A directory has neither data nor a time that is compared
      // here.
      if ((e.attributes & 0x10) != 0) continue;
      EXPECT_EQ(e.file_time, info.dos_date_time);
      EXPECT_EQ(e.data, fileBytes(source.at(e.name)));
      EXPECT_EQ(e.unpacked_size, e.data.size());
      EXPECT_EQ(e.level, l.level);
      if (l.level == 0) {
        EXPECT_EQ(e.method, kMethodStore);
        EXPECT_EQ(e.method_params, 0);
      } else if (e.method == kMethodLz) {
        // The header holds the dictionary exponent less 10, so 15 is stored as 5 and 20 as 10.
        EXPECT_EQ(e.method_params, l.dictionary - 10);
        EXPECT_LT(e.packed_size, e.unpacked_size);
      }
      // Stored entries are stored once, in full.
      if (e.method == kMethodStore) {
        EXPECT_EQ(e.packed_size, e.unpacked_size);
      }
      const bool has_data = e.unpacked_size != 0;
      // An empty file or a directory carries no SOLID flag even in a solid archive, as it has no
      // data that could depend on the entries before it.
      EXPECT_EQ((e.flags & SOLID) != 0, l.solid != 0 && has_data);
    }
    EXPECT_EQ(find(list, "readme.txt")->file_time, kOld);
    EXPECT_EQ(find(list, "readonly.txt")->attributes & platform::kAttrReadOnly, platform::kAttrReadOnly);
    EXPECT_EQ(find(list, "emptydir")->attributes & 0x10, 0x10u);
    // Data that does not shrink is stored, also at the highest level.
    EXPECT_EQ(find(list, "sub/deep/noise.bin")->method, kMethodStore);
    EXPECT_EQ(find(list, "empty.txt")->method, kMethodStore);
    if (l.level != 0) {
      EXPECT_EQ(find(list, "big text.txt")->method, kMethodLz);
    }
  }
}

TEST_F(Adding, ANewSolidArchiveHoldsDirectoriesFirstThenFilesByExtension) {
  for (const char* name : {"a.txt", "b.c", "c.txt", "d.c", "z/e.h"}) source.write(name, zoktest::generateData(7, 3000, 0.5));
  settings.Archive.CreatSolid = 1;
  add(ModeCopy);
  ASSERT_EQ(RunState, 0) << output();
  const std::vector<std::string> order = names();
  // Five files and the directory z.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "z");
  // Gives the position of a name, or 6 when it is missing. Files with the same extension are not
  // compared with each other, only the groups: c, then h, then txt.
  auto at = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(at("b.c"), at("z/e.h"));
  EXPECT_LT(at("d.c"), at("z/e.h"));
  EXPECT_LT(at("z/e.h"), at("a.txt"));
  EXPECT_LT(at("z/e.h"), at("c.txt"));
}

TEST_F(Adding, StoreArchivesStoresArchivesByTheirExtension) {
  // The three files have the same text, which compresses well, so a difference in method can only
  // come from the name.
  const std::string text = zoktest::generateData(8, 30000, 0.8);
  for (const char* name : {"DATA.ZIP", "data.Lha", "DATA.ZIP.BAK"}) source.write(name, text);
  settings.StoreArcs = 1;
  add(ModeCopy);
  ASSERT_EQ(RunState, 0) << output();
  const std::vector<Entry> list = entries();
  EXPECT_EQ(find(list, "DATA.ZIP")->method, kMethodStore);
  EXPECT_EQ(find(list, "data.Lha")->method, kMethodStore);
  EXPECT_EQ(find(list, "DATA.ZIP.BAK")->method, kMethodLz);
  for (const Entry& e : list) EXPECT_EQ(e.data, text) << e.name;
}

TEST_F(Adding, AFileLargerThan4GiBIsRefusedAndTheOthersAreAdded) {
  source.write("small.txt", "small");
  {
    std::FILE* f = std::fopen(source.at("huge.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::error_code ec;
  // Grows the empty file to one byte more than 32 bits can count, without writing any data. Where
  // the file system cannot do that, the test is skipped.
  fs::resize_file(source.at("huge.bin"), (uint64_t{1} << 32) + 1, ec);
  if (ec) GTEST_SKIP() << "no sparse file here";
  add(ModeCopy);
  EXPECT_EQ(RunState, 0) << output();
  EXPECT_NE(output().find("huge.bin: file is larger than 4 GB"), std::string::npos) << output();
  EXPECT_TRUE(added.not_all_copied);
  // A file left out does not make the operation itself fail: RunState stays 0, and the refusal is
  // kept in leftOutState() and in added.not_all_copied.
  EXPECT_EQ(leftOutState(), StateRefused);
  EXPECT_EQ(names(), std::vector<std::string>{"small.txt"});
}

// An old entry is dropped only for a file that can take its place, and a
// file that fails after its entry was dropped gives the whole change up:
// with opens failing from any moment of an update on, every entry is still
// in the archive afterwards, old or new, and the archive reads back intact.
TEST_F(Adding, NoOpenFailureAtAnyMomentOfAnUpdateLosesAnEntry) {
  for (int solid : {0, 1}) {
    // Show that the sweep met both situations. Without them the test would also pass if the
    // failures never struck at an interesting moment.
    bool kept_before_dropping = false;
    bool given_up_after_dropping = false;
    // Each round allows one more open before they begin to fail, which moves the failure step by
    // step through the update: first ahead of dropping an old entry, later behind it.
    for (int fail_after = 0; fail_after < 40; ++fail_after) {
      SCOPED_TRACE(testing::Message() << "solid " << solid << ", opens fail after " << fail_after);
      std::remove(archive.c_str());
      settings.Archive.CreatSolid = solid;
      for (const char* name : {"a.txt", "b.txt"}) {
        source.write(name, std::string("old ") + name + zoktest::generateData(50, 3000, 0.6));
        touch(name, kMid);
      }
      add(ModeCopy);
      ASSERT_EQ(RunState, 0) << output();
      for (const char* name : {"a.txt", "b.txt"}) {
        // A different text with a later time, so that update finds both files newer than their
        // entries. The first four characters are enough to tell later which version an entry
        // holds.
        source.write(name, std::string("new ") + name + zoktest::generateData(51, 3000, 0.6));
        touch(name, kNew);
      }
      RunState.reset();
      platform::FaultPlan plan;
      plan.open_fail_after = fail_after;
      platform::setFaults(plan);
      add(ModeUpdate);
      // Has to be cleared before entries() is called, which must open the archive itself.
      platform::clearFaults();
      // Taken before reading back, so it holds what was said up to the end of the update.
      const std::string said = output();
      kept_before_dropping |= said.find("was not replaced, the archive keeps its old entry") != std::string::npos;
      given_up_after_dropping |= said.find("the archive is left as it was") != std::string::npos;
      const std::vector<Entry> list = entries();
      for (const char* name : {"a.txt", "b.txt"}) {
        const Entry* e = find(list, name);
        ASSERT_NE(e, nullptr) << name << "\n" << said;
        EXPECT_TRUE(e->crc_ok) << name;
        EXPECT_TRUE(e->data.rfind("old ", 0) == 0 || e->data.rfind("new ", 0) == 0) << name;
      }
      // An update that said nothing went wrong replaced both.
      if (RunState == 0 && leftOutState() == 0) {
        EXPECT_EQ(find(list, "a.txt")->data.substr(0, 4), "new ");
        EXPECT_EQ(find(list, "b.txt")->data.substr(0, 4), "new ");
      }
      std::fclose(out);
      // A new stream for every round, so that output() does not find messages of an earlier one.
      // The console device holds the stream, so it has to be installed again with the new one.
      out = std::tmpfile();
      setConsoleDevice(ConsoleDevice{enginetest::keyWaiting, enginetest::readKey, enginetest::inputAtEnd,
                                     enginetest::inputIsConsole, enginetest::sleepMs, out});
    }
    // Both ways of keeping an entry were taken at some moment.
    EXPECT_TRUE(kept_before_dropping);
    EXPECT_TRUE(given_up_after_dropping);
  }
}

// The date rules of update and fresh, and the plain replacement of copy, on
// an archive that holds a.txt (replaced by a newer file), b.txt (the same
// time), c.txt (the disk file is older); d.txt is only on disk.
struct DateCase {
  OperationMode mode;
  int solid;
  // What the second add must do to each file: the first three flags tell whether the entry has the
  // new bytes, the last whether d.txt is in the archive at all.
  bool a_replaced, b_replaced, c_replaced, d_added;
};

// The repack pass of an add to an existing solid archive sizes its decoder
// from a walk over the headers alone, which must agree with the directory
// reader; a file that holds no archive gives 0.
TEST_F(Adding, TheLargestDictionaryIsFoundWithoutReadingTheDirectory) {
  source.write("a.txt", zoktest::generateData(40, 20000, 0.5));
  source.write("b.txt", zoktest::generateData(41, 20000, 0.5));
  struct Case {
    int level;
    int dictionary;
    int expected;
  } cases[] = {{3, 15, 15}, {5, 18, 18}, {0, 16, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " dictionary " << c.dictionary);
    std::remove(archive.c_str());
    settings.Archive.ComprLevel = c.level;
    settings.Archive.ComprDict = c.dictionary;
    settings.Archive.CreatSolid = 1;
    add(ModeCopy);
    ASSERT_EQ(RunState, 0) << output();
    ArchiveInfo info;
    ArchiveDirectory directory;
    ASSERT_TRUE(readDirectory(archive.c_str(), info, directory));
    freeDirectory(directory);
    EXPECT_EQ(info.dictionary_bits, c.expected);
    EXPECT_EQ(largestDictionaryBits(archive.c_str()), c.expected);
  }
  // A text file is no archive. The answer is 0, and as the next check shows, asking does not count
  // as an error of the run.
  EXPECT_EQ(largestDictionaryBits(source.at("a.txt").c_str()), 0);
  EXPECT_EQ(RunState, 0);
}

TEST_F(Adding, UpdateAndFreshReplaceOnlyOlderEntries) {
  const DateCase cases[] = {
      {ModeUpdate, 0, true, false, false, true},
      {ModeUpdate, 1, true, false, false, true},
      {ModeFresh, 0, true, false, false, false},
      {ModeFresh, 1, true, false, false, false},
      {ModeCopy, 1, true, true, true, true},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " solid " << c.solid);
    std::remove(archive.c_str());
    settings.Archive.CreatSolid = c.solid;
    // add() switched this on in the previous round if that was an update or a fresh.
    session.answers().overwrite = false;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "e.txt"}) {
      source.write(name, std::string("old ") + name + zoktest::generateData(9, 5000, 0.6));
      touch(name, kMid);
    }
    // Left on disk by the previous round; it must be missing from the first archive for d_added to
    // mean something.
    std::remove(source.at("d.txt").c_str());
    add(ModeCopy);
    ASSERT_EQ(RunState, 0) << output();

    const std::string a = "new a" + zoktest::generateData(10, 6000, 0.6);
    const std::string b = "new b" + zoktest::generateData(11, 6000, 0.6);
    const std::string cc = "new c" + zoktest::generateData(12, 6000, 0.6);
    const std::string d = "new d" + zoktest::generateData(13, 6000, 0.6);
    source.write("a.txt", a);
    source.write("b.txt", b);
    source.write("c.txt", cc);
    source.write("d.txt", d);
    touch("a.txt", kNew);
    // The same time as its entry, although the bytes differ: update and fresh go by the time and
    // keep the entry.
    touch("b.txt", kMid);
    touch("c.txt", kOld);
    touch("d.txt", kNew);
    session.answers().overwrite = true;  // -y for the copy case
    add(c.mode);
    ASSERT_EQ(RunState, 0) << output();

    const std::vector<Entry> list = entries();
    for (const Entry& e : list) EXPECT_TRUE(e.crc_ok) << e.name;
    ASSERT_NE(find(list, "a.txt"), nullptr);
    EXPECT_EQ(find(list, "a.txt")->data == a, c.a_replaced);
    EXPECT_EQ(find(list, "b.txt")->data == b, c.b_replaced);
    EXPECT_EQ(find(list, "c.txt")->data == cc, c.c_replaced);
    EXPECT_EQ(find(list, "d.txt") != nullptr, c.d_added);
    // e.txt was not changed on disk, so this holds whether its entry was kept or, in the copy
    // case, written again.
    EXPECT_EQ(find(list, "e.txt")->data, std::string("old e.txt") + zoktest::generateData(9, 5000, 0.6));
    // Four files were in the archive from the start; d.txt makes the fifth.
    EXPECT_EQ(list.size(), c.d_added ? 5u : 4u);
  }
}

TEST_F(Adding, NothingToDoLeavesTheArchiveAsItWas) {
  source.write("a.txt", "a");
  add(ModeCopy);
  ASSERT_EQ(RunState, 0);
  const std::string before = fileBytes(archive);
  // Fresh with a file that has no entry, update with nothing newer.
  source.write("only_on_disk.txt", "x");
  add(ModeFresh, {"only_on_disk.txt"});
  // Finding nothing to do is reported as StateRefused, not as success, and the file is compared
  // byte for byte because it must not even be rewritten.
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_EQ(fileBytes(archive), before);
  add(ModeUpdate, {"a.txt"});
  EXPECT_EQ(RunState, StateRefused);
  EXPECT_EQ(fileBytes(archive), before);
}

TEST_F(Adding, TheOverwriteQuestionKeepsOrReplacesAnEntry) {
  source.write("a.txt", "first");
  source.write("b.txt", "first b");
  add(ModeCopy);
  ASSERT_EQ(RunState, 0);
  source.write("a.txt", "second");
  source.write("b.txt", "second b");
  type("n");
  // The mask limits the run to one file, so the single "n" answers its only question.
  add(ModeCopy, {"a.txt"});
  EXPECT_EQ(RunState, StateRefused) << output();  // nothing left to do
  EXPECT_TRUE(added.not_all_copied);
  EXPECT_NE(output().find("Overwrite a.txt?"), std::string::npos) << output();
  type("y");
  add(ModeCopy, {"b.txt"});
  EXPECT_EQ(RunState, 0) << output();
  std::vector<Entry> list = entries();
  EXPECT_EQ(find(list, "a.txt")->data, "first");
  EXPECT_EQ(find(list, "b.txt")->data, "second b");
  EXPECT_EQ(list.size(), 2u);

  // Cancel stops the operation; the archive stays as it was.
  const std::string before = fileBytes(archive);
  // a.txt still differs from its entry, so the question comes up again. Unlike "n", which passes
  // over one file, "c" ends the whole run with StateBreak.
  type("c");
  add(ModeCopy);
  EXPECT_EQ(RunState, StateBreak);
  EXPECT_EQ(fileBytes(archive), before);
}

TEST_F(Adding, ADirectoryEntryIsNeverAddedTwiceNorReplacedByAFile) {
  source.write("d/x.txt", "x");
  add(ModeCopy);
  ASSERT_EQ(RunState, 0);
  session.answers().overwrite = true;
  // With overwriting allowed, d/x.txt is replaced without a question. The directory is simply
  // found to be present, and each name must still occur once.
  add(ModeCopy);
  EXPECT_EQ(RunState, 0) << output();
  std::vector<std::string> list = names();
  EXPECT_EQ(std::count(list.begin(), list.end(), "d"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "d/x.txt"), 1);

  // A file where the archive holds a directory: refused with a notice.
  fs::remove_all(source.at("d"));
  source.write("d", "now a file");
  add(ModeCopy, {"d"});
  EXPECT_NE(output().find("Tried to overwrite directory with file."), std::string::npos) << output();
  EXPECT_TRUE(added.not_all_copied);
  list = names();
  EXPECT_EQ(std::count(list.begin(), list.end(), "d"), 1);
}

TEST_F(Adding, AReadOnlyFileOverAnEntryIsAskedFor) {
  source.write("r.txt", "one");
  add(ModeCopy);
  ASSERT_EQ(RunState, 0);
  source.write("r.txt", "two");
  ASSERT_EQ(chmod(source.at("r.txt").c_str(), 0444), 0);
  // Answers the overwrite question in advance, so that the "n" below goes to the question about
  // the read-only file.
  session.answers().overwrite = true;
  type("n");
  add(ModeCopy);
  EXPECT_NE(output().find("is read-only, hidden or system-file."), std::string::npos) << output();
  EXPECT_EQ(find(entries(), "r.txt")->data, "one");
  session.answers().delete_read_only = true;  // -y answers it
  add(ModeCopy);
  EXPECT_EQ(RunState, 0);
  EXPECT_EQ(find(entries(), "r.txt")->data, "two");
}

// ---------------------------------------------------------------------------
// Failures leave the archive as it was

TEST_F(Adding, AReadOrWriteFailureLeavesAnExistingArchiveByteIdentical) {
  // Both kinds of archive are run through the same failures, each compared with the bytes it had
  // before.
  for (int solid = 0; solid <= 1; ++solid) {
    SCOPED_TRACE(solid);
    std::remove(archive.c_str());
    settings.Archive.CreatSolid = solid;
    source.write("one.txt", zoktest::generateData(14, 50000, 0.5));
    add(ModeCopy);
    ASSERT_EQ(RunState, 0);
    const std::string before = fileBytes(archive);
    source.write("two.txt", zoktest::generateData(15, 300000, 0.5));
    session.answers().overwrite = true;

    platform::FaultPlan reads;
    // More than the 50000 bytes of one.txt and less than the 350000 of both files, so reading
    // breaks off after the change has begun.
    reads.read_bytes = 150000;
    platform::setFaults(reads);
    add(ModeCopy);
    platform::clearFaults();
    EXPECT_EQ(RunState, StateReadError) << output();
    EXPECT_EQ(fileBytes(archive), before);

    platform::FaultPlan writes;
    writes.write_bytes = 20000;
    platform::setFaults(writes);
    add(ModeCopy);
    platform::clearFaults();
    // The exact state is left open for the write failure; what counts is that the run is not a
    // success and the archive is unchanged.
    EXPECT_NE(RunState, 0);
    EXPECT_EQ(fileBytes(archive), before);
    EXPECT_TRUE(fs::is_empty(temp.path())) << "temporary files left behind";
    // The next round builds its first archive from one.txt alone, and "*.*" would pick this file
    // up too.
    std::remove(source.at("two.txt").c_str());
  }
}

TEST_F(Adding, AFailedNewArchiveIsMarkedForDeletionAndLeavesNoTemporaryFiles) {
  source.write("one.txt", zoktest::generateData(16, 300000, 0.5));
  platform::FaultPlan reads;
  // A third of the file, so the failure strikes while its data is being read.
  reads.read_bytes = 100000;
  platform::setFaults(reads);
  add(ModeCopy);
  platform::clearFaults();
  EXPECT_EQ(RunState, StateReadError);
  // The driver deletes an archive that the failed command created.
  EXPECT_TRUE(session.created);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// ---------------------------------------------------------------------------
// Deleting

class Deleting : public Adding {
 protected:
  // Five files of text that refer to each other, so a solid archive's later
  // files depend on the earlier ones.
  void makeSolidArchive(int solid, int level = 3, size_t own_bytes = 3000) {
    std::remove(archive.c_str());
    settings.Archive.CreatSolid = solid;
    settings.Archive.ComprLevel = level;
    // Each file begins with the same 20000 bytes. A file is about 23000 bytes by default, so the
    // previous one lies within the 64 KB dictionary and its text can be referred to.
    const std::string common = zoktest::generateData(17, 20000, 0.5);
    for (int i = 1; i <= 5; ++i) {
      contents[i] = common + zoktest::generateData(100 + i, own_bytes, 0.3);
      source.write(std::string("f").append(std::to_string(i)).append(".txt"), contents[i]);
    }
    add(ModeCopy);
    ASSERT_EQ(RunState, 0) << output();
    // Adding prints messages as well; dropping them lets count() see only what the next operation
    // says.
    clearOutput();
  }
  void clearOutput() {
    // Text still in the stream's buffer would be written after the truncation, so it is flushed
    // first. Without the rewind the next message would go to the old position and leave a gap of
    // zeros before it.
    std::fflush(out);
    ASSERT_EQ(ftruncate(fileno(out), 0), 0);
    std::rewind(out);
  }
  size_t count(const std::string& text) {
    const std::string all = output();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // Keyed by the digit in the file name: contents[4] is f4.txt.
  std::map<int, std::string> contents;
};

struct DeleteCase {
  const char* mask;
  int solid;
  // Number of messages expected of each kind. Kept entries ahead of the removed one are analyzed
  // and those behind it repacked; a normal archive needs neither.
  size_t analyzed, repacked;
};

TEST_F(Deleting, OnlyEntriesBehindARemovedOneAreRepacked) {
  const DeleteCase cases[] = {
      {"f1.txt", 1, 0, 4}, {"f3.txt", 1, 2, 2}, {"f5.txt", 1, 4, 0}, {"f3.txt", 0, 0, 0},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << " solid " << c.solid);
    makeSolidArchive(c.solid);
    // For f3.txt in the solid archive, f1 and f2 are analyzed and f4 and f5 repacked. For f5.txt
    // the four others are analyzed and nothing follows that would need repacking.
    remove({c.mask});
    ASSERT_EQ(RunState, 0) << output();
    EXPECT_EQ(count("analyzing"), c.analyzed) << output();
    EXPECT_EQ(count("repacking"), c.repacked) << output();
    const std::vector<Entry> list = entries();
    ASSERT_EQ(list.size(), 4u);
    for (const Entry& e : list) {
      EXPECT_NE(e.name, c.mask);
      EXPECT_TRUE(e.crc_ok) << e.name;
      // The second character of the name is the number of the file, so "f4.txt" is compared with
      // contents[4].
      EXPECT_EQ(e.data, contents[e.name[1] - '0']) << e.name;
      EXPECT_EQ((e.flags & SOLID) != 0, c.solid != 0);
    }
  }
}

TEST_F(Deleting, RemovingEntriesWithoutDataRepacksNothing) {
  source.write("e.txt", "");
  source.write("d/x.txt", zoktest::generateData(30, 4000, 0.5));
  makeSolidArchive(1);
  // The order is d, e.txt, f1..f5, d/x.txt: neither the empty file nor the
  // directory entry put anything into the window.
  remove({"e.txt"});
  ASSERT_EQ(RunState, 0) << output();
  EXPECT_EQ(count("repacking"), 0u) << output();
  settings.FullPathMatch = 1;
  remove({"d"});
  // Put back at once, since settings is shared and the later steps should run with the usual
  // matching.
  settings.FullPathMatch = 0;
  ASSERT_EQ(RunState, 0) << output();
  EXPECT_EQ(count("repacking"), 0u) << output();
  const std::vector<Entry> list = entries();
  // Of the eight entries e.txt went first, then d together with d/x.txt. That file does have data,
  // but it is the last entry, so nothing behind it depends on it.
  EXPECT_EQ(list.size(), 5u);
  for (const Entry& e : list) EXPECT_TRUE(e.crc_ok) << e.name;
}

TEST_F(Deleting, ReadOnlyEntriesAreAskedForAndNoKeepsThem) {
  source.write("keep.txt", "k");
  source.write("go.txt", "g");
  ASSERT_EQ(chmod(source.at("keep.txt").c_str(), 0444), 0);
  add(ModeCopy);
  ASSERT_EQ(RunState, 0);
  // One answer is enough for two files, as go.txt is not read-only and is deleted without a
  // question.
  type("n");
  remove({"*.txt"});
  EXPECT_EQ(RunState, 0) << output();
  EXPECT_EQ(names(), std::vector<std::string>{"keep.txt"});
  type("c");
  const std::string before = fileBytes(archive);
  remove({"*.txt"});
  EXPECT_EQ(RunState, StateBreak);
  EXPECT_EQ(fileBytes(archive), before);
}

// Gives the entry `name` of the archive a file comment, as cf would.
void addComment(const std::string& path, const std::string& name, const std::string& comment) {
  std::string bytes = zoktest::readFile(path);
  // Takes the first place where the name occurs as the one in its header. The check of the block
  // kind further down catches a hit somewhere else.
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  const size_t start = at - kOffName;
  auto buf = std::make_unique<HeaderBuffer>();
  // The size field at offset 2 has its low byte first and leaves out the first 4 bytes of the
  // header, so a stored 40 means 44 bytes in all.
  const size_t old_total = size_t(uint8_t(bytes[start + 2]) | uint8_t(bytes[start + 3]) << 8) + 4;
  std::memcpy(buf->bytes, bytes.data() + start, old_total);
  ASSERT_EQ(buf->blockKind(), kBlockFile);
  buf->set16(kOffBlockFlags, buf->blockFlags() | HAS_COMMENT);
  // The comment goes behind the old header as a 16-bit length and the bytes. "a comment" has 9
  // characters, so the header grows by 11, and its size field is set to the new total less 4.
  buf->set16(old_total, uint16_t(comment.size()));
  std::memcpy(buf->bytes + old_total + 2, comment.data(), comment.size());
  buf->set16(kOffHeaderSize, uint16_t(old_total + 2 + comment.size() - 4));
  // Sealed after the last change to the header, since anything written later would not be covered.
  sealHeader(*buf);
  bytes.replace(start, old_total, reinterpret_cast<const char*>(buf->bytes), buf->totalSize());
  zoktest::writeFile(path, bytes);
}

TEST_F(Deleting, ARepackedEntryKeepsItsComment) {
  makeSolidArchive(1);
  addComment(archive, "f4.txt", "a comment");
  remove({"f5.txt"});  // nothing behind f4 is removed: it stays as it was
  ASSERT_EQ(RunState, 0) << output();
  EXPECT_NE(find(entries(), "f4.txt")->flags & HAS_COMMENT, 0);
  // Now f4 lies behind the removed entry and its data is compressed anew, so the comment has to be
  // carried over into the new header.
  remove({"f1.txt"});
  ASSERT_EQ(RunState, 0) << output();
  const std::vector<Entry> list = entries();
  EXPECT_NE(find(list, "f4.txt")->flags & HAS_COMMENT, 0);
  EXPECT_EQ(find(list, "f4.txt")->data, contents[4]);
  // The name, comment_size 9 and the comment's bytes, as they were.
  EXPECT_NE(zoktest::readFile(archive).find(std::string("f4.txt\x09\x00", 8) + "a comment"), std::string::npos);
}

TEST_F(Deleting, ADamagedEntryBehindARemovedOneAbortsTheRepack) {
  makeSolidArchive(1, 0);  // stored data: a changed byte is a changed file
  std::string bytes = zoktest::readFile(archive);
  // Offset 21000 lies behind the 20000 bytes that the files share, in the part only f4 has. At
  // level 0 the data is stored as it is, so the text can be found in the archive.
  const size_t at = bytes.rfind(contents[4].substr(21000, 16));
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x55;
  zoktest::writeFile(archive, bytes);
  // f4 lies behind f2 and has to be decoded for the repack, which is where the changed byte is
  // noticed.
  remove({"f2.txt"});
  EXPECT_EQ(RunState, StateDamaged);
  EXPECT_NE(output().find("Repacking failed. Operation aborted."), std::string::npos) << output();
  // Compared with the damaged bytes: the operation gives up and leaves the archive as it found it,
  // the damage included.
  EXPECT_EQ(zoktest::readFile(archive), bytes);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(Deleting, TestAfterTestsAnArchiveThatGotCompressedData) {
  // Deleting from a normal archive compresses nothing: no test.
  makeSolidArchive(0);
  // Set only after the archive was made, as adding would otherwise have tested it too; the same
  // order is kept in the second part.
  settings.TestAfter = 1;
  remove({"f1.txt"});
  ASSERT_EQ(RunState, 0) << output();
  EXPECT_EQ(count("testing"), 0u) << output();
  // Repacking compresses: the archive is tested (its heading and 3 files).
  settings.TestAfter = 0;
  makeSolidArchive(1);
  settings.TestAfter = 1;
  // Leaves f2, f3 and f4, and all three are repacked because they lie behind f1.
  remove({"f1.txt", "f5.txt"});
  ASSERT_EQ(RunState, 0) << output();
  EXPECT_EQ(count("testing"), 4u) << output();
  EXPECT_EQ(count("CRC OK"), 3u + 3u) << output();  // repacked, then tested
  // Adding tests the whole archive.
  clearOutput();
  source.write("g.txt", "g");
  add(ModeCopy, {"g.txt"});
  ASSERT_EQ(RunState, 0) << output();
  // Three files left over, the new g.txt and the heading make five, although only one file was
  // added.
  EXPECT_EQ(count("testing"), 5u) << output();
}

TEST_F(Deleting, AReadFailureLeavesTheArchiveByteIdentical) {
  // The files get 200000 bytes of their own, so that the archive is large enough for half of it to
  // be a point well inside the repack.
  makeSolidArchive(1, 3, 200000);
  const std::string before = fileBytes(archive);
  ASSERT_GT(before.size(), 100000u);
  // Half way through the repack of the files behind f1.
  platform::FaultPlan reads;
  reads.read_bytes = static_cast<int64_t>(before.size() / 2);
  platform::setFaults(reads);
  remove({"f1.txt"});
  platform::clearFaults();
  EXPECT_NE(RunState, 0);
  EXPECT_EQ(fileBytes(archive), before);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace zok
