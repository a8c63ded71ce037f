/*
 * Builds and decodes one archive header at a time inside a caller's HeaderBuffer, and joins or
 * splits the DOS times and entry names stored in it. Building goes from size calculation through
 * the common fields and the kind's own fields to sealHeader, which has to come last because the
 * check covers everything after the prefix. When reading, verifyHeader answers for the size and
 * the CRC and the parse functions for the layout, so neither replaces the other. Decoded records
 * borrow their text, name and comment pointers from the buffer, so loading another header into it
 * invalidates them. No state is kept between calls.
 */
#include "archive/format.h"

#include <algorithm>
#include <cstring>

#include "base/crc32.h"
#include "base/utf8.h"
#include "system/platform.h"

namespace zok {
namespace {

// The operands are promoted to int, so the cast is what drops the bits shifted above bit 15:
// rotl16(0x8001, 1) forms 0x10003 and returns 0x0003.
constexpr uint16_t rotl16(uint16_t v, int n) { return uint16_t(v << n | v >> (16 - n)); }

// The header_size a MainHeader needs, or 0 when it cannot be stored.
size_t mainHeaderSize(const MainHeader& h) {
  // Counts from offset 4, as header_size does. With 10 bytes of AV text and a 100-byte comment
  // this is 27 + 10 + 2 + 100 = 139. The sum is kept in size_t so that a comment near 65535 bytes
  // exceeds the limit instead of wrapping in 16 bits.
  size_t size = kMainHeaderFixedSize + h.av_length;
  if (h.block.block_flags & HAS_COMMENT) size += kCommentSizeField + h.comment_size;
  return size <= kMaxHeaderSize ? size : 0;
}

// Same rule as mainHeaderSize: a 12-byte name without a comment gives 31 + 12 = 43, which makes 47
// bytes in the file.
size_t fileHeaderSize(const FileHeader& h) {
  size_t size = kFileHeaderFixedSize + h.name_size;
  if (h.block.block_flags & HAS_COMMENT) size += kCommentSizeField + h.comment_size;
  return size <= kMaxHeaderSize ? size : 0;
}

// Leaves header_crc unset; the builder seals the header once all other fields are in place. The
// narrowing to 16 bits loses nothing because callers pass at most kMaxHeaderSize.
void putBlockHeader(HeaderBuffer& buf, size_t header_size, uint8_t kind, uint16_t flags) {
  buf.set16(kOffHeaderSize, uint16_t(header_size));
  buf.set8(kOffBlockKind, kind);
  buf.set16(kOffBlockFlags, flags);
}

// Copies `size` bytes, tolerating a null source for an empty field.
void putBytes(HeaderBuffer& buf, size_t off, const uint8_t* src, size_t size) {
  if (size != 0) std::memcpy(buf.bytes + off, src, size);
}

// Checks header_size against the fixed part of a kind and the buffer.
HeaderStatus checkSizeFor(const HeaderBuffer& buf, uint8_t kind, size_t fixed_size) {
  // The kind is tested first because the minimum size only has meaning for that kind. Both sizes
  // compared below exclude the 4-byte prefix.
  if (buf.blockKind() != kind) return HeaderStatus::BadKind;
  if (buf.headerSize() > kMaxHeaderSize) return HeaderStatus::TooLong;
  if (buf.headerSize() < fixed_size) return HeaderStatus::TooShort;
  return HeaderStatus::Ok;
}

// Reads the optional comment that ends a header at `off`. The comment must
// lie inside the header; bytes after it are tolerated.
HeaderStatus parseComment(const HeaderBuffer& buf, size_t off, uint16_t& size, const uint8_t*& bytes) {
  size = 0;
  bytes = nullptr;
  if (!(buf.blockFlags() & HAS_COMMENT)) return HeaderStatus::Ok;
  const size_t end = buf.totalSize();
  // The size field itself must lie inside the header before it is read; with a total of 47 and
  // `off` 46, 48 > 47 is BadLayout.
  if (off + kCommentSizeField > end) return HeaderStatus::BadLayout;
  size = buf.get16(off);
  // On this failure `size` already holds the stored value while `bytes` is still null, so the pair
  // may be used only after Ok.
  if (off + kCommentSizeField + size > end) return HeaderStatus::BadLayout;
  bytes = buf.bytes + off + kCommentSizeField;
  return HeaderStatus::Ok;
}

}  // namespace

uint16_t computeHeaderCrc(const HeaderBuffer& buf) {
  // A stored header_size can reach 65535. Clamping it keeps the read within the buffer, since 4 +
  // 32775 is exactly kHeaderBufferSize.
  const size_t size = std::min<size_t>(buf.headerSize(), kMaxHeaderSize);
  return crc16Of(buf.bytes + kHeaderPrefixSize, size);
}

// header_crc lies in the prefix, outside the bytes it covers, so storing it does not change the
// result and sealing twice gives the same value.
void sealHeader(HeaderBuffer& buf) { buf.set16(kOffHeaderCrc, computeHeaderCrc(buf)); }

HeaderStatus checkHeaderSize(uint16_t header_size) {
  if (header_size > kMaxHeaderSize) return HeaderStatus::TooLong;
  if (header_size < kBlockHeaderSize - kHeaderPrefixSize) return HeaderStatus::TooShort;
  return HeaderStatus::Ok;
}

// The order matters: the prefix must be present before header_size is read, and the size must be
// plausible and fully available before the CRC runs over that many bytes.
HeaderStatus verifyHeader(const HeaderBuffer& buf, size_t available) {
  if (available < kHeaderPrefixSize) return HeaderStatus::TooShort;
  const HeaderStatus size_status = checkHeaderSize(buf.headerSize());
  if (size_status != HeaderStatus::Ok) return size_status;
  if (available < buf.totalSize()) return HeaderStatus::TooShort;
  if (computeHeaderCrc(buf) != buf.headerCrc()) return HeaderStatus::BadCrc;
  return HeaderStatus::Ok;
}

uint32_t blockDataSize(const HeaderBuffer& buf) {
  // In a main header offset 7 holds the signature, which would otherwise be taken for a data size.
  if (buf.blockKind() == kBlockMain || !(buf.blockFlags() & HAS_DATA)) return 0;
  // A header of fewer than 11 bytes ends before packed_size does, so the bytes at that offset
  // would not all belong to it.
  if (buf.totalSize() < kOffPackedSize + 4) return 0;
  return buf.get32(kOffPackedSize);
}

BlockHeader parseBlockHeader(const HeaderBuffer& buf) {
  BlockHeader b;
  b.header_crc = buf.headerCrc();
  b.header_size = buf.headerSize();
  b.block_kind = buf.blockKind();
  b.block_flags = buf.blockFlags();
  return b;
}

// `out` is reset first, so an early failure leaves the defaults. A BadLayout comes after the fixed
// fields are filled, so `out` is complete only on Ok.
HeaderStatus parseMainHeader(const HeaderBuffer& buf, MainHeader& out) {
  out = MainHeader{};
  HeaderStatus status = checkSizeFor(buf, kBlockMain, kMainHeaderFixedSize);
  if (status != HeaderStatus::Ok) return status;
  if (std::memcmp(buf.bytes + kOffMainSignature, kSignature, kSignatureSize) != 0)
    return HeaderStatus::BadSignature;
  out.block = parseBlockHeader(buf);
  out.extract_version = buf.get8(kOffExtractVersion);
  out.creator_version = buf.get8(kOffCreatorVersion);
  out.host_system = buf.get8(kOffHostSystem);
  out.volume_number = buf.get8(kOffVolumeNumber);
  out.created = buf.get32(kOffCreated);
  out.av_check = buf.get16(kOffAvCheck);
  out.av_check2 = buf.get16(kOffAvCheck2);
  out.av_reserved = buf.get32(kOffAvReserved);
  out.av_length = buf.get8(kOffAvLength);
  // Offsets count from the block start, hence totalSize and not headerSize. A header of 31 bytes
  // with av_length 1 needs 32 and is refused before av_text is set.
  if (kOffAvText + out.av_length > buf.totalSize()) return HeaderStatus::BadLayout;
  out.av_text = buf.bytes + kOffAvText;
  return parseComment(buf, kOffAvText + out.av_length, out.comment_size, out.comment);
}

HeaderStatus parseFileHeader(const HeaderBuffer& buf, FileHeader& out) {
  out = FileHeader{};
  HeaderStatus status = checkSizeFor(buf, kBlockFile, kFileHeaderFixedSize);
  if (status != HeaderStatus::Ok) return status;
  out.block = parseBlockHeader(buf);
  out.packed_size = buf.get32(kOffPackedSize);
  out.unpacked_size = buf.get32(kOffUnpackedSize);
  out.file_time = buf.get32(kOffFileTime);
  out.attributes = buf.get32(kOffAttributes);
  out.data_crc = buf.get32(kOffDataCrc);
  out.method = buf.get8(kOffMethod);
  out.level = buf.get8(kOffLevel);
  out.method_params = buf.get16(kOffMethodParams);
  out.reserved = buf.get16(kOffFileReserved);
  out.name_size = buf.get16(kOffNameSize);
  // name_size is 16 bits wide but the sum is made in size_t, so a large stored value cannot wrap
  // round and pass.
  if (kOffName + out.name_size > buf.totalSize()) return HeaderStatus::BadLayout;
  out.name = buf.bytes + kOffName;
  return parseComment(buf, kOffName + out.name_size, out.comment_size, out.comment);
}

// This kind has no variable part: a header_size above 28 is accepted and the additional bytes are
// ignored. The sizes and counts are handed on as stored, without being compared with each other.
HeaderStatus parseRecoveryHeader(const HeaderBuffer& buf, RecoveryHeader& out) {
  out = RecoveryHeader{};
  HeaderStatus status = checkSizeFor(buf, kBlockRecovery, kRecoveryHeaderSize);
  if (status != HeaderStatus::Ok) return status;
  if (std::memcmp(buf.bytes + kOffRecoverySignature, kSignature, kSignatureSize) != 0)
    return HeaderStatus::BadSignature;
  out.block = parseBlockHeader(buf);
  out.packed_size = buf.get32(kOffPackedSize);
  out.protected_size = buf.get32(kOffProtectedSize);
  out.sector_count = buf.get32(kOffSectorCount);
  out.sector_size = buf.get32(kOffSectorSize);
  out.parity_crc = buf.get16(kOffParityCrc);
  return HeaderStatus::Ok;
}

// The decoded record is local to each case and dropped; only the status leaves.
HeaderStatus checkHeaderLayout(const HeaderBuffer& buf) {
  switch (buf.blockKind()) {
    case kBlockMain: {
      MainHeader h;
      return parseMainHeader(buf, h);
    }
    case kBlockFile: {
      FileHeader h;
      return parseFileHeader(buf, h);
    }
    case kBlockRecovery: {
      RecoveryHeader h;
      return parseRecoveryHeader(buf, h);
    }
    default:
      return HeaderStatus::Ok;
  }
}

// The size is settled before the first write, so a return of 0 leaves `buf` untouched.
size_t buildMainHeader(HeaderBuffer& buf, const MainHeader& h) {
  const size_t header_size = mainHeaderSize(h);
  if (header_size == 0) return 0;
  const uint16_t flags = uint16_t(h.block.block_flags & ~HAS_DATA);
  putBlockHeader(buf, header_size, kBlockMain, flags);
  std::memcpy(buf.bytes + kOffMainSignature, kSignature, kSignatureSize);
  buf.set8(kOffExtractVersion, h.extract_version);
  buf.set8(kOffCreatorVersion, h.creator_version);
  buf.set8(kOffHostSystem, h.host_system);
  buf.set8(kOffVolumeNumber, h.volume_number);
  buf.set32(kOffCreated, h.created);
  // The second check takes the first as input, so they are computed in this order.
  const uint16_t av_check = computeAvCheck(h.av_text, h.av_length, h.created);
  buf.set16(kOffAvCheck, av_check);
  buf.set16(kOffAvCheck2, computeAvCheck2(av_check, h.created));
  buf.set32(kOffAvReserved, h.av_reserved);
  buf.set8(kOffAvLength, h.av_length);
  putBytes(buf, kOffAvText, h.av_text, h.av_length);
  // `flags` differs from h.block.block_flags only in HAS_DATA, so this test agrees with the one in
  // mainHeaderSize and the comment fills exactly the space counted there.
  if (flags & HAS_COMMENT) {
    const size_t off = kOffAvText + h.av_length;
    buf.set16(off, h.comment_size);
    putBytes(buf, off + kCommentSizeField, h.comment, h.comment_size);
  }
  sealHeader(buf);
  return buf.totalSize();
}

size_t buildFileHeader(HeaderBuffer& buf, const FileHeader& h) {
  const size_t header_size = fileHeaderSize(h);
  if (header_size == 0) return 0;
  // Set even when packed_size is 0; blockDataSize then returns that 0, so the next block follows
  // directly.
  const uint16_t flags = uint16_t(h.block.block_flags | HAS_DATA);
  putBlockHeader(buf, header_size, kBlockFile, flags);
  buf.set32(kOffPackedSize, h.packed_size);
  buf.set32(kOffUnpackedSize, h.unpacked_size);
  buf.set32(kOffFileTime, h.file_time);
  buf.set32(kOffAttributes, h.attributes);
  buf.set32(kOffDataCrc, h.data_crc);
  buf.set8(kOffMethod, h.method);
  buf.set8(kOffLevel, h.level);
  buf.set16(kOffMethodParams, h.method_params);
  buf.set16(kOffFileReserved, 0);
  buf.set16(kOffNameSize, h.name_size);
  putBytes(buf, kOffName, h.name, h.name_size);
  if (flags & HAS_COMMENT) {
    const size_t off = kOffName + h.name_size;
    buf.set16(off, h.comment_size);
    putBytes(buf, off + kCommentSizeField, h.comment, h.comment_size);
  }
  sealHeader(buf);
  return buf.totalSize();
}

// The size is fixed at 32 bytes, so unlike the other builders this one cannot fail. Flags in
// h.block are ignored.
size_t buildRecoveryHeader(HeaderBuffer& buf, const RecoveryHeader& h) {
  putBlockHeader(buf, kRecoveryHeaderSize, kBlockRecovery, HAS_DATA);
  buf.set32(kOffPackedSize, h.packed_size);
  std::memcpy(buf.bytes + kOffRecoverySignature, kSignature, kSignatureSize);
  buf.set32(kOffProtectedSize, h.protected_size);
  buf.set32(kOffSectorCount, h.sector_count);
  buf.set32(kOffSectorSize, h.sector_size);
  buf.set16(kOffParityCrc, h.parity_crc);
  sealHeader(buf);
  return kRecoveryHeaderTotal;
}

uint16_t computeAvCheck(const uint8_t* av_text, size_t av_length, uint32_t created) {
  // Without text the register stays at its start value, and `av_text`, which may be null then, is
  // not touched.
  const uint16_t text_check = av_length != 0 ? crc16Of(av_text, av_length) : crcLow16(kCrcStart);
  const uint16_t lo = uint16_t(created);
  const uint16_t hi = uint16_t(created >> 16);
  // Rotating the high half keeps it from cancelling the low half when both are equal. For hi =
  // 0x1234 the rotated value is 0x4682.
  return uint16_t(text_check ^ lo ^ rotl16(hi, 5));
}

uint16_t computeAvCheck2(uint16_t av_check, uint32_t created) {
  const uint16_t lo = uint16_t(created);
  const uint16_t hi = uint16_t(created >> 16);
  return uint16_t(rotl16(av_check, 3) ^ hi ^ lo ^ 0x5A4Bu);
}

// Shifts bind tighter than the masks here. The low half 0x6B3D gives 13:25:58, from the fields 13,
// 25 and 29. Nothing is validated: a value of 0 yields month 0 and day 0.
DosDateTime unpackDosTime(uint32_t v) {
  DosDateTime t;
  t.second = int(v & 0x1F) * 2;
  t.minute = int(v >> 5 & 0x3F);
  t.hour = int(v >> 11 & 0x1F);
  t.day = int(v >> 16 & 0x1F);
  t.month = int(v >> 21 & 0x0F);
  t.year = int(v >> 25 & 0x7F) + 1980;
  return t;
}

// Clamping also keeps each field within its bits, so a bad value cannot spill into its neighbour:
// month 13 becomes 12, and second 59 is stored as 29.
uint32_t packDosTime(const DosDateTime& t) {
  const uint32_t year = uint32_t(std::clamp(t.year, 1980, 1980 + 127) - 1980);
  const uint32_t month = uint32_t(std::clamp(t.month, 1, 12));
  const uint32_t day = uint32_t(std::clamp(t.day, 1, 31));
  const uint32_t hour = uint32_t(std::clamp(t.hour, 0, 23));
  const uint32_t minute = uint32_t(std::clamp(t.minute, 0, 59));
  const uint32_t second = uint32_t(std::clamp(t.second, 0, 59)) / 2;
  return year << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second;
}

void makeEntryName(const uint8_t* stored, size_t size, EntryName& out) {
  // Up to three UTF-8 bytes come from one code page byte, so this much input
  // always overfills the result and lets truncation be noticed.
  constexpr size_t kInputLimit = kPathBuffer * 3;
  char input[kInputLimit + 1];
  char converted[kInputLimit * 3 + 1];
  size_t n = 0;
  while (n < size && n < kInputLimit && stored[n] != 0) {
    input[n] = char(stored[n]);
    ++n;
  }
  input[n] = '\0';
  platform::fromStoredName(input, converted, sizeof converted);
  size_t length = std::strlen(converted);
  // A length equal to kPathBuffer is already too long, because the terminating NUL needs one byte
  // of `text`.
  out.truncated = length >= kPathBuffer || n == kInputLimit;
  if (length >= kPathBuffer) {
    // Back up to the start of a UTF-8 sequence so no character is split.
    length = utf8CutPoint(converted, kPathBuffer - 1);
  }
  // Replacing single bytes is sound in UTF-8, where the code of a backslash never occurs inside a
  // multi-byte sequence.
  for (size_t i = 0; i < length; ++i) out.text[i] = converted[i] == '\\' ? '/' : converted[i];
  out.text[length] = '\0';
  out.length = length;
}

size_t makeStoredName(const char* name, char* out, size_t capacity) {
  // With no capacity there is no room even for a NUL, so `out` is not written at all.
  if (capacity == 0) return 0;
  platform::toStoredName(name, out, capacity);
  size_t length = std::strlen(out);
  // Runs on the converted text and swaps one byte for one, so `length` stays valid.
  for (size_t i = 0; i < length; ++i)
    if (out[i] == '/') out[i] = '\\';
  return length;
}

}  // namespace zok
