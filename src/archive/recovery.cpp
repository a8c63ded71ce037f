#include "archive/recovery.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/crc32.h"
#include "base/little_endian.h"

namespace zok {
namespace {

// The sector checks are read in pieces of this many bytes (an even number,
// so a check never straddles two pieces).
constexpr size_t kCheckPieceBytes = 4096;
static_assert(kCheckPieceBytes % 2 == 0, "a check must not straddle two pieces");

// Copies between source and sink go in pieces of this many bytes.
constexpr size_t kCopyPieceBytes = 65536;

// The scan asks its host whether to stop after this many positions.
constexpr uint32_t kScanPollPositions = 65536;

// Small files whose packed size is more than about 1.2 times their size are
// implausible; from this size on any ratio passes.
constexpr uint32_t kSmallFileBytes = 1024;

// The fields of a valid RecoveryHeader at `bytes` (kRecoveryHeaderTotal of
// them readable): block_kind 2, header_size 28, HAS_DATA, the signature and a
// matching header_crc. False for anything else.
bool readRecoveryHeader(const uint8_t* bytes, RecoveryHeader& out) {
  if (bytes[kOffBlockKind] != kBlockRecovery) return false;
  if (loadLe16(bytes + kOffHeaderSize) != kRecoveryHeaderSize) return false;
  if (std::memcmp(bytes + kOffRecoverySignature, kSignature, kSignatureSize) != 0) return false;
  const uint16_t flags = loadLe16(bytes + kOffBlockFlags);
  if (!(flags & HAS_DATA)) return false;
  const uint16_t stored_crc = loadLe16(bytes + kOffHeaderCrc);
  if (crc16Of(bytes + kHeaderPrefixSize, kRecoveryHeaderSize) != stored_crc) return false;
  out = RecoveryHeader{};
  out.block.header_crc = stored_crc;
  out.block.header_size = kRecoveryHeaderSize;
  out.block.block_kind = kBlockRecovery;
  out.block.block_flags = flags;
  out.packed_size = loadLe32(bytes + kOffPackedSize);
  out.protected_size = loadLe32(bytes + kOffProtectedSize);
  out.sector_count = loadLe32(bytes + kOffSectorCount);
  out.sector_size = loadLe32(bytes + kOffSectorSize);
  out.parity_crc = loadLe16(bytes + kOffParityCrc);
  return true;
}

void xorInto(uint8_t* target, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) target[i] ^= data[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// Building a record

RecoveryRecordBuilder::RecoveryRecordBuilder(uint32_t protected_size)
    : protected_size_(protected_size),
      sector_size_(recoverySectorSize(protected_size)),
      parity_(sector_size_, 0) {}

uint16_t RecoveryRecordBuilder::addSector(const uint8_t* data, size_t size) {
  size = std::min<size_t>(size, sector_size_);
  xorInto(parity_.data(), data, size);
  ++sector_count_;
  return crc16Of(data, size);
}

uint16_t RecoveryRecordBuilder::parityCrc() const { return crc16Of(parity_.data(), parity_.size()); }

RecoveryHeader RecoveryRecordBuilder::header() const {
  RecoveryHeader h;
  h.block.header_size = kRecoveryHeaderSize;
  h.block.block_kind = kBlockRecovery;
  h.block.block_flags = HAS_DATA;
  h.packed_size = uint32_t(recoveryDataSize(sector_count_, sector_size_));
  h.protected_size = protected_size_;
  h.sector_count = sector_count_;
  h.sector_size = sector_size_;
  h.parity_crc = parityCrc();
  return h;
}

bool writeRecoveryRecord(ByteSource& archive, uint64_t start, uint32_t protected_size, ByteSink& out) {
  RecoveryRecordBuilder builder(protected_size);
  std::vector<uint8_t> sector(builder.sectorSize());
  std::vector<uint8_t> checks;
  checks.reserve(2 * size_t(recoverySectorCount(protected_size, builder.sectorSize())));
  uint64_t offset = start;
  uint32_t remaining = protected_size;
  while (remaining != 0) {
    const size_t n = std::min<size_t>(remaining, sector.size());
    if (archive.readAt(offset, sector.data(), n) != n) return false;
    const uint16_t check = builder.addSector(sector.data(), n);
    checks.push_back(uint8_t(check));
    checks.push_back(uint8_t(check >> 8));
    offset += n;
    remaining -= uint32_t(n);
  }
  auto header = std::make_unique<HeaderBuffer>();
  const size_t header_bytes = buildRecoveryHeader(*header, builder.header());
  return out.write(header->bytes, header_bytes) && (checks.empty() || out.write(checks.data(), checks.size())) &&
         out.write(builder.parity(), builder.sectorSize());
}

// ---------------------------------------------------------------------------
// Repair by the recovery record

RecordRepair::RecordRepair(ByteSource& archive, StopPoll stop) : archive_(archive), stop_(stop) {}

bool RecordRepair::candidateAt(const uint8_t* bytes, uint64_t offset, uint64_t file_size,
                               RecoveryHeader& out) const {
  RecoveryHeader h;
  if (!readRecoveryHeader(bytes, h)) return false;
  if (h.sector_size != recoverySectorSize(h.protected_size)) return false;
  if (h.sector_count != recoverySectorCount(h.protected_size, h.sector_size)) return false;
  if (h.packed_size != recoveryDataSize(h.sector_count, h.sector_size)) return false;
  if (h.protected_size > offset) return false;
  // The record's data must be in the file; what follows it (bytes appended
  // by accident, a second copy) does not hide it.
  if (offset + kRecoveryHeaderTotal + h.packed_size > file_size) return false;
  out = h;
  return true;
}

RecordRepairStatus RecordRepair::locate(uint8_t* buffer, size_t buffer_size) {
  found_ = false;
  rebuilt_ = false;
  const uint64_t size = archive_.size();
  if (buffer_size < kRecoverySearchMinBuffer || size < kRecoveryHeaderTotal) return RecordRepairStatus::NoRecord;

  // A record that ends the file has its header its own length before the
  // end; no record of a file this size is longer than the one covering all
  // of it (protected_size is a 32-bit field). The reach also takes in a
  // record with a few bytes behind it.
  const uint32_t widest = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
  const uint32_t widest_sector = recoverySectorSize(widest);
  const uint64_t longest_record =
      kRecoveryHeaderTotal + recoveryDataSize(recoverySectorCount(widest, widest_sector), widest_sector);
  const uint64_t lowest = size - std::min(size, std::max(kRecoverySearchReach, longest_record));

  // Pieces move backwards and overlap by a header less one byte, so every
  // header position lies whole inside one piece.
  uint64_t piece_end = size;
  for (;;) {
    if (stopRequested()) return RecordRepairStatus::Stopped;
    const uint64_t piece_start = piece_end - lowest > buffer_size ? piece_end - buffer_size : lowest;
    const size_t n = size_t(piece_end - piece_start);
    if (archive_.readAt(piece_start, buffer, n) != n) return RecordRepairStatus::ReadFailed;
    for (size_t k = n - kRecoveryHeaderTotal + 1; k-- > 0;) {
      if (candidateAt(buffer + k, piece_start + k, size, header_)) {
        header_offset_ = piece_start + k;
        found_ = true;
        return RecordRepairStatus::Found;
      }
    }
    if (piece_start == lowest) return RecordRepairStatus::NoRecord;
    piece_end = piece_start + kRecoveryHeaderTotal - 1;
  }
}

RecordRepairStatus RecordRepair::check() {
  rebuilt_ = false;
  if (!found_) return RecordRepairStatus::NoRecord;
  const uint32_t sector_size = header_.sector_size;
  const uint32_t sector_count = header_.sector_count;
  const uint64_t checks_offset = header_offset_ + kRecoveryHeaderTotal;

  // The parity, which then takes in every good sector: what is left at the
  // end is the one sector that was not taken in.
  rebuilt_sector_.assign(sector_size, 0);
  uint8_t* parity = rebuilt_sector_.data();
  if (archive_.readAt(checks_offset + 2 * uint64_t(sector_count), parity, sector_size) != sector_size)
    return RecordRepairStatus::ReadFailed;
  if (crc16Of(parity, sector_size) != header_.parity_crc) return RecordRepairStatus::RecordDamaged;

  sector_.resize(sector_size);
  uint8_t checks[kCheckPieceBytes];
  size_t checks_held = 0;
  size_t checks_used = 0;
  bool bad_found = false;
  uint64_t offset = archiveStart();
  uint32_t remaining = header_.protected_size;
  for (uint32_t sector = 0; sector < sector_count; ++sector) {
    if (stopRequested()) return RecordRepairStatus::Stopped;
    if (checks_used == checks_held) {
      checks_held = size_t(std::min<uint64_t>(kCheckPieceBytes, 2 * uint64_t(sector_count - sector)));
      if (archive_.readAt(checks_offset + 2 * uint64_t(sector), checks, checks_held) != checks_held)
        return RecordRepairStatus::ReadFailed;
      checks_used = 0;
    }
    const uint16_t stored = loadLe16(checks + checks_used);
    checks_used += 2;
    const size_t n = std::min<size_t>(sector_size, remaining);
    if (archive_.readAt(offset, sector_.data(), n) != n) return RecordRepairStatus::ReadFailed;
    if (crc16Of(sector_.data(), n) == stored) {
      xorInto(parity, sector_.data(), n);
    } else {
      if (bad_found) return RecordRepairStatus::TooManyDamaged;
      bad_found = true;
      bad_sector_ = sector;
      bad_length_ = uint32_t(n);
    }
    offset += n;
    remaining -= uint32_t(n);
  }
  if (!bad_found) {
    // Every sector is whole; bytes behind the record are the only damage,
    // and leaving them out repairs the archive.
    if (recordEnd() == archive_.size()) return RecordRepairStatus::NotDamaged;
    bad_length_ = 0;
    bad_sector_ = sector_count;
  }
  rebuilt_ = true;
  return RecordRepairStatus::Repairable;
}

RecordRepairStatus RecordRepair::copyRange(uint64_t offset, uint64_t length, ByteSink& out) {
  sector_.resize(kCopyPieceBytes);
  while (length != 0) {
    if (stopRequested()) return RecordRepairStatus::Stopped;
    const size_t n = size_t(std::min<uint64_t>(length, sector_.size()));
    if (archive_.readAt(offset, sector_.data(), n) != n) return RecordRepairStatus::ReadFailed;
    if (!out.write(sector_.data(), n)) return RecordRepairStatus::WriteFailed;
    offset += n;
    length -= n;
  }
  return RecordRepairStatus::Repaired;
}

RecordRepairStatus RecordRepair::write(ByteSink& out) {
  if (!rebuilt_) return found_ ? RecordRepairStatus::NotDamaged : RecordRepairStatus::NoRecord;
  const uint64_t start = archiveStart();
  if (bad_length_ == 0) return copyRange(start, recordEnd() - start, out);
  const uint64_t bad = badOffset();
  RecordRepairStatus status = copyRange(start, bad - start, out);
  if (status != RecordRepairStatus::Repaired) return status;
  if (!out.write(rebuilt_sector_.data(), bad_length_)) return RecordRepairStatus::WriteFailed;
  // The record follows as it stands, except the bad sector's check: written
  // from the rebuilt bytes, it mends a damaged check as well.
  const uint64_t after = bad + bad_length_;
  const uint64_t check_offset = header_offset_ + kRecoveryHeaderTotal + 2 * uint64_t(bad_sector_);
  status = copyRange(after, check_offset - after, out);
  if (status != RecordRepairStatus::Repaired) return status;
  const uint16_t check = crc16Of(rebuilt_sector_.data(), bad_length_);
  uint8_t check_bytes[2];
  storeLe16(check_bytes, check);
  if (!out.write(check_bytes, sizeof check_bytes)) return RecordRepairStatus::WriteFailed;
  // The archive ends with its record: bytes behind it are no part of it.
  const uint64_t rest = check_offset + sizeof check_bytes;
  return copyRange(rest, recordEnd() - rest, out);
}

// ---------------------------------------------------------------------------
// Repair by scanning

CandidateStatus checkCandidate(const uint8_t* p, size_t available) {
  if (available <= kOffBlockKind) return CandidateStatus::Incomplete;
  const uint8_t kind = p[kOffBlockKind];
  if (kind != kBlockMain && kind != kBlockFile) return CandidateStatus::NotABlock;
  if (available < kBlockHeaderSize) return CandidateStatus::Incomplete;
  const uint16_t flags = loadLe16(p + kOffBlockFlags);
  const size_t header_size = loadLe16(p + kOffHeaderSize);

  size_t expected = 0;       // header_size the length fields add up to
  size_t comment_field = 0;  // offset of comment_size, with HAS_COMMENT
  if (kind == kBlockMain) {
    if (available <= kOffAvLength) return CandidateStatus::Incomplete;
    expected = kMainHeaderFixedSize + p[kOffAvLength];
    comment_field = kOffAvText + p[kOffAvLength];
  } else {
    if (!(flags & HAS_DATA)) return CandidateStatus::NoData;
    if (available < kOffName) return CandidateStatus::Incomplete;
    const uint32_t packed = loadLe32(p + kOffPackedSize);
    const uint32_t unpacked = loadLe32(p + kOffUnpackedSize);
    if (unpacked < kSmallFileBytes && packed / 12 * 10 > unpacked) return CandidateStatus::PackedTooLarge;
    const size_t name_size = loadLe16(p + kOffNameSize);
    if (name_size > kMaxCandidateName) return CandidateStatus::NameTooLong;
    expected = kFileHeaderFixedSize + name_size;
    comment_field = kOffName + name_size;
  }
  if (flags & HAS_COMMENT) {
    if (available < comment_field + kCommentSizeField) return CandidateStatus::Incomplete;
    expected += kCommentSizeField + loadLe16(p + comment_field);
  }
  if (header_size != expected) return CandidateStatus::SizeMismatch;
  if (header_size > kMaxHeaderSize) return CandidateStatus::TooLong;
  if (header_size + kHeaderPrefixSize > available) return CandidateStatus::Incomplete;
  return CandidateStatus::Plausible;
}

namespace {

void setSolid(HeaderBuffer& header, bool solid) {
  const uint16_t flags = header.blockFlags();
  header.set16(kOffBlockFlags, uint16_t(solid ? flags | SOLID : flags & ~SOLID));
}

// One run of scanRepair: the position in the file, the window, the state of
// the output.
class Scanner {
 public:
  Scanner(ByteSource& archive, ScanRepairHost& host, uint8_t* window, size_t window_size, uint8_t* copy,
          size_t copy_size)
      : archive_(archive),
        host_(host),
        window_(window),
        window_size_(window_size),
        copy_(copy),
        copy_size_(copy_size),
        size_(archive.size()),
        header_(std::make_unique<HeaderBuffer>()) {}

  ScanRepairResult run();

 private:
  bool stop() {
    if (!host_.stopRequested()) return false;
    result_.stopped = true;
    return true;
  }
  // Deals with the plausible candidate at file offset `pos`; sets `next` to
  // where the scan goes on. False ends the scan.
  bool examine(uint64_t pos, const uint8_t* bytes, uint64_t& next);
  // Copies an accepted FileHeader's entry. False ends the scan.
  bool copyEntry(uint64_t pos, bool valid, uint64_t& next);
  // A whole, valid block header (of a kind the format knows) at `offset`.
  bool blockStartsAt(uint64_t offset);

  ByteSource& archive_;
  ScanRepairHost& host_;
  uint8_t* window_;
  size_t window_size_;
  uint8_t* copy_;
  size_t copy_size_;
  uint64_t size_;
  std::unique_ptr<HeaderBuffer> header_;
  bool output_ = false;
  bool solid_ = false;
  ScanRepairResult result_;
};

ScanRepairResult Scanner::run() {
  uint64_t pos = 0;
  uint32_t until_poll = kScanPollPositions;
  while (pos < size_) {
    if (stop()) return result_;
    const size_t wanted = size_t(std::min<uint64_t>(window_size_, size_ - pos));
    if (archive_.readAt(pos, window_, wanted) != wanted) {
      result_.failed = true;
      return result_;
    }
    const uint64_t base = pos;
    // The positions examined in this window: each has a whole header's room
    // after it, or the window reaches the end of the file. The next window
    // starts at the first position not examined.
    const size_t limit = base + wanted == size_ ? wanted : wanted - kHeaderBufferSize;
    pos = base + limit;
    size_t i = 0;
    while (i < limit) {
      if (--until_poll == 0) {
        if (stop()) return result_;
        until_poll = kScanPollPositions;
      }
      const size_t available = wanted - i;
      // Fast path: a block_kind byte that no block of interest has.
      if (available > kOffBlockKind && window_[i + kOffBlockKind] > kBlockRecovery) {
        ++i;
        continue;
      }
      uint64_t next = base + i + 1;
      RecoveryHeader record;
      if (available >= kRecoveryHeaderTotal && readRecoveryHeader(window_ + i, record)) {
        const uint64_t end = base + i + kRecoveryHeaderTotal + record.packed_size;
        if (end <= size_) next = end;
      } else if (checkCandidate(window_ + i, available) == CandidateStatus::Plausible) {
        if (!examine(base + i, window_ + i, next)) return result_;
      }
      if (next - base >= limit) {
        pos = next;
        break;
      }
      i = size_t(next - base);
    }
  }
  return result_;
}

bool Scanner::examine(uint64_t pos, const uint8_t* bytes, uint64_t& next) {
  HeaderBuffer& header = *header_;
  std::memcpy(header.bytes, bytes, size_t(loadLe16(bytes + kOffHeaderSize)) + kHeaderPrefixSize);
  const bool valid = computeHeaderCrc(header) == header.headerCrc();
  const uint8_t kind = header.blockKind();

  bool accept = false;
  if (valid) {
    if (!output_ && kind != kBlockMain && host_.askMarkSolid()) setSolid(header, true);
    accept = true;
  } else {
    // The stored flags cannot be trusted: SOLID follows the answer or the
    // output's mode.
    setSolid(header, false);
    if (!output_) {
      if (host_.askMarkSolid()) setSolid(header, true);
      accept = true;
    } else {
      if (solid_) setSolid(header, true);
      if (kind == kBlockFile) {
        FileHeader file;
        parseFileHeader(header, file);
        accept = host_.askAddBrokenFile(file);
      }
    }
  }
  if (stop()) return false;
  if (!accept) return true;

  if (!output_) {
    const bool solid = (header.blockFlags() & SOLID) != 0;
    const uint8_t volume = valid && kind == kBlockMain ? header.get8(kOffVolumeNumber) : 0;
    if (!host_.createOutput(solid, volume, kind == kBlockMain)) {
      result_.failed = true;
      return false;
    }
    output_ = true;
    solid_ = solid;
    result_.output_created = true;
  }
  if (kind != kBlockFile) return true;
  return copyEntry(pos, valid, next);
}

bool Scanner::copyEntry(uint64_t pos, bool valid, uint64_t& next) {
  HeaderBuffer& header = *header_;
  sealHeader(header);
  const uint32_t packed = header.get32(kOffPackedSize);
  const uint32_t data_crc = header.get32(kOffDataCrc);
  const uint64_t data_offset = pos + header.totalSize();
  if (!host_.beginEntry(header)) {
    result_.failed = true;
    return false;
  }
  ++result_.entries;
  uint64_t copied = 0;
  while (copied < packed) {
    if (stop()) return false;
    const size_t wanted = size_t(std::min<uint64_t>(copy_size_, packed - copied));
    const size_t got = archive_.readAt(data_offset + copied, copy_, wanted);
    if (got != 0 && !host_.writeData(copy_, got)) {
      result_.failed = true;
      return false;
    }
    copied += got;
    if (got < wanted) break;
  }
  if (!host_.endEntry(data_crc)) {
    result_.failed = true;
    return false;
  }
  // A valid header whose data ends where the next block begins (or the file
  // ends) tells the truth about its size: what lies inside is file data.
  const uint64_t data_end = data_offset + packed;
  if (valid && copied == packed && (data_end == size_ || blockStartsAt(data_end))) next = data_end;
  return true;
}

bool Scanner::blockStartsAt(uint64_t offset) {
  HeaderBuffer& header = *header_;
  if (archive_.readAt(offset, header.bytes, kHeaderPrefixSize) != kHeaderPrefixSize) return false;
  if (checkHeaderSize(header.headerSize()) != HeaderStatus::Ok) return false;
  const size_t total = header.totalSize();
  if (archive_.readAt(offset, header.bytes, total) != total) return false;
  return verifyHeader(header, total) == HeaderStatus::Ok && header.blockKind() <= kBlockRecovery;
}

}  // namespace

ScanRepairResult scanRepair(ByteSource& archive, ScanRepairHost& host, uint8_t* window, size_t window_size,
                            uint8_t* copy, size_t copy_size) {
  if (window_size < kScanMinWindow || copy_size == 0) {
    ScanRepairResult result;
    result.failed = true;
    return result;
  }
  return Scanner(archive, host, window, window_size, copy, copy_size).run();
}

}  // namespace zok
