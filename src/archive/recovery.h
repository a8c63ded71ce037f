// Recovery records and the two ways of repairing a damaged archive: the pure
// part. Everything here reads through a ByteSource and writes through a
// ByteSink or a host interface, so it runs the same on a file, on bytes in
// memory and on a fuzzer's input; it shows nothing and sets no run state.
//
// The recovery record. It covers `protected_size` bytes: the archive from its
// MainHeader (the archive start, after any self-extracting module) up to the
// first byte of the RecoveryHeader, which is the last block of the file.
// Those bytes are cut into `sector_count` sectors of `sector_size` bytes, the
// last one possibly shorter. The record's data (its `packed_size` bytes) is
//   sector checks  2 x sector_count  low 16 bits of the CRC register over
//                                    each sector, in order, little-endian
//   parity sector  sector_size       byte-wise XOR of all sectors; a shorter
//                                    last sector is XORed in from byte 0
// and `parity_crc` in the header is the 16-bit check of the parity sector.
// When exactly one sector fails its check, the parity XOR every other sector
// is that sector as it was written.
//
// Scanning. When no record can repair an archive, the file is walked byte by
// byte for anything that looks like a MainHeader or a FileHeader; each
// plausible one is checked and, when valid or accepted by the user, its entry
// is copied into a new archive. The walk reads the file once in windows and
// never touches a byte outside its buffers, whatever the fields say.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/foreign_archive.h"  // ByteSource
#include "archive/format.h"

namespace zok {

// Receives bytes in order.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all `size` bytes; false when they could not be stored.
  virtual bool write(const void* data, size_t size) = 0;
};

// Asked between steps of a long loop; true ends the loop (a user break).
// May be null: nothing is ever asked.
using StopPoll = bool (*)();

// ---------------------------------------------------------------------------
// Sectors

constexpr uint32_t kKilobyte = 1024;
constexpr uint32_t kMaxRecoverySectorSize = 8 * kKilobyte;

// The sector size for covering `length` bytes: 1 KB below 64 KB, 2 KB below
// 512 KB, 4 KB below 1 MB, 8 KB from 1 MB on. Larger archives get larger
// sectors, which keeps their list of sector checks short.
constexpr uint32_t recoverySectorSize(uint64_t length) {
  if (length < 64 * kKilobyte) return 1 * kKilobyte;
  if (length < 512 * kKilobyte) return 2 * kKilobyte;
  if (length < 1024 * kKilobyte) return 4 * kKilobyte;
  return kMaxRecoverySectorSize;
}

// The number of sectors `protected_size` bytes are cut into.
constexpr uint32_t recoverySectorCount(uint32_t protected_size, uint32_t sector_size) {
  return uint32_t((uint64_t(protected_size) + sector_size - 1) / sector_size);
}

// The size of a record's data: 2 x sector_count + sector_size.
constexpr uint64_t recoveryDataSize(uint32_t sector_count, uint32_t sector_size) {
  return 2 * uint64_t(sector_count) + sector_size;
}

// Computes a record sector by sector, in the order the sectors stand in the
// archive. Holds only the parity (at most 8 KB).
class RecoveryRecordBuilder {
 public:
  // `protected_size` fixes the sector size; the sectors then come one by one.
  explicit RecoveryRecordBuilder(uint32_t protected_size);

  uint32_t sectorSize() const { return sector_size_; }

  // Adds the next sector: `size` bytes, at most sectorSize() (only the last
  // sector is shorter). Returns its 16-bit check, the value to store next in
  // the record's data.
  uint16_t addSector(const uint8_t* data, size_t size);

  // The parity sector (sectorSize() bytes) and its check.
  const uint8_t* parity() const { return parity_.data(); }
  uint16_t parityCrc() const;

  // The RecoveryHeader for the sectors added: sizes, count, parity check.
  RecoveryHeader header() const;

 private:
  uint32_t protected_size_;
  uint32_t sector_size_;
  uint32_t sector_count_ = 0;
  std::vector<uint8_t> parity_;
};

// Reads `protected_size` bytes of `archive` from `start` and writes the
// complete record (RecoveryHeader, checks, parity) to `out`. False when the
// source ends early or the sink refuses bytes.
bool writeRecoveryRecord(ByteSource& archive, uint64_t start, uint32_t protected_size, ByteSink& out);

// ---------------------------------------------------------------------------
// Repair by the recovery record

// How far back from the end of the file a RecoveryHeader is looked for: this
// many bytes, or the length of the longest record a file of this size can
// end with when that is more (archives above about 500 MB).
constexpr uint64_t kRecoverySearchReach = 131072;

