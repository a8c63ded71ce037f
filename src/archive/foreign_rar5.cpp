/*
 * Recognises the main header of the newer RAR layout and turns the chain of blocks after it into
 * directory entries. readBlock bounds one block head and splits it into a Block, and
 * readFileFields parses the part specific to file and service blocks. Both read through
 * FieldReader, whose failure flag is tested after a run of reads. readRar5MainHeader comes first,
 * because it sets the start offset and the encrypted-headers flag that readRar5Directory relies
 * on. The directory loop then moves from offset to offset, hands files to the sink and records
 * problems in the directory.
 */
#include "archive/foreign_rar5.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "system/platform.h"

namespace zok {

namespace {

constexpr size_t kCrcBytes = 4;
// A header size takes at most 3 bytes (the limit is 2 MB).
constexpr size_t kSizeFieldMaxBytes = 3;
// A variable-length integer takes at most 10 bytes (64 bits).
constexpr int kVintMaxBytes = 10;

constexpr uint64_t kTypeMain = 1;
constexpr uint64_t kTypeFile = 2;
constexpr uint64_t kTypeService = 3;
constexpr uint64_t kTypeEncryption = 4;
constexpr uint64_t kTypeEnd = 5;

constexpr uint64_t kHeadExtra = 0x01;
constexpr uint64_t kHeadData = 0x02;
constexpr uint64_t kHeadFromPrev = 0x08;
constexpr uint64_t kHeadToNext = 0x10;

constexpr uint64_t kMainVolume = 0x01;
constexpr uint64_t kMainSolid = 0x04;
constexpr uint64_t kMainRecovery = 0x08;
constexpr uint64_t kMainLocked = 0x10;

constexpr uint64_t kFileDirectory = 0x01;
constexpr uint64_t kFileUnixTime = 0x02;
constexpr uint64_t kFileCrc = 0x04;

// The compression field packs the version in bits 0..5, the method in bits 7..9 and the dictionary
// code in bits 10..14. For example, 0x1580 gives version 0, method 3 and dictionary code 5, which
// is 2^(5 + 17) bytes or 4 MB.
constexpr uint64_t kCompressionVersionMask = 0x3F;
constexpr int kDictionaryShift = 10;
constexpr uint64_t kDictionaryMask = 0x1F;
constexpr int kRar5DictionaryExponentBase = 17;  // 128 KB << n
// The layout's versions: 0 is 5.0, 1 is 7.0 (its version byte times ten).
constexpr uint8_t kVersionBytes[] = {50, 70};

constexpr uint64_t kHostWindows = 0;
constexpr uint64_t kHostUnix = 1;

constexpr uint64_t kExtraEncryption = 1;
constexpr uint64_t kExtraTime = 3;
constexpr uint64_t kTimeUnix = 0x01;
constexpr uint64_t kTimeModified = 0x02;

constexpr char kServiceRecovery[] = "RR";
constexpr char kServiceComment[] = "CMT";

// Reads the fields of one header in order; any read past its end fails
// and leaves the reader failed, so a damaged header never reads outside.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Takes seven bits per byte, lowest group first, until a byte without bit 7: 0x96 0x01 gives 22
  // + (1 << 7) = 150. Running out of data, or ten bytes that all have bit 7 set, returns 0 and
  // sets the failure flag.
  uint64_t vint() {
    uint64_t value = 0;
    for (int i = 0; i < kVintMaxBytes; ++i) {
      if (pos_ >= size_) break;
      const uint8_t byte = data_[pos_++];
      value |= uint64_t(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80)) return value;
    }
    failed_ = true;
    return 0;
  }

  uint32_t le32() {
    // pos_ never passes size_, so this subtraction cannot wrap.
    if (size_ - pos_ < 4) {
      failed_ = true;
      return 0;
    }
    const uint32_t value = loadLe32(data_ + pos_);
    pos_ += 4;
    return value;
  }

  uint64_t le64() {
    const uint64_t low = le32();
    return low | uint64_t(le32()) << 32;
  }

