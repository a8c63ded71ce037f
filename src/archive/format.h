// The ZOK archive format: block headers, their fields and flags, and the
// buffer that holds one header at a time.
//
// An archive (one volume) is, in this order: an optional self-extracting
// module, one MainHeader block (its file offset is the archive start), zero
// or more FileHeader blocks each followed by `packed_size` data bytes, and
// optionally one RecoveryHeader block with its data as the very last block.
// Blocks follow each other without padding. All integers are little-endian
// and unsigned; offsets are counted from the first byte of the block.
//
// Every block starts with the 7-byte BlockHeader:
//   0  2  header_crc   low 16 bits of the CRC register (kCrcStart, never
//                      inverted) over the header_size bytes from offset 4
//   2  2  header_size  bytes from offset 4 to the end of the header; the whole
//                      header is header_size + 4 bytes, data not counted
//   4  1  block_kind   0 main, 1 file, 2 recovery
//   5  2  block_flags  HAS_DATA and HAS_COMMENT mean the same in all kinds
//
// This module is a pure layer: it builds headers into a HeaderBuffer, checks
// and decodes them, and reports problems as a HeaderStatus. It does no I/O.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/crc32.h"
#include "base/little_endian.h"
#include "codec/stream_format.h"
#include "base/limits.h"

namespace zok {

// ---------------------------------------------------------------------------
// Sizes and offsets

// One header, its 4-byte prefix included, is at most this long. Every reader
// and writer holds one header at a time in a buffer of this size.
constexpr size_t kHeaderBufferSize = 32779;
// header_crc and header_size: the bytes in front of what the check covers.
constexpr size_t kHeaderPrefixSize = 4;
// The largest header_size that fits the buffer. header_size is a 16-bit field,
// so a stored value up to 65535 is possible; anything above this is broken.
constexpr size_t kMaxHeaderSize = kHeaderBufferSize - kHeaderPrefixSize;  // 32775

// BlockHeader
constexpr size_t kOffHeaderCrc = 0;
constexpr size_t kOffHeaderSize = 2;
constexpr size_t kOffBlockKind = 4;
constexpr size_t kOffBlockFlags = 5;
constexpr size_t kBlockHeaderSize = 7;
// The 4-byte packed_size of blocks with HAS_DATA stands right after the
// BlockHeader in every kind that has data.
constexpr size_t kOffPackedSize = 7;

// MainHeader
constexpr size_t kOffMainSignature = 7;
constexpr size_t kOffExtractVersion = 14;
constexpr size_t kOffCreatorVersion = 15;
constexpr size_t kOffHostSystem = 16;
constexpr size_t kOffVolumeNumber = 17;
constexpr size_t kOffCreated = 18;
constexpr size_t kOffAvCheck = 22;
constexpr size_t kOffAvCheck2 = 24;
constexpr size_t kOffAvReserved = 26;
constexpr size_t kOffAvLength = 30;
constexpr size_t kOffAvText = 31;
// header_size of a MainHeader without AV text and comment (31 - 4).
constexpr size_t kMainHeaderFixedSize = kOffAvText - kHeaderPrefixSize;  // 27
constexpr size_t kMaxAvLength = 255;

// FileHeader
constexpr size_t kOffUnpackedSize = 11;
constexpr size_t kOffFileTime = 15;
constexpr size_t kOffAttributes = 19;
constexpr size_t kOffDataCrc = 23;
constexpr size_t kOffMethod = 27;
constexpr size_t kOffLevel = 28;
constexpr size_t kOffMethodParams = 29;
constexpr size_t kOffFileReserved = 31;
constexpr size_t kOffNameSize = 33;
constexpr size_t kOffName = 35;
// header_size of a FileHeader with an empty name and no comment (35 - 4).
constexpr size_t kFileHeaderFixedSize = kOffName - kHeaderPrefixSize;  // 31

// RecoveryHeader
constexpr size_t kOffRecoverySignature = 11;
constexpr size_t kOffProtectedSize = 18;
constexpr size_t kOffSectorCount = 22;
constexpr size_t kOffSectorSize = 26;
constexpr size_t kOffParityCrc = 30;
constexpr size_t kRecoveryHeaderTotal = 32;
constexpr size_t kRecoveryHeaderSize = kRecoveryHeaderTotal - kHeaderPrefixSize;  // 28

// A comment is a 2-byte comment_size followed by that many bytes.
constexpr size_t kCommentSizeField = 2;

// The signature of MainHeader and RecoveryHeader.
constexpr char kSignature[] = "**ZOK**";
constexpr size_t kSignatureSize = 7;

// ---------------------------------------------------------------------------
// Values

enum BlockKind : uint8_t {
  kBlockMain = 0,
  kBlockFile = 1,
  kBlockRecovery = 2,
};

// Flags common to all kinds.
constexpr uint16_t HAS_DATA = 0x0001;     // packed_size at offset 7, data follows
constexpr uint16_t HAS_COMMENT = 0x0002;  // comment_size + comment end the header

// MainHeader flags.
constexpr uint16_t SFX = 0x0200;           // a self-extracting module precedes volume 0
constexpr uint16_t JUNIOR_SFX = 0x0400;    // that module is the junior one
constexpr uint16_t MULTI_VOLUME = 0x0800;  // the archive is split into volumes
constexpr uint16_t HAS_AV = 0x1000;        // av_text identifies the creator
constexpr uint16_t HAS_RECOVERY = 0x2000;  // a recovery record is (to be) appended
constexpr uint16_t LOCKED = 0x4000;        // the archive must not be modified
constexpr uint16_t SOLID = 0x8000;         // one continuous compression stream (also FileHeader)

// FileHeader flags (besides HAS_DATA, HAS_COMMENT and SOLID).
constexpr uint16_t FROM_PREV = 0x1000;  // data continues from the previous volume
constexpr uint16_t TO_NEXT = 0x2000;    // data continues in the next volume
constexpr uint16_t ENCRYPTED = 0x4000;  // data is encrypted

// The flags each kind may carry; readers ignore the others.
constexpr uint16_t kMainFlagsMask =
    HAS_COMMENT | SFX | JUNIOR_SFX | MULTI_VOLUME | HAS_AV | HAS_RECOVERY | LOCKED | SOLID;
constexpr uint16_t kFileFlagsMask = HAS_DATA | HAS_COMMENT | FROM_PREV | TO_NEXT | ENCRYPTED | SOLID;

// Versions are stored times ten (12 is version 1.2).
constexpr uint8_t kExtractVersion = 10;  // what this writer stores as needed to extract
constexpr uint8_t kCreatorVersion = 12;  // version of this writer
constexpr uint8_t kHostSystem = 2;       // stored, never interpreted
// An archive needing a higher version to extract may be read but not modified.
constexpr uint8_t kHighestModifiableVersion = 12;

// Version byte (times ten) to major * 256 + minor, the form ArchiveInfo keeps.
constexpr int versionFromByte(uint8_t v) { return (v / 10) * 256 + v % 10; }

// FileHeader method (kMethodStore, kMethodLz: codec/stream_format.h) and
// method_params. Bits 0..3 of method_params: dictionary exponent minus
// kDictionaryExponentBase (5..10 for 32 KB..1 MB).
constexpr uint16_t kDictionaryParamMask = 0x000F;

constexpr uint32_t kAttrDirectoryBit = 0x10;

// ---------------------------------------------------------------------------
// The header buffer

// Holds one header (prefix included). The field accessors read and write
// little-endian values at fixed offsets; callers keep offsets inside the
// header they hold (the parse functions below check that for stored sizes).
struct HeaderBuffer {
  uint8_t bytes[kHeaderBufferSize];

