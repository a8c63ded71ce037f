#include "archive/foreign_zip.h"

#include <algorithm>
#include <cstring>

namespace zok {

namespace {

constexpr size_t kZipSignatureSize = 4;
constexpr uint8_t kCentralSignature[kZipSignatureSize] = {'P', 'K', 1, 2};
constexpr uint8_t kLocalSignature[kZipSignatureSize] = {'P', 'K', 3, 4};
constexpr uint8_t kEndSignature[kZipSignatureSize] = {'P', 'K', 5, 6};
// The end record of the 64-bit extension stands right after the central
// directory where an archive has one, in place of the end record.
constexpr uint8_t kEnd64Signature[kZipSignatureSize] = {'P', 'K', 6, 6};

// End record.
constexpr size_t kZipOffEndDirectoryOffset = 16;
constexpr size_t kZipOffEndCommentLength = 20;

// The 64-bit extension: a locator right before the end record gives the
// offset of the 64-bit end record, which holds the directory's offset in 64
// bits.
constexpr uint8_t kLocatorSignature[kZipSignatureSize] = {'P', 'K', 6, 7};
constexpr size_t kLocatorSize = 20;
constexpr size_t kZipOffLocatorRecordOffset = 8;
constexpr size_t kEnd64Size = 56;
constexpr size_t kZipOffEnd64DirectoryOffset = 48;
// A 32-bit field with this value has its value in the extension's records.
constexpr uint32_t kInExtension = 0xFFFFFFFFu;
// The extra field block of the extension in a directory record: the
// unpacked size, then the packed size, each 8 bytes and present only when
// its 32-bit field holds kInExtension.
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr size_t kExtraBlockHeadSize = 4;

// Central directory record.
constexpr size_t kRecordSize = 46;
constexpr size_t kZipOffHost = 5;
constexpr size_t kZipOffVersionNeeded = 6;
constexpr size_t kZipOffFlags = 8;
constexpr size_t kZipOffMethod = 10;
constexpr size_t kZipOffTime = 12;
constexpr size_t kZipOffCrc = 16;
constexpr size_t kZipOffPackedSize = 20;
constexpr size_t kZipOffUnpackedSize = 24;
constexpr size_t kZipOffNameLength = 28;
constexpr size_t kZipOffExtraLength = 30;
constexpr size_t kZipOffCommentLength = 32;
constexpr size_t kZipOffExternalAttributes = 38;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint8_t kDosAttributeBits = 0x1F;
constexpr int kModeShift = 16;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostOsx = 19;

// When a record's signature is missing, the positions 1..41 of the bytes read
// are searched for the next one; the next read starts at the signature found,
// or at position 42 (every position before it has then been looked at).
constexpr size_t kResyncPositions = 41;

// The part of a name that is read: as much as makeEntryName takes in.
constexpr size_t kNameReadBytes = kPathBuffer * 3;

bool isSignature(const uint8_t* p, const uint8_t (&signature)[kZipSignatureSize]) {
  return std::memcmp(p, signature, kZipSignatureSize) == 0;
}

bool endsDirectory(const uint8_t* p) { return isSignature(p, kEndSignature) || isSignature(p, kEnd64Signature); }

// The directory offset of the 64-bit end record that a locator right before
// the end record at `end_at` leads to; false when there is none.
bool zip64DirectoryOffset(ByteSource& source, uint64_t end_at, uint64_t& offset) {
  uint8_t locator[kLocatorSize];
  if (end_at < kLocatorSize || source.readAt(end_at - kLocatorSize, locator, kLocatorSize) != kLocatorSize ||
      !isSignature(locator, kLocatorSignature))
    return false;
  uint8_t record[kEnd64Size];
  if (source.readAt(loadLe64(locator + kZipOffLocatorRecordOffset), record, kEnd64Size) != kEnd64Size ||
      !isSignature(record, kEnd64Signature))
    return false;
  offset = loadLe64(record + kZipOffEnd64DirectoryOffset);
  return true;
}

// Takes the sizes whose 32-bit fields say so from the extension's block in
// the extra field of `length` bytes at `at`.
void readZip64Sizes(ByteSource& source, uint64_t at, size_t length, ForeignEntry& e) {
  const uint64_t end = at + length;
  while (at + kExtraBlockHeadSize <= end) {
    uint8_t head[kExtraBlockHeadSize];
    if (source.readAt(at, head, sizeof head) != sizeof head) return;
    const uint16_t id = loadLe16(head);
    const size_t size = std::min<uint64_t>(loadLe16(head + 2), end - at - kExtraBlockHeadSize);
    if (id == kZip64ExtraId) {
      uint8_t values[16] = {};
      const size_t got = source.readAt(at + kExtraBlockHeadSize, values, std::min(size, sizeof values));
      size_t used = 0;
      if (e.unpacked_size == kInExtension && used + 8 <= got) {
        e.unpacked_size = loadLe64(values + used);
        used += 8;
      }
      if (e.packed_size == kInExtension && used + 8 <= got) e.packed_size = loadLe64(values + used);
      return;
    }
    at += kExtraBlockHeadSize + size;
  }
}

}  // namespace

bool findZipEndRecord(ByteSource& source, uint64_t& offset) {
  const uint64_t file_size = source.size();
  uint8_t buf[kZipEndSearchReadBytes];
  uint64_t end = file_size;  // end of the part the current read covers
  for (int read = 0; read < kZipEndSearchReads; ++read) {
    const uint64_t begin = end > kZipEndSearchReadBytes ? end - kZipEndSearchReadBytes : 0;
    const size_t got = source.readAt(begin, buf, size_t(end - begin));
    for (size_t j = got >= kZipSignatureSize ? got - kZipSignatureSize + 1 : 0; j-- > 0;) {
      if (buf[j] != 'P' || !isSignature(buf + j, kEndSignature)) continue;
      if (begin + j + kZipEndRecordSize > file_size) continue;  // a record cut off by the end
      offset = begin + j;
      return true;
    }
    if (begin == 0 || end < kZipEndSearchStepBytes) break;
    end -= kZipEndSearchStepBytes;
  }
  return false;
}

bool detectZip(const ForeignWindow& window, ByteSource& source, ForeignArchive& out) {
  const size_t positions = std::min(window.size, kForeignScanPositions);
  size_t first = positions;
  for (size_t i = 0; i < positions && i + kZipSignatureSize <= window.size; ++i) {
    const uint8_t* p = window.bytes + i;
    if (p[0] == 'P' && (isSignature(p, kCentralSignature) || isSignature(p, kLocalSignature) ||
                        isSignature(p, kEndSignature))) {
      first = i;
      break;
    }
  }
  if (first == positions) return false;
  uint64_t end_at = 0;
  if (!findZipEndRecord(source, end_at)) return false;
  uint8_t end[kZipEndRecordSize];
  if (source.readAt(end_at, end, sizeof end) != sizeof end) return false;
  out = ForeignArchive{};
  out.kind = ArchiveKind::Zip;
  out.start = loadLe32(end + kZipOffEndDirectoryOffset);
  uint64_t start64 = 0;
  if (zip64DirectoryOffset(source, end_at, start64)) out.start = start64;
  out.has_comment = loadLe16(end + kZipOffEndCommentLength) != 0;
  out.position = window.offset + first + 1;
  return true;
}

void readZipDirectory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                      ForeignDirectory& dir) {
  int version = 0;
  uint64_t at = archive.start;
  for (;;) {
    uint8_t rec[kRecordSize];
    const size_t got = source.readAt(at, rec, kRecordSize);
    if (got >= kZipSignatureSize && endsDirectory(rec)) break;
    if (got < kRecordSize || !isSignature(rec, kCentralSignature)) {
      // Something other than a record: an extra field, or damage. Move on to
      // the next signature within reach.
      size_t next = 0;
      for (size_t j = 1; j <= kResyncPositions && j + kZipSignatureSize <= got; ++j) {
        if (rec[j] == 'P' && (isSignature(rec + j, kCentralSignature) || endsDirectory(rec + j))) {
          next = j;
          break;
        }
      }
      if (next == 0) {
        if (got < kRecordSize) {
          noteFault(dir, ForeignStatus::Truncated, at);
          break;
        }
        next = kResyncPositions + 1;
      }
      at += next;
      continue;
    }

    const size_t name_length = loadLe16(rec + kZipOffNameLength);
    const size_t name_read = std::min(name_length, kNameReadBytes);
    uint8_t name[kNameReadBytes];
    if (source.readAt(at + kRecordSize, name, name_read) != name_read) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    ForeignEntry e;
    const uint16_t flags = loadLe16(rec + kZipOffFlags);
    const uint32_t external = loadLe32(rec + kZipOffExternalAttributes);
    e.host_os = rec[kZipOffHost];
    e.version = rec[kZipOffVersionNeeded];
    e.method = loadLe16(rec + kZipOffMethod);
    e.file_time = loadLe32(rec + kZipOffTime);
    e.crc = loadLe32(rec + kZipOffCrc);
    e.packed_size = loadLe32(rec + kZipOffPackedSize);
    e.unpacked_size = loadLe32(rec + kZipOffUnpackedSize);
    e.attributes = uint8_t(external & kDosAttributeBits);
    if (e.host_os == kHostUnix || e.host_os == kHostOsx) {
      e.unix_mode = external >> kModeShift;
      if (e.unix_mode != 0) e.attributes |= dosAttributesFromMode(e.unix_mode);
    }
    // A name ending in a separator names a directory, whatever the
    // attributes say.
    if (name_length != 0 && name_read == name_length && name[name_length - 1] == '/')
      e.attributes |= uint8_t(kAttrDirectoryBit);
    e.encrypted = (flags & kFlagEncrypted) != 0;
    const uint16_t comment_length = loadLe16(rec + kZipOffCommentLength);
    e.has_comment = comment_length != 0;
    if (e.unpacked_size == kInExtension || e.packed_size == kInExtension)
      readZip64Sizes(source, at + kRecordSize + name_length, loadLe16(rec + kZipOffExtraLength), e);
    // Names with the UTF-8 flag are UTF-8, the others code page 437.
    if (flags & kFlagUtf8Name) {
      makeEntryName(name, name_read, e.name);
    } else {
      makeCp437EntryName(name, name_read, e.name);
    }
    version = std::max(version, int(e.version));
    if (!deliverEntry(dir, sink, e)) break;
    at += kRecordSize + name_length + comment_length;
  }
  dir.extract_version = foreignVersion(uint8_t(version));
}

}  // namespace zok
