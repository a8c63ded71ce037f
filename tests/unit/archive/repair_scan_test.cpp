// Repair by scanning: the plausibility check of a header candidate, and the
// walk that copies every valid or accepted entry of a damaged archive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "archive/format.h"
#include "archive/recovery.h"
#include "unit/archive/recovery_support.h"

namespace {

using namespace zok;
using namespace zoktest;

void put16(std::string& s, size_t off, uint16_t v) {
  s[off] = char(v & 0xFF);
  s[off + 1] = char(v >> 8);
}
void put32(std::string& s, size_t off, uint32_t v) {
  put16(s, off, uint16_t(v));
  put16(s, off + 2, uint16_t(v >> 16));
}

CandidateStatus candidate(const std::string& bytes) { return checkCandidate(u8(bytes), bytes.size()); }

// A FileHeader with a name and sizes, followed by nothing.
std::string fileHeaderOnly(const std::string& name, uint32_t packed, uint32_t unpacked, uint16_t flags = 0,
                           const std::string& comment = "") {
  EntrySpec e;
  e.name = name;
  e.flags = flags;
  e.comment = comment;
  std::string bytes = fileEntryBytes(e);
  put32(bytes, kOffPackedSize, packed);
  put32(bytes, kOffUnpackedSize, unpacked);
  return bytes;
}

TEST(ScanCandidate, PlausibilityRules) {
  const std::string main = mainHeaderBytes(SOLID, 1, "av text");
  std::string main_with_comment = main;
  {
    auto buf = std::make_unique<HeaderBuffer>();
    MainHeader h;
    h.block.block_flags = HAS_COMMENT;
    const std::string comment(100, 'c');
    h.comment_size = 100;
    h.comment = u8(comment);
    buildMainHeader(*buf, h);
    main_with_comment = heldBytes(*buf);
  }
  std::string no_data = fileHeaderOnly("a", 0, 0);
  put16(no_data, kOffBlockFlags, 0);
  std::string size_off = fileHeaderOnly("abc", 5, 5);
  put16(size_off, kOffHeaderSize, uint16_t(31 + 3 + 1));
  std::string comment_size_off = fileHeaderOnly("abc", 5, 5, 0, "note");
  put16(comment_size_off, 35 + 3, 5);
  std::string long_name = fileHeaderOnly(std::string(261, 'n'), 5, 5);
  std::string longest_name = fileHeaderOnly(std::string(260, 'n'), 5, 5);
  // A MainHeader whose comment would overflow the header buffer.
  std::string huge(40000, '\0');
  huge.replace(0, main.size(), main);
  put16(huge, kOffBlockFlags, HAS_COMMENT);
  huge[kOffAvLength] = 0;
  put16(huge, 31, 40000 - 33);
  put16(huge, kOffHeaderSize, 40000 - 4);
  std::string recovery = mainHeaderBytes();
  recovery[kOffBlockKind] = 2;

  const struct {
    const char* what;
    std::string bytes;
    CandidateStatus status;
  } cases[] = {
      {"main header", main, CandidateStatus::Plausible},
      {"main header with comment", main_with_comment, CandidateStatus::Plausible},
      {"file header", fileHeaderOnly("dir\\a.txt", 50, 100), CandidateStatus::Plausible},
      {"file header with comment", fileHeaderOnly("a", 5, 5, 0, "note"), CandidateStatus::Plausible},
      {"empty file", fileHeaderOnly("a", 0, 0), CandidateStatus::Plausible},
      {"kind 2", recovery, CandidateStatus::NotABlock},
      {"no HAS_DATA", no_data, CandidateStatus::NoData},
      {"name of 261 bytes", long_name, CandidateStatus::NameTooLong},
      {"name of 260 bytes", longest_name, CandidateStatus::Plausible},
      // (packed / 12) * 10 against unpacked below 1024.
      {"packed 12 of 10", fileHeaderOnly("a", 12, 10), CandidateStatus::Plausible},
      {"packed 24 of 19", fileHeaderOnly("a", 24, 19), CandidateStatus::PackedTooLarge},
      {"packed 24 of 20", fileHeaderOnly("a", 24, 20), CandidateStatus::Plausible},
      {"packed 9999 of 1023", fileHeaderOnly("a", 9999, 1023), CandidateStatus::PackedTooLarge},
      {"packed 4G of 1024", fileHeaderOnly("a", 0xFFFFFFFFu, 1024), CandidateStatus::Plausible},
      {"header_size off by one", size_off, CandidateStatus::SizeMismatch},
      {"comment_size off by one", comment_size_off, CandidateStatus::SizeMismatch},
      {"header beyond the buffer", huge, CandidateStatus::TooLong},
  };
  for (const auto& c : cases) EXPECT_EQ(candidate(c.bytes), c.status) << c.what;
}

// Whatever part of a header is missing, the check reads nothing beyond what
// it was given and says so.
TEST(ScanCandidate, CutHeadersAreIncomplete) {
  for (const std::string& header :
       {mainHeaderBytes(0, 1, "av"), fileHeaderOnly("name.txt", 5, 5, 0, "with a comment")}) {
    for (size_t cut = 0; cut < header.size(); ++cut) {
      const std::vector<uint8_t> exact(header.begin(), header.begin() + long(cut));  // heap: ASan sees overreads
      EXPECT_EQ(checkCandidate(exact.data(), exact.size()), CandidateStatus::Incomplete) << cut;
    }
  }
}

// Records what the scan does and answers its questions.
struct Host : ScanRepairHost {
  struct Entry {
    std::string header;  // as handed over
    std::string data;
    uint32_t data_crc = 0;
    bool ended = false;
  };
  bool solid_answer = false;
  bool add_answer = false;
  bool create_ok = true;
  int stop_after_entries = -1;
  std::vector<std::string> questions;
  std::string created;  // "solid volume main"
  int creations = 0;
  std::vector<Entry> entries;

