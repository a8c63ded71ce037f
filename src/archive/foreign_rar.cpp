#include "archive/foreign_rar.h"

#include "archive/foreign_rar5.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/utf8.h"

namespace zok {

namespace {

// Block head.
constexpr size_t kRarOffHeadCrc = 0;
constexpr size_t kRarOffHeadType = 2;
constexpr size_t kRarOffHeadFlags = 3;
constexpr size_t kRarOffHeadSize = 5;
constexpr size_t kRarOffAddSize = 7;
constexpr size_t kHeadSize = 7;                 // crc, type, flags, size
constexpr size_t kHeadWithAddSize = 11;         // ... and add_size
// The check covers the header from head_type on.
constexpr size_t kCheckedFrom = kRarOffHeadType;

constexpr uint8_t kTypeMain = 0x73;
constexpr uint8_t kTypeFile = 0x74;
constexpr uint8_t kTypeOldComment = 0x75;
constexpr uint8_t kTypeOldRecovery = 0x78;
constexpr uint8_t kTypeSubBlock = 0x7A;
constexpr uint8_t kTypeEnd = 0x7B;

constexpr uint16_t kFlagAddSize = 0x8000;

// Main header.
constexpr size_t kMainHeaderSize = 13;
constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainComment = 0x0002;
constexpr uint16_t kMainLocked = 0x0004;
constexpr uint16_t kMainSolid = 0x0008;
constexpr uint16_t kMainAv = 0x0020;
constexpr uint16_t kMainRecovery = 0x0040;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;

// File block (and sub-block, which has the same layout).
constexpr size_t kRarOffPackSize = 7;
constexpr size_t kRarOffUnpSize = 11;
constexpr size_t kRarOffHostOs = 15;
constexpr size_t kRarOffFileCrc = 16;
constexpr size_t kRarOffFileTime = 20;
constexpr size_t kRarOffUnpVersion = 24;
constexpr size_t kRarOffMethod = 25;
constexpr size_t kRarOffNameSize = 26;
constexpr size_t kRarOffAttr = 28;
constexpr size_t kFileHeaderSize = 32;          // up to the name
constexpr size_t kRarOffHighPackSize = 32;
constexpr size_t kRarOffHighUnpSize = 36;
constexpr size_t kLargeSizesBytes = 8;

constexpr uint16_t kFileFromPrev = 0x0001;
constexpr uint16_t kFileToNext = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
constexpr uint16_t kFileComment = 0x0008;
constexpr int kDictionaryShift = 5;
constexpr uint16_t kDictionaryMask = 7;
constexpr uint16_t kDictionaryDirectory = 7;
// Dictionary codes 0..4 are 64 KB .. 1 MB: exponent = code + 16. Codes 5 and
// 6 are not dictionary sizes and do not count.
constexpr int kLargestDictionaryCode = 4;
constexpr int kRarDictionaryExponentBase = 16;
constexpr uint16_t kFileLargeSizes = 0x0100;
constexpr uint16_t kFileUnicodeName = 0x0200;

// host_os values whose attr field is a Unix st_mode.
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostBeOs = 5;

// The sub-blocks that stand for an archive's recovery record and comment.
constexpr char kSubBlockRecovery[] = "RR";
constexpr char kSubBlockComment[] = "CMT";

// Room for the UTF-8 form of a decoded name: as much as makeEntryName takes
// in, which is more than a name can keep.
constexpr size_t kDecodedNameBytes = kPathBuffer * 3;

// Turns the UTF-16 code units of a decoded name into UTF-8. Pairs of
// surrogates join; a lone surrogate becomes U+FFFD; a 0 unit ends the name.
class Utf16ToUtf8 {
 public:
  Utf16ToUtf8(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // False once the name has ended or the output is full.
  bool put(uint16_t unit) {
    if (done_) return false;
    if (pending_high_ != 0) {
      const uint16_t high = pending_high_;
      pending_high_ = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return emit(0x10000 + ((uint32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
      if (!emit(kReplacement)) return false;
    }
    if (unit == 0) {
      done_ = true;
      return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
      return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return emit(kReplacement);
    return emit(unit);
  }

  // Ends the text; returns its length. `truncated` tells whether the output
  // filled up before the name ended.
  size_t finish(bool& truncated) {
    if (pending_high_ != 0 && !done_) emit(kReplacement);
    out_[length_] = '\0';
    truncated = full_;
    return length_;
  }

 private:
  static constexpr uint32_t kReplacement = 0xFFFD;

  bool emit(uint32_t cp) {
    if (!putUtf8(cp, out_, capacity_, length_)) {
      full_ = true;
      done_ = true;
      return false;
    }
    return true;
  }

  char* out_;
  size_t capacity_;
  size_t length_ = 0;
  uint16_t pending_high_ = 0;
  bool done_ = false;
  bool full_ = false;
};

// Decodes the packed Unicode form that follows the NUL of a name field.
// `oem` is the part before the NUL: runs of the name may be taken from it.
//
// The packed form starts with a high byte; then groups of four 2-bit codes,
// each group led by a byte holding them from its top bits down:
//   0  one byte: a character below 0x100
//   1  one byte: the low half of a character whose high half is the high byte
//   2  two bytes: a whole character, low half first
//   3  a length byte L: without bit 7, the next L + 2 characters are the OEM
//      bytes at the same places; with bit 7, a correction byte C follows and
//      the next (L & 0x7F) + 2 characters are (OEM byte + C) & 0xFF with the
//      high byte as their high half.
// Every step consumes at least one byte and emits at most 129 characters, and
// runs from the OEM part stop at its end, so the output stays bounded.
void decodePackedUnicode(const uint8_t* oem, size_t oem_size, const uint8_t* packed, size_t packed_size,
                         Utf16ToUtf8& text) {
  if (packed_size == 0) return;
  size_t pos = 0;
  const uint16_t high = uint16_t(packed[pos++] << 8);
  size_t units = 0;  // characters emitted so far: the place in the OEM part
  uint8_t codes = 0;
  int codes_left = 0;
  while (pos < packed_size) {
    if (codes_left == 0) {
      codes = packed[pos++];
      codes_left = 4;
      if (pos >= packed_size) break;
    }
    const int code = codes >> 6;
    codes = uint8_t(codes << 2);
    --codes_left;
    switch (code) {
      case 0:
        if (!text.put(packed[pos++])) return;
        ++units;
        break;
      case 1:
        if (!text.put(uint16_t(high | packed[pos++]))) return;
        ++units;
        break;
      case 2:
        if (pos + 1 >= packed_size) return;
        if (!text.put(uint16_t(packed[pos] | packed[pos + 1] << 8))) return;
        pos += 2;
        ++units;
        break;
      default: {
        const uint8_t length = packed[pos++];
        if (length & 0x80) {
          if (pos >= packed_size) return;
          const uint8_t correction = packed[pos++];
          for (int n = (length & 0x7F) + 2; n > 0 && units < oem_size; --n, ++units)
            if (!text.put(uint16_t(high | uint8_t(oem[units] + correction)))) return;
        } else {
          for (int n = length + 2; n > 0 && units < oem_size; --n, ++units)
            if (!text.put(oem[units])) return;
        }
        break;
      }
    }
  }
}

// Reads `n` bytes at `offset` into `buf` (resized to fit). False when the
// source ends first.
bool readBytes(ByteSource& source, uint64_t offset, size_t n, std::vector<uint8_t>& buf) {
  if (buf.size() < n) buf.resize(n);
  return source.readAt(offset, buf.data(), n) == n;
}

bool checkMatches(const uint8_t* header, size_t head_size) {
  return uint16_t(standardCrc32(header + kCheckedFrom, head_size - kCheckedFrom)) == loadLe16(header + kRarOffHeadCrc);
}

// The entry of a file block held whole in `h` (head_size bytes). False when
// the name does not fit inside the header.
bool makeFileEntry(const uint8_t* h, size_t head_size, ForeignEntry& e) {
  const uint16_t flags = loadLe16(h + kRarOffHeadFlags);
  const bool large = (flags & kFileLargeSizes) != 0;
  const size_t name_at = kFileHeaderSize + (large ? kLargeSizesBytes : 0);
  const size_t name_size = loadLe16(h + kRarOffNameSize);
  if (name_at + name_size > head_size) return false;

  e = ForeignEntry{};
  e.packed_size = loadLe32(h + kRarOffPackSize);
  e.unpacked_size = loadLe32(h + kRarOffUnpSize);
  if (large) {
    e.packed_size |= uint64_t(loadLe32(h + kRarOffHighPackSize)) << 32;
    e.unpacked_size |= uint64_t(loadLe32(h + kRarOffHighUnpSize)) << 32;
  }
  e.host_os = h[kRarOffHostOs];
  e.crc = loadLe32(h + kRarOffFileCrc);
  e.file_time = loadLe32(h + kRarOffFileTime);
  e.version = h[kRarOffUnpVersion];
  e.method = h[kRarOffMethod];
  const uint32_t attr = loadLe32(h + kRarOffAttr);
  if (e.host_os == kHostUnix || e.host_os == kHostBeOs) {
    e.unix_mode = attr;
    e.attributes = dosAttributesFromMode(attr);
  } else {
    e.attributes = uint8_t(attr);
  }
  if ((flags >> kDictionaryShift & kDictionaryMask) == kDictionaryDirectory) e.attributes |= uint8_t(kAttrDirectoryBit);
  e.from_prev = (flags & kFileFromPrev) != 0;
  e.to_next = (flags & kFileToNext) != 0;
  e.encrypted = (flags & kFileEncrypted) != 0;
  e.has_comment = (flags & kFileComment) != 0;
  decodeRarName(h + name_at, name_size, (flags & kFileUnicodeName) != 0, e.name);
  return true;
}

// The name of a sub-block held whole in `h`, compared with `name`.
bool subBlockIs(const uint8_t* h, size_t head_size, const char* name) {
  if (head_size < kFileHeaderSize) return false;
  const size_t name_size = loadLe16(h + kRarOffNameSize);
  const size_t length = std::strlen(name);
  return name_size == length && kFileHeaderSize + name_size <= head_size &&
         std::memcmp(h + kFileHeaderSize, name, length) == 0;
}

}  // namespace

void decodeRarName(const uint8_t* field, size_t size, bool unicode, EntryName& out) {
  const uint8_t* nul = unicode ? static_cast<const uint8_t*>(std::memchr(field, 0, size)) : nullptr;
  if (nul == nullptr) {
    makeEntryName(field, size, out);
    return;
  }
  const size_t oem_size = size_t(nul - field);
  char utf8[kDecodedNameBytes + 1];
  Utf16ToUtf8 text(utf8, sizeof utf8);
  decodePackedUnicode(field, oem_size, nul + 1, size - oem_size - 1, text);
  bool truncated = false;
  const size_t length = text.finish(truncated);
  if (length == 0) {
    // Nothing decoded: the name in the OEM code page is all there is.
    makeEntryName(field, oem_size, out);
    return;
  }
  makeEntryName(reinterpret_cast<const uint8_t*>(utf8), length, out);
  out.truncated = out.truncated || truncated;
}

bool detectRar(const ForeignWindow& window, ByteSource& source, ForeignArchive& out) {
  const size_t positions = std::min(window.size, kForeignScanPositions);
  std::vector<uint8_t> header;
  for (size_t i = 0; i < positions; ++i) {
    if (window.bytes[i] != kRarMarker[0] || i + kRarMarkerSize > window.size) continue;
    if (i + kRar5MarkerSize <= window.size && std::memcmp(window.bytes + i, kRar5Marker, kRar5MarkerSize) == 0) {
      if (readRar5MainHeader(source, window.offset + i, out)) return true;
      continue;
    }
    if (std::memcmp(window.bytes + i, kRarMarker, kRarMarkerSize) != 0) continue;
    const uint64_t main_at = window.offset + i + kRarMarkerSize;
    uint8_t head[kHeadSize];
    if (source.readAt(main_at, head, kHeadSize) != kHeadSize) continue;
    const size_t head_size = loadLe16(head + kRarOffHeadSize);
    if (head[kRarOffHeadType] != kTypeMain || head_size < kMainHeaderSize || main_at + head_size > source.size())
      continue;
    if (!readBytes(source, main_at, head_size, header) || !checkMatches(header.data(), head_size)) continue;

    const uint16_t flags = loadLe16(head + kRarOffHeadFlags);
    out = ForeignArchive{};
    out.kind = ArchiveKind::Rar;
    out.start = main_at + head_size;
    out.position = out.start;
    out.volume = (flags & kMainVolume) != 0;
    out.has_comment = (flags & kMainComment) != 0;
    out.locked = (flags & kMainLocked) != 0;
    out.solid = (flags & kMainSolid) != 0;
    out.has_av = (flags & kMainAv) != 0;
    out.has_recovery = (flags & kMainRecovery) != 0;
    out.headers_encrypted = (flags & kMainEncryptedHeaders) != 0;
    return true;
  }
  return false;
}

void readRarDirectory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                      ForeignDirectory& dir) {
  if (archive.rar5) {
    readRar5Directory(source, archive, sink, dir);
    return;
  }
  int dictionary = 0;
  int version = 0;
  if (archive.headers_encrypted) {
    noteFault(dir, ForeignStatus::EncryptedHeaders, archive.start);
    return;
  }
  const uint64_t file_size = source.size();
  std::vector<uint8_t> header;
  uint64_t at = archive.start;
  for (;;) {
    uint8_t head[kHeadWithAddSize];
    const size_t got = source.readAt(at, head, sizeof head);
    if (got == 0) break;  // the end of the file: an archive may lack the end block
    if (got < kHeadSize) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    const uint8_t type = head[kRarOffHeadType];
    const uint16_t flags = loadLe16(head + kRarOffHeadFlags);
    const size_t head_size = loadLe16(head + kRarOffHeadSize);
    if (head_size < kHeadSize || ((flags & kFlagAddSize) && head_size < kHeadWithAddSize)) {
      noteFault(dir, ForeignStatus::BadLayout, at);
      break;
    }
    if (at + head_size > file_size) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    uint64_t data_size = (flags & kFlagAddSize) ? loadLe32(head + kRarOffAddSize) : 0;
    if (type == kTypeEnd) break;

    if (type == kTypeFile) {
      readBytes(source, at, head_size, header);  // present: checked against the file size above
      ForeignEntry entry;
      if (head_size < kFileHeaderSize || !makeFileEntry(header.data(), head_size, entry)) {
        noteFault(dir, ForeignStatus::BadLayout, at);
      } else {
        if (!checkMatches(header.data(), head_size)) noteFault(dir, ForeignStatus::BadHeaderCheck, at);
        if (flags & kFlagAddSize) data_size = entry.packed_size;  // with its high half, if any
        const int code = flags >> kDictionaryShift & kDictionaryMask;
        if (code <= kLargestDictionaryCode) dictionary = std::max(dictionary, code);
        version = std::max(version, int(entry.version));
        if (!deliverEntry(dir, sink, entry)) break;
      }
    } else if (type == kTypeSubBlock) {
      readBytes(source, at, head_size, header);
      if (subBlockIs(header.data(), head_size, kSubBlockRecovery)) dir.has_recovery = true;
      if (subBlockIs(header.data(), head_size, kSubBlockComment)) dir.has_comment = true;
      if ((flags & kFileLargeSizes) && head_size >= kRarOffHighPackSize + 4)
        data_size |= uint64_t(loadLe32(header.data() + kRarOffHighPackSize)) << 32;
    } else if (type == kTypeOldRecovery) {
      dir.has_recovery = true;
    } else if (type == kTypeOldComment) {
      dir.has_comment = true;
    }

    // Data that would reach past the end of the file cannot be skipped to a
    // next block: the archive is cut short.
    if (data_size > file_size - at - head_size) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    at += head_size + data_size;
  }
  dir.dictionary_bits = dictionary + kRarDictionaryExponentBase;
  dir.extract_version = foreignVersion(uint8_t(version));
}

}  // namespace zok