// The smallest search buffer: room for two headers, so that the pieces read
// can overlap by one header less a byte and still move back.
constexpr size_t kRecoverySearchMinBuffer = 2 * kRecoveryHeaderTotal;

enum class RecordRepairStatus {
  Found,           // locate: a record was found
  NoRecord,        // locate: none within the search reach
  RecordDamaged,   // the parity sector fails its check
  TooManyDamaged,  // more than one sector fails its check
  NotDamaged,      // every sector passes its check: nothing to repair
  Repairable,      // one sector fails and has been rebuilt, or bytes follow the record
  Repaired,        // the repaired archive has been written
  ReadFailed,      // the source gave fewer bytes than it holds
  WriteFailed,     // the sink refused bytes
  Stopped,         // the stop poll ended the work
};

// Repairs one damaged sector of an archive through its recovery record.
// Call locate, then (after Found) check, then (after Repairable) write;
// each returns its status. The archive source is only read.
class RecordRepair {
 public:
  explicit RecordRepair(ByteSource& archive, StopPoll stop = nullptr);

  // Searches backwards from the end of the file for a RecoveryHeader,
  // reading pieces of `buffer_size` bytes (at least kRecoverySearchMinBuffer)
  // into `buffer`. A candidate must carry block_kind 2, the signature,
  // header_size 28 and a matching header_crc, and its fields must agree with
  // each other (sector size and count for protected_size, packed_size from
  // them) and place the covered bytes and the record's data inside the file.
  // It need not end the file: bytes appended behind an archive do not hide
  // its record. Of the candidates, the one nearest the end is taken: the
  // archive's own record stands behind every entry, so behind a record
  // inside an archived file.
  RecordRepairStatus locate(uint8_t* buffer, size_t buffer_size);

  // Checks the parity against parity_crc, then every sector against its
  // stored check. A sector whose stored check is damaged counts as bad like
  // one whose bytes are; the rebuilt bytes are right in both cases. With
  // every sector whole, bytes behind the record make the archive
  // Repairable (write leaves them out and rebuilds no sector); without them it
  // is NotDamaged.
  RecordRepairStatus check();

  // Writes the repaired archive: the covered bytes with the bad sector
  // rebuilt, then the record, without any module in front of the archive
  // start and without what follows the record in the file. The bad sector's check is written from the rebuilt bytes, so that
  // a damaged check is mended too and the result is the archive as it was.
  RecordRepairStatus write(ByteSink& out);

  // What locate found.
  uint64_t headerOffset() const { return header_offset_; }
  uint64_t archiveStart() const { return header_offset_ - header_.protected_size; }
  // The file offset just behind the record's data.
  uint64_t recordEnd() const { return header_offset_ + kRecoveryHeaderTotal + header_.packed_size; }
  const RecoveryHeader& header() const { return header_; }

  // What check found (after Repairable): the bad sector's number and file
  // offset.
  uint32_t badSector() const { return bad_sector_; }
  uint64_t badOffset() const { return archiveStart() + uint64_t(bad_sector_) * header_.sector_size; }

 private:
  bool candidateAt(const uint8_t* bytes, uint64_t offset, uint64_t file_size, RecoveryHeader& out) const;
  bool stopRequested() const { return stop_ != nullptr && stop_(); }
  RecordRepairStatus copyRange(uint64_t offset, uint64_t length, ByteSink& out);

  ByteSource& archive_;
  StopPoll stop_;
  bool found_ = false;
  bool rebuilt_ = false;
  uint64_t header_offset_ = 0;
  RecoveryHeader header_;
  uint32_t bad_sector_ = 0;
  uint32_t bad_length_ = 0;
  // One sector read by check, one piece copied by write.
  std::vector<uint8_t> sector_;
  // The parity; after check, the first bad_length_ bytes are the bad sector
  // as it was written.
  std::vector<uint8_t> rebuilt_sector_;
};

// ---------------------------------------------------------------------------
// Repair by scanning

// What the plausibility check says of the bytes at one file position. Only
// Plausible candidates have their header check computed.
enum class CandidateStatus {
  Plausible,
  NotABlock,       // block_kind is neither 0 (MainHeader) nor 1 (FileHeader)
  NoData,          // a FileHeader without HAS_DATA
  NameTooLong,     // a FileHeader whose name_size is above kMaxCandidateName
  PackedTooLarge,  // a file below 1 KB whose packed_size is far above its size
  SizeMismatch,    // header_size is not what the length fields add up to
  TooLong,         // the header would not fit the HeaderBuffer
  Incomplete,      // the file ends inside the header
};