  bool askMarkSolid() override {
    questions.push_back("solid?");
    return solid_answer;
  }
  bool askAddBrokenFile(const FileHeader& h) override {
    questions.push_back("add " + std::string(reinterpret_cast<const char*>(h.name), h.name_size) + " " +
                        std::to_string(h.unpacked_size) + " " + std::to_string(h.packed_size) + "?");
    return add_answer;
  }
  bool createOutput(bool solid, uint8_t volume, bool found_main) override {
    ++creations;
    created = std::to_string(solid) + " " + std::to_string(volume) + " " + std::to_string(found_main);
    return create_ok;
  }
  bool beginEntry(const HeaderBuffer& header) override {
    EXPECT_EQ(verifyHeader(header, header.totalSize()), HeaderStatus::Ok);
    entries.push_back({heldBytes(header), "", 0, false});
    return true;
  }
  bool writeData(const uint8_t* data, size_t size) override {
    entries.back().data.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  bool endEntry(uint32_t data_crc) override {
    entries.back().data_crc = data_crc;
    entries.back().ended = true;
    return true;
  }
  bool stopRequested() override {
    return stop_after_entries >= 0 && int(entries.size()) >= stop_after_entries;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.header.substr(kOffName, le16(e.header, kOffNameSize)));
    return out;
  }
  static uint16_t le16(const std::string& s, size_t off) {
    return uint16_t(uint8_t(s[off]) | uint8_t(s[off + 1]) << 8);
  }
};

ScanRepairResult scan(const std::string& file, Host& host, size_t window = kScanMinWindow, size_t copy = 4096) {
  MemoryByteSource source = sourceOf(file);
  std::vector<uint8_t> window_buffer(window), copy_buffer(copy);
  return scanRepair(source, host, window_buffer.data(), window, copy_buffer.data(), copy);
}

// An archive of named entries and where each begins.
struct Built {
  std::string bytes;
  std::vector<size_t> at;
  std::vector<std::string> names, data;
};
Built build(int count, uint64_t seed, size_t largest = 3000, uint16_t main_flags = 0, uint8_t volume = 0) {
  Built b;
  b.bytes = mainHeaderBytes(main_flags, 0x5A8C6B21u, "", volume);
  for (int i = 0; i < count; ++i) {
    b.at.push_back(b.bytes.size());
    b.names.push_back(entryName(i));
    b.data.push_back(randomBytes(seed + i, 1 + (seed * 7 + i * 131) % largest));
    b.bytes += fileEntryBytes(b.names.back(), b.data.back());
  }
  return b;
}

void expectAllEntries(const Host& host, const Built& b) {
  ASSERT_EQ(host.names(), b.names);
  for (size_t i = 0; i < b.names.size(); ++i) {
    EXPECT_TRUE(host.entries[i].data == b.data[i]) << i;
    EXPECT_EQ(host.entries[i].data_crc, crcUpdate(kCrcStart, b.data[i].data(), b.data[i].size())) << i;
  }
}

TEST(ScanRepair, IntactArchiveIsCopiedWithoutQuestions) {
  const Built b = build(6, 1, 3000, SOLID, 3);
  Host host;
  const ScanRepairResult r = scan(b.bytes, host);
  EXPECT_TRUE(r.output_created);
  EXPECT_EQ(r.entries, 6);
  EXPECT_TRUE(host.questions.empty());
  EXPECT_EQ(host.created, "1 3 1");  // the MainHeader's SOLID and volume number
  expectAllEntries(host, b);
  // The headers go out as they were found.
  for (size_t i = 0; i < b.at.size(); ++i)
    EXPECT_EQ(host.entries[i].header, b.bytes.substr(b.at[i], host.entries[i].header.size()));
}

// The MainHeader overwritten: the first FileHeader asks whether the archive
// is solid, the answer decides the output's mode and the first header's flag.
TEST(ScanRepair, DestroyedMainHeaderAsksForSolid) {
  for (bool answer : {false, true}) {
    Built b = build(4, 2);
    b.bytes.replace(0, 31, std::string(31, '\x55'));
    Host host;
    host.solid_answer = answer;
    const ScanRepairResult r = scan(b.bytes, host);
    EXPECT_TRUE(r.output_created);
    EXPECT_EQ(host.questions, std::vector<std::string>{"solid?"});
    EXPECT_EQ(host.created, std::string(answer ? "1" : "0") + " 0 0");
    expectAllEntries(host, b);
    EXPECT_EQ((Host::le16(host.entries[0].header, kOffBlockFlags) & SOLID) != 0, answer);
    EXPECT_EQ(Host::le16(host.entries[1].header, kOffBlockFlags) & SOLID, 0);
  }
}

// A FileHeader in the middle whose check fails: the user is asked with the
// header's own name and sizes, and the answer decides whether it is copied.
TEST(ScanRepair, BrokenFileHeaderIsCopiedOnlyWhenAccepted) {
  for (bool answer : {false, true}) {
    Built b = build(5, 3, 3000, SOLID);
    b.bytes[b.at[2] + kOffName + 4] = 'X';  // "dir\file2.bin" -> "dir\Xile2.bin"
    Host host;
    host.add_answer = answer;
    const ScanRepairResult r = scan(b.bytes, host);
    const std::string size = std::to_string(b.data[2].size());
    EXPECT_EQ(host.questions, std::vector<std::string>{"add dir\\Xile2.bin " + size + " " + size + "?"});
    std::vector<std::string> names = b.names;
    if (answer) {
      names[2] = "dir\\Xile2.bin";
    } else {
      names.erase(names.begin() + 2);
    }
    EXPECT_EQ(host.names(), names);
    EXPECT_EQ(r.entries, answer ? 5 : 4);
    if (answer) {
      EXPECT_TRUE(host.entries[2].data == b.data[2]);
      // A broken header's SOLID follows the output (solid here).
      EXPECT_NE(Host::le16(host.entries[2].header, kOffBlockFlags) & SOLID, 0);
    }
  }
}

// A broken header's sizes are not trusted: with its packed_size grown over
// the next entry, accepting it still leaves the next entry found.
TEST(ScanRepair, ScanGoesOnInsideDataOfABrokenHeader) {
  Built b = build(4, 200, 3000);
  ASSERT_GE(b.data[1].size(), 1024u);  // so that any packed_size is plausible
  const uint32_t grown = uint32_t(b.data[1].size() + 200 + b.data[2].size());
  b.bytes.replace(b.at[1] + kOffPackedSize, 4, std::string(reinterpret_cast<const char*>(&grown), 4));
  Host host;
  host.add_answer = true;
  scan(b.bytes, host);
  EXPECT_EQ(host.names(), b.names);
  EXPECT_EQ(host.entries[1].data.size(), grown);
  EXPECT_TRUE(host.entries[2].data == b.data[2]);
}

// Cut in the middle of an entry: the entries before it whole, the cut one as
// far as it goes, nothing invented after it.
TEST(ScanRepair, TruncatedArchive) {
  const Built b = build(5, 5, 3000);
  const size_t cut = b.at[3] + 40 + b.data[3].size() / 2;
  Host host;
  const ScanRepairResult r = scan(b.bytes.substr(0, cut), host);
  EXPECT_EQ(r.entries, 4);
  ASSERT_EQ(host.names(), std::vector<std::string>(b.names.begin(), b.names.begin() + 4));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host.entries[i].data == b.data[i]);
  EXPECT_TRUE(host.entries[3].data == b.bytes.substr(b.at[3] + host.entries[3].header.size(),
                                                      cut - b.at[3] - host.entries[3].header.size()));
}