  uint8_t get8(size_t off) const { return bytes[off]; }
  uint16_t get16(size_t off) const { return loadLe16(bytes + off); }
  uint32_t get32(size_t off) const { return loadLe32(bytes + off); }
  void set8(size_t off, uint8_t v) { bytes[off] = v; }
  void set16(size_t off, uint16_t v) { storeLe16(bytes + off, v); }
  void set32(size_t off, uint32_t v) { storeLe32(bytes + off, v); }

  uint16_t headerCrc() const { return get16(kOffHeaderCrc); }
  uint16_t headerSize() const { return get16(kOffHeaderSize); }
  uint8_t blockKind() const { return bytes[kOffBlockKind]; }
  uint16_t blockFlags() const { return get16(kOffBlockFlags); }
  // header_size + 4: the bytes the header occupies in the file.
  size_t totalSize() const { return size_t(headerSize()) + kHeaderPrefixSize; }
};

// What is wrong with a header. One value per kind of fault, so tests and
// callers can tell which check failed.
enum class HeaderStatus {
  Ok,
  TooShort,      // header_size smaller than the fixed part of its kind, or bytes missing
  TooLong,       // header_size larger than the buffer can hold
  BadCrc,        // header_crc does not match the bytes
  BadKind,       // block_kind is not the kind asked for (or unknown)
  BadSignature,  // "**ZOK**" missing in a MainHeader or RecoveryHeader
  BadLayout,     // a length field (AV, name, comment) points past header_size
};

// The 16-bit check of the header in `buf`: the CRC register over the
// header_size bytes from offset 4. Requires header_size <= kMaxHeaderSize.
uint16_t computeHeaderCrc(const HeaderBuffer& buf);

// Stores computeHeaderCrc into header_crc. Used after building a header and
// after changing a field of one already written (flags, sizes, data_crc).
void sealHeader(HeaderBuffer& buf);

// Checks the prefix of a header read from a file: header_size must leave room
// for the 3 remaining BlockHeader bytes and fit the buffer.
HeaderStatus checkHeaderSize(uint16_t header_size);

// The data bytes that follow the header in `buf`: packed_size when HAS_DATA
// is set, else 0. A MainHeader never has data, whatever its flags say.
uint32_t blockDataSize(const HeaderBuffer& buf);

// Checks a header held in `buf` of which `available` bytes (prefix included)
// are valid: the size check above, all header_size bytes present, and the
// CRC. It says nothing about the kind-specific layout.
HeaderStatus verifyHeader(const HeaderBuffer& buf, size_t available);

// ---------------------------------------------------------------------------
// Decoded headers
//
// The parse functions decode the header held in a HeaderBuffer into a plain
// record. Byte fields of variable length (AV text, name, comments) point into
// that buffer and stay valid while it holds the same header. They check the
// kind, the signature and that every length field stays inside header_size;
// they do not check the CRC (verifyHeader does). The build functions compute
// header_size and header_crc and return the total size written (header_size +
// 4), or 0 when the header would not fit the buffer.

struct BlockHeader {
  uint16_t header_crc = 0;
  uint16_t header_size = 0;
  uint8_t block_kind = 0;
  uint16_t block_flags = 0;
};

struct MainHeader {
  BlockHeader block;
  uint8_t extract_version = kExtractVersion;
  uint8_t creator_version = kCreatorVersion;
  uint8_t host_system = kHostSystem;
  uint8_t volume_number = 0;
  uint32_t created = 0;  // DOS date/time
  uint16_t av_check = 0;
  uint16_t av_check2 = 0;
  uint32_t av_reserved = 0;
  uint8_t av_length = 0;
  const uint8_t* av_text = nullptr;  // av_length bytes, no terminator
  uint16_t comment_size = 0;         // only with HAS_COMMENT
  const uint8_t* comment = nullptr;  // the packed main comment
};

struct FileHeader {
  BlockHeader block;
  uint32_t packed_size = 0;
  uint32_t unpacked_size = 0;
  uint32_t file_time = 0;  // DOS date/time
  uint32_t attributes = 0;
  uint32_t data_crc = kCrcStart;  // the raw register, not inverted
  uint8_t method = kMethodStore;
  uint8_t level = 0;
  uint16_t method_params = 0;
  uint16_t reserved = 0;
  uint16_t name_size = 0;
  const uint8_t* name = nullptr;  // stored form: CP437 or UTF-8, '\' separators
  uint16_t comment_size = 0;      // only with HAS_COMMENT
  const uint8_t* comment = nullptr;

