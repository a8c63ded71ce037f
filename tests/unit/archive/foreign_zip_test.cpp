/*
 * Builds small ZIP files in memory, or loads fixtures, and checks what detectZip, findZipEndRecord
 * and readZipDirectory make of them. Most tests describe entries as ZipRecord values, have zipFile
 * lay them out as a central directory followed by an end record, and pass the bytes to listZip,
 * which detects first and reads the directory from the start that detection reported. Tests of a
 * damaged or interrupted reading skip detection and hand readZipDirectory a start offset directly.
 * The built files hold no real local entries or file data, so only the directory and the end
 * record can supply what is listed.
 */
#include "archive/foreign_zip.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "unit/archive/foreign_support.h"

namespace {

using namespace zok;
using namespace zoktest;

// ---------------------------------------------------------------------------
// Building ZIP files

constexpr uint32_t kTime = 0x2A432083;  // 2001-02-03 04:04:06

// One central directory record to be written by zipRecord. The defaults describe an ordinary file
// made on Unix (host 3) with mode 0100644 in the upper half of the external attributes, needing
// version 2.0 (20) to extract; a test changes just the fields it is about.
struct ZipRecord {
  ZipRecord(std::string name_, uint32_t unpacked_ = 0) : name(std::move(name_)), unpacked(unpacked_) {}
  std::string name;
  uint32_t unpacked = 0;
  uint32_t packed = 0;
  uint16_t flags = 0;
  uint8_t host = 3;
  uint8_t version = 20;
  uint32_t external = 0100644u << 16;
  Bytes extra;
  std::string comment;
};

// Writes the 46 fixed bytes of a central record and then name, extra field and comment, in that
// order. All numbers are little-endian. The lengths come from the strings themselves and are cut
// to 16 bits, so each of the three must stay within 65535 bytes.
Bytes zipRecord(const ZipRecord& r) {
  // The host is the high byte of the "made by" field whose low byte is 30; the version after it is
  // the low byte of the version needed to extract.
  Bytes b = {'P', 'K', 1, 2, 30, r.host, r.version, 0};
  put16(b, r.flags);
  put16(b, 8);
  put32(b, kTime);
  put32(b, 0xCAFEF00D);
  put32(b, r.packed);
  put32(b, r.unpacked);
  put16(b, uint16_t(r.name.size()));
  put16(b, uint16_t(r.extra.size()));
  put16(b, uint16_t(r.comment.size()));
  put16(b, 0);
  put16(b, 0);
  put32(b, r.external);
  put32(b, 0);
  append(b, r.name);
  append(b, r.extra);
  append(b, r.comment);
  return b;
}

// Writes the 22-byte end record and the archive comment. The directory's size is left at 0, so a
// listing of these files succeeds only if the reader does not depend on that field. The offset is
// stored as given, which lets a test point it outside the file.
Bytes zipEnd(uint32_t directory_offset, uint16_t count, const std::string& comment) {
  Bytes b = {'P', 'K', 5, 6, 0, 0, 0, 0};
  // The format has two counts, the records on this disk and the records in total; they are equal
  // for an archive in one piece.
  put16(b, count);
  put16(b, count);
  put32(b, 0);
  put32(b, directory_offset);
  put16(b, uint16_t(comment.size()));
  append(b, comment);
  return b;
}

// A file that starts with a local entry's signature (the local entries are
// not read), then the directory of `records` with `between` after each
// record, then the end record.
Bytes zipFile(const std::vector<ZipRecord>& records, const std::string& comment = "", const Bytes& between = {}) {
  // The padding to 64 bytes fixes where the directory starts: tests that expect a start of 64, or
  // pass at(64), rely on it.
  Bytes b = {'P', 'K', 3, 4};
  b.resize(64, 0);
  const uint32_t directory = uint32_t(b.size());
  for (const ZipRecord& r : records) {
    append(b, zipRecord(r));
    append(b, between);
  }
  // The gap bytes also follow the last record, so with a non-empty `between` the end record does
  // not directly follow the directory either.
  append(b, zipEnd(directory, uint16_t(records.size()), comment));
  return b;
}

// When detection fails the directory is not read, so the list stays empty; tests that expect
// entries therefore also notice a failed detection.
Listing listZip(const Bytes& bytes) { return listForeign(bytes, detectZip, readZipDirectory); }

// ---------------------------------------------------------------------------
// Archives made by zip

struct Expected {
  // The sizes are given unpacked first, then packed. The time is compared as text, as dosDateTime
  // prints it, so a failure shows a readable date.
  std::string name;
  uint64_t unpacked, packed;
  std::string time;
  bool directory = false;
};

TEST(ForeignZip, FixturesListAsTheirReferenceListings) {
  struct Case {
    std::string file;
    std::vector<Expected> entries;
    bool encrypted;
  };
  const Case cases[] = {
      {"plain.zip",
       {{"alice29.txt", 152089, 54405, "2001-02-03 04:05:06"},
        {"sub/", 0, 0, "2026-12-15 06:16:18", true},
        {"sub/fireworks.jpeg", 123093, 122909, "2001-02-03 04:05:06"},
        {"sub/hello.txt", 12, 12, "2001-02-03 04:05:06"},
        {"empty.txt", 0, 0, "2001-02-03 04:05:06"}},
       false},
      {"encrypted.zip", {{"sub/hello.txt", 12, 24, "2001-02-03 04:05:06"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Listing l = listZip(foreignFixture(c.file));
    ASSERT_TRUE(l.archive.has_value());
    EXPECT_EQ(l.archive->kind, ArchiveKind::Zip);
    EXPECT_EQ(l.archive->position, 1u);  // the local entry's signature at 0, plus 1
    EXPECT_FALSE(l.archive->has_comment);
    EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
    ASSERT_EQ(l.list.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const Expected& x = c.entries[i];
      const ForeignEntry& e = l.list.entries[i];
      SCOPED_TRACE(x.name);
      EXPECT_EQ(std::string(e.name.text), x.name);
      EXPECT_EQ(e.unpacked_size, x.unpacked);
      EXPECT_EQ(e.packed_size, x.packed);
      EXPECT_EQ(dosDateTime(e.file_time), x.time);
      EXPECT_EQ(e.isDirectory(), x.directory);
      EXPECT_EQ(e.encrypted, c.encrypted);
      // Both modes include the file type bits: 040000 for a directory and 0100000 for a regular
      // file.
      EXPECT_EQ(e.unix_mode, x.directory ? 040755u : 0100644u);
    }
    EXPECT_EQ(l.dir.encrypted_files, c.encrypted);
  }
  // The totals cover the whole archive: 152089 + 123093 + 12 + 0 = 275194 unpacked and 54405 +
  // 122909 + 12 + 0 = 177326 packed. The file count is 4 although five entries are listed, because
  // "sub/" is a directory.
  const Listing plain = listZip(foreignFixture("plain.zip"));
  EXPECT_EQ(plain.archive->start, 177671u);
  EXPECT_EQ(plain.dir.file_count, 4);
  EXPECT_EQ(plain.dir.total_unpacked, 275194u);
  EXPECT_EQ(plain.dir.total_packed, 177326u);
  EXPECT_EQ(plain.dir.extract_version, 2 * 256 + 0);
}

// ---------------------------------------------------------------------------
// Detection

TEST(ForeignZip, AnySignatureInTheWindowLeadsToTheEndRecord) {
  struct Case {
    const char* what;
    Bytes file;
    uint64_t position;
  };
  // The first window covers bytes 0 to 543 and the second starts at 512, so a signature at 700 is
  // first seen in the second. The reported position is its offset in the file plus 1, hence 701.
  Bytes local_later(700, 'x');  // the first signature in the second window
  append(local_later, zipFile({ZipRecord("a")}));
  Bytes central_first = zipFile({ZipRecord("a")});
  // The end record still says 64 here, which no longer matches; only the position is checked for
  // these cases.
  central_first.erase(central_first.begin(), central_first.begin() + 64);  // starts with the directory
  const Case cases[] = {
      {"local entry first", zipFile({ZipRecord("a")}), 1},
      {"central record first", central_first, 1},
      {"end record only (empty archive)", zipEnd(0, 0, ""), 1},
      {"after other bytes", local_later, 701},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = detectInFile(c.file, detectZip);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->position, c.position);
  }
  // The directory offset and the comment come from the end record.
  const auto found = detectInFile(zipFile({ZipRecord("a")}, "hello"), detectZip);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->start, 64u);
  EXPECT_TRUE(found->has_comment);
}

TEST(ForeignZip, NoArchiveWithoutASignatureOrAnEndRecord) {
  Bytes no_end = zipFile({ZipRecord("a")});
  // Cutting the 22 bytes of the end record leaves the local and central signatures in place, so a
  // signature in the window does not suffice by itself.
  no_end.resize(no_end.size() - kZipEndRecordSize);
  EXPECT_FALSE(detectInFile(no_end, detectZip).has_value());
  // An end record alone, far from any window's signature, is not enough.
  Bytes far(70000, 0);
  // The last of the 128 windows ends at 127 * 512 + 544 = 65568, which is short of the record at
  // 70000.
  append(far, zipEnd(0, 0, ""));
  EXPECT_FALSE(detectInFile(far, detectZip).has_value());
  // An end-record signature without its 22 bytes is not one.
  const Bytes stub = {'P', 'K', 5, 6, 0, 0, 0, 0};
  EXPECT_FALSE(detectInFile(stub, detectZip).has_value());
}

// The end record is looked for in 13 reads going back from the end of the
// file: it is found when it starts within the last 5000 + 12 * 4900 bytes.
TEST(ForeignZip, EndRecordSearchReach) {
  // The first read covers the last 5000 bytes and each further one starts 4900 bytes earlier.
  // Neighbouring reads thus share 100 bytes, so that a record cut by the start of one read lies
  // whole in the next.
  constexpr size_t kReach = kZipEndSearchReadBytes + (kZipEndSearchReads - 1) * kZipEndSearchStepBytes;
  static_assert(kReach == 63800);
  struct Case {
    size_t from_end;  // where the end record starts, counted back from the end of the file
    bool found;
  };
  const Case cases[] = {
      {22, true},
      {kZipEndSearchReadBytes, true},
      {kZipEndSearchReadBytes + 2, true},  // across the first read's start: seen by the second
      {kZipEndSearchReadBytes + kZipEndSearchStepBytes + 1, true},
      {kReach, true},
      {kReach + 1, false},
      {22 + 65535, false},  // the longest comment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from_end);
    // The archive comment is the only thing after the end record's 22 bytes, so its length sets
    // the distance from the end: 5002 needs a comment of 4980 bytes.
    const Bytes file = zipFile({ZipRecord("a")}, std::string(c.from_end - kZipEndRecordSize, 'c'));
    MemoryByteSource source(file.data(), file.size());
    uint64_t offset = 0;
    ASSERT_EQ(findZipEndRecord(source, offset), c.found);
    if (c.found) {
      EXPECT_EQ(offset, file.size() - c.from_end);
    }
    // Detection depends on the same search: beyond its reach the file is no archive, although a
    // local signature stands at offset 0.
    EXPECT_EQ(detectInFile(file, detectZip).has_value(), c.found);
  }
}

// A search going back from the end meets the signature inside the comment first. Only 8 bytes
// remain from there to the end of the file, fewer than the 22 of an end record, so the search has
// to go on to the real one 38 bytes before the end.
TEST(ForeignZip, EndSignatureTooCloseToTheEndIsPassedOver) {
  const std::string comment = "comment PK\x05\x06 end";
  const Bytes file = zipFile({ZipRecord("a")}, comment);
  MemoryByteSource source(file.data(), file.size());
  uint64_t offset = 0;
  ASSERT_TRUE(findZipEndRecord(source, offset));
  EXPECT_EQ(offset, file.size() - 22 - comment.size());
}

// ---------------------------------------------------------------------------
// Reading the central directory

TEST(ForeignZip, ExtraFieldsAndCommentsAreStepped) {
  // The four records mix short and long extra fields and comments, so a wrong step after any of
  // the first three would lose a later name. The sizes 5 + 6 + 7 + 8 add up to the 26 checked at
  // the end.
  ZipRecord a("a.txt", 5);
  a.extra = Bytes(30, 'e');
  a.comment = "first";
  ZipRecord b("b.txt", 6);
  b.extra = Bytes(200, 'e');  // longer than one search step
  ZipRecord c("c.txt", 7);
  c.comment = std::string(300, 'k');
  ZipRecord d("d.txt", 8);
  d.extra = Bytes(41, 'e');
  d.comment = std::string(10, 'k');
  const Listing l = listZip(zipFile({a, b, c, d}));
  EXPECT_EQ(l.list.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
  ASSERT_EQ(l.list.entries.size(), 4u);
  EXPECT_TRUE(l.list.entries[0].has_comment);
  EXPECT_FALSE(l.list.entries[1].has_comment);
  EXPECT_TRUE(l.dir.commented_files);
  EXPECT_EQ(l.dir.total_unpacked, 26u);
}

// After the last record, the search for the next signature meets the end
// record before a whole record's worth of bytes is left.
TEST(ForeignZip, ShortExtraFieldBeforeTheEndRecord) {
  ZipRecord last("last");
  // After the last name come 10 bytes of extra field and 22 of end record: 32 bytes, fewer than
  // the 46 of a record. Running out of room for a record must not count as truncation here.
  last.extra = Bytes(10, 'e');
  const Listing l = listZip(zipFile({ZipRecord("first"), last}));
  EXPECT_EQ(l.list.names(), (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
}

TEST(ForeignZip, RecordsAreFoundAgainAfterBytesBetweenThem) {
  // With a gap of 42 the next 4-byte signature ends at byte 46, the length of a record's fixed
  // part; 41 and 43 lie on either side of that edge, and 500 spans several such lengths.
  for (size_t gap : {size_t(1), size_t(41), size_t(42), size_t(43), size_t(500)}) {
    SCOPED_TRACE(gap);
    const Listing l = listZip(zipFile({ZipRecord("a"), ZipRecord("b"), ZipRecord("c")}, "", Bytes(gap, 'g')));
    EXPECT_EQ(l.list.names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
  }
}

// The directory ends at the end record: a record-like text in the archive
// comment is not an entry.
TEST(ForeignZip, ReadingEndsAtTheEndRecord) {
  // The fake is a complete, well-formed record, so it can be kept out of the list only by stopping
  // at the end record, not by failing to parse.
  const Bytes fake = zipRecord(ZipRecord("not-an-entry"));
  const std::string comment = "see " + std::string(fake.begin(), fake.end());
  const Listing l = listZip(zipFile({ZipRecord("a")}, comment));
  EXPECT_EQ(l.list.names(), std::vector<std::string>{"a"});
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);

  // The end record of the 64-bit extension, which follows the directory
  // where an archive has one, ends it too.
  Bytes with64 = {'P', 'K', 3, 4};
  with64.resize(64, 0);
  append(with64, zipRecord(ZipRecord("a")));
  append(with64, Bytes{'P', 'K', 6, 6});
  // This record is also well-formed and lies before the ordinary end record. It stays unlisted
  // because the signature just before it has already ended the reading.
  append(with64, zipRecord(ZipRecord("behind")));
  append(with64, zipEnd(64, 1, ""));
  const Listing l64 = listZip(with64);
  EXPECT_EQ(l64.list.names(), std::vector<std::string>{"a"});
  EXPECT_EQ(l64.dir.status, ForeignStatus::Ok);
}

TEST(ForeignZip, FieldsOfARecord) {
  ZipRecord r("dir\\file.txt", 1000);
  r.packed = 400;
  r.flags = 0x0001;
  r.version = 45;
  r.host = 0;
  r.external = 0x21;  // archive, read-only
  ZipRecord older("x", 1);
  // The second record needs only version 1.0. The result stays at 4.5, so the archive's version is
  // the highest of its entries and not that of the last one.
  older.version = 10;
  const Listing l = listZip(zipFile({r, older}));
  ASSERT_EQ(l.list.entries.size(), 2u);
  const ForeignEntry& e = l.list.entries[0];
  EXPECT_EQ(std::string(e.name.text), "dir/file.txt");
  EXPECT_EQ(e.unpacked_size, 1000u);
  EXPECT_EQ(e.packed_size, 400u);
  EXPECT_EQ(e.file_time, kTime);
  EXPECT_EQ(e.crc, 0xCAFEF00Du);
  EXPECT_EQ(e.method, 8);
  EXPECT_EQ(e.version, 45);
  EXPECT_TRUE(e.encrypted);
  EXPECT_EQ(e.attributes, 0x01);  // DOS bits 0..4 only
  EXPECT_EQ(e.unix_mode, 0u);     // not made on Unix
  EXPECT_EQ(l.dir.extract_version, 4 * 256 + 5);
}

// Checks how the external attributes are read depending on the host. A DOS host supplies the
// attribute bits directly, a Unix host a mode in the upper 16 bits, and a name ending in a
// separator makes a directory even when no attribute says so.
TEST(ForeignZip, DirectoriesAndModes) {
  struct Case {
    const char* what;
    ZipRecord record;
    uint8_t attributes;
  };
  auto record = [](const char* name, uint8_t host, uint32_t external) {
    ZipRecord r(name);
    r.host = host;
    r.external = external;
    return r;
  };
  const Case cases[] = {
      {"DOS directory bit", record("d", 0, 0x10), 0x10},
      {"name ending in a separator", record("d/", 0, 0), 0x10},
      {"Unix directory mode", record("d", 3, 040755u << 16), 0x10},
      {"Unix read-only file", record("f", 3, 0100444u << 16), 0x01},
      {"Unix file", record("f", 3, 0100644u << 16), 0x00},
      {"Unix host without a mode", record("f", 3, 0x20), 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Listing l = listZip(zipFile({c.record}));
    ASSERT_EQ(l.list.entries.size(), 1u);
    // The mask keeps the directory bit (0x10) and the read-only bit (0x01); other attribute bits
    // are not compared.
    EXPECT_EQ(l.list.entries[0].attributes & 0x11, c.attributes);
  }
}

TEST(ForeignZip, Names) {
  ZipRecord utf8("\xC3\xBC.txt");
  utf8.flags = 0x0800;
  ZipRecord cp437("\x81.txt");
  // Too long for the name buffer: the listed name is cut to kPathBuffer - 1 bytes, which leaves
  // room for the NUL. The entry "after" behind it shows that the reader still steps over the full
  // stored length.
  ZipRecord long_name(std::string(kPathBuffer + 100, 'n'));
  // Without the flag the same bytes are code page 437, even where they would
  // be valid UTF-8; '\\' separates paths as '/' does.
  ZipRecord utf8_bytes_unflagged("dir\\\xC3\xBC.txt");
  const Listing l = listZip(zipFile({utf8, cp437, long_name, ZipRecord("after"), utf8_bytes_unflagged}));
  ASSERT_EQ(l.list.entries.size(), 5u);
  EXPECT_EQ(std::string(l.list.entries[0].name.text), "ü.txt");
  EXPECT_EQ(std::string(l.list.entries[1].name.text), "ü.txt");
  EXPECT_TRUE(l.list.entries[2].name.truncated);
  EXPECT_EQ(l.list.entries[2].name.length, kPathBuffer - 1);
  EXPECT_EQ(std::string(l.list.entries[3].name.text), "after");
  EXPECT_EQ(std::string(l.list.entries[4].name.text), "dir/├╝.txt");
}

// ---------------------------------------------------------------------------
// Damaged directories

TEST(ForeignZip, TruncatedDirectoryKeepsTheRecordsBeforeTheCut) {
  const Bytes whole = foreignFixture("plain.zip");
  const uint64_t start = 177671;
  // Records of plain.zip: 46 + name + 24 bytes of extra field each.
  const size_t first = 46 + 11 + 24, second = 46 + 4 + 24;
  struct Case {
    size_t keep;  // bytes of the directory kept
    size_t entries;
  };
  // The cuts fall before the first record, inside its fixed part, inside its name (50 is 46 + 4 of
  // 11 bytes), exactly behind it, and inside the third record. The cut behind a whole record is
  // truncation too, since no end record follows.
  const Case cases[] = {{0, 0}, {20, 0}, {50, 0}, {first, 1}, {first + second + 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    const Bytes cut(whole.begin(), whole.begin() + start + c.keep);
    EntryList list;
    // The cut removes the end record, so detection would fail; the directory's offset is passed in
    // instead.
    const ForeignDirectory dir = readFrom(cut, readZipDirectory, list, at(start));
    EXPECT_EQ(list.entries.size(), c.entries);
    EXPECT_EQ(dir.status, ForeignStatus::Truncated);
  }
}

TEST(ForeignZip, DirectoryOffsetOutsideTheFile) {
  // The whole file is 22 bytes long. Detection takes the offset 5000 from the end record without
  // comparing it with the file's size; the problem shows up only when the directory is read.
  const Bytes file = zipEnd(5000, 1, "");
  const Listing l = listZip(file);
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_EQ(l.archive->start, 5000u);
  EXPECT_TRUE(l.list.entries.empty());
  EXPECT_EQ(l.dir.status, ForeignStatus::Truncated);
}

TEST(ForeignZip, RefusedEntryStopsTheReading) {
  EntryList list;
  // The sink takes "a" and returns false for "b". That ends the reading as `stopped`, which
  // callers can tell from damage because broken() stays false.
  list.limit = 1;
  const ForeignDirectory dir =
      readFrom(zipFile({ZipRecord("a"), ZipRecord("b")}), readZipDirectory, list, at(64));
  EXPECT_EQ(list.names(), std::vector<std::string>{"a"});
  EXPECT_TRUE(dir.stopped);
  EXPECT_FALSE(dir.broken());
}

}  // namespace