// An archive stored in an archive is one entry: its own entries are not
// copied out beside it. Also when that archive ends the outer one.
TEST(ScanRepair, ArchivedArchiveStaysOneEntry) {
  const Built inner = build(3, 6);
  for (bool last : {false, true}) {
    std::string outer = mainHeaderBytes() + fileEntryBytes("a.bin", randomBytes(7, 500)) +
                        fileEntryBytes("inner.zok", inner.bytes);
    if (!last) outer += fileEntryBytes("b.bin", randomBytes(8, 700));
    Host host;
    scan(outer, host);
    std::vector<std::string> expected = {"a.bin", "inner.zok", "b.bin"};
    if (last) expected.pop_back();
    EXPECT_EQ(host.names(), expected);
  }
}

// A small archive's recovery record holds one sector, so its parity repeats
// the archive; the record is stepped over and nothing is copied twice.
TEST(ScanRepair, RecoveryRecordIsSteppedOver) {
  const Built b = build(3, 9, 200);
  ASSERT_LT(b.bytes.size(), 1024u);
  Host host;
  scan(withRecord(b.bytes), host);
  expectAllEntries(host, b);
  // And with the MainHeader destroyed, which leaves the record to be met by
  // the byte-by-byte walk.
  std::string damaged = withRecord(b.bytes);
  damaged.replace(0, 31, std::string(31, '\x55'));
  Host host2;
  scan(damaged, host2);
  expectAllEntries(host2, b);
}