  bool isDirectory() const { return (attributes & kAttrDirectoryBit) != 0; }
  // The dictionary exponent of method_params (15..20 in archives we write).
  int dictionaryExponent() const { return (method_params & kDictionaryParamMask) + kDictionaryExponentBase; }
};

struct RecoveryHeader {
  BlockHeader block;  // block_flags HAS_DATA, header_size 28
  uint32_t packed_size = 0;  // 2 * sector_count + sector_size
  uint32_t protected_size = 0;
  uint32_t sector_count = 0;
  uint32_t sector_size = 0;
  uint16_t parity_crc = 0;
};

BlockHeader parseBlockHeader(const HeaderBuffer& buf);

// Checks the kind-specific layout of the header in `buf` with the parse
// function of its kind. Blocks of unknown kinds pass: their data is skipped.
HeaderStatus checkHeaderLayout(const HeaderBuffer& buf);

HeaderStatus parseMainHeader(const HeaderBuffer& buf, MainHeader& out);
HeaderStatus parseFileHeader(const HeaderBuffer& buf, FileHeader& out);
HeaderStatus parseRecoveryHeader(const HeaderBuffer& buf, RecoveryHeader& out);

// Builds a MainHeader from `h`: block_kind 0, HAS_DATA cleared, HAS_COMMENT
// taken from h.block.block_flags (comment_size/comment used only then),
// signature written, av_check and av_check2 computed from av_text and created
// (h.av_check/av_check2 are ignored).
size_t buildMainHeader(HeaderBuffer& buf, const MainHeader& h);
// Builds a FileHeader from `h`: block_kind 1, HAS_DATA always set, name and
// (with HAS_COMMENT) comment copied. The reserved field is written as 0.
size_t buildFileHeader(HeaderBuffer& buf, const FileHeader& h);
// Builds a RecoveryHeader: block_flags HAS_DATA, header_size 28, signature.
size_t buildRecoveryHeader(HeaderBuffer& buf, const RecoveryHeader& h);

// ---------------------------------------------------------------------------
// Authenticity check values
//
// av_check  = L ^ lo(created) ^ rotl16(hi(created), 5)
// av_check2 = rotl16(av_check, 3) ^ hi(created) ^ lo(created) ^ 0x5A4B
// where L is the low 16 bits of the CRC register run over av_text from
// kCrcStart, lo/hi the low and high 16 bits of the DOS date/time. They tie the
// AV text to the creation time so that editing either is noticed; anyone can
// recompute them, so they detect changes, they do not prove authorship.

uint16_t computeAvCheck(const uint8_t* av_text, size_t av_length, uint32_t created);
uint16_t computeAvCheck2(uint16_t av_check, uint32_t created);

// ---------------------------------------------------------------------------
// DOS date/time: bits 0..4 seconds / 2, 5..10 minutes, 11..15 hours, 16..20
// day, 21..24 month, 25..31 years since 1980. The conversion to and from the
// system clock is in the platform layer; these only split and join fields.

struct DosDateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;  // second is even
};
DosDateTime unpackDosTime(uint32_t dos_date_time);
// Fields out of range are clamped to the nearest valid value; odd seconds
// round down; years before 1980 give 1980.
uint32_t packDosTime(const DosDateTime& t);

// ---------------------------------------------------------------------------
// Entry names

// A stored name in its in-memory form: UTF-8 (the stored bytes when they are
// valid UTF-8 holding a multi-byte sequence, else converted from code page
// 437) with '/' as separator. A name too long for the buffer is cut at a
// character boundary and `truncated` is set.
struct EntryName {
  char text[kPathBuffer] = {};
  size_t length = 0;
  bool truncated = false;
};

// Converts `size` stored bytes. A NUL byte inside a stored name ends it (the
// format has no terminator, so a NUL can only come from damage).
void makeEntryName(const uint8_t* stored, size_t size, EntryName& out);
inline void makeEntryName(const FileHeader& header, EntryName& out) {
  makeEntryName(header.name, header.name_size, out);
}

// The stored form of an in-memory name: '/' becomes '\', and the text is code
// page 437 when every character exists there, else its UTF-8 bytes. Writes at
// most `capacity` - 1 bytes and a NUL into `out`; returns the stored length.
size_t makeStoredName(const char* name, char* out, size_t capacity);

}  // namespace zok
