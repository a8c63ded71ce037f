#include "archive/foreign_rar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "unit/archive/foreign_support.h"

namespace {

using namespace zok;
using namespace zoktest;

// ---------------------------------------------------------------------------
// Building RAR blocks

// A block of `type` with `flags` whose fields after the 7-byte head are
// `body`; the check covers everything from the type byte on.
Bytes rarBlock(uint8_t type, uint16_t flags, const Bytes& body) {
  Bytes b;
  put16(b, 0);
  b.push_back(type);
  put16(b, flags);
  put16(b, uint16_t(7 + body.size()));
  append(b, body);
  const uint16_t check = uint16_t(standardCrc32(b.data() + 2, b.size() - 2));
  b[0] = uint8_t(check);
  b[1] = uint8_t(check >> 8);
  return b;
}

Bytes rarMain(uint16_t flags, size_t optional_bytes = 0) { return rarBlock(0x73, flags, Bytes(6 + optional_bytes, 0)); }

Bytes rarEnd() { return rarBlock(0x7B, 0x4000, {}); }

struct RarFile {
  RarFile(std::string name_, uint32_t unpacked_, std::string data_)
      : name(std::move(name_)), unpacked(unpacked_), data(std::move(data_)) {}
  std::string name;
  uint32_t unpacked = 0;
  std::string data;        // the packed data that follows the header
  uint16_t flags = 0x8000;
  uint8_t host = 3;
  uint32_t attr = 0100644;
  uint32_t time = 0x3EDA76B7;
  uint8_t version = 29;
  uint32_t high_packed = 0;  // with flag 0x100
  uint32_t high_unpacked = 0;
  Bytes after_name;        // optional fields (salt, extended times)
  uint8_t type = 0x74;
};

Bytes rarFile(const RarFile& f) {
  Bytes body;
  put32(body, uint32_t(f.data.size()));
  put32(body, f.unpacked);
  body.push_back(f.host);
  put32(body, 0x12345678);
  put32(body, f.time);
  body.push_back(f.version);
  body.push_back(0x30);
  put16(body, uint16_t(f.name.size()));
  put32(body, f.attr);
  if (f.flags & 0x100) {
    put32(body, f.high_packed);
    put32(body, f.high_unpacked);
  }
  append(body, f.name);
  append(body, f.after_name);
  Bytes b = rarBlock(f.type, f.flags, body);
  append(b, f.data);
  return b;
}

Bytes rarArchive(const std::vector<Bytes>& blocks, uint16_t main_flags = 0, bool end = true) {
  Bytes b(kRarMarker, kRarMarker + kRarMarkerSize);
  append(b, rarMain(main_flags));
  for (const Bytes& block : blocks) append(b, block);
  if (end) append(b, rarEnd());
  return b;
}

constexpr uint64_t kFirstBlock = 7 + 13;  // marker and main header

Listing listRar(const Bytes& bytes) { return listForeign(bytes, detectRar, readRarDirectory); }

// ---------------------------------------------------------------------------
// Archives made by the archiver of the format

struct Expected {
  std::string name;
  uint64_t unpacked;
  std::string date;
  char kind = 'f';  // 'f' file, 'd' directory, 'l' symbolic link
  bool encrypted = false;
  bool from_prev = false;
  bool to_next = false;
};

struct FixtureCase {
  std::string file;
  std::vector<Expected> entries;
  bool volume = false;
  bool comment = false;  // an archive comment, from the main header or a sub-block
};

// Names, sizes and dates as the reference listing of each fixture shows them,
// except that a symbolic link is listed as stored: its size is that of the
// link's target text (the reference lists 0, resolving the link).
const std::vector<FixtureCase>& fixtureCases() {
  static const std::vector<FixtureCase> cases = {
      {"rar.rar",
       {{"test.txt", 20, "2011-06-26"},
        {"testlink", 8, "2011-06-24", 'l'},
        {"testdir/test.txt", 20, "2011-06-26"},
        {"testdir", 0, "2011-06-26", 'd'},
        {"testemptydir", 0, "2011-06-21", 'd'}}},
      {"rar4_encrypted.rar",
       {{"a.txt", 18, "2024-03-22"},
        {"b.txt", 18, "2024-03-22", 'f', true},
        {"c.txt", 18, "2024-03-22"},
        {"d.txt", 18, "2024-03-22", 'f', true}}},
      {"rar_multivolume_single_file_vol1.rar",
       {{"LibarchiveAddingTest.html", 20111, "2012-01-01", 'f', false, false, true}},
       true},
      {"rar_multivolume_single_file_vol2.rar",
       {{"LibarchiveAddingTest.html", 20111, "2012-01-01", 'f', false, true, true}},
       true},
      {"rar_noeof.rar", {{"test.txt", 20, "2011-06-26"}}},
      {"rar_subblock.rar", {{"test.txt", 20, "2011-06-26"}}, false, true},
      {"rar_unicode.rar",
       {{"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", 0, "2011-07-01"},
        {"表だよ/漢字長いファイル名long-filename-in-漢字.txt", 5, "2011-03-20"},
        {"表だよ/新しいフォルダ", 0, "2011-07-01", 'd'},
        {"表だよ", 0, "2011-07-01", 'd'},
        {"表だよ/ファイル", 54, "2011-08-11", 'l'},
        {"abcdefghijklmnopqrsテスト.txt", 16, "2012-03-07"}}},
      {"rar_windows.rar",
       {{"testdir/test.txt", 16, "2011-08-18"},
        {"test.txt", 16, "2011-08-18"},
        {"testshortcut.lnk", 441, "2011-08-18"},
        {"testdir", 0, "2011-08-18", 'd'},
        {"testemptydir", 0, "2011-08-18", 'd'}}},
  };
  return cases;
}

TEST(ForeignRar, FixturesListAsTheirReferenceListings) {
  for (const FixtureCase& c : fixtureCases()) {
    SCOPED_TRACE(c.file);
    const Listing l = listRar(foreignFixture(c.file));
    ASSERT_TRUE(l.archive.has_value());
    EXPECT_EQ(l.archive->kind, ArchiveKind::Rar);
    EXPECT_EQ(l.archive->start, kFirstBlock);
    EXPECT_EQ(l.archive->volume, c.volume);
    EXPECT_EQ(l.archive->has_comment || l.dir.has_comment, c.comment);
    EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
    ASSERT_EQ(l.list.entries.size(), c.entries.size());
    int files = 0;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const Expected& x = c.entries[i];
      const ForeignEntry& e = l.list.entries[i];
      SCOPED_TRACE(x.name);
      EXPECT_EQ(std::string(e.name.text), x.name);
      EXPECT_EQ(e.unpacked_size, x.unpacked);
      EXPECT_EQ(dosDate(e.file_time), x.date);
      EXPECT_EQ(e.isDirectory(), x.kind == 'd');
      if (x.kind == 'l') {
        EXPECT_EQ(e.unix_mode & 0170000, 0120000u);
      }
      EXPECT_EQ(e.encrypted, x.encrypted);
      EXPECT_EQ(e.from_prev, x.from_prev);
      EXPECT_EQ(e.to_next, x.to_next);
      if (x.kind != 'd') ++files;
    }
    EXPECT_EQ(l.dir.entry_count, int(c.entries.size()));
    EXPECT_EQ(l.dir.file_count, files);
  }
}

