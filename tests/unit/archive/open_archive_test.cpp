/*
 * Builds small archives byte by byte in a scratch directory, opens them with openArchive and
 * checks three results: the session fields, the global RunState and the text sent to the console.
 * The fixture points the console at a temporary file and answers questions from a queue of keys.
 * Most tests write a file, open it and then let walk() step through the headers, so a wrong skip
 * over entry data shows up as a missing or wrong name. RunState and the output stream outlast a
 * single open, so loops over several cases reset them where a check depends on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/volumes.h"
#include "archive/writer.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"
#include "support/scratch_dir.h"
#include "unit/archive/archive_bytes.h"

namespace {

using namespace zok;
using namespace zoktest;

// Lives at namespace scope because the console callbacks are lambdas without captures, which can't
// reach a fixture member. It therefore outlives each test, and SetUp has to empty it.
std::deque<int> keys;  // keys the console will read, in order

class OpenArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    keys.clear();
    // The initialisers are positional, so their order must match the fields of ConsoleDevice. An
    // empty queue yields -1 instead of calling front() on an empty deque, which would be
    // undefined.
    ConsoleDevice device = {[] { return !keys.empty(); },
                            [] {
                              if (keys.empty()) return -1;
                              const int k = keys.front();
                              keys.pop_front();
                              return k;
                            },
                            [] { return keys.empty(); },
                            [] { return false; },
                            [](int) {},
                            out_};
    setConsoleDevice(device);
    settings.OutputLog = nullptr;
    settings.ErrorLog = nullptr;
    settings.Command = CmdL;
    useBuiltinCatalog();
    settings.AvText[0] = '\0';
  }
  // The console is detached from out_ before the stream is closed; in the other order it would
  // still hold a closed FILE pointer.
  void TearDown() override {
    session.writer.close(true);
    session.reader.close();
    resetConsoleDevice();
    std::fclose(out_);
  }
  std::string output() { return zoktest::readStream(out_); }
  // The names of the FileHeaders that readNextHeader walks through.
  std::string walk() {
    // Each file name is followed by a semicolon, so the result shows order and count as well: two
    // entries give "a;b;", and an archive without files gives an empty string.
    std::string names;
    while (readNextHeader(session)) {
      if (session.header.blockKind() != kBlockFile) continue;
      FileHeader fh;
      EXPECT_EQ(parseFileHeader(session.header, fh), HeaderStatus::Ok);
      // Right after a file header is read, none of its data has been consumed, so the count still
      // to be passed over must equal the packed size. The loop never reads the data itself and
      // relies on the next readNextHeader call to step over it.
      EXPECT_EQ(session.state.remaining_data, fh.packed_size);
      EntryName name;
      makeEntryName(fh, name);
      names += std::string(name.text) + ";";
    }
    return names;
  }

  ScratchDir dir_;
  std::FILE* out_ = nullptr;
  zoktest::FreshState fresh_;
  // A reference into fresh_, so fresh_ must stay declared above it: members are initialised in
  // declaration order.
  ArchiveSession& session = fresh_.session();
};

TEST_F(OpenArchiveTest, ReadOnlyOpenAndWalkThroughTheHeaders) {
  const std::string module = moduleBytes(3726);
  // The module puts the main header at offset 3726, which start and header_offset must both
  // report. The entries cover a short one, one of 70000 bytes and an empty one, and the backslash
  // in the second name comes back from walk() as a slash.
  const std::string path = dir_.write("sfx.exe", module + mainHeaderBytes(SFX | SOLID | LOCKED) +
                                                     fileEntryBytes("a.txt", "alpha") +
                                                     fileEntryBytes("sub\\b.txt", std::string(70000, 'b')) +
                                                     fileEntryBytes("c.txt", ""));
  ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true}));
  EXPECT_STREQ(session.state.name, path.c_str());
  EXPECT_EQ(session.state.start, module.size());
  EXPECT_TRUE(session.state.solid);
  EXPECT_TRUE(session.state.locked);
  EXPECT_FALSE(session.state.volume);
  EXPECT_EQ(session.state.length_at_open, readFile(path).size());
  EXPECT_EQ(session.header.blockKind(), kBlockMain);
  EXPECT_EQ(session.state.header_offset, module.size());
  EXPECT_EQ(session.write_options.CreatSolid, 1);
  // The data of each entry is skipped whether it was read or not.
  EXPECT_EQ(walk(), "a.txt;sub/b.txt;c.txt;");
  EXPECT_EQ(RunState, 0);
  EXPECT_EQ(output().find("Error"), std::string::npos);
}

TEST_F(OpenArchiveTest, OpeningFailuresAreReported) {
  struct Case {
    const char* what;
    std::string bytes;  // empty name: no file at all
    MsgId message;
  } const cases[] = {
      {"missing", "", MsgId::CouldNotOpenArchive},
      {"not an archive", "plain text, nothing else", MsgId::IsNoZokArchive},
  };
  for (const Case& c : cases) {
    RunState = 0;
    // A new stream for each case keeps the message of the previous case from satisfying the search
    // below. The device has to be set again because it holds its own copy of the stream pointer.
    std::fclose(out_);
    out_ = std::tmpfile();
    ConsoleDevice device = {[] { return false; }, [] { return -1; }, [] { return true; },
                            [] { return false; }, [](int) {},     out_};
    setConsoleDevice(device);
    const std::string path = c.bytes.empty() ? dir_.at("missing.zok") : dir_.write("x.zok", c.bytes);
    EXPECT_FALSE(openArchive(session, path.c_str(), {.report_errors = true})) << c.what;
    EXPECT_EQ(RunState, StateOpenError) << c.what;
    EXPECT_NE(output().find(Msg(c.message)), std::string::npos) << c.what;
    EXPECT_FALSE(session.reader.isOpen());
    // Without reporting nothing is shown and RunState stays.
    RunState = 0;
    // The same path is opened with default options, so report_errors is the only difference from
    // the call above.
    EXPECT_FALSE(openArchive(session, path.c_str(), {})) << c.what;
    EXPECT_EQ(RunState, 0) << c.what;
  }
}

// A header that cannot be trusted ends the walk with "Header broken";
// entries before it were delivered.
TEST_F(OpenArchiveTest, BrokenHeadersStopTheWalk) {
  const std::string head = mainHeaderBytes() + fileEntryBytes("a.txt", "aaa");
  std::string bad_crc = fileEntryBytes("b.txt", "bb");
  // Turns the 'b' of the name (0x62) into 'B' (0x42) without resealing the header, so the stored
  // check no longer matches its bytes.
  bad_crc[kOffName] ^= 0x20;
  std::string oversize = fileEntryBytes("b.txt", "bb");
  // Both size bytes become 0xFF, which makes header_size 65535.
  oversize[kOffHeaderSize] = char(0xFF);
  oversize[kOffHeaderSize + 1] = char(0xFF);
  // Cutting 3 bytes from the end leaves the header whole but only 5 of its 8 data bytes, while the
  // 10-byte cut ends inside the header itself.
  const std::string cut = fileEntryBytes("b.txt", "bbbbbbbb");
  struct Case {
    const char* what;
    std::string tail;
  } const cases[] = {
      {"bad check", bad_crc},
      {"header_size beyond the buffer", oversize},
      {"data past the end of the file", cut.substr(0, cut.size() - 3)},
      {"header cut short", cut.substr(0, 10)},
  };
  for (const Case& c : cases) {
    RunState = 0;
    const std::string path = dir_.write("b.zok", head + c.tail);
    ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true})) << c.what;
    EXPECT_EQ(walk(), "a.txt;") << c.what;
    EXPECT_EQ(RunState, StateDamaged) << c.what;
    EXPECT_NE(output().find(Msg(MsgId::HeaderBroken)), std::string::npos) << c.what;
    // The next round rewrites b.zok, so the reader lets go of it first.
    session.reader.close();
  }
}

// The walk ends quietly at the end of the archive; a RecoveryHeader is the
// last block, and its offset is kept after the end so that it can be cut off.
TEST_F(OpenArchiveTest, RecoveryHeaderEndsTheArchive) {
  auto buf = std::make_unique<HeaderBuffer>();
  RecoveryHeader r;
  r.sector_count = 1;
  r.sector_size = 1024;
  // Must agree with the 1026 bytes of 'r' appended after the header below; otherwise the block
  // would not end exactly at the end of the file.
  r.packed_size = 2 + 1024;
  buildRecoveryHeader(*buf, r);
  const std::string before = mainHeaderBytes(HAS_RECOVERY) + fileEntryBytes("a.txt", "aaa");
  const std::string path = dir_.write("r.zok", before + heldBytes(*buf) + std::string(1026, 'r'));
  ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true}));
  EXPECT_TRUE(session.state.has_recovery);
  // The first call delivers a.txt and the second the recovery block.
  ASSERT_TRUE(readNextHeader(session));
  ASSERT_TRUE(readNextHeader(session));
  EXPECT_TRUE(session.state.recovery_header);
  EXPECT_EQ(session.state.remaining_data, 1026u);
  EXPECT_FALSE(readNextHeader(session));
  EXPECT_EQ(RunState, 0);
  EXPECT_TRUE(session.state.recovery_header);
  // The recovery block starts where the bytes before it end, so this offset is the length the file
  // would have without it.
  EXPECT_EQ(session.state.header_offset, before.size());
}

// A FileHeader with TO_NEXT at the end of a volume continues in the next one
// while the session follows volumes: its continued part there is passed
// over and the next volume's own entry comes next. Without following, or
// without TO_NEXT, the end of the volume is the end.
TEST_F(OpenArchiveTest, ToNextAtTheEndOpensTheNextVolume) {
  EntrySpec part;
  part.name = "big.bin";
  part.data = "first part";
  part.flags = TO_NEXT;
  const std::string path = dir_.write("v.zok", mainHeaderBytes(MULTI_VOLUME) + fileEntryBytes(part));
  char next[kPathBuffer];
  ASSERT_TRUE(volumeName(path.c_str(), ArchiveKind::Zok, 1, false, next));
  EntrySpec rest;
  rest.name = "big.bin";
  rest.data = "second part";
  rest.flags = FROM_PREV;
  // volumeName yields a full path, but dir_.write takes a name inside the scratch directory, so
  // everything up to the last slash is dropped.
  const std::string next_name = std::string(next).substr(std::string(next).rfind('/') + 1);
  dir_.write(next_name, mainHeaderBytes(MULTI_VOLUME, 0x5A8C6B21u, "", 1) + fileEntryBytes(rest) +
                            fileEntryBytes("c", "d"));
  session.answers().next_volume = true;

  ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true}));
  EXPECT_TRUE(session.state.volume);
  EXPECT_EQ(walk(), "big.bin;");

  // Opening the first volume again restarts the walk from its beginning, now with following
  // switched on.
  session.follow_volumes = true;
  ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true}));
  EXPECT_EQ(walk(), "big.bin;c;");
  EXPECT_EQ(RunState, 0);

  // Without TO_NEXT the end is simply the end.
  const std::string plain = dir_.write("p.zok", mainHeaderBytes() + fileEntryBytes("a", "b"));
  ASSERT_TRUE(openArchive(session, plain.c_str(), {.report_errors = true}));
  EXPECT_EQ(walk(), "a;");
}

TEST_F(OpenArchiveTest, CreatorOfAStampedArchiveIsShown) {
  const std::string av = "Registered to Example";
  // 15 March 2021, 10:20:30.
  DosDateTime t;
  t.year = 2021;
  t.month = 3;
  t.day = 15;
  t.hour = 10;
  t.minute = 20;
  // DOS times count seconds in steps of two, so an even value survives packing unchanged.
  t.second = 30;
  const std::string path = dir_.write("av.zok", mainHeaderBytes(HAS_AV, packDosTime(t), av));
  ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true, .show_main_comment = true}));
  const std::string shown = output();
  EXPECT_NE(shown.find("created on 15.3.2021 with ver 1.2 by"), std::string::npos) << shown;
  EXPECT_NE(shown.find(av), std::string::npos);
  session.reader.close();

  // Not shown when the caller does not ask for the opening display.
  std::fclose(out_);
  out_ = std::tmpfile();
  ConsoleDevice device = {[] { return false; }, [] { return -1; }, [] { return true; },
                          [] { return false; }, [](int) {},     out_};
  setConsoleDevice(device);
  ASSERT_TRUE(openArchive(session, path.c_str(), {.report_errors = true}));
  EXPECT_EQ(output().find("created on"), std::string::npos);
}

// An existing file is overwritten only after the question was answered.
TEST_F(OpenArchiveTest, CreatingOverAnExistingFileAsksFirst) {
  const std::string old_bytes = "important data";
  const std::string path = dir_.write("new.zok", old_bytes);
  settings.Command = CmdA;
  // A single refusal is queued; the open must then fail with the old bytes untouched.
  keys = {'N'};
  EXPECT_FALSE(openArchive(session, path.c_str(), {.create = true, .report_errors = true}));
  EXPECT_EQ(RunState, StateOpenError);
  EXPECT_EQ(readFile(path), old_bytes);
  EXPECT_NE(output().find(Msg(MsgId::FoundExistingArchiveFileOverwrite)), std::string::npos);
}

TEST_F(OpenArchiveTest, CreatingMakesAnEmptyArchiveReadyForWriting) {
  settings.Command = CmdA;
  const std::string path = dir_.at("fresh.zok");
  ASSERT_TRUE(openArchive(session, path.c_str(), {.create = true, .report_errors = true}));
  EXPECT_EQ(session.state.start, 0u);
  EXPECT_EQ(session.header.blockKind(), kBlockMain);
  // A new archive holds just its main header, so the walk ends at once and without an error.
  EXPECT_FALSE(readNextHeader(session));
  EXPECT_EQ(RunState, 0);
  // Both ends are closed before detectArchive opens the path by itself, so that it judges what
  // really reached the disk.
  session.writer.close();
  session.reader.close();
  ArchiveInfo info;
  ASSERT_TRUE(detectArchive(path.c_str(), kDetectBlockLimit, info));
  EXPECT_EQ(info.start, 0u);

  // An existing archive is overwritten after "Always", which also answers
  // every later question of the run.
  keys = {'A'};
  ASSERT_TRUE(openArchive(session, path.c_str(), {.create = true, .report_errors = true}));
  EXPECT_TRUE(session.answers().overwrite_archive);
  session.writer.close();
  session.reader.close();
}

TEST(ReadOnlyCommands, OnlyCommandsThatReadOpenNoOutput) {
  // CmdCW counts as reading, unlike its neighbours CmdCF and CmdCM in the list below.
  for (CommandKind c : {CmdE, CmdX, CmdT, CmdL, CmdV, CmdCW}) EXPECT_TRUE(commandIsReadOnly(c)) << c;
  for (CommandKind c : {CmdA, CmdD, CmdF, CmdM, CmdU, CmdR, CmdCF, CmdCM, CmdS, CmdK, CmdRR})
    EXPECT_FALSE(commandIsReadOnly(c)) << c;
}

}  // namespace
