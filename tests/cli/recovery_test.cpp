// Recovery records through the real binary: -rr and rr write them, every
// change of an archive ends with one fresh record, and r repairs a damaged
// archive into REPAIRED.ZOK, from the record or by scanning for headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "archive/foreign_archive.h"
#include "archive/format.h"
#include "archive/recovery.h"
#include "base/crc32.h"
#include "support/archive_builder.h"
#include "support/run_zok.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace {

using zoktest::Input;
using zoktest::RunOptions;
using zoktest::RunResult;
using zoktest::runZok;
using zoktest::runZokIn;
using zoktest::ScratchDir;

RunResult runIn(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& answers = "") {
  RunOptions o;
  if (!answers.empty()) {
    o.input = Input::Pipe;
    o.stdin_text = answers;
  }
  return runZokIn(dir, args, o);
}

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

// One block of an archive as it stands in the file.
struct Block {
  size_t offset;
  uint8_t kind;
  size_t size;  // header and data
};

// The blocks of an archive that starts at offset 0, walked by their sizes.
std::vector<Block> blocksOf(const std::string& archive) {
  std::vector<Block> blocks;
  size_t at = 0;
  while (at + zok::kBlockHeaderSize <= archive.size()) {
    const uint8_t kind = static_cast<uint8_t>(archive[at + zok::kOffBlockKind]);
    size_t size = le16(archive, at + zok::kOffHeaderSize) + zok::kHeaderPrefixSize;
    if ((le16(archive, at + zok::kOffBlockFlags) & zok::HAS_DATA) != 0) size += le32(archive, at + zok::kOffPackedSize);
    blocks.push_back({at, kind, size});
    at += size;
  }
  return blocks;
}

uint16_t mainFlags(const std::string& archive) { return le16(archive, zok::kOffBlockFlags); }

// What the record at the end of `archive` says about it.
struct RecordState {
  zok::RecordRepairStatus found;
  zok::RecordRepairStatus checked = zok::RecordRepairStatus::NoRecord;
  zok::RecoveryHeader header;
  uint64_t header_offset = 0;
};

RecordState recordOf(const std::string& archive) {
  zok::MemoryByteSource source(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  zok::RecordRepair repair(source);
  std::vector<uint8_t> buffer(65536);
  RecordState state;
  state.found = repair.locate(buffer.data(), buffer.size());
  if (state.found == zok::RecordRepairStatus::Found) {
    state.header = repair.header();
    state.header_offset = repair.headerOffset();
    state.checked = repair.check();
  }
  return state;
}

// The record ends the archive, covers everything in front of it and matches
// it; it is the only one and the last block.
void expectOneValidRecord(const std::string& archive) {
  const RecordState record = recordOf(archive);
  ASSERT_EQ(record.found, zok::RecordRepairStatus::Found);
  EXPECT_EQ(record.checked, zok::RecordRepairStatus::NotDamaged);
  EXPECT_EQ(record.header.protected_size, record.header_offset);
  EXPECT_NE(mainFlags(archive) & zok::HAS_RECOVERY, 0);
  const std::vector<Block> blocks = blocksOf(archive);
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().kind, zok::kBlockRecovery);
  EXPECT_EQ(blocks.back().offset, record.header_offset);
  int records = 0;
  for (const Block& b : blocks) records += b.kind == zok::kBlockRecovery;
  EXPECT_EQ(records, 1);
}

std::string entriesBeforeRecord(const std::string& archive) {
  const std::vector<Block> blocks = blocksOf(archive);
  const size_t main_size = blocks.empty() ? 0 : blocks.front().size;
  size_t end = archive.size();
  if (!blocks.empty() && blocks.back().kind == zok::kBlockRecovery) end = blocks.back().offset;
  return archive.substr(main_size, end - main_size);
}

// ---------------------------------------------------------------------------
// Writing records

struct SizeClass {
  size_t file_size;
  uint32_t sector_size;
};
// Random data does not shrink: the archive is about as large as its file,
// which puts it into each class of sector size.
const SizeClass kSizeClasses[] = {{20000, 1024}, {200000, 2048}, {700000, 4096}, {1300000, 8192}};