// Archives made on Unix keep a mode; those made on Windows keep DOS bits.
TEST(ForeignRar, AttributesFollowTheHostSystem) {
  const Listing unix_made = listRar(foreignFixture("rar.rar"));
  ASSERT_EQ(unix_made.list.entries.size(), 5u);
  EXPECT_EQ(unix_made.list.entries[0].unix_mode, 0100644u);
  EXPECT_EQ(unix_made.list.entries[3].unix_mode, 040755u);
  const Listing windows_made = listRar(foreignFixture("rar_windows.rar"));
  ASSERT_EQ(windows_made.list.entries.size(), 5u);
  EXPECT_EQ(windows_made.list.entries[0].attributes, 0x20);  // archive bit
  EXPECT_EQ(windows_made.list.entries[0].unix_mode, 0u);
  EXPECT_EQ(windows_made.list.entries[3].attributes & 0x10, 0x10);
}

TEST(ForeignRar, DirectorySummaryOfAFixture) {
  const Listing l = listRar(foreignFixture("rar4_encrypted.rar"));
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_TRUE(l.dir.encrypted_files);
  EXPECT_FALSE(l.dir.commented_files);
  EXPECT_EQ(l.dir.total_unpacked, 72u);
  EXPECT_EQ(l.dir.total_packed, 18u + 32u + 18u + 32u);  // encrypted entries are padded
  EXPECT_EQ(l.dir.dictionary_bits, 17);                  // dictionary code 1: 128 KB
  EXPECT_EQ(l.dir.extract_version, 2 * 256 + 9);
}

