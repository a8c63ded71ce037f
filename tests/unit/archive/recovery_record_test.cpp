// Recovery records: their layout, finding them at the end of a file, and
// rebuilding one damaged sector.
#include <gtest/gtest.h>

#include <cstring>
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

uint16_t le16(const std::string& s, size_t off) { return uint16_t(uint8_t(s[off]) | uint8_t(s[off + 1]) << 8); }
uint32_t le32(const std::string& s, size_t off) { return uint32_t(le16(s, off)) | uint32_t(le16(s, off + 2)) << 16; }

// What one repair run gave: the status of each step that ran and the output.
struct Outcome {
  RecordRepairStatus located = RecordRepairStatus::NoRecord;
  RecordRepairStatus checked = RecordRepairStatus::NoRecord;
  RecordRepairStatus written = RecordRepairStatus::NoRecord;
  uint64_t header_offset = 0;
  uint32_t bad_sector = 0;
  std::string output;
};

Outcome repair(const std::string& file, size_t buffer_size = 1 << 16) {
  MemoryByteSource source = sourceOf(file);
  RecordRepair repair(source);
  std::vector<uint8_t> buffer(buffer_size);
  Outcome o;
  o.located = repair.locate(buffer.data(), buffer.size());
  if (o.located != RecordRepairStatus::Found) return o;
  o.header_offset = repair.headerOffset();
  o.checked = repair.check();
  StringSink sink;
  sink.bytes.reserve(file.size());
  o.written = repair.write(sink);
  o.output = sink.bytes;
  if (o.checked == RecordRepairStatus::Repairable) o.bad_sector = repair.badSector();
  return o;
}

// Replaces every byte of [offset, offset + length) by a different one.
void damage(std::string& file, uint64_t offset, size_t length, uint64_t seed) {
  const std::string noise = randomBytes(seed, length);
  for (size_t i = 0; i < length; ++i) file[offset + i] = char(file[offset + i] ^ (uint8_t(noise[i]) | 1));
}

TEST(RecoverySectorSize, ClassBoundaries) {
  const struct {
    uint64_t length;
    uint32_t sector_size;
  } cases[] = {
      {0, 1024},         {1, 1024},         {65535, 1024},     {65536, 2048},      {524287, 2048},
      {524288, 4096},    {1048575, 4096},   {1048576, 8192},   {4294967295u, 8192},
  };
  for (const auto& c : cases) EXPECT_EQ(recoverySectorSize(c.length), c.sector_size) << c.length;
}

// The record of a two-sector range, checked byte by byte: the header fields,
// one check per sector, and the parity with the short last sector XORed in
// from its first byte.
TEST(RecoveryRecordLayout, HeaderChecksAndParity) {
  const std::string module = "MZ-module";
  std::string covered(1024, '\x0F');
  covered += std::string("\xF0\x01\x02", 3);
  const std::string file = withRecord(covered, module);
  const size_t at = module.size() + covered.size();
  ASSERT_EQ(file.size(), at + 32 + 2 * 2 + 1024);

  EXPECT_EQ(le16(file, at + 2), 28);
  EXPECT_EQ(file[at + 4], 2);
  EXPECT_EQ(le16(file, at + 5), HAS_DATA);
  EXPECT_EQ(le32(file, at + 7), 2u * 2 + 1024);
  EXPECT_EQ(file.substr(at + 11, 7), "**ZOK**");
  EXPECT_EQ(le32(file, at + 18), covered.size());
  EXPECT_EQ(le32(file, at + 22), 2u);
  EXPECT_EQ(le32(file, at + 26), 1024u);
  EXPECT_EQ(le16(file, at), crc16Of(file.data() + at + 4, 28));

  EXPECT_EQ(le16(file, at + 32), crc16Of(covered.data(), 1024));
  EXPECT_EQ(le16(file, at + 34), crc16Of(covered.data() + 1024, 3));
  std::string parity(1024, '\x0F');
  parity[0] = '\xFF';
  parity[1] = '\x0E';
  parity[2] = '\x0D';
  EXPECT_EQ(file.substr(at + 36), parity);
  EXPECT_EQ(le16(file, at + 30), crc16Of(parity.data(), parity.size()));
}

// A covered length that is a whole number of sectors has no short sector;
// the parity is the XOR of the full sectors.
TEST(RecoveryRecordLayout, WholeSectorsOnly) {
  std::string covered = std::string(1024, 'a') + std::string(1024, 'b');
  const std::string file = withRecord(covered);
  const size_t at = covered.size();
  EXPECT_EQ(le32(file, at + 22), 2u);
  EXPECT_EQ(file.substr(at + 36), std::string(1024, char('a' ^ 'b')));
}

