/*
 * Builds ARJ archives byte by byte and checks what detectArj and readArjDirectory make of them,
 * next to two fixture files made by arj. An ArjEntry passes through arjBasic(), arjHeader() and
 * arjEntry() to become bytes, and arjFile() puts a main header before the entries and an end
 * header after them. listArj() covers detection and reading together; some tests call detection
 * alone, and one starts the reader at a known offset. Most expected offsets come from the sizes of
 * the same builders, so a change to their layout moves the file and the expectation together.
 */
#include "archive/foreign_arj.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "system/platform.h"
#include "unit/archive/foreign_support.h"

namespace {

using namespace zok;
using namespace zoktest;

// ---------------------------------------------------------------------------
// Building ARJ files

constexpr uint32_t kTime = 0x2A432083;  // DOS 2001-02-03 04:04:06

// The original size is only a claim written to the header and need not match data, whose length is
// what gets written as the packed size. Type 2 makes the entry a main header.
struct ArjEntry {
  ArjEntry(std::string name_, uint32_t original_ = 0, std::string data_ = "")
      : name(std::move(name_)), original(original_), data(std::move(data_)) {}
  std::string name;
  uint32_t original = 0;
  std::string data;  // the packed data after the header
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t host = 0;
  uint32_t time = kTime;
  uint16_t attributes = 0x20;
  std::string comment;
  std::vector<Bytes> extended;
  // Size of the fixed part, stored as the first byte of the basic header. The fields written by
  // arjBasic() take exactly 30: 8 single bytes, four values of 4 bytes and three of 2.
  uint8_t first_size = 30;
};

Bytes arjBasic(const ArjEntry& e) {
  Bytes b = {e.first_size, 11, 1, e.host, e.flags, 1, e.type, 0};
  put32(b, e.time);
  put32(b, uint32_t(e.data.size()));
  put32(b, e.original);
  put32(b, 0xCAFEF00D);
  put16(b, 0);
  put16(b, e.attributes);
  put16(b, 0);
  // Pads with zeros when first_size is above 30, so 34 puts the name 4 bytes later. A smaller
  // value cuts nothing: with 29 the header claims 29 but still holds 30 bytes.
  b.resize(std::max<size_t>(b.size(), e.first_size), 0);
  append(b, e.name);
  b.push_back(0);
  append(b, e.comment);
  b.push_back(0);
  return b;
}

// id, size, basic header, its check, the extended headers and their end.
Bytes arjHeader(const Bytes& basic, const std::vector<Bytes>& extended = {}) {
  Bytes b;
  put16(b, kArjHeaderId);
  put16(b, uint16_t(basic.size()));
  append(b, basic);
  // Covers the basic header alone, without the id and size before it. Each extended header gets a
  // check of its own.
  put32(b, standardCrc32(basic.data(), basic.size()));
  // None of these may be empty: its size 0 would read as the end of the extended headers.
  for (const Bytes& x : extended) {
    put16(b, uint16_t(x.size()));
    append(b, x);
    put32(b, standardCrc32(x.data(), x.size()));
  }
  put16(b, 0);
  return b;
}

Bytes arjEntry(const ArjEntry& e) {
  Bytes b = arjHeader(arjBasic(e), e.extended);
  append(b, e.data);
  return b;
}

// Without a comment or extended headers this is 53 bytes: 43 of basic header (30 fixed, the 11
// letters of the name, two closing zeros) and 10 of id, size, check and end. Tests use
// arjMain().size() as the offset of the first entry.
Bytes arjMain(uint8_t flags = 0, const std::string& comment = "", const std::vector<Bytes>& extended = {}) {
  ArjEntry main("archive.arj");
  main.type = 2;
  main.flags = flags;
  main.comment = comment;
  main.extended = extended;
  return arjEntry(main);
}

Bytes arjEnd() { return {0x60, 0xEA, 0, 0}; }

Bytes arjFile(const std::vector<ArjEntry>& entries, bool end = true) {
  Bytes b = arjMain();
  for (const ArjEntry& e : entries) append(b, arjEntry(e));
  if (end) append(b, arjEnd());
  return b;
}

Listing listArj(const Bytes& bytes) { return listForeign(bytes, detectArj, readArjDirectory); }

// ---------------------------------------------------------------------------
// Archives made by arj

// 2001-02-03 04:05:06 UTC: these archives were made on Unix, which stores
// seconds since 1970.
constexpr int64_t kFixtureTime = 981173106;

TEST(ForeignArj, FixturesListAsTheirReferenceListings) {
  struct Expected {
    std::string name;
    uint64_t original, packed;
  };
  struct Case {
    std::string file;
    uint64_t start;
    std::vector<Expected> entries;
    bool encrypted;
  };
  // The reference listing shows only the last part of a path (hello.txt);
  // the archive stores sub/hello.txt, and that is what is listed.
  const Case cases[] = {
      {"plain.arj",
       55,
       {{"alice29.txt", 152089, 55124},
        {"sub/fireworks.jpeg", 123093, 122974},
        {"sub/hello.txt", 12, 12},
        {"empty.txt", 0, 0}},
       false},
      {"encrypted.arj", 59, {{"sub/hello.txt", 12, 22}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Listing l = listArj(foreignFixture(c.file));
    ASSERT_TRUE(l.archive.has_value());
    EXPECT_EQ(l.archive->kind, ArchiveKind::Arj);
    EXPECT_EQ(l.archive->start, c.start);
    EXPECT_EQ(l.archive->position, c.start);
    EXPECT_FALSE(l.archive->has_av);
    EXPECT_FALSE(l.archive->has_comment);
    EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
    ASSERT_EQ(l.list.entries.size(), c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const ForeignEntry& e = l.list.entries[i];
      SCOPED_TRACE(c.entries[i].name);
      EXPECT_EQ(std::string(e.name.text), c.entries[i].name);
      EXPECT_EQ(e.unpacked_size, c.entries[i].original);
      EXPECT_EQ(e.packed_size, c.entries[i].packed);
      EXPECT_TRUE(e.has_unix_time);
      EXPECT_EQ(e.unix_time, kFixtureTime);
      EXPECT_EQ(e.file_time, platform::dosFromTime(time_t(kFixtureTime)));
      EXPECT_EQ(e.encrypted, c.encrypted);
      EXPECT_FALSE(e.isDirectory());
    }
    EXPECT_EQ(l.dir.encrypted_files, c.encrypted);
  }
  const Listing plain = listArj(foreignFixture("plain.arj"));
  EXPECT_EQ(plain.dir.file_count, 4);
  // The sums of the table above: 152089 + 123093 + 12 + 0, and for the packed sizes 55124 + 122974
  // + 12 + 0.
  EXPECT_EQ(plain.dir.total_unpacked, 275194u);
  EXPECT_EQ(plain.dir.total_packed, 178110u);
}

// ---------------------------------------------------------------------------
// Detection

TEST(ForeignArj, MainHeaderFlagsAndComment) {
  struct Case {
    uint8_t flags;
    std::string comment;
    bool av, volume, has_comment;
  };
  // Either 0x02 or 0x40 sets has_av, 0x04 sets volume, and the bits of 0x11 set neither.
  const Case cases[] = {
      {0x00, "", false, false, false}, {0x02, "", true, false, false},   {0x40, "", true, false, false},
      {0x04, "", false, true, false},  {0x00, "hi", false, false, true}, {0x11, "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.flags));
    Bytes file = arjMain(c.flags, c.comment);
    append(file, arjEnd());
    const auto found = detectInFile(file, detectArj);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, file.size() - 4);
    EXPECT_EQ(found->has_av, c.av);
    EXPECT_EQ(found->volume, c.volume);
    EXPECT_EQ(found->has_comment, c.has_comment);
  }
}

TEST(ForeignArj, StartIsAfterTheMainHeadersExtendedHeaders) {
  // Each extended header adds its bytes plus 6 for size and check, here 16 and 9, so start is 53 +
  // 25 = 78.
  Bytes file = arjMain(0, "", {Bytes(10, 'x'), Bytes(3, 'y')});
  const size_t start = file.size();
  append(file, arjEntry(ArjEntry("a", 1, "a")));
  append(file, arjEnd());
  const Listing l = listArj(file);
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_EQ(l.archive->start, start);
  EXPECT_EQ(l.list.names(), std::vector<std::string>{"a"});
}

// The main header is read strictly: an id with a wrong size, a failed check
// or missing bytes make the place no archive, and the search goes on.
TEST(ForeignArj, DetectionNeedsAWholeMainHeaderWithAMatchingCheck) {
  const Bytes good = arjFile({ArjEntry("a", 1, "a")});
  struct Case {
    const char* what;
    Bytes prefix;
  };
  Bytes bad_check = arjMain();
  // Byte 10 lies past the 4 bytes of id and size, at index 6 of the basic header, the type. It
  // changes from 2 to 3 while the stored check stays.
  bad_check[10] ^= 0x01;
  Bytes too_big = {0x60, 0xEA, 0x29, 0x0A};  // 2601
  Bytes zero_size = {0x60, 0xEA, 0x00, 0x00};
  Bytes cut = arjMain();
  // Once good is appended, the next two bytes are its id, 0x60 0xEA, which taken as an extended
  // header's size would be 60000, more than the file holds.
  cut.resize(cut.size() - 2);  // without the size 0 that ends its extended headers
  const Case cases[] = {
      {"bad check", bad_check}, {"size above 2600", too_big}, {"size 0", zero_size}, {"no end of extended headers", cut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(detectInFile(c.prefix, detectArj).has_value());
    Bytes file = c.prefix;
    append(file, good);
    const auto found = detectInFile(file, detectArj);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->start, c.prefix.size() + arjMain().size());
  }
}

// ---------------------------------------------------------------------------
// Reading the entries

TEST(ForeignArj, EntryFields) {
  ArjEntry dos("DIR\\FILE.TXT", 100, "0123456789");
  dos.flags = 0x01;
  dos.attributes = 0x21;
  dos.comment = "a file comment";
  ArjEntry unix_made("unix/file", 7, "abc");
  // Host 2 changes how the fields are read: the time is taken as Unix seconds and the attributes
  // are dropped, where host 0 gives a DOS time and DOS bits.
  unix_made.host = 2;
  unix_made.time = 981173106;
  unix_made.attributes = 0x11A4;
  unix_made.flags = 0x08 | 0x04;
  unix_made.extended = {Bytes(5, 'x')};
  ArjEntry dir("a-directory");
  dir.type = 3;
  dir.attributes = 0x10;
  dir.first_size = 34;  // with a field beyond the fixed ones
  const Listing l = listArj(arjFile({dos, unix_made, dir}));
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
  ASSERT_EQ(l.list.entries.size(), 3u);

  const ForeignEntry& a = l.list.entries[0];
  EXPECT_EQ(std::string(a.name.text), "DIR/FILE.TXT");
  EXPECT_EQ(a.unpacked_size, 100u);
  EXPECT_EQ(a.packed_size, 10u);
  EXPECT_EQ(a.file_time, kTime);
  EXPECT_FALSE(a.has_unix_time);
  EXPECT_EQ(a.attributes, 0x21);
  EXPECT_EQ(a.crc, 0xCAFEF00Du);
  EXPECT_EQ(a.method, 1);
  EXPECT_EQ(a.version, 1);
  EXPECT_TRUE(a.encrypted);
  EXPECT_TRUE(a.has_comment);
  EXPECT_FALSE(a.from_prev || a.to_next);

  const ForeignEntry& b = l.list.entries[1];
  EXPECT_EQ(std::string(b.name.text), "unix/file");
  EXPECT_TRUE(b.has_unix_time);
  EXPECT_EQ(b.unix_time, 981173106);
  EXPECT_EQ(b.attributes, 0);  // the Unix form of the field is not DOS bits
  EXPECT_TRUE(b.from_prev);
  EXPECT_TRUE(b.to_next);
  EXPECT_FALSE(b.encrypted);

  EXPECT_TRUE(l.list.entries[2].isDirectory());
  EXPECT_EQ(std::string(l.list.entries[2].name.text), "a-directory");
  EXPECT_TRUE(l.dir.encrypted_files);
  EXPECT_TRUE(l.dir.commented_files);
  // Three entries are listed, but the directory is not counted as a file.
  EXPECT_EQ(l.dir.file_count, 2);
}

TEST(ForeignArj, MainHeadersAndVolumeLabelsAreNotListed) {
  // Type 4 is left out of the list, yet its 3 bytes of data have to be passed over to reach the
  // next header.
  ArjEntry label("LABEL", 0, "xyz");
  label.type = 4;
  ArjEntry chapter("chapter", 0, "");
  chapter.type = 5;
  ArjEntry second_main("other.arj");
  second_main.type = 2;
  second_main.comment = "a comment";
  const Listing l = listArj(arjFile({ArjEntry("a", 1, "a"), label, second_main, chapter, ArjEntry("b", 1, "b")}));
  EXPECT_EQ(l.list.names(), (std::vector<std::string>{"a", "chapter", "b"}));
  EXPECT_TRUE(l.dir.has_comment);
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
}

// ---------------------------------------------------------------------------
// Damaged archives

TEST(ForeignArj, BadHeaderCheckStillListsTheEntry) {
  Bytes file = arjFile({ArjEntry("first", 1, "1"), ArjEntry("second", 2, "22"), ArjEntry("third", 3, "333")});
  const size_t second = arjMain().size() + arjEntry(ArjEntry("first", 1, "1")).size();
  // The 4 passes the id and size, the 30 passes the fixed part. The check was computed for the old
  // letter, so it fails, but the sizes are intact and the third entry can still be found.
  file[second + 4 + 30] = 'S';  // a letter of its name
  const Listing l = listArj(file);
  EXPECT_EQ(l.list.names(), (std::vector<std::string>{"first", "Second", "third"}));
  EXPECT_EQ(l.dir.status, ForeignStatus::BadHeaderCheck);
  EXPECT_EQ(l.dir.fault_offset, second);
}

TEST(ForeignArj, TruncatedArchivesKeepTheEntriesBeforeTheCut) {
  ArjEntry with_extended("second", 2, "22");
  with_extended.extended = {Bytes(8, 'x')};
  const Bytes whole = arjFile({ArjEntry("first", 5, "12345"), with_extended});
  const size_t main = arjMain().size();
  const size_t first_header = arjEntry(ArjEntry("first", 5, "12345")).size() - 5;
  const size_t second_header = arjEntry(with_extended).size() - 2;
  struct Case {
    const char* what;
    size_t length;
    size_t entries;
  };
  // An entry counts once its headers are whole, even if its data is cut. The main header is 53
  // bytes, the first entry's headers 47 and the second's 62. The extended header case ends 54
  // bytes into the second entry: 46 up to the basic header's check, 2 of size and 6 of the 8
  // bytes.
  const Case cases[] = {
      {"no entries and no end header", main, 0},
      {"inside the first id", main + 1, 0},
      {"inside the first basic header", main + 20, 0},
      {"inside the first entry's data", main + first_header + 2, 1},
      {"no end header", main + first_header + 5, 1},
      {"inside the second entry's extended header", main + first_header + 5 + second_header - 8, 1},
      {"without the end header", whole.size() - 4, 2},
      {"inside the end header", whole.size() - 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file(whole.begin(), whole.begin() + c.length);
    const Listing l = listArj(file);
    ASSERT_TRUE(l.archive.has_value());
    EXPECT_EQ(l.list.entries.size(), c.entries);
    EXPECT_EQ(l.dir.status, ForeignStatus::Truncated);
  }
  EXPECT_EQ(listArj(whole).dir.status, ForeignStatus::Ok);
}

TEST(ForeignArj, NoHeaderWhereOneMustBe) {
  struct Case {
    const char* what;
    Bytes after_first;
  };
  ArjEntry short_fixed("s", 1, "s");
  // The check is computed over the changed byte and still matches, so it is the 29 alone that is
  // refused.
  short_fixed.first_size = 29;
  Bytes huge = {0x60, 0xEA, 0x29, 0x0A};  // 2601
  // Enough bytes for all 2601 and their check, so the refusal is for the size and not for a cut
  // file.
  huge.resize(2700, 0);
  const Case cases[] = {
      {"other bytes", Bytes(40, 'z')},
      {"size above 2600", huge},
      {"fixed part too small", arjEntry(short_fixed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = arjMain();
    append(file, arjEntry(ArjEntry("first", 1, "1")));
    const size_t fault = file.size();
    append(file, c.after_first);
    // A good entry that must not be listed: unlike detection, the reader does not search on for
    // the next id after bad bytes.
    append(file, arjEntry(ArjEntry("later", 1, "1")));
    append(file, arjEnd());
    const Listing l = listArj(file);
    EXPECT_EQ(l.list.names(), std::vector<std::string>{"first"});
    EXPECT_EQ(l.dir.status, ForeignStatus::BadLayout);
    EXPECT_EQ(l.dir.fault_offset, fault);
  }
}

TEST(ForeignArj, RefusedEntryStopsTheReading) {
  EntryList list;
  list.limit = 1;
  const Bytes file = arjFile({ArjEntry("a", 1, "a"), ArjEntry("b", 1, "b")});
  // Skips detection and starts right behind the main header. The list takes one entry and refuses
  // the second, which ends the reading as stopped, not as damage.
  const ForeignDirectory dir = readFrom(file, readArjDirectory, list, at(arjMain().size()));
  EXPECT_EQ(list.names(), std::vector<std::string>{"a"});
  EXPECT_TRUE(dir.stopped);
  EXPECT_FALSE(dir.broken());
}

}  // namespace