  // The next `n` bytes; null (and failed) when fewer remain.
  const uint8_t* bytes(uint64_t n) {
    // `n` comes straight from the header and may be any 64-bit value. Comparing it with what
    // remains avoids the overflow that pos_ + n could produce.
    if (n > size_ - pos_) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* at = data_ + pos_;
    pos_ += size_t(n);
    return at;
  }

  bool failed() const { return failed_; }
  size_t position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// One block head: where it is and what its common fields say.
struct Block {
  uint64_t offset = 0;
  std::vector<uint8_t> header;  // from the type on (after the size field)
  bool check_ok = false;
  uint64_t type = 0;
  uint64_t flags = 0;
  uint64_t extra_size = 0;
  uint64_t data_size = 0;
  size_t fields_at = 0;  // where the type-specific fields start in `header`
  uint64_t next = 0;     // the offset after the header and its data
};

enum class BlockRead { Ok, End, Truncated, BadLayout };

// Reads the block head at `at` into `b`, whose fields are complete only when Ok is returned. End
// means that not a single byte was there. A failed CRC still returns Ok with check_ok false, so
// the caller decides: the main header is then rejected, while a file block is still listed.
BlockRead readBlock(ByteSource& source, uint64_t at, Block& b) {
  uint8_t prefix[kCrcBytes + kSizeFieldMaxBytes];
  const size_t got = source.readAt(at, prefix, sizeof prefix);
  if (got == 0) return BlockRead::End;
  if (got < kCrcBytes + 1) return BlockRead::Truncated;
  uint64_t size = 0;
  size_t size_bytes = 0;
  for (;;) {
    // This test precedes the one for missing bytes, so a third size byte with bit 7 set is
    // BadLayout, not Truncated.
    if (size_bytes == kSizeFieldMaxBytes) return BlockRead::BadLayout;
    if (kCrcBytes + size_bytes >= got) return BlockRead::Truncated;
    const uint8_t byte = prefix[kCrcBytes + size_bytes];
    size |= uint64_t(byte & 0x7F) << (7 * size_bytes);
    ++size_bytes;
    if (!(byte & 0x80)) break;
  }
  if (size == 0 || size > kRar5MaxHeaderSize) return BlockRead::BadLayout;
  const uint64_t header_at = at + kCrcBytes + size_bytes;
  // Clamping header_at to the source size keeps the subtraction from wrapping. The test also comes
  // before the resize, so a false size near the end of the file allocates nothing.
  if (size > source.size() - std::min(source.size(), header_at)) return BlockRead::Truncated;
  b.offset = at;
  b.header.resize(size_t(size));
  if (source.readAt(header_at, b.header.data(), b.header.size()) != b.header.size()) return BlockRead::Truncated;
  // The check covers the size field and the header.
  uint32_t reg = crcUpdate(kCrcStart, prefix + kCrcBytes, size_bytes);
  reg = crcUpdate(reg, b.header.data(), b.header.size());
  // The register is inverted before the comparison. The four stored CRC bytes are not part of what
  // they check.
  b.check_ok = ~reg == loadLe32(prefix);

  FieldReader f(b.header.data(), b.header.size());
  b.type = f.vint();
  b.flags = f.vint();
  b.extra_size = (b.flags & kHeadExtra) ? f.vint() : 0;
  b.data_size = (b.flags & kHeadData) ? f.vint() : 0;
  // The extra area is the tail of the header, so it must fit in what the common fields leave.
  // Later code subtracts extra_size from the header size and depends on this test.
  if (f.failed() || b.extra_size > b.header.size() - f.position()) return BlockRead::BadLayout;
  b.fields_at = f.position();
  b.next = header_at + size;
  return BlockRead::Ok;
}

// The fields of a file or service block.
struct FileFields {
  uint64_t file_flags = 0;
  uint64_t unpacked_size = 0;
  uint64_t attributes = 0;
  bool has_unix_time = false;
  uint32_t unix_time = 0;
  uint32_t crc = 0;
  uint64_t compression = 0;
  uint64_t host = 0;
  // Points into the header of the Block it was read from, is not NUL-terminated, and becomes
  // invalid once readBlock reuses that Block.
  const uint8_t* name = nullptr;
  size_t name_size = 0;
  bool encrypted = false;
  bool has_time = false;
  int64_t time = 0;  // seconds since 1970
};

// Parses the fields in their stored order, since each one's place depends on the lengths before
// it. False means the fixed fields or the name overran their part; a damaged extra area only stops
// the search for more records.
bool readFileFields(const Block& b, FileFields& out) {
  const size_t extra_at = b.header.size() - size_t(b.extra_size);
  // The reader ends where the extra area begins, so a name size that is too large fails instead of
  // taking in extra records. With a 60-byte header, 10 extra bytes and fields_at 4, it covers 46
  // bytes.
  FieldReader f(b.header.data() + b.fields_at, extra_at - b.fields_at);
  out.file_flags = f.vint();
  out.unpacked_size = f.vint();
  out.attributes = f.vint();
  if (out.file_flags & kFileUnixTime) {
    out.unix_time = f.le32();
    out.has_time = true;
    out.time = out.unix_time;
  }
  if (out.file_flags & kFileCrc) out.crc = f.le32();
  out.compression = f.vint();
  out.host = f.vint();
  const uint64_t name_size = f.vint();
  out.name = f.bytes(name_size);
  out.name_size = size_t(name_size);
  if (f.failed()) return false;

  // The extra area: records of their own size, so one that is not
  // understood is passed over. A record that overruns the area ends it.
  FieldReader extra(b.header.data() + extra_at, size_t(b.extra_size));
  while (extra.position() < b.extra_size) {
    const uint64_t record_size = extra.vint();
    const uint8_t* record = extra.bytes(record_size);
    if (extra.failed() || record_size == 0) break;
    // Each record gets its own reader, so a short record cannot read into the next one, and
    // `extra` already stands at the next record whatever this one holds.
    FieldReader r(record, size_t(record_size));
    const uint64_t type = r.vint();
    if (type == kExtraEncryption) {
      out.encrypted = true;
    } else if (type == kExtraTime) {
      const uint64_t time_flags = r.vint();
      if (time_flags & kTimeModified) {
        // The flag selects the width as well as the unit: 4 bytes of Unix seconds or 8 bytes of
        // Windows time. A time found here replaces the one from the fixed fields, which stays if
        // the record is too short.
        const int64_t t = (time_flags & kTimeUnix) ? int64_t(r.le32()) : unixFromWindowsTime(r.le64());
        if (!r.failed()) {
          out.has_time = true;
          out.time = t;
        }
      }
    }
  }
  return true;
}

bool serviceIs(const FileFields& fields, const char* name) {
  const size_t length = std::strlen(name);
  return fields.name_size == length && std::memcmp(fields.name, name, length) == 0;
}

}  // namespace