// Longest stored name a candidate FileHeader may have.
constexpr size_t kMaxCandidateName = 260;

// The plausibility check of the bytes at `bytes`, of which `available` may be
// read (the rest of the file, or at least kHeaderBufferSize). header_size
// must be 27 + av_length (MainHeader) or 31 + name_size (FileHeader), plus
// 2 + comment_size with HAS_COMMENT; a FileHeader needs HAS_DATA, a name of
// at most 260 bytes, and unless unpacked_size is 1024 or more,
// (packed_size / 12) x 10 must not exceed unpacked_size. The signature of a
// MainHeader is not asked for: a damaged one is still worth a question.
CandidateStatus checkCandidate(const uint8_t* bytes, size_t available);

// What the scan asks of its caller. Implemented by the command glue (the
// questions, the writer) and by tests and fuzz targets.
class ScanRepairHost {
 public:
  virtual ~ScanRepairHost() = default;
  // Asked before the output exists, at the first block accepted unless it is
  // a valid MainHeader: "Archive-header broken" / "Mark archive as solid?".
  virtual bool askMarkSolid() = 0;
  // Asked for a FileHeader that fails its check once the output exists:
  // "File-header broken" / "Add <name> to archive? (Size .., Packed ..)".
  virtual bool askAddBrokenFile(const FileHeader& header) = 0;
  // Creates the output archive: solid or not, with this volume number.
  // `found_main_header` tells that the first accepted block is a MainHeader
  // ("Found archive-header"). False stops the scan.
  virtual bool createOutput(bool solid, uint8_t volume_number, bool found_main_header) = 0;
  // Starts an entry with the header in `header` (sealed: its check fits its
  // bytes). False stops the scan.
  virtual bool beginEntry(const HeaderBuffer& header) = 0;
  // The entry's data, in pieces. False stops the scan.
  virtual bool writeData(const uint8_t* data, size_t size) = 0;
  // Ends the entry; `data_crc` is the candidate's stored data_crc.
  virtual bool endEntry(uint32_t data_crc) = 0;
  // Polled between pieces of work; true ends the scan (a user break).
  virtual bool stopRequested() = 0;
};

// The smallest scan window: a whole header beyond any position examined,
// with room to move on by at least as much again.
constexpr size_t kScanMinWindow = 70000;
static_assert(kScanMinWindow > 2 * kHeaderBufferSize, "the scan window must move on by a header at least");

struct ScanRepairResult {
  bool output_created = false;
  int entries = 0;         // FileHeaders handed to beginEntry
  bool stopped = false;    // stopRequested said so
  bool failed = false;     // the host refused something, or the source failed
};

// Walks `archive` from its first byte to its last and copies every valid or
// accepted entry through `host`.
//
// Each position is put through checkCandidate; a plausible one is copied into
// a HeaderBuffer and its header_crc compared:
//  - valid: accepted. Before the output exists a block other than a
//    MainHeader asks askMarkSolid (Yes sets SOLID) and the output gets
//    volume number 0; a valid MainHeader gives its own SOLID and volume.
//  - broken: SOLID is cleared. Before the output exists askMarkSolid is
//    asked (Yes sets SOLID), volume number 0, accepted. Once it exists SOLID
//    follows the output's solid mode and a FileHeader is accepted when
//    askAddBrokenFile says Yes; a broken MainHeader is passed over.
// An accepted FileHeader goes to beginEntry, then its packed_size data bytes
// (as far as the file holds them) to writeData in pieces, then endEntry.
//
// Where the scan goes on: after a valid FileHeader whose data was copied
// whole, and where the data ends at the end of the file or at a valid block
// header, at that end: an archived file that is itself an archive stays one
// entry, its own entries are not copied out a second time. Otherwise one
// byte further, so that a header whose sizes cannot be trusted does not hide
// the entries it claims to cover. A valid recovery record is stepped over
// (its parity sector repeats the archive's bytes and would repeat entries).
//
// `window` (window_size bytes, at least kScanMinWindow) holds the part of the
// file being examined; `copy` (copy_size bytes, at least 1) carries data.
// The time is linear in the file size plus the bytes copied: only plausible
// positions cost more than a few comparisons, and random bytes are plausible
// about once in ten billion positions.
ScanRepairResult scanRepair(ByteSource& archive, ScanRepairHost& host, uint8_t* window, size_t window_size,
                            uint8_t* copy, size_t copy_size);

}  // namespace zok