TEST(RecoveryRecord, AddingWithRrWritesARecordWhoseSectorSizeFollowsTheArchiveSize) {
  for (const SizeClass& c : kSizeClasses) {
    SCOPED_TRACE(c.file_size);
    ScratchDir dir;
    dir.write("data.bin", zoktest::randomBytes(c.file_size, c.file_size));
    const RunResult r = runIn(dir, {"a", "-rr", "arc.zok", "data.bin"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("  adding recovery record"), std::string::npos) << r.out;
    const std::string archive = dir.read("arc.zok");
    expectOneValidRecord(archive);
    EXPECT_EQ(recordOf(archive).header.sector_size, c.sector_size);
    const RunResult t = runIn(dir, {"t", "arc.zok"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
  }
}

TEST(RecoveryRecord, AnArchiveWithoutRrGetsNoRecord) {
  ScratchDir dir;
  dir.write("data.bin", zoktest::generateData(1, 5000));
  ASSERT_EQ(runIn(dir, {"a", "arc.zok", "data.bin"}).exit_code, 0);
  const std::string archive = dir.read("arc.zok");
  EXPECT_EQ(mainFlags(archive) & zok::HAS_RECOVERY, 0);
  EXPECT_EQ(recordOf(archive).found, zok::RecordRepairStatus::NoRecord);
}

TEST(RecoveryRecord, RrAppendsARecordAndLeavesTheEntriesAsTheyWere) {
  ScratchDir dir;
  dir.write("one.txt", zoktest::generateData(2, 30000));
  dir.write("two.bin", zoktest::randomBytes(3, 9000));
  ASSERT_EQ(runIn(dir, {"a", "arc.zok", "one.txt", "two.bin"}).exit_code, 0);
  const std::string before = dir.read("arc.zok");

  const RunResult r = runIn(dir, {"rr", "arc.zok"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string after = dir.read("arc.zok");
  expectOneValidRecord(after);
  EXPECT_EQ(recordOf(after).header_offset, before.size());
  EXPECT_TRUE(entriesBeforeRecord(after) == entriesBeforeRecord(before));
  // The MainHeader differs only in the flag and its check.
  EXPECT_EQ(mainFlags(after), mainFlags(before) | zok::HAS_RECOVERY);
  const RunResult t = runIn(dir, {"t", "arc.zok"});
  EXPECT_EQ(t.exit_code, 0) << t.out;

  // A second rr finds the record and changes nothing.
  const RunResult again = runIn(dir, {"rr", "arc.zok"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_TRUE(dir.read("arc.zok") == after);
}

TEST(RecoveryRecord, RrOnAnArchiveThatOnlyClaimsARecordAddsOne) {
  ScratchDir dir;
  zoktest::writeArchiveBytes(dir.at("arc.zok"), {{"a.txt", zoktest::generateData(4, 3000)}}, zok::HAS_RECOVERY);
  const std::string before = dir.read("arc.zok");
  const RunResult r = runIn(dir, {"rr", "arc.zok"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string after = dir.read("arc.zok");
  expectOneValidRecord(after);
  EXPECT_TRUE(after.substr(0, before.size()) == before);
}

// Every command that changes an archive with a record leaves it with one
// fresh record at its end, whether it appended in place or rebuilt it.
TEST(RecoveryRecord, EveryChangeEndsWithOneFreshRecord) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> listed;  // names the archive holds afterwards
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"append in place", {"a", "arc.zok", "new.txt"}, {"one.txt", "two.txt", "new.txt"}, {}},
      {"delete", {"d", "arc.zok", "one.txt"}, {"two.txt"}, {"one.txt"}},
      {"delete everything", {"d", "arc.zok", "*.txt"}, {}, {"one.txt", "two.txt"}},
      {"replace", {"a", "-y", "arc.zok", "two.txt"}, {"one.txt", "two.txt"}, {}},
      {"append with -rr again", {"a", "-rr", "arc.zok", "new.txt"}, {"one.txt", "two.txt", "new.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("one.txt", zoktest::generateData(5, 20000));
    dir.write("two.txt", zoktest::generateData(6, 7000));
    ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "one.txt", "two.txt"}).exit_code, 0);
    dir.write("two.txt", zoktest::generateData(7, 8000));
    dir.write("new.txt", zoktest::generateData(8, 4000));
    const RunResult r = runIn(dir, c.args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    expectOneValidRecord(dir.read("arc.zok"));
    const RunResult l = runIn(dir, {"l", "arc.zok"});
    for (const std::string& name : c.listed) EXPECT_NE(l.out.find(" " + name), std::string::npos) << l.out;
    for (const std::string& name : c.absent) EXPECT_EQ(l.out.find(" " + name), std::string::npos) << l.out;
    if (!c.listed.empty()) {
      const RunResult t = runIn(dir, {"t", "arc.zok"});
      EXPECT_EQ(t.exit_code, 0) << t.out;
    }
  }
}

TEST(RecoveryRecord, RrWhenAddingToAnArchiveWithoutOneGivesItARecord) {
  ScratchDir dir;
  dir.write("one.txt", zoktest::generateData(9, 12000));
  dir.write("two.txt", zoktest::generateData(10, 3000));
  ASSERT_EQ(runIn(dir, {"a", "arc.zok", "one.txt"}).exit_code, 0);
  const RunResult r = runIn(dir, {"a", "-rr", "arc.zok", "two.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  expectOneValidRecord(dir.read("arc.zok"));
  EXPECT_EQ(runIn(dir, {"t", "arc.zok"}).exit_code, 0);
}

// A record that does not fit takes its flag back with it: the archive is
// left byte for byte as it was.
TEST(RecoveryRecord, ARecordThatCannotBeWrittenLeavesTheArchiveAsItWas) {
  ScratchDir dir;
  dir.write("one.bin", zoktest::randomBytes(11, 6000));
  dir.write("two.bin", zoktest::randomBytes(12, 3000));
  ASSERT_EQ(runIn(dir, {"a", "-s-", "arc.zok", "one.bin"}).exit_code, 0);
  const std::string before = dir.read("arc.zok");
  // Each limit leaves room for what comes before the record, not for the
  // record (more than 1 KB).
  struct Case {
    const char* what;
    std::vector<std::string> args;
    size_t room;
  };
  const std::vector<Case> cases = {{"rr", {"rr", "arc.zok"}, 200},
                                   {"a -rr", {"a", "-rr", "arc.zok", "two.bin"}, 3000 + 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.cwd = dir.path();
    o.rlimit_fsize = static_cast<long long>(before.size() + c.room);
    const RunResult r = runZok(c.args, o);
    EXPECT_EQ(r.exit_code, 7) << r.out;
    EXPECT_NE(r.out.find("Not enough space to save"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.read("arc.zok") == before);
  }
}

// ---------------------------------------------------------------------------
// Repair by the recovery record

// Overwrites `size` bytes at `at` with bytes that differ from every one of
// them.
std::string damaged(std::string archive, size_t at, size_t size) {
  for (size_t i = at; i < at + size && i < archive.size(); ++i) archive[i] = static_cast<char>(~archive[i] ^ (i & 0x0F));
  return archive;
}

TEST(Repair, OneDamagedSectorAnywhereIsRebuiltIntoAnIdenticalArchive) {
  for (const SizeClass& c : kSizeClasses) {
    SCOPED_TRACE(c.file_size);
    ScratchDir dir;
    dir.write("data.bin", zoktest::randomBytes(c.file_size + 1, c.file_size));
    ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "data.bin"}).exit_code, 0);
    const std::string original = dir.read("arc.zok");
    const RecordState record = recordOf(original);
    ASSERT_EQ(record.found, zok::RecordRepairStatus::Found);
    const uint32_t count = record.header.sector_count;
    const uint32_t step = count > 200 ? count / 200 + 1 : 1;
    const size_t covered = record.header.protected_size;
    // Sector `sector` overwritten whole: the last one ends where the record
    // begins.
    auto sectorDamaged = [&](uint32_t sector) {
      const size_t at = size_t(sector) * c.sector_size;
      return damaged(original, at, std::min<size_t>(c.sector_size, covered - at));
    };
    for (uint32_t sector = 0; sector < count; sector += step) {
      SCOPED_TRACE(sector);
      dir.write("bad.zok", sectorDamaged(sector));
      const RunResult r = runIn(dir, {"r", "bad.zok"});
      ASSERT_EQ(r.exit_code, 0) << r.out;
      EXPECT_NE(r.out.find("Archive repaired"), std::string::npos) << r.out;
      ASSERT_TRUE(dir.exists("REPAIRED.ZOK"));
      ASSERT_TRUE(dir.read("REPAIRED.ZOK") == original);
      std::remove(dir.at("REPAIRED.ZOK").c_str());
    }
    // The last sector, shorter than the others unless the size divides.
    dir.write("bad.zok", sectorDamaged(count - 1));
    ASSERT_EQ(runIn(dir, {"r", "bad.zok"}).exit_code, 0);
    EXPECT_TRUE(dir.read("REPAIRED.ZOK") == original);
    const RunResult t = runIn(dir, {"t", "REPAIRED.ZOK"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
  }
}

// What the record cannot mend falls back to scanning; the damaged archive is
// never changed.
TEST(Repair, WhatTheRecordCannotMendIsSaidAndScanned) {
  ScratchDir dir;
  dir.write("one.bin", zoktest::randomBytes(20, 9000));
  dir.write("two.bin", zoktest::randomBytes(21, 9000));
  ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "one.bin", "two.bin"}).exit_code, 0);
  const std::string original = dir.read("arc.zok");
  const RecordState record = recordOf(original);
  const size_t parity = record.header_offset + zok::kRecoveryHeaderTotal + 2 * record.header.sector_count;
  struct Case {
    const char* what;
    std::string archive;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"two sectors", damaged(damaged(original, 3000, 10), 12000, 10), "Too many bytes damaged."},
      {"parity", damaged(original, parity + 100, 1), "Recovery data damaged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("bad.zok", c.archive);
    std::remove(dir.at("REPAIRED.ZOK").c_str());
    const RunResult r = runIn(dir, {"r", "bad.zok"});
    EXPECT_NE(r.out.find("Repair: Unable to repair archive by recovery data.\n " + std::string(c.reason)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Scanning for headers"), std::string::npos) << r.out;
    // Every header is intact: the scan finds both entries.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("  Found one.bin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Found two.bin"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists("REPAIRED.ZOK"));
    EXPECT_TRUE(dir.read("bad.zok") == c.archive);
  }
}

TEST(Repair, AnUndamagedArchiveIsLeftAloneWithExitCodeTen) {
  ScratchDir dir;
  dir.write("one.txt", zoktest::generateData(22, 7000));
  ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "one.txt"}).exit_code, 0);
  const std::string original = dir.read("arc.zok");
  const RunResult r = runIn(dir, {"r", "arc.zok"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  EXPECT_NE(r.out.find("Found recovery data"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Archive is not damaged, repairing not possible"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("REPAIRED.ZOK"));
  EXPECT_TRUE(dir.read("arc.zok") == original);
}

// REPAIRED.ZOK goes beside the archive it repairs, whatever the current
// directory, from the record and by scanning.
TEST(Repair, TheRepairedArchiveIsWrittenBesideTheArchive) {
  const struct {
    const char* what;
    const char* rr;  // "-rr" or "-rr-"
    bool from_record;
  } cases[] = {
      {"from the record", "-rr", true},
      {"by scanning", "-rr-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("data/one.bin", zoktest::randomBytes(23, 5000));
    ASSERT_EQ(runIn(dir, {"a", c.rr, "data/arc.zok", "data/one.bin"}).exit_code, 0);
    const std::string original = dir.read("data/arc.zok");
    // Scanning mends a cut archive; the record one damaged sector.
    dir.write("data/arc.zok", c.from_record ? damaged(original, 2000, 4) : original + std::string(3000, '\0'));
    const RunResult r = runIn(dir, {"r", "-y", "data/arc.zok"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(dir.exists("REPAIRED.ZOK"));
    ASSERT_TRUE(dir.exists("data/REPAIRED.ZOK"));
    if (c.from_record) {
      EXPECT_TRUE(dir.read("data/REPAIRED.ZOK") == original);
    } else {
      EXPECT_EQ(runIn(dir, {"t", "data/REPAIRED.ZOK"}).exit_code, 0);
    }
  }
}

// Bytes appended behind an archive (`printf X >> arc.zok`) do not hide its
// record: the record repairs the archive, and what follows it is left out.
TEST(Repair, TheRecordIsUsedWhateverFollowsIt) {
  ScratchDir dir;
  dir.write("data.bin", zoktest::randomBytes(24, 30000));
  ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "data.bin"}).exit_code, 0);
  const std::string original = dir.read("arc.zok");
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"one byte behind", original + "X"},
      {"one byte behind and a damaged sector", damaged(original, 5000, 8) + "X"},
      {"noise behind and a damaged sector", damaged(original, 100, 3) + zoktest::randomBytes(25, 4000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(dir.at("REPAIRED.ZOK").c_str());
    dir.write("bad.zok", c.archive);
    const RunResult r = runIn(dir, {"r", "bad.zok"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Found recovery data"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Archive repaired"), std::string::npos) << r.out;
    ASSERT_TRUE(dir.exists("REPAIRED.ZOK"));
    EXPECT_TRUE(dir.read("REPAIRED.ZOK") == original);
    EXPECT_TRUE(dir.read("bad.zok") == c.archive);
  }
}

// An existing REPAIRED.ZOK is asked about like any archive that would be
// overwritten.
TEST(Repair, AnExistingRepairedArchiveIsReplacedOnlyWhenTheAnswerSaysSo) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string answers;
    int exit_code;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"no", {"r", "bad.zok"}, "n", 5, false},
      {"yes", {"r", "bad.zok"}, "y", 0, true},
      {"-y", {"r", "-y", "bad.zok"}, "", 0, true},
      {"no input", {"r", "bad.zok"}, "", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("one.bin", zoktest::randomBytes(24, 5000));
    ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "one.bin"}).exit_code, 0);
    const std::string original = dir.read("arc.zok");
    dir.write("bad.zok", damaged(original, 1000, 4));
    dir.write("REPAIRED.ZOK", "keep me");
    const RunResult r = runIn(dir, c.args, c.answers);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_TRUE(dir.read("REPAIRED.ZOK") == (c.replaced ? original : std::string("keep me")));
  }
}

// The output never takes the place of its own source, under its name or
// through a link.
TEST(Repair, AnArchiveThatIsTheOutputIsNotRepaired) {
  struct Case {
    const char* what;
    const char* archive;
    const char* link;  // REPAIRED.ZOK is a link to the archive
  };
  const std::vector<Case> cases = {{"named so", "REPAIRED.ZOK", nullptr}, {"linked", "bad.zok", "bad.zok"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    dir.write("one.bin", zoktest::randomBytes(25, 5000));
    ASSERT_EQ(runIn(dir, {"a", "-rr", "arc.zok", "one.bin"}).exit_code, 0);
    const std::string bad = damaged(dir.read("arc.zok"), 1000, 4);
    dir.write(c.archive, bad);
    if (c.link != nullptr) {
      ASSERT_EQ(symlink(c.link, dir.at("REPAIRED.ZOK").c_str()), 0);
    }
    const RunResult r = runIn(dir, {"r", "-y", c.archive});
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_TRUE(dir.read(c.archive) == bad);
  }
}

// ---------------------------------------------------------------------------
// Repair by scanning

struct ScanFixture {
  ScratchDir dir;
  std::string original;
  std::vector<Block> blocks;  // main header, one.txt, two.txt, three.txt
  ScanFixture() {
    dir.write("one.txt", zoktest::generateData(30, 20000));
    dir.write("two.txt", zoktest::generateData(31, 15000));
    dir.write("three.txt", zoktest::generateData(32, 18000));
    EXPECT_EQ(runIn(dir, {"a", "-s-", "arc.zok", "one.txt", "two.txt", "three.txt"}).exit_code, 0);
    original = dir.read("arc.zok");
    blocks = blocksOf(original);
    EXPECT_EQ(blocks.size(), 4u);
  }
  // The names of REPAIRED.ZOK's entries, as its listing shows them.
  std::string listing() { return runIn(dir, {"l", "REPAIRED.ZOK"}).out; }
};

bool lists(const std::string& listing, const std::string& name) {
  return listing.find(" " + name + " ") != std::string::npos;
}

TEST(Repair, ScanningAnArchiveWithoutMainHeaderAsksWhetherItIsSolid) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string answers;
    bool solid;
  };
  const std::vector<Case> cases = {
      {"yes", {"r", "bad.zok"}, "y", true},
      {"no", {"r", "bad.zok"}, "n", false},
      {"-y", {"r", "-y", "bad.zok"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    f.dir.write("bad.zok", damaged(f.original, 0, f.blocks[1].offset));
    const RunResult r = runIn(f.dir, c.args, c.answers);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Found no recovery data"), std::string::npos) << r.out;
    if (c.answers.empty()) {
      EXPECT_EQ(r.out.find("Mark archive as solid?"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("Archive-header broken:\n  Mark archive as solid?"), std::string::npos) << r.out;
    }
    const std::string repaired = f.dir.read("REPAIRED.ZOK");
    EXPECT_EQ((mainFlags(repaired) & zok::SOLID) != 0, c.solid);
    EXPECT_EQ(static_cast<uint8_t>(repaired[zok::kOffVolumeNumber]), 0);
    // The entries follow the new MainHeader unchanged, but for the first
    // header, which takes the answer's SOLID flag.
    const std::vector<Block> blocks = blocksOf(repaired);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ((le16(repaired, blocks[1].offset + zok::kOffBlockFlags) & zok::SOLID) != 0, c.solid);
    EXPECT_EQ(blocks[1].size, f.blocks[1].size);
    EXPECT_TRUE(repaired.substr(blocks[2].offset) == f.original.substr(f.blocks[2].offset));
    const RunResult t = runIn(f.dir, {"t", "REPAIRED.ZOK"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
  }
}

TEST(Repair, ABrokenFileHeaderIsCopiedOnlyWhenTheAnswerSaysSo) {
  struct Case {
    const char* what;
    std::string answers;
    int exit_code;
    bool output;
    bool second;
  };
  const std::vector<Case> cases = {
      {"yes", "y", 0, true, true},
      {"no", "n", 0, true, false},
      // The question times out: nothing was recovered.
      {"no input", "", 9, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScanFixture f;
    // A flipped byte in the stored name breaks the check, not the layout.
    std::string bad = f.original;
    bad[f.blocks[2].offset + zok::kOffName] ^= 0x01;
    f.dir.write("bad.zok", bad);
    const RunResult r = runIn(f.dir, {"r", "bad.zok"}, c.answers);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find("File-header broken:\n  Add uwo.txt to archive? (Size 15.000, Packed "), std::string::npos)
        << r.out;
    ASSERT_EQ(f.dir.exists("REPAIRED.ZOK"), c.output);
    if (!c.output) continue;
    const std::string listing = f.listing();
    EXPECT_TRUE(lists(listing, "one.txt")) << listing;
    EXPECT_EQ(lists(listing, "uwo.txt"), c.second) << listing;
    EXPECT_TRUE(lists(listing, "three.txt")) << listing;
    const RunResult t = runIn(f.dir, {"t", "REPAIRED.ZOK"});
    EXPECT_EQ(t.exit_code, 0) << t.out;
  }
}

TEST(Repair, ATruncatedArchiveGivesBackEveryEntryBeforeTheCut) {
  ScanFixture f;
  const size_t cut = f.blocks[3].offset + 200;
  f.dir.write("bad.zok", f.original.substr(0, cut));
  const RunResult r = runIn(f.dir, {"r", "bad.zok"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The intact entries come out as they went in.
  const RunResult x = runIn(f.dir, {"x", "REPAIRED.ZOK", "out/", "one.txt", "two.txt"});
  EXPECT_EQ(x.exit_code, 0) << x.out;
  EXPECT_TRUE(f.dir.read("out/one.txt") == f.dir.read("one.txt"));
  EXPECT_TRUE(f.dir.read("out/two.txt") == f.dir.read("two.txt"));
  // The cut entry keeps what was left of it and fails its check.
  const RunResult t = runIn(f.dir, {"t", "REPAIRED.ZOK"});
  EXPECT_EQ(t.exit_code, 9) << t.out;
  EXPECT_EQ(zoktest::countOf(t.out, "CRC OK"), 2u) << t.out;
}

TEST(Repair, AFileWithNothingRecognisableEndsWithNine) {
  ScratchDir dir;
  dir.write("noise.zok", std::string(100000, '\x7f'));
  const RunResult r = runIn(dir, {"r", "noise.zok"});
  EXPECT_EQ(r.exit_code, 9) << r.out;
  EXPECT_FALSE(dir.exists("REPAIRED.ZOK"));
}

}  // namespace