// Windows time counts 100 ns ticks from 1601. For 116444736000000000 the division gives
// 11644473600 seconds, so the result is 0, the start of 1970. Earlier times come out negative, and
// fractions of a second are dropped.
int64_t unixFromWindowsTime(uint64_t file_time) {
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr int64_t kSeconds1601To1970 = 11644473600;
  return int64_t(file_time / kTicksPerSecond) - kSeconds1601To1970;
}

bool readRar5MainHeader(ByteSource& source, uint64_t marker_at, ForeignArchive& out) {
  Block b;
  const uint64_t at = marker_at + kRar5MarkerSize;
  // A matching check is required here, because marker bytes can occur by chance in the scanned
  // data.
  if (readBlock(source, at, b) != BlockRead::Ok || !b.check_ok) return false;
  if (b.type != kTypeMain && b.type != kTypeEncryption) return false;
  out = ForeignArchive{};
  out.kind = ArchiveKind::Rar;
  out.rar5 = true;
  // An encryption block in place of the main header leaves the archive flags unreadable, so they
  // keep their defaults and only headers_encrypted is set.
  if (b.type == kTypeEncryption) {
    out.headers_encrypted = true;
  } else {
    FieldReader f(b.header.data() + b.fields_at, b.header.size() - size_t(b.extra_size) - b.fields_at);
    const uint64_t flags = f.vint();
    if (f.failed()) return false;
    out.volume = (flags & kMainVolume) != 0;
    out.solid = (flags & kMainSolid) != 0;
    out.has_recovery = (flags & kMainRecovery) != 0;
    out.locked = (flags & kMainLocked) != 0;
  }
  out.start = b.next;
  out.position = out.start;
  return true;
}