// The builder fed sector by sector gives the same record as the whole-range
// writer, whatever the class.
TEST(RecoveryRecordLayout, BuilderMatchesWriter) {
  for (size_t size : {size_t(31), size_t(70000), size_t(600000)}) {
    const std::string covered = randomBytes(size, size);
    RecoveryRecordBuilder builder{uint32_t(size)};
    std::string checks;
    for (size_t off = 0; off < size; off += builder.sectorSize()) {
      const size_t n = std::min<size_t>(builder.sectorSize(), size - off);
      const uint16_t check = builder.addSector(u8(covered) + off, n);
      checks += char(check & 0xFF);
      checks += char(check >> 8);
    }
    auto header = std::make_unique<HeaderBuffer>();
    buildRecoveryHeader(*header, builder.header());
    const std::string expected = heldBytes(*header) + checks +
                                 std::string(reinterpret_cast<const char*>(builder.parity()), builder.sectorSize());
    EXPECT_EQ(withRecord(covered), covered + expected) << size;
  }
}

// The heart of the record: in archives of each sector size class, each
// sector overwritten in turn is rebuilt, and the output is the archive from
// its MainHeader on, record included, byte for byte.
TEST(RecordRepair, EverySectorOfEachClassIsRebuilt) {
  const struct {
    size_t size;
    uint32_t sector_size;
  } classes[] = {{40000, 1024}, {200000, 2048}, {700000, 4096}, {1500000, 8192}};
  for (const auto& c : classes) {
    const std::string module = c.size == 200000 ? moduleBytes(3726) : "";
    const std::string archive = archiveOfSize(c.size, c.size);
    ASSERT_EQ(recoverySectorSize(archive.size()), c.sector_size);
    std::string file = withRecord(archive, module);
    const std::string expected = file.substr(module.size());
    const uint32_t sectors = recoverySectorCount(uint32_t(archive.size()), c.sector_size);
    const uint32_t step = sectors <= 200 ? 1 : sectors / 200;
    for (uint32_t s = 0; s < sectors; s = s + step < sectors || s == sectors - 1 ? s + step : sectors - 1) {
      SCOPED_TRACE(testing::Message() << "archive of " << archive.size() << " bytes, sector " << s);
      const uint64_t offset = module.size() + uint64_t(s) * c.sector_size;
      const size_t length = std::min<size_t>(c.sector_size, archive.size() - size_t(s) * c.sector_size);
      const std::string original = file.substr(offset, length);
      damage(file, offset, length, s);
      const Outcome o = repair(file);
      ASSERT_EQ(o.located, RecordRepairStatus::Found);
      ASSERT_EQ(o.checked, RecordRepairStatus::Repairable);
      EXPECT_EQ(o.bad_sector, s);
      ASSERT_EQ(o.written, RecordRepairStatus::Repaired);
      EXPECT_TRUE(o.output == expected);
      file.replace(offset, length, original);
    }
  }
}

// One flipped bit is enough to fail a check and is mended the same way.
TEST(RecordRepair, SingleFlippedByte) {
  const std::string archive = archiveOfSize(7, 30000);
  std::string file = withRecord(archive);
  const std::string expected = file;
  for (size_t at : {size_t(0), size_t(5), size_t(1023), size_t(1024), archive.size() - 1}) {
    file[at] = char(file[at] ^ 0x40);
    const Outcome o = repair(file);
    EXPECT_EQ(o.written, RecordRepairStatus::Repaired) << at;
    EXPECT_TRUE(o.output == expected) << at;
    file[at] = expected[at];
  }
}

// A damaged check in the record makes its sector count as bad; the sector
// rebuilt from the parity is the one on disk, and the check is mended too.
TEST(RecordRepair, DamagedCheckIsMended) {
  const std::string archive = archiveOfSize(8, 30000);
  std::string file = withRecord(archive);
  const std::string expected = file;
  const size_t checks = archive.size() + 32;
  for (uint32_t s : {0u, 3u, 29u}) {
    damage(file, checks + 2 * s, 2, s);
    const Outcome o = repair(file);
    EXPECT_EQ(o.bad_sector, s);
    EXPECT_EQ(o.written, RecordRepairStatus::Repaired);
    EXPECT_TRUE(o.output == expected) << s;
    file = expected;
  }
}

// Two bad sectors, or a bad check and another bad sector, are beyond the
// parity: nothing is written.
TEST(RecordRepair, TwoDamagedSectorsAreTooMany) {
  const std::string archive = archiveOfSize(9, 50000);
  const std::string file = withRecord(archive);
  const size_t last = (archive.size() - 1) / 1024;
  const struct {
    size_t first, second;  // sector numbers; checks when `check` is set
    bool check;
  } cases[] = {{0, 1, false}, {0, last, false}, {17, 30, false}, {2, 5, true}, {5, 2, true}};
  for (const auto& c : cases) {
    std::string damaged = file;
    damage(damaged, c.first * 1024, 10, 1);
    const size_t second = c.check ? archive.size() + 32 + 2 * c.second : c.second * 1024;
    damage(damaged, second, c.check ? 2 : 10, 2);
    const Outcome o = repair(damaged);
    EXPECT_EQ(o.checked, RecordRepairStatus::TooManyDamaged) << c.first << " " << c.second;
    EXPECT_TRUE(o.output.empty());
  }
}

