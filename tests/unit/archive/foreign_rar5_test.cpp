#include "archive/foreign_rar5.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/foreign_rar.h"
#include "unit/archive/foreign_support.h"

namespace {

using namespace zok;
using namespace zoktest;

// ---------------------------------------------------------------------------
// Building blocks of the newer RAR layout

void putVint(Bytes& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}

// A block whose header (from the type on) is `header`: its check, its size
// field, the header, then `data`. `size_bytes` forces a longer size field.
Bytes rar5Block(const Bytes& header, const std::string& data = {}, size_t size_bytes = 0) {
  Bytes size_field;
  putVint(size_field, header.size());
  while (size_field.size() < size_bytes) {
    size_field.back() |= 0x80;
    size_field.push_back(0);
  }
  Bytes checked = size_field;
  append(checked, header);
  Bytes b;
  put32(b, standardCrc32(checked.data(), checked.size()));
  append(b, checked);
  append(b, data);
  return b;
}

Bytes rar5Main(uint64_t archive_flags) {
  Bytes h;
  putVint(h, 1);  // main
  putVint(h, 0);  // no extra area, no data
  putVint(h, archive_flags);
  return rar5Block(h);
}

Bytes rar5End() {
  Bytes h;
  putVint(h, 5);
  putVint(h, 0);
  putVint(h, 0);  // end flags
  return rar5Block(h);
}

struct Rar5File {
  Rar5File(std::string name_, uint64_t unpacked_, std::string data_, uint64_t type_ = 2)
      : name(std::move(name_)), unpacked(unpacked_), data(std::move(data_)), type(type_) {}
  std::string name;
  uint64_t unpacked = 0;
  std::string data;          // the packed data after the header
  uint64_t type = 2;         // 2 file, 3 service
  uint64_t head_flags = 0;   // 0x08 from the previous volume, 0x10 to the next
  uint64_t file_flags = 0x04;
  uint64_t attributes = 0100644;
  uint32_t unix_time = 0;    // with file flag 0x02
  uint32_t crc = 0xCAFEF00D;
  uint64_t compression = 0;
  uint64_t host = 1;         // Unix
  Bytes extra;               // the extra area's records
};

Bytes extraRecord(uint64_t type, const Bytes& fields) {
  Bytes body;
  putVint(body, type);
  append(body, fields);
  Bytes r;
  putVint(r, body.size());
  append(r, body);
  return r;
}

Bytes rar5File(const Rar5File& f) {
  Bytes h;
  putVint(h, f.type);
  uint64_t flags = f.head_flags | 0x02;
  if (!f.extra.empty()) flags |= 0x01;
  putVint(h, flags);
  if (!f.extra.empty()) putVint(h, f.extra.size());
  putVint(h, f.data.size());
  putVint(h, f.file_flags);
  putVint(h, f.unpacked);
  putVint(h, f.attributes);
  if (f.file_flags & 0x02) put32(h, f.unix_time);
  if (f.file_flags & 0x04) put32(h, f.crc);
  putVint(h, f.compression);
  putVint(h, f.host);
  putVint(h, f.name.size());
  append(h, f.name);
  append(h, f.extra);
  return rar5Block(h, f.data);
}

Bytes rar5Archive(const std::vector<Bytes>& blocks, uint64_t main_flags = 0, bool end = true) {
  Bytes b(kRar5Marker, kRar5Marker + kRar5MarkerSize);
  append(b, rar5Main(main_flags));
  for (const Bytes& block : blocks) append(b, block);
  if (end) append(b, rar5End());
  return b;
}

Listing listRar5(const Bytes& bytes) { return listForeign(bytes, detectRar, readRarDirectory); }

// 2024-03-12 08:35:00 UTC as seconds since 1970 and as a Windows file time.
constexpr uint32_t kUnixTime = 1710232500;
constexpr uint64_t kWindowsTime = (uint64_t(kUnixTime) + 11644473600ull) * 10000000ull;

// ---------------------------------------------------------------------------

TEST(ForeignRar5, WindowsFileTimesConvertToUnixSeconds) {
  EXPECT_EQ(unixFromWindowsTime(116444736000000000ull), 0);
  EXPECT_EQ(unixFromWindowsTime(kWindowsTime), int64_t(kUnixTime));
  EXPECT_EQ(unixFromWindowsTime(kWindowsTime + 9999999), int64_t(kUnixTime));  // parts of a second dropped
  EXPECT_EQ(unixFromWindowsTime(0), -11644473600);
}

// Every field of the file header and of its extra records reaches the entry.
TEST(ForeignRar5, FileHeadersFillTheEntries) {
  Rar5File unix_file{"docs/notes.md", 35, std::string(25, 'x')};
  unix_file.file_flags = 0x02 | 0x04;
  unix_file.unix_time = kUnixTime;
  unix_file.compression = 1 | 3 << 7 | 2 << 10;  // version 7.0 layout, method 3, 512 KB
  unix_file.attributes = 0100444;
  Rar5File windows_file{"Ünïcode ñame.txt", 24, std::string(22, 'y')};
  windows_file.host = 0;
  windows_file.attributes = 0x21;  // archive, read-only
  Bytes time_fields;
  putVint(time_fields, 0x02);  // modification time, Windows form
  for (int i = 0; i < 8; ++i) time_fields.push_back(uint8_t(kWindowsTime >> (8 * i)));
  windows_file.extra = extraRecord(3, time_fields);
  Rar5File directory{"docs", 0, ""};
  directory.file_flags = 0x01;
  directory.attributes = 040755;
  directory.compression = 15 << 10;  // a directory's dictionary does not count

  const Listing l = listRar5(rar5Archive({rar5File(unix_file), rar5File(windows_file), rar5File(directory)}));
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_TRUE(l.archive->rar5);
  EXPECT_EQ(l.archive->start, kRar5MarkerSize + rar5Main(0).size());
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
  ASSERT_EQ(l.list.names(), (std::vector<std::string>{"docs/notes.md", "Ünïcode ñame.txt", "docs"}));

  const ForeignEntry& u = l.list.entries[0];
  EXPECT_EQ(u.unpacked_size, 35u);
  EXPECT_EQ(u.packed_size, 25u);
  EXPECT_EQ(u.crc, 0xCAFEF00Du);
  EXPECT_EQ(u.method, 3);
  EXPECT_EQ(u.version, 70);
  EXPECT_EQ(u.unix_mode, 0100444u);
  EXPECT_EQ(u.attributes & 0x01, 0x01);  // read-only from the mode
  EXPECT_TRUE(u.has_unix_time);
  EXPECT_EQ(u.unix_time, int64_t(kUnixTime));

  const ForeignEntry& w = l.list.entries[1];
  EXPECT_EQ(w.attributes, 0x21);
  EXPECT_EQ(w.unix_mode, 0u);
  EXPECT_EQ(w.version, 50);
  EXPECT_TRUE(w.has_unix_time);
  EXPECT_EQ(w.unix_time, int64_t(kUnixTime));

  EXPECT_TRUE(l.list.entries[2].isDirectory());
  EXPECT_EQ(l.dir.entry_count, 3);
  EXPECT_EQ(l.dir.file_count, 2);
  EXPECT_EQ(l.dir.dictionary_bits, 17 + 2);
  EXPECT_EQ(l.dir.total_packed, 47u);
  EXPECT_EQ(l.dir.total_unpacked, 59u);
}

// Flags of the main header and of the blocks, each case one archive.
TEST(ForeignRar5, FlagsOfArchivesAndEntries) {
  Rar5File encrypted{"secret.txt", 5, "12345"};
  encrypted.extra = extraRecord(1, Bytes(20, 0));
  Rar5File middle{"big.bin", 1000, "part"};
  middle.head_flags = 0x08 | 0x10;
  Rar5File comment{"CMT", 4, "note", 3};
  Rar5File recovery{"RR", 0, "rrrr", 3};

  const Listing l = listRar5(
      rar5Archive({rar5File(encrypted), rar5File(comment), rar5File(middle), rar5File(recovery)}, 0x01 | 0x04 | 0x10));
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_TRUE(l.archive->volume);
  EXPECT_TRUE(l.archive->solid);
  EXPECT_TRUE(l.archive->locked);
  EXPECT_EQ(l.dir.status, ForeignStatus::Ok);
  // Service blocks name archive data: they are not entries.
  ASSERT_EQ(l.list.names(), (std::vector<std::string>{"secret.txt", "big.bin"}));
  EXPECT_TRUE(l.list.entries[0].encrypted);
  EXPECT_TRUE(l.dir.encrypted_files);
  EXPECT_TRUE(l.list.entries[1].from_prev);
  EXPECT_TRUE(l.list.entries[1].to_next);
  EXPECT_EQ(l.list.entries[1].packed_size, 4u);
  EXPECT_TRUE(l.dir.has_comment);
  EXPECT_TRUE(l.dir.has_recovery);
}

// An encryption block in place of the main header: the archive is found,
// nothing can be listed, and the listing says why.
TEST(ForeignRar5, EncryptedHeadersAreReportedNotListed) {
  Bytes h;
  putVint(h, 4);
  putVint(h, 0);
  append(h, Bytes(40, 0x5A));  // version, flags, salt and check: not read
  Bytes bytes(kRar5Marker, kRar5Marker + kRar5MarkerSize);
  append(bytes, rar5Block(h));
  append(bytes, Bytes(64, 0xEE));
  const Listing l = listRar5(bytes);
  ASSERT_TRUE(l.archive.has_value());
  EXPECT_TRUE(l.archive->headers_encrypted);
  EXPECT_EQ(l.dir.status, ForeignStatus::EncryptedHeaders);
  EXPECT_TRUE(l.list.entries.empty());
}

// Damage after the main header: what was read before it is listed and the
// first fault is reported where it was found.
TEST(ForeignRar5, DamagedDirectories) {
  const Bytes first = rar5File({"first.txt", 3, "abc"});
  const uint64_t second_at = kRar5MarkerSize + rar5Main(0).size() + first.size();

  Bytes bad_check = rar5File({"second.txt", 3, "def"});
  bad_check[0] ^= 0xFF;
  Bytes cut_data = rar5File({"second.txt", 3, "def"});
  cut_data.resize(cut_data.size() - 2);  // its data runs past the end
  Bytes huge;
  put32(huge, 0);
  putVint(huge, kRar5MaxHeaderSize + 1);
  Bytes long_size_field;
  {
    Bytes h;
    putVint(h, 2);
    putVint(h, 0);
    long_size_field = rar5Block(h, {}, 4);  // a size field of four bytes cannot be
  }
  Bytes bad_vint;
  {
    Bytes h;
    putVint(h, 2);
    putVint(h, 0x02);
    append(h, Bytes(12, 0xFF));  // a data size whose number never ends
    bad_vint = rar5Block(h);
  }

  struct Case {
    const char* what;
    Bytes tail;
    ForeignStatus status;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"bad header check", bad_check, ForeignStatus::BadHeaderCheck, {"first.txt", "second.txt"}},
      {"data past the end", cut_data, ForeignStatus::Truncated, {"first.txt", "second.txt"}},
      {"header larger than the layout allows", huge, ForeignStatus::BadLayout, {"first.txt"}},
      {"size field of four bytes", long_size_field, ForeignStatus::BadLayout, {"first.txt"}},
      {"number without an end", bad_vint, ForeignStatus::BadLayout, {"first.txt"}},
      {"header cut short", Bytes(cut_data.begin(), cut_data.begin() + 9), ForeignStatus::Truncated, {"first.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = rar5Archive({first}, 0, false);
    append(bytes, c.tail);
    const Listing l = listRar5(bytes);
    ASSERT_TRUE(l.archive.has_value());
    EXPECT_EQ(l.dir.status, c.status);
    EXPECT_EQ(l.dir.fault_offset, second_at);
    EXPECT_EQ(l.list.names(), c.names);
  }
}

// The marker is found behind other bytes, and only with a whole main header.
TEST(ForeignRar5, DetectionNeedsAWholeMainHeader) {
  Bytes behind(1000, 0x11);
  append(behind, rar5Archive({rar5File({"a.txt", 1, "a"})}));
  const Listing found = listRar5(behind);
  ASSERT_TRUE(found.archive.has_value());
  EXPECT_EQ(found.archive->start, 1000 + kRar5MarkerSize + rar5Main(0).size());
  EXPECT_EQ(found.list.names(), std::vector<std::string>{"a.txt"});

  Bytes bad_main = rar5Archive({});
  bad_main[kRar5MarkerSize] ^= 0x01;  // the main header's check
  EXPECT_FALSE(listRar5(bad_main).archive.has_value());

  Bytes not_main(kRar5Marker, kRar5Marker + kRar5MarkerSize);
  append(not_main, rar5File({"a.txt", 1, "a"}));  // a file block where the main header belongs
  EXPECT_FALSE(listRar5(not_main).archive.has_value());

  Bytes marker_only(kRar5Marker, kRar5Marker + kRar5MarkerSize);
  EXPECT_FALSE(listRar5(marker_only).archive.has_value());
}

// The reader stops when the sink has no room for more entries.
TEST(ForeignRar5, StopsWhenTheSinkRefuses) {
  const Bytes bytes = rar5Archive({rar5File({"a", 1, "a"}), rar5File({"b", 1, "b"}), rar5File({"c", 1, "c"})});
  EntryList list;
  list.limit = 2;
  const auto archive = detectInFile(bytes, detectRar);
  ASSERT_TRUE(archive.has_value());
  const ForeignDirectory dir = readFrom(bytes, readRarDirectory, list, *archive);
  EXPECT_TRUE(dir.stopped);
  EXPECT_EQ(list.names(), (std::vector<std::string>{"a", "b"}));
}

// The two fixtures made by the format's own archiver.
TEST(ForeignRar5, FixturesListTheirEntries) {
  const Listing solid = listRar5(foreignFixture("rar5_empty_solid.rar"));
  ASSERT_TRUE(solid.archive.has_value());
  EXPECT_TRUE(solid.archive->solid);
  EXPECT_EQ(solid.dir.status, ForeignStatus::Ok);
  EXPECT_EQ(solid.list.names(), (std::vector<std::string>{"hello.txt", "docs/notes.md", "docs/empty.txt",
                                                          "pics/dot.png", "Ünïcode ñame.txt"}));
  ASSERT_EQ(solid.list.entries.size(), 5u);
  EXPECT_EQ(solid.list.entries[0].unpacked_size, 640u);
  EXPECT_EQ(solid.list.entries[2].unpacked_size, 0u);
  EXPECT_EQ(dosDate(solid.list.entries[0].file_time).substr(0, 7), "2024-03");

  const Listing links = listRar5(foreignFixture("rar5_unicode.rar"));
  ASSERT_TRUE(links.archive.has_value());
  EXPECT_EQ(links.dir.status, ForeignStatus::Ok);
  ASSERT_EQ(links.list.entries.size(), 5u);
  EXPECT_EQ(std::string(links.list.entries[0].name.text), "𝒻𝒾𝓁𝑒.txt");
  EXPECT_EQ(links.list.entries[0].unpacked_size, 33u);
  EXPECT_EQ(links.dir.file_count, 3);
}

}  // namespace