void readRar5Directory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                       ForeignDirectory& dir) {
  int dictionary = 0;
  int version = 0;
  if (archive.headers_encrypted) {
    noteFault(dir, ForeignStatus::EncryptedHeaders, archive.start);
    return;
  }
  const uint64_t file_size = source.size();
  uint64_t at = archive.start;
  // One Block serves the whole loop, so its header buffer is reused; the name in `fields` must be
  // copied into the entry before the next readBlock.
  Block b;
  for (;;) {
    const BlockRead read = readBlock(source, at, b);
    if (read == BlockRead::End) break;  // an archive may lack the end block
    if (read != BlockRead::Ok) {
      noteFault(dir, read == BlockRead::Truncated ? ForeignStatus::Truncated : ForeignStatus::BadLayout, at);
      break;
    }
    if (b.type == kTypeEnd) break;
    if (b.type == kTypeEncryption) {
      noteFault(dir, ForeignStatus::EncryptedHeaders, at);
      break;
    }
    if (b.type == kTypeFile || b.type == kTypeService) {
      FileFields fields;
      if (!readFileFields(b, fields)) {
        // The block head was still readable, so the loop notes the fault and goes on to the next
        // block.
        noteFault(dir, ForeignStatus::BadLayout, at);
      } else if (b.type == kTypeService) {
        if (serviceIs(fields, kServiceRecovery)) dir.has_recovery = true;
        if (serviceIs(fields, kServiceComment)) dir.has_comment = true;
      } else {
        if (!b.check_ok) noteFault(dir, ForeignStatus::BadHeaderCheck, at);
        ForeignEntry e;
        makeEntryName(fields.name, fields.name_size, e.name);
        e.unpacked_size = fields.unpacked_size;
        e.packed_size = b.data_size;
        e.crc = fields.crc;
        e.host_os = uint8_t(fields.host);
        e.method = uint16_t(fields.compression >> 7 & 7);
        const uint64_t compression_version = fields.compression & kCompressionVersionMask;
        // Version 0 maps to 50 and 1 to 70. Higher ones become 0, which cannot raise the maximum
        // kept in `version`.
        e.version = compression_version < sizeof kVersionBytes ? kVersionBytes[compression_version] : 0;
        if (fields.has_time) {
          e.has_unix_time = true;
          e.unix_time = fields.time;
          e.file_time = platform::dosFromTime(time_t(fields.time));
        }
        if (fields.host == kHostUnix) {
          e.unix_mode = uint32_t(fields.attributes);
          e.attributes = dosAttributesFromMode(e.unix_mode);
        } else if (fields.host == kHostWindows) {
          e.attributes = uint8_t(fields.attributes);
        }
        if (fields.file_flags & kFileDirectory) {
          // Set after the host-specific mapping, which assigns the attributes and would overwrite
          // this bit. Directories do not count towards the largest dictionary.
          e.attributes |= uint8_t(kAttrDirectoryBit);
        } else {
          dictionary = std::max(dictionary, int(fields.compression >> kDictionaryShift & kDictionaryMask) +
                                                kRar5DictionaryExponentBase);
        }
        e.encrypted = fields.encrypted;
        e.from_prev = (b.flags & kHeadFromPrev) != 0;
        e.to_next = (b.flags & kHeadToNext) != 0;
        version = std::max(version, int(e.version));
        // Delivery comes before the check of the data's extent, so a last file whose data is cut
        // short is still listed.
        if (!deliverEntry(dir, sink, e)) break;
      }
    }
    // Data that would reach past the end of the file cannot be skipped to a
    // next block: the archive is cut short.
    if (b.data_size > file_size - std::min(file_size, b.next)) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    // The test above keeps this sum within the file size, and every block advances by at least its
    // header, so the loop ends.
    at = b.next + b.data_size;
  }
  // Stays 0 when no file other than a directory was listed.
  dir.dictionary_bits = dictionary;
  dir.extract_version = foreignVersion(uint8_t(version));
}

}  // namespace zok
