// Finding, recognising and reading archives.
//
// detectArchive finds an archive inside a file (behind a self-extracting
// module if need be) and tells its kind; readDirectory reads the list of
// entries for listing and file selection; openArchive opens a ZOK archive for
// processing and readNextHeader walks its blocks through the buffered
// ArchiveReader. Only ZOK archives can be opened; other kinds are recognised
// and listed only (their detectors and directory readers are in
// foreign_*.h; the glue is here).
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/foreign_archive.h"
#include "archive/format.h"
#include "console/msg_id.h"
#include "options/settings.h"

namespace zok {

// ---------------------------------------------------------------------------
// What was found

// Default extension of a kind ("ZOK", "RAR", "ZIP", "ARJ"), or "EXE" for a
// self-extracting archive; used for volume names.
const char* defaultExtension(ArchiveKind kind, bool sfx);

// Describes an archive. Filled by detectArchive, completed by readDirectory.
struct ArchiveInfo {
  char name[kPathBuffer] = {};  // the file examined
  ArchiveKind kind = ArchiveKind::Zok;
  bool own_format = false;  // kind is ZOK
  // ZOK: offset of the MainHeader; RAR and ARJ: offset of the first block
  // after the main header; ZIP: offset of the central directory.
  uint32_t start = 0;
  bool solid = false;
  bool volume = false;
  bool locked = false;
  bool has_av = false;
  bool has_comment = false;
  bool has_recovery = false;
  bool sfx = false;  // the file begins with "MZ" or the ELF magic, or (ZOK) SFX is set
  bool junior_sfx = false;
  uint8_t volume_number = 0;
  int extract_version = 0;  // major * 256 + minor
  int creator_version = 0;  // major * 256 + minor
  uint32_t created = 0;     // DOS date/time
  bool av_is_users = true;  // the AV matches the user's own (true without AV)
  bool av_broken = false;   // HAS_AV, and the check values do not match
  // The rest is set by readDirectory.
  int dictionary_bits = 0;  // largest dictionary exponent among the entries
  bool encrypted_files = false;
  bool commented_files = false;
  int file_count = 0;  // entries that are not directories
  // Sums over all entries. Kept in 64 bits: the 32-bit fields of many entries
  // add up beyond 4 GB.
  uint64_t total_unpacked = 0;
  uint64_t total_packed = 0;
  bool broken = false;  // a header check failed while reading the directory
  // RAR, ZIP and ARJ: what their detector found (offsets in 64 bits), for
  // their directory reader.
  ForeignArchive foreign;
  MsgId kind_text = MsgId::Archive590;  // "Archive", "Volume", ... (see kindTextMessage)
};

// Message 590 + volume + 2 * SFX + 4 * solid: "Archive", "Volume", "SFX", ...
MsgId kindTextMessage(const ArchiveInfo& info);

// ---------------------------------------------------------------------------
// The directory of an archive

// attributes: the low byte holds the DOS attribute bits (0x10 directory);
// these marks are added from the entry's flags.
constexpr uint16_t kEntryFromPrev = 0x1000;
constexpr uint16_t kEntryToNext = 0x2000;
constexpr uint16_t kEntryEncrypted = 0x4000;

struct DirectoryEntry {
  uint32_t file_time = 0;  // DOS date/time
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  uint16_t attributes = 0;
  uint32_t name_offset = 0;  // where the entry's name starts in the pool
};

// The entries of an archive in file order, and their names (in-memory form,
// UTF-8 with '/') as consecutive NUL-terminated strings in one pool. Both
// blocks are ListAlloc blocks (outside the budget) owned by the directory: it releases them
// when it goes out of scope, so an early return cannot leak them.
struct ArchiveDirectory {
  DirectoryEntry* entries = nullptr;
  int count = 0;
  int capacity = 0;
  char* names = nullptr;
  size_t names_used = 0;
  size_t names_capacity = 0;

  ArchiveDirectory() = default;
  ArchiveDirectory(const ArchiveDirectory&) = delete;
  ArchiveDirectory& operator=(const ArchiveDirectory&) = delete;
  ~ArchiveDirectory();