// Every file block of the fixtures carries extended times after its name, so
// a check over only the fixed part and the name would fail on all of them:
// the check covers the whole header.
TEST(ForeignRar, HeaderCheckCoversTheOptionalFieldsAfterTheName) {
  RarFile f{"with-times.txt", 3, "abc"};
  f.flags = 0x8000 | 0x1000;
  f.after_name = {0x00, 0xF0, 1, 2, 3};
  const Listing good = listRar(rarArchive({rarFile(f)}));
  ASSERT_EQ(good.list.entries.size(), 1u);
  EXPECT_EQ(good.dir.status, ForeignStatus::Ok);

  Bytes changed = rarArchive({rarFile(f)});
  changed[kFirstBlock + 32 + f.name.size() + 2] ^= 0xFF;  // a byte of the extended times
  const Listing bad = listRar(changed);
  ASSERT_EQ(bad.list.entries.size(), 1u);
  EXPECT_EQ(bad.dir.status, ForeignStatus::BadHeaderCheck);
}

// ---------------------------------------------------------------------------
// Detection

TEST(ForeignRar, DetectionReportsTheStartAfterTheMainHeaderAndItsFlags) {
  struct Case {
    uint16_t flags;
    bool volume, comment, locked, solid, av, recovery, encrypted_headers;
  };
  const Case cases[] = {
      {0x0000, false, false, false, false, false, false, false},
      {0x0001, true, false, false, false, false, false, false},
      {0x0002, false, true, false, false, false, false, false},
      {0x0004, false, false, true, false, false, false, false},
      {0x0008, false, false, false, true, false, false, false},
      {0x0020, false, false, false, false, true, false, false},
      {0x0040, false, false, false, false, false, true, false},
      {0x0080, false, false, false, false, false, false, true},
      {0x0010 | 0x0100, false, false, false, false, false, false, false},  // volume naming, first volume
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Bytes file(300, 'x');  // something in front, as a self-extracting module would be
    append(file, rarArchive({}, c.flags));
    const auto found = detectInFile(file, detectRar);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, 300 + kFirstBlock);
    EXPECT_EQ(found->position, found->start);
    EXPECT_EQ(found->volume, c.volume);
    EXPECT_EQ(found->has_comment, c.comment);
    EXPECT_EQ(found->locked, c.locked);
    EXPECT_EQ(found->solid, c.solid);
    EXPECT_EQ(found->has_av, c.av);
    EXPECT_EQ(found->has_recovery, c.recovery);
    EXPECT_EQ(found->headers_encrypted, c.encrypted_headers);
  }
}

// A main header with optional fields (here the byte that follows with flag
// 0x200) is longer than 13 bytes; its check covers all of it.
TEST(ForeignRar, LongerMainHeaderIsCheckedWhole) {
  Bytes file(kRarMarker, kRarMarker + kRarMarkerSize);
  append(file, rarMain(0x0200, 1));
  append(file, rarEnd());
  const auto found = detectInFile(file, detectRar);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->start, 7u + 14u);
}

TEST(ForeignRar, DetectionSkipsMarkersWithoutAValidMainHeader) {
  const Bytes good = rarArchive({rarFile({"a", 1, "a"})});
  struct Case {
    const char* what;
    size_t byte;  // of the first archive copy, changed
  };
  const Case cases[] = {{"check", 7}, {"type", 9}, {"size", 12}, {"reserved field", 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    file[c.byte] ^= 0x5A;
    EXPECT_FALSE(detectInFile(file, detectRar).has_value());
    // A good archive later in the same window is still found.
    Bytes two = file;
    two.resize(100, 0);
    append(two, good);
    const auto found = detectInFile(two, detectRar);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, 100 + kFirstBlock);
  }
}

// The marker may start at any of the 512 positions of a window, also where it
// runs into the 32 bytes that the next window repeats.
TEST(ForeignRar, MarkerAtEveryPlaceOfAWindow) {
  for (size_t offset : {size_t(0), size_t(1), size_t(509), size_t(511), size_t(512), size_t(1023), size_t(65535 - 7)}) {
    SCOPED_TRACE(offset);
    Bytes file(offset, 0);
    append(file, rarArchive({}));
    const auto found = detectInFile(file, detectRar);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, offset + kFirstBlock);
  }
  // Past the 128 windows nothing is found.
  Bytes far(65536, 0);
  append(far, rarArchive({}));
  EXPECT_FALSE(detectInFile(far, detectRar).has_value());
}

