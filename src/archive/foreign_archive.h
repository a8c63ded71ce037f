// What the RAR, ZIP and ARJ readers share: the bytes they read, what they
// report, and the small helpers all three use.
//
// ZOK lists archives of these formats; it never extracts, tests or changes
// them. Each format has a detector (does an archive start in this window of
// the file, and what do its main header flags say) and a directory reader
// (the entries, in file order). Both are pure: they read through a
// ByteSource, so they run the same on a file, a memory buffer or a fuzzer's
// input, and they report through plain records and a status, never through
// the console. The glue in the archive reader turns the records into
// ArchiveInfo and ArchiveDirectory and the status into its message.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/format.h"  // EntryName
#include "base/little_endian.h"

namespace zok {

// ---------------------------------------------------------------------------
// The bytes

// Random access to the bytes of one file. Readers never assume that a size
// field tells the truth: every read may come back short.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Length of the file in bytes.
  virtual uint64_t size() const = 0;
  // Copies up to `n` bytes from `offset` into `out`; returns how many were
  // copied (fewer at the end of the file, 0 at or beyond it).
  virtual size_t readAt(uint64_t offset, void* out, size_t n) = 0;
};

// A ByteSource over bytes in memory, which the caller keeps alive.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  size_t readAt(uint64_t offset, void* out, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// ---------------------------------------------------------------------------
// Detection

// The kinds of archive ZOK recognises: its own and the three foreign formats
// it lists. The archive reader's table of foreign formats has one row for
// each kind but Zok.
enum class ArchiveKind : int { Zok = 0, Rar = 1, Zip = 2, Arj = 3 };

// The part of the file a detector looks at: `size` bytes read from file
// offset `offset`, zero-filled past the end of the file. Detectors try the
// positions 0 .. min(kForeignScanPositions, size) - 1 and may look at the
// bytes up to `size` from there (the archive reader's window is 544 bytes, so
// a marker that starts at position 511 is still seen whole).
struct ForeignWindow {
  const uint8_t* bytes;
  size_t size;
  uint64_t offset;
};
constexpr size_t kForeignScanPositions = 512;

// What a detector found: the fields of ArchiveInfo that a foreign main header
// fills. `position` is what detection compares among the detectors that
// succeed on one window (the smallest wins): RAR and ARJ the offset of the
// first block after the main header (= start), ZIP the offset of the first
// signature in the window plus 1.
struct ForeignArchive {
  ArchiveKind kind = ArchiveKind::Rar;
  uint64_t position = 0;
  // RAR and ARJ: the offset of the first block after the main header; ZIP:
  // the offset of the central directory as its end record gives it.
  uint64_t start = 0;
  bool volume = false;
  bool has_comment = false;
  bool locked = false;
  bool solid = false;
  bool has_av = false;
  bool has_recovery = false;
  // RAR: the blocks after the main header are encrypted, so no entry can be
  // listed without the password.
  bool headers_encrypted = false;
  // RAR: the newer layout (marker "Rar!" 1A 07 01 00).
  bool rar5 = false;
};

// ---------------------------------------------------------------------------
// The directory

// One entry as the archive stores it.
struct ForeignEntry {
  EntryName name;              // UTF-8, '/' between path parts
  uint64_t unpacked_size = 0;
  uint64_t packed_size = 0;    // the bytes this archive (volume) holds
  uint32_t file_time = 0;      // DOS date/time (local time)
  // Formats that store the time as seconds since 1970 (UTC) keep it here too;
  // file_time then holds its local DOS form.
  bool has_unix_time = false;
  int64_t unix_time = 0;
  // DOS attribute bits (0x10 directory, 0x01 read-only, ...). For archives
  // made on Unix they are derived from the mode: directory and read-only.
  uint8_t attributes = 0;
  uint32_t unix_mode = 0;      // st_mode type and permission bits; 0 when none stored
  uint32_t crc = 0;            // the stored CRC-32 of the data (the usual, inverted form)
  uint16_t method = 0;         // the format's method code, as stored
  uint8_t version = 0;         // version needed to extract, as stored
  uint8_t host_os = 0;         // the format's host system code, as stored
  bool encrypted = false;
  bool from_prev = false;      // the data continues from the previous volume
  bool to_next = false;        // the data continues in the next volume
  bool has_comment = false;

  bool isDirectory() const { return (attributes & kAttrDirectoryBit) != 0; }
};

// What is wrong with a directory. Any value but Ok means the directory is
// broken; the entries delivered before the fault (and, for BadHeaderCheck,
// after it too) are still listed.
enum class ForeignStatus {
  Ok,                // read to the archive's end
  BadHeaderCheck,    // a header's stored check does not match its bytes; reading went on
  Truncated,         // a header or the data it announces runs past the end of the file
  BadLayout,         // a header where none can be, or a size that cannot be right
  EncryptedHeaders,  // the headers are encrypted; nothing can be listed
};

// Receives the entries in file order. Returning false stops the reading
// (for instance when there is no room for more names).
class ForeignEntrySink {
 public:
  virtual ~ForeignEntrySink() = default;
  virtual bool addEntry(const ForeignEntry& entry) = 0;
};

// What a directory reader found besides the entries. The totals count the
// entries the sink accepted.
struct ForeignDirectory {
  ForeignStatus status = ForeignStatus::Ok;  // the first fault found
  uint64_t fault_offset = 0;   // where it was found (status not Ok)
  bool stopped = false;        // the sink refused an entry and reading ended there
  int entry_count = 0;
  int file_count = 0;          // entries that are not directories
  uint64_t total_unpacked = 0;
  uint64_t total_packed = 0;
  bool encrypted_files = false;
  bool commented_files = false;
  bool has_recovery = false;   // a recovery record was seen (RAR)
  bool has_comment = false;    // an archive comment was seen
  int dictionary_bits = 0;     // RAR: largest dictionary exponent; 0 for the others
  int extract_version = 0;     // largest version needed, major * 256 + minor (RAR, ZIP); 0 for ARJ

  bool broken() const { return status != ForeignStatus::Ok; }
};

// ---------------------------------------------------------------------------
// Helpers shared by the three formats (also used by their tests)

// The in-memory form of a name stored in code page 437, whatever its bytes
// would mean as UTF-8: UTF-8 text with '/' for both '/' and '\'. A NUL ends
// the name.
void makeCp437EntryName(const uint8_t* stored, size_t size, EntryName& out);

// The CRC-32 as these formats store it: the register of crcUpdate, inverted.
uint32_t standardCrc32(const void* data, size_t size);

// DOS attribute bits for a Unix st_mode: directory and read-only.
uint8_t dosAttributesFromMode(uint32_t mode);

// Records a fault in `dir`: the first one decides the status and its offset.
void noteFault(ForeignDirectory& dir, ForeignStatus status, uint64_t offset);

// Hands `entry` to `sink` and counts it in the totals of `dir`. Returns false
// and sets `stopped` when the sink refuses it.
bool deliverEntry(ForeignDirectory& dir, ForeignEntrySink& sink, const ForeignEntry& entry);

// The version byte of RAR and ZIP (version times ten) as major * 256 + minor.
constexpr int foreignVersion(uint8_t v) { return (v / 10) * 256 + v % 10; }

}  // namespace zok