TEST(RecordRepair, DamagedParityIsReported) {
  const std::string archive = archiveOfSize(10, 20000);
  for (size_t at : {size_t(0), size_t(500), size_t(1023)}) {
    std::string file = withRecord(archive);
    const size_t parity = file.size() - 1024;
    damage(file, parity + at, 1, at);
    damage(file, 100, 1, at);  // and a sector, which must not be "repaired" with it
    const Outcome o = repair(file);
    EXPECT_EQ(o.checked, RecordRepairStatus::RecordDamaged) << at;
    EXPECT_TRUE(o.output.empty());
  }
}

TEST(RecordRepair, UndamagedArchiveWritesNothing) {
  const Outcome o = repair(withRecord(archiveOfSize(11, 20000)));
  EXPECT_EQ(o.checked, RecordRepairStatus::NotDamaged);
  EXPECT_EQ(o.written, RecordRepairStatus::NotDamaged);
  EXPECT_TRUE(o.output.empty());
}

// A record whose header or data is not whole is no record.
TEST(RecordRepair, NoRecordWithoutAWholeValidOne) {
  const std::string archive = archiveOfSize(12, 20000);
  const std::string file = withRecord(archive);
  std::string damaged_header = file;
  damage(damaged_header, archive.size() + 20, 1, 1);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no record", archive},
      {"record cut short", file.substr(0, file.size() - 1)},
      {"header damaged", damaged_header},
      {"empty file", ""},
      {"shorter than a header", file.substr(file.size() - 31)},
  };
  for (const auto& c : cases) EXPECT_EQ(repair(c.bytes).located, RecordRepairStatus::NoRecord) << c.what;
}