// The newer format's marker differs in its seventh byte and is not this one.
TEST(ForeignRar, NewerFormatMarkerIsNotTaken) {
  Bytes file = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  append(file, rarMain(0));
  EXPECT_FALSE(detectInFile(file, detectRar).has_value());
}

// ---------------------------------------------------------------------------
// Reading the blocks

TEST(ForeignRar, BlocksOfOtherKindsAreSkippedAndMarkTheArchive) {
  struct Case {
    const char* what;
    Bytes block;
    bool recovery, comment;
  };
  RarFile rr{"RR", 0, std::string(40, 'r')};
  rr.type = 0x7A;
  RarFile cmt{"CMT", 0, "comment"};
  cmt.type = 0x7A;
  RarFile acl{"ACL", 0, "acl"};
  acl.type = 0x7A;
  const Case cases[] = {
      {"old recovery record", rarBlock(0x78, 0x8000, {20, 0, 0, 0}), true, false},
      {"recovery sub-block", rarFile(rr), true, false},
      {"comment sub-block", rarFile(cmt), false, true},
      {"old comment block", rarBlock(0x75, 0, {1, 2, 3, 4, 5, 6}), false, true},
      {"other sub-block", rarFile(acl), false, false},
      {"unknown block with data", rarBlock(0x70, 0x8000, {5, 0, 0, 0}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes block = c.block;
    if (c.block[2] == 0x78 || c.block[2] == 0x70) block.resize(block.size() + block[7], 'd');  // its add_size
    const Listing l = listRar(rarArchive({rarFile({"before", 2, "xy"}), block, rarFile({"after", 1, "z"})}));
    EXPECT_EQ(l.list.names(), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
    EXPECT_EQ(l.dir.has_recovery, c.recovery);
    EXPECT_EQ(l.dir.has_comment, c.comment);
  }
}

TEST(ForeignRar, ReadingEndsAtTheEndBlock) {
  Bytes file = rarArchive({rarFile({"a", 1, "a"})});
  append(file, rarFile({"after-the-end", 1, "b"}));
  const Listing l = listRar(file);
  EXPECT_EQ(l.list.names(), std::vector<std::string>{"a"});
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
}

TEST(ForeignRar, FlagsOfFileBlocks) {
  RarFile f{"f", 10, "0123456789"};
  f.flags = 0x8000 | 0x01 | 0x02 | 0x04 | 0x08 | (4 << 5);
  f.version = 36;
  RarFile dir_entry{"d", 0, ""};
  dir_entry.flags = 0x8000 | (7 << 5);  // a directory: its code is not a dictionary
  dir_entry.attr = 040755;
  const Listing l = listRar(rarArchive({rarFile(f), rarFile(dir_entry)}));
  ASSERT_EQ(l.list.entries.size(), 2u);
  const ForeignEntry& e = l.list.entries[0];
  EXPECT_TRUE(e.from_prev);
  EXPECT_TRUE(e.to_next);
  EXPECT_TRUE(e.encrypted);
  EXPECT_TRUE(e.has_comment);
  EXPECT_EQ(e.version, 36);
  EXPECT_EQ(e.method, 0x30);
  EXPECT_EQ(e.crc, 0x12345678u);
  EXPECT_TRUE(l.list.entries[1].isDirectory());
  EXPECT_TRUE(l.dir.encrypted_files);
  EXPECT_TRUE(l.dir.commented_files);
  EXPECT_EQ(l.dir.dictionary_bits, 20);
  EXPECT_EQ(l.dir.extract_version, 3 * 256 + 6);
  EXPECT_EQ(l.dir.file_count, 1);
}

// Flag 0x100: the sizes have high halves, the name comes after them and the
// data to skip is the full 64-bit packed size.
TEST(ForeignRar, LargeSizes) {
  RarFile big{"big.bin", 0x10, "ab"};
  big.flags = 0x8000 | 0x100;
  big.high_unpacked = 2;
  const Listing l = listRar(rarArchive({rarFile(big), rarFile({"next", 1, "n"})}));
  ASSERT_EQ(l.list.entries.size(), 2u);
  EXPECT_EQ(std::string(l.list.entries[0].name.text), "big.bin");
  EXPECT_EQ(l.list.entries[0].unpacked_size, (uint64_t(2) << 32) | 0x10);
  EXPECT_EQ(l.list.entries[0].packed_size, 2u);
  EXPECT_EQ(std::string(l.list.entries[1].name.text), "next");

  // A high packed half sends the next block past the end of this file.
  big.high_packed = 1;
  const Listing cut = listRar(rarArchive({rarFile(big), rarFile({"next", 1, "n"})}));
  EXPECT_EQ(cut.list.names(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(cut.dir.status, ForeignStatus::Truncated);
}

TEST(ForeignRar, EncryptedHeadersListNothing) {
  const Bytes file = rarArchive({Bytes(64, 0xA5)}, 0x0080, false);
  const Listing l = listRar(file);
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_TRUE(l.archive->headers_encrypted);
  EXPECT_TRUE(l.list.entries.empty());
  EXPECT_EQ(l.dir.status, ForeignStatus::EncryptedHeaders);
}

// ---------------------------------------------------------------------------
// Damaged archives: what was read is kept, and the directory is broken.

TEST(ForeignRar, BadHeaderCheckStillListsEveryEntry) {
  Bytes file = foreignFixture("rar.rar");
  const size_t third_block = 148;  // testdir\test.txt
  file[third_block + 40] ^= 0x01;  // a letter of its name
  const Listing l = listRar(file);
  ASSERT_EQ(l.list.entries.size(), 5u);
  EXPECT_EQ(std::string(l.list.entries[2].name.text), "testdir/uest.txt");
  EXPECT_EQ(std::string(l.list.entries[4].name.text), "testemptydir");
  EXPECT_EQ(l.dir.status, ForeignStatus::BadHeaderCheck);
  EXPECT_EQ(l.dir.fault_offset, third_block);
  EXPECT_TRUE(l.dir.broken());
}

TEST(ForeignRar, TruncatedArchivesKeepTheEntriesBeforeTheCut) {
  // rar.rar: blocks at 20 (20 data bytes), 90 (8), 148 (20), 226, 275, end block at 329.
  struct Case {
    size_t length;
    size_t entries;
    ForeignStatus status;
  };
  const Case cases[] = {
      {20, 0, ForeignStatus::Ok},          // the main header only
      {23, 0, ForeignStatus::Truncated},   // inside the first block's head
      {60, 0, ForeignStatus::Truncated},   // inside the first header
      {75, 1, ForeignStatus::Truncated},   // inside the first entry's data
      {90, 1, ForeignStatus::Ok},          // at a block boundary: as an archive without the end block
      {150, 2, ForeignStatus::Truncated},  // inside the third header
      {329, 5, ForeignStatus::Ok},         // without the end block
  };
  const Bytes whole = foreignFixture("rar.rar");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes file(whole.begin(), whole.begin() + c.length);
    const Listing l = listRar(file);
    ASSERT_TRUE(l.archive.has_value());
    EXPECT_EQ(l.list.entries.size(), c.entries);
    EXPECT_EQ(l.dir.status, c.status);
  }
}

TEST(ForeignRar, ImpossibleBlockSizes) {
  struct Case {
    const char* what;
    Bytes block;
  };
  Bytes small = rarBlock(0x74, 0, {});
  small[5] = 6;  // head_size below the 7 bytes of the head
  Bytes no_room_for_add_size = rarBlock(0x70, 0x8000, {1, 2});  // 9 bytes
  Bytes short_file = rarBlock(0x74, 0x8000, Bytes(20, 0));     // no room for a file header's fields
  RarFile long_name{"name", 0, ""};
  Bytes name_past_header = rarFile(long_name);
  name_past_header[7 + 19] = 200;  // name_size reaching past head_size
  const Case cases[] = {
      {"head size below 7", small},
      {"add size outside the header", no_room_for_add_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Listing l = listRar(rarArchive({rarFile({"a", 1, "a"}), c.block, rarFile({"b", 1, "b"})}));
    EXPECT_EQ(l.list.names(), std::vector<std::string>{"a"});
    EXPECT_EQ(l.dir.status, ForeignStatus::BadLayout);
    EXPECT_EQ(l.dir.fault_offset, kFirstBlock + rarFile({"a", 1, "a"}).size());
  }
  // A file block too short for its fields, or whose name runs past it, is
  // not listed; its size still leads to the next block.
  for (const Bytes& block : {short_file, name_past_header}) {
    const Listing l = listRar(rarArchive({rarFile({"a", 1, "a"}), block, rarFile({"b", 1, "b"})}));
    EXPECT_EQ(l.list.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(l.dir.status, ForeignStatus::BadLayout);
  }
}

TEST(ForeignRar, RefusedEntryStopsTheReading) {
  EntryList list;
  list.limit = 2;
  const Bytes file = foreignFixture("rar.rar");
  const ForeignDirectory dir = readFrom(file, readRarDirectory, list, at(kFirstBlock));
  EXPECT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(dir.entry_count, 2);
  EXPECT_TRUE(dir.stopped);
  EXPECT_FALSE(dir.broken());
}

// ---------------------------------------------------------------------------
// Names

std::string rarName(const Bytes& field, bool unicode) {
  EntryName name;
  decodeRarName(field.data(), field.size(), unicode, name);
  return name.text;
}

Bytes field(const std::string& oem, const Bytes& packed) {
  Bytes b(oem.begin(), oem.end());
  b.push_back(0);
  append(b, packed);
  return b;
}

TEST(ForeignRar, PackedUnicodeNames) {
  struct Case {
    const char* what;
    Bytes field;
    std::string expected;
  };
  const Case cases[] = {
      // high byte 0x30; codes 1, 1, 0, 2 in one byte: 0b01010010
      {"each code once", field("", {0x30, 0x52, 0x42, 0x44, 'x', 0x22, 0x4E}), "あいx丢"},
      // code 3 without bit 7: copy 3 OEM bytes; then code 1
      {"run from the OEM name", field("abc", {0x30, 0xD0, 0x01, 0x44}), "abcい"},
      // code 3 with bit 7: 2 OEM bytes plus a correction, with the high byte
      {"corrected run", field("AB", {0x30, 0xC0, 0x80, 0x02}), "\xE3\x81\x83\xE3\x81\x84"},
      // a run longer than the OEM name stops at its end
      {"run past the OEM name", field("ab", {0x00, 0xC0, 0x7F}), "ab"},
      // a surrogate pair, each half as a whole character: U+1D4BB
      {"surrogate pair", field("", {0x00, 0xA0, 0x35, 0xD8, 0xBB, 0xDC}), "\xF0\x9D\x92\xBB"},
      {"lone surrogate", field("", {0x00, 0x80, 0x35, 0xD8}), "\xEF\xBF\xBD"},
      // the packed form ends in the middle of a character
      {"cut short", field("", {0x30, 0x60, 0x42, 0x44}), "あ"},
      // without a packed form, the OEM name stands
      {"nothing after the NUL", field("pl\\ain", {}), "pl/ain"},
      {"only the high byte", field("plain", {0x30}), "plain"},
      {"a NUL character ends the name", field("", {0x00, 0x00, 'a', 0, 'b'}), "a"},
      // separators become '/'
      {"separator", field("", {0x00, 0x00, 'a', '\\', 'b'}), "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rarName(c.field, true), c.expected);
  }
}

TEST(ForeignRar, NamesWithoutThePackedForm) {
  // The Unicode flag without a NUL: the field is UTF-8.
  EXPECT_EQ(rarName({0xE8, 0xA1, 0xA8, '\\', 'a'}, true), "表/a");
  // Without the flag: read as ZOK reads stored names (code page 437 unless
  // the bytes are UTF-8).
  EXPECT_EQ(rarName({'d', 'i', 'r', '\\', 0x81, '.', 't'}, false), "dir/ü.t");
  EXPECT_EQ(rarName({0xC3, 0xBC}, false), "ü");
  // A NUL without the flag ends the name.
  EXPECT_EQ(rarName({'a', 0, 'b'}, false), "a");
}

TEST(ForeignRar, OverlongDecodedNameIsCutAtACharacter) {
  Bytes packed = {0x30};
  for (size_t i = 0; i < kPathBuffer / 2; ++i) {
    if (i % 4 == 0) packed.push_back(0x55);  // four code-1 characters per group
    packed.push_back(0xC6);                  // U+30C6, three UTF-8 bytes
  }
  EntryName name;
  const Bytes f = field("", packed);
  decodeRarName(f.data(), f.size(), true, name);
  EXPECT_TRUE(name.truncated);
  EXPECT_LT(name.length, kPathBuffer);
  EXPECT_EQ(name.length % 3, 0u);
  EXPECT_EQ(std::string(name.text).substr(0, 6), "テテ");
}

}  // namespace