  const char* name(int i) const { return names + entries[i].name_offset; }
};

// Releases both blocks and empties the directory. Harmless when empty.
void freeDirectory(ArchiveDirectory& dir);

// Appends one entry with its name. When the array or the pool is full, shows
// "Not enough memory to handle file names.", sets RunState to 1 and returns
// false. For directory readers of every kind.
bool addDirectoryEntry(ArchiveDirectory& dir, const DirectoryEntry& entry, const char* name);

// ---------------------------------------------------------------------------
// The buffered input stream

// Reads the archive being processed (one instance, `session.reader`, serves
// openArchive and readNextHeader; detection uses short-lived ones of its own).
// Refills are aligned to multiples of the capacity, so going back a little
// (re-reading a header) is served from the buffer.
constexpr size_t kReaderBufferBytes = 65536;
constexpr size_t kReaderMinBufferBytes = 4096;

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ~ArchiveReader() { close(); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Opens `name` for reading and allocates the buffer (64 KB, less when
  // memory is short, never below 4 KB). Reports nothing: on failure returns
  // false (errno tells why; RunState is 1 only when the buffer could not be
  // had). The position is 0.
  bool open(const char* name);

  // Opens `source` for reading under `name` (shown in messages), as open
  // does for a file: the reader then takes every byte from the source, which
  // the caller keeps alive until close. Lets the reader run on bytes in
  // memory. Reports nothing; false only when no buffer could be had.
  bool open(ByteSource& source, const char* name);

  // Closes the file and releases the buffer. Harmless when nothing is open.
  void close();

  // Reads up to `n` bytes at the position into `out` and advances. Returns
  // the bytes delivered: fewer than `n` at the end of the file. A read error
  // shows "Error while reading" with the name, sets RunState to 6 and
  // returns what was delivered before it.
  size_t read(void* out, size_t n);

  // Moves to the absolute offset `offset` (may lie beyond the end; reads
  // there deliver nothing). Returns the new position.
  uint64_t seek(uint64_t offset);

  // Moves forward by `count` bytes. Returns the new position.
  uint64_t skip(uint64_t count) { return seek(position() + count); }

  uint64_t position() const { return buffer_start_ + cursor_; }
  // Length of the file when it was opened.
  uint64_t length() const { return length_; }
  bool isOpen() const { return handle_ >= 0 || source_ != nullptr; }
  const char* name() const { return name_; }
  // The open file, for the few callers that need the platform layer (time);
  // -1 when the reader reads from a ByteSource.
  int handle() const { return handle_; }

 private:
  bool takeBuffer(uint64_t length);
  int64_t readBlock(uint64_t start);
  bool refill();

  char name_[kPathBuffer] = {};
  int handle_ = -1;
  ByteSource* source_ = nullptr;  // set instead of handle_ by open(ByteSource&)
  uint8_t* buffer_ = nullptr;  // tracked allocation of capacity_ bytes
  size_t capacity_ = 0;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t valid_ = 0;           // valid bytes in the buffer
  size_t cursor_ = 0;          // read position inside the buffer (may exceed valid_ after a seek)
  uint64_t length_ = 0;
};


// Reads one block header at the reader's position into `buf`: the 4-byte
// prefix, then header_size bytes, and checks the size against the buffer and
// the CRC (not the kind-specific layout). `got` tells how many bytes were
// read; TooShort with `got` 0 means the file ended before the header.
HeaderStatus readBlockHeader(ArchiveReader& file, HeaderBuffer& buf, size_t& got);

// ---------------------------------------------------------------------------
// Detection

// Detection reads the file in 512-byte steps through a 544-byte window; the
// last 32 bytes of a window are carried to the front of the next, so a
// signature that straddles two steps is still seen whole. Every caller passes
// kDetectBlockLimit: an archive must start within the first 65536 bytes.
constexpr size_t kDetectWindowBytes = 544;
constexpr size_t kDetectStepBytes = 512;
constexpr size_t kDetectCarriedBytes = kDetectWindowBytes - kDetectStepBytes;  // 32
constexpr int kDetectBlockLimit = 128;

// One window as the detectors see it. `file` is open on the examined file; a
// detector may seek and read it (to check a header) and must leave its
// position where it found it.
struct DetectWindow {
  const uint8_t* bytes;  // kDetectWindowBytes bytes, zero-filled past the end of the file
  uint64_t offset;       // file offset of bytes[0] (block number * 512)
  ArchiveReader& file;
};

// The ZOK detector: tries the window positions 0..511 for "**ZOK**", checks
// the MainHeader before it (size, CRC, layout) and evaluates the AV (whether
// it is the user's, whether its check values match). On success it fills
// `info` (kind, start and the main header flags) and the position at which
// it found the archive, and returns true. detectArchive runs it first on
// each window, then the foreign formats' detectors in the order RAR, ARJ,
// ZIP; among those that succeed on one window the smallest position wins
// (the earlier one on a tie). Exposed for the tests.
bool detectZok(const DetectWindow& window, ArchiveInfo& info, uint64_t& position);

// Looks for an archive in the first `block_limit` 512-byte blocks of
// `file_name`. Returns true and fills `info` (with own format and kind text)
// when one is found; false when the file cannot be opened, ends, or holds
// none. Reports nothing itself except read errors and the AV warning; the
// AV warning only while armed and then once (armAvWarning), as one archive
// is detected several times while it is processed.
bool detectArchive(const char* file_name, int block_limit, ArchiveInfo& info);

// The same on a reader already open (on a file or a ByteSource); `info.name`
// is the reader's name. Leaves the reader open at no particular position.
bool detectArchive(ArchiveReader& file, int block_limit, ArchiveInfo& info);

// Runs detectArchive and reads the archive's entries into `dir` (emptied
// first) and the totals into `info`. A damaged directory is still read as far
// as it can be trusted; then "Error while reading archive." / "Archive is
// broken." is shown and RunState becomes 9 (see reportDirectoryFault). A
// file that cannot be opened shows "Could not open file:" and sets RunState
// 5. Returns the detection result.
bool readDirectory(const char* file_name, ArchiveInfo& info, ArchiveDirectory& dir);

// readDirectory without the report of a damaged or unreadable directory, for
// a caller that shows the entries first and then calls reportDirectoryFault.
bool readDirectoryUnreported(const char* file_name, ArchiveInfo& info, ArchiveDirectory& dir);

// readDirectoryUnreported on a reader already open (on a file or a
// ByteSource): detection and the entries both come from it.
bool readDirectoryUnreported(ArchiveReader& file, ArchiveInfo& info, ArchiveDirectory& dir);

// The report of a directory that could not be read whole: for encrypted
// names "Names encrypted, cannot list archive:" with the archive's name
// (RunState 10), for damage "Error while reading archive." / "Archive is
// broken." (RunState 9). Nothing when neither applies.
void reportDirectoryFault(const ArchiveInfo& info);

// ---------------------------------------------------------------------------
// Authenticity check

// True when the archive carries no AV, or its AV text and check value are the
// user's own (`user_text` of `user_length` bytes).
bool avIsUsers(const MainHeader& main, const uint8_t* user_text, size_t user_length);

// True when the stored check values agree with the stored AV text and the
// creation time (false means the AV text or the time was changed).
bool avChecksIntact(const MainHeader& main);

// The AV of a MainHeader that passed its check, against the user's AV text
// (settings.AvText): sets info.av_is_users and info.av_broken (HAS_AV and
// check values that no longer fit the text and creation time). Warns about
// nothing; detectArchive does.
void evaluateAv(const MainHeader& main, ArchiveInfo& info);

// Armed, the next detectArchive that finds a broken AV warns, once; not
// armed, none does. The driver keeps it unarmed while it only looks at a
// file and arms it when an archive's processing begins.
//
// The armed flag is process-wide: detection runs in many places that hold
// no archive session (the driver's look at each file, listings, the checks
// before a change). Its writers are this function, called by the driver
// alone, and the warning itself, which disarms it.
void armAvWarning(bool armed);

}  // namespace zok