// Bytes appended behind an archive do not hide its record: with them the
// archive is repaired into itself without them, with or without a damaged
// sector.
TEST(RecordRepair, BytesBehindTheRecordAreLeftOut) {
  const std::string archive = archiveOfSize(15, 20000);
  const std::string file = withRecord(archive);
  const struct {
    const char* what;
    std::string behind;
    bool sector_damaged;
  } cases[] = {
      {"one byte", "x", false},
      {"one byte and a damaged sector", "x", true},
      {"a record's length of noise", randomBytes(16, 2000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = file + c.behind;
    if (c.sector_damaged) damage(bytes, 3000, 10, 17);
    const Outcome o = repair(bytes);
    ASSERT_EQ(o.located, RecordRepairStatus::Found);
    EXPECT_EQ(o.header_offset, archive.size());
    EXPECT_EQ(o.checked, RecordRepairStatus::Repairable);
    EXPECT_EQ(o.written, RecordRepairStatus::Repaired);
    EXPECT_TRUE(o.output == file);
  }
}

// An archive whose last entry is an archive with its own record: the outer
// record is the one found and used, with any size of search buffer.
TEST(RecordRepair, RecordOfAnArchivedArchiveIsNotTaken) {
  const std::string inner = withRecord(archiveOfSize(13, 5000));
  const std::string outer = mainHeaderBytes() + fileEntryBytes("a.bin", randomBytes(14, 3000)) +
                            fileEntryBytes("inner.zok", inner);
  std::string file = withRecord(outer);
  const std::string expected = file;
  damage(file, 1500, 50, 3);
  for (size_t buffer : {size_t(64), size_t(100), size_t(4099), size_t(1) << 20}) {
    const Outcome o = repair(file, buffer);
    EXPECT_EQ(o.header_offset, outer.size()) << buffer;
    EXPECT_EQ(o.written, RecordRepairStatus::Repaired) << buffer;
    EXPECT_TRUE(o.output == expected) << buffer;
  }
}

// Small search buffers read many overlapping pieces; the header is found
// wherever it falls among them.
TEST(RecordRepair, SearchBufferSizes) {
  const std::string archive = archiveOfSize(15, 9000);
  const std::string file = withRecord(archive);
  for (size_t buffer = kRecoverySearchMinBuffer; buffer < 1200; buffer += 37) {
    const Outcome o = repair(file, buffer);
    ASSERT_EQ(o.located, RecordRepairStatus::Found) << buffer;
    EXPECT_EQ(o.header_offset, archive.size()) << buffer;
  }
}

// A file of 600 MB whose bytes are zero but for its record: the record is
// longer than 131072 bytes and is still found and found consistent.
class ZeroArchiveSource final : public ByteSource {
 public:
  ZeroArchiveSource(uint64_t record_at, std::string record) : at_(record_at), record_(std::move(record)) {}
  uint64_t size() const override { return at_ + record_.size(); }
  size_t readAt(uint64_t offset, void* out, size_t n) override {
    auto* p = static_cast<uint8_t*>(out);
    if (offset >= size()) return 0;
    n = size_t(std::min<uint64_t>(n, size() - offset));
    const size_t zeros = offset < at_ ? size_t(std::min<uint64_t>(n, at_ - offset)) : 0;
    std::memset(p, 0, zeros);
    if (n > zeros) std::memcpy(p + zeros, record_.data() + (offset + zeros - at_), n - zeros);
    return n;
  }

 private:
  uint64_t at_;
  std::string record_;
};

TEST(RecordRepair, LongRecordOfALargeArchiveIsFound) {
  constexpr uint32_t kCovered = 600000000;
  const uint32_t sector_size = recoverySectorSize(kCovered);
  const uint32_t sectors = recoverySectorCount(kCovered, sector_size);
  const std::vector<uint8_t> zeros(sector_size, 0);
  const uint16_t full = crc16Of(zeros.data(), sector_size);
  const uint16_t last = crc16Of(zeros.data(), kCovered % sector_size);
  std::string checks;
  for (uint32_t s = 0; s < sectors; ++s) {
    const uint16_t check = s + 1 < sectors ? full : last;
    checks += char(check & 0xFF);
    checks += char(check >> 8);
  }
  RecoveryHeader h;
  h.packed_size = uint32_t(recoveryDataSize(sectors, sector_size));
  h.protected_size = kCovered;
  h.sector_count = sectors;
  h.sector_size = sector_size;
  h.parity_crc = crc16Of(zeros.data(), sector_size);
  auto header = std::make_unique<HeaderBuffer>();
  buildRecoveryHeader(*header, h);
  const std::string record = heldBytes(*header) + checks + std::string(sector_size, '\0');
  ASSERT_GT(record.size(), kRecoverySearchReach);

  ZeroArchiveSource source(kCovered, record);
  RecordRepair repair(source);
  std::vector<uint8_t> buffer(1 << 16);
  ASSERT_EQ(repair.locate(buffer.data(), buffer.size()), RecordRepairStatus::Found);
  EXPECT_EQ(repair.headerOffset(), kCovered);
  EXPECT_EQ(repair.archiveStart(), 0u);
}

// A source that ends before its stated size, a sink that fills up, and a
// stop request each end the work with their own status.
TEST(RecordRepair, ReadWriteAndStopFailures) {
  const std::string archive = archiveOfSize(16, 20000);
  std::string file = withRecord(archive);
  damage(file, 5000, 1, 1);

  struct ShortSource final : ByteSource {
    MemoryByteSource inner;
    uint64_t readable;
    ShortSource(const std::string& f, uint64_t r) : inner(u8(f), f.size()), readable(r) {}
    uint64_t size() const override { return inner.size(); }
    size_t readAt(uint64_t offset, void* out, size_t n) override {
      if (offset >= readable) return 0;
      return inner.readAt(offset, out, size_t(std::min<uint64_t>(n, readable - offset)));
    }
  };
  std::vector<uint8_t> buffer(1 << 20);
  {
    ShortSource source(file, 10000);  // the sectors after 10000 cannot be read
    RecordRepair repair(source);
    EXPECT_EQ(repair.locate(buffer.data(), 4096), RecordRepairStatus::ReadFailed);
  }
  {
    ShortSource source(file, 1 << 30);
    RecordRepair repair(source);
    ASSERT_EQ(repair.locate(buffer.data(), buffer.size()), RecordRepairStatus::Found);
    ASSERT_EQ(repair.check(), RecordRepairStatus::Repairable);
    source.readable = 10000;
    StringSink sink;
    EXPECT_EQ(repair.write(sink), RecordRepairStatus::ReadFailed);
  }
  {
    MemoryByteSource source = sourceOf(file);
    RecordRepair repair(source);
    ASSERT_EQ(repair.locate(buffer.data(), buffer.size()), RecordRepairStatus::Found);
    ASSERT_EQ(repair.check(), RecordRepairStatus::Repairable);
    StringSink sink;
    sink.limit = 6000;
    EXPECT_EQ(repair.write(sink), RecordRepairStatus::WriteFailed);
  }
  {
    static int polls;
    polls = 0;
    MemoryByteSource source = sourceOf(file);
    RecordRepair repair(source, [] { return ++polls > 3; });
    ASSERT_EQ(repair.locate(buffer.data(), buffer.size()), RecordRepairStatus::Found);
    EXPECT_EQ(repair.check(), RecordRepairStatus::Stopped);
  }
}

}  // namespace