// Headers fall across window boundaries; with any window and copy size every
// entry is found once and whole.
TEST(ScanRepair, WindowAndCopySizes) {
  const Built b = build(120, 10, 6000);
  ASSERT_GT(b.bytes.size(), 4 * kScanMinWindow);
  for (size_t window : {kScanMinWindow, kScanMinWindow + 1, size_t(100003), size_t(1) << 20}) {
    for (size_t copy : {size_t(1), size_t(777), size_t(65536)}) {
      Host host;
      const ScanRepairResult r = scan(b.bytes, host, window, copy);
      EXPECT_FALSE(r.failed);
      EXPECT_EQ(r.entries, 120) << window << " " << copy;
      expectAllEntries(host, b);
    }
  }
}

// Two archives one after the other: the second MainHeader is passed over
// and its entries join the output.
TEST(ScanRepair, ConcatenatedArchives) {
  const Built first = build(2, 11), second = build(2, 12);
  Host host;
  scan(first.bytes + second.bytes, host);
  EXPECT_EQ(host.creations, 1);
  EXPECT_EQ(host.entries.size(), 4u);
}

// Nothing that looks like a header: no output, no question.
TEST(ScanRepair, NoArchiveInside) {
  for (const std::string& bytes : {std::string(), std::string(10, '\0'), randomBytes(13, 300000)}) {
    Host host;
    const ScanRepairResult r = scan(bytes, host);
    EXPECT_FALSE(r.output_created);
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(host.creations, 0);
  }
}

TEST(ScanRepair, StopAndRefusals) {
  const Built b = build(5, 14);
  {
    Host host;
    host.stop_after_entries = 2;
    const ScanRepairResult r = scan(b.bytes, host);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(host.entries.size(), 2u);
  }
  {
    Host host;
    host.create_ok = false;
    const ScanRepairResult r = scan(b.bytes, host);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.output_created);
    EXPECT_TRUE(host.entries.empty());
  }
  {
    Host host;
    EXPECT_TRUE(scan(b.bytes, host, kScanMinWindow - 1).failed);
  }
}

}  // namespace
