/*
 * Finds an ARJ archive in a window of a file and lists its entries by walking from header to
 * header. Both jobs rest on readArjHeader, which checks one header and works out where the bytes
 * after it begin. Detection passes that offset on as the archive's start, and the directory reader
 * continues from there, adding each entry's packed size to reach the next header. The walk ends at
 * the end header, at a fault that leaves no trustworthy next offset, or when the sink refuses an
 * entry.
 */
#include "archive/foreign_arj.h"

#include <algorithm>
#include <cstring>

#include "system/platform.h"

namespace zok {

namespace {

constexpr size_t kIdAndSizeBytes = 4;
constexpr size_t kCheckBytes = 4;
constexpr size_t kExtendedSizeBytes = 2;

// Basic header.
constexpr size_t kArjOffFirstSize = 0;
constexpr size_t kArjOffVersionNeeded = 2;
constexpr size_t kArjOffHostOs = 3;
constexpr size_t kArjOffFlags = 4;
constexpr size_t kArjOffMethod = 5;
constexpr size_t kArjOffType = 6;
constexpr size_t kArjOffTime = 8;
constexpr size_t kArjOffPackedSize = 12;
constexpr size_t kArjOffOriginalSize = 16;
constexpr size_t kArjOffCrc = 20;
constexpr size_t kArjOffAttributes = 26;
// The smallest fixed part: every field up to the host data at 28..29.
constexpr size_t kMinFirstSize = 30;

constexpr uint8_t kFlagEncrypted = 0x01;
constexpr uint8_t kFlagToNext = 0x04;
constexpr uint8_t kFlagFromPrev = 0x08;
// The same bit as kFlagToNext, but read from the main header; the header's type decides which
// meaning applies.
constexpr uint8_t kMainFlagVolume = 0x04;
// A mask of two bits, 0x02 and 0x40; either one is enough.
constexpr uint8_t kMainFlagsAv = 0x42;

constexpr uint8_t kTypeMain = 2;
constexpr uint8_t kTypeDirectory = 3;
constexpr uint8_t kTypeVolumeLabel = 4;

constexpr uint8_t kHostUnix = 2;

// Hosts whose attribute field holds DOS attribute bits.
bool hostHasDosAttributes(uint8_t host) { return host == 0 || host == 5 || host == 10 || host == 11; }

enum class ArjRead {
  Ok,
  BadCheck,   // read whole, but the check does not match
  End,        // the end header (size 0)
  NotHeader,  // no id, or a size above the limit
  Truncated,  // the file ends inside the header or its extended headers
};

// One object is reused for header after header, so bytes of `basic` at or beyond `size` may be
// left from an earlier one. Compare an offset with `size` before reading there.
struct ArjHeader {
  uint8_t basic[kArjMaxBasicHeaderSize];
  size_t size = 0;
  uint64_t next = 0;  // the offset after the header and its extended headers
};

// Reads the header at `at` and sets h.next only for Ok and BadCheck. With a basic header of 40
// bytes at offset 100, the bytes are 104 to 143, the check 144 to 147, and a zero extended size at
// 148 makes next 150.
ArjRead readArjHeader(ByteSource& source, uint64_t at, ArjHeader& h) {
  uint8_t prefix[kIdAndSizeBytes];
  const size_t got = source.readAt(at, prefix, sizeof prefix);
  if (got < sizeof prefix) return ArjRead::Truncated;
  if (loadLe16(prefix) != kArjHeaderId) return ArjRead::NotHeader;
  h.size = loadLe16(prefix + 2);
  if (h.size == 0) return ArjRead::End;
  // Must come before the read below, which fills the fixed array with h.size bytes.
  if (h.size > kArjMaxBasicHeaderSize) return ArjRead::NotHeader;
  uint64_t pos = at + kIdAndSizeBytes;
  uint8_t check[kCheckBytes];
  if (source.readAt(pos, h.basic, h.size) != h.size || source.readAt(pos + h.size, check, kCheckBytes) != kCheckBytes)
    return ArjRead::Truncated;
  // A mismatch is only remembered here: the extended headers are still walked, so that the caller
  // has a valid `next` and can go on.
  const bool check_ok = standardCrc32(h.basic, h.size) == loadLe32(check);
  pos += h.size + kCheckBytes;
  // Extended headers: skipped unread, each with its own check.
  for (;;) {
    uint8_t size_bytes[kExtendedSizeBytes];
    if (source.readAt(pos, size_bytes, sizeof size_bytes) != sizeof size_bytes) return ArjRead::Truncated;
    pos += kExtendedSizeBytes;
    const uint16_t extended = loadLe16(size_bytes);
    if (extended == 0) break;
    pos += extended + kCheckBytes;
    // Skipping reads nothing, so a size that leads past the end of the file has to be caught here.
    if (pos > source.size()) return ArjRead::Truncated;
  }
  h.next = pos;
  return check_ok ? ArjRead::Ok : ArjRead::BadCheck;
}

// The text at `from` in the basic header up to its NUL (or the header's end).
// Returns its length; `end` becomes the offset after the NUL.
size_t textAt(const ArjHeader& h, size_t from, size_t& end) {
  if (from >= h.size) {
    end = h.size;
    return 0;
  }
  const void* nul = std::memchr(h.basic + from, 0, h.size - from);
  const size_t length = nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - (h.basic + from)) : h.size - from;
  // Without a NUL the sum would pass the header's end: text from 36 in a 40-byte header has length
  // 4, and end becomes 40, not 41.
  end = std::min(from + length + 1, h.size);
  return length;
}

// True when the header's comment (after the name) is not empty.
bool hasComment(const ArjHeader& h) {
  size_t after_name = 0;
  textAt(h, h.basic[kArjOffFirstSize], after_name);
  size_t after_comment = 0;
  return textAt(h, after_name, after_comment) != 0;
}

}  // namespace

bool detectArj(const ForeignWindow& window, ByteSource& source, ForeignArchive& out) {
  const size_t positions = std::min(window.size, kForeignScanPositions);
  ArjHeader h;
  for (size_t i = 0; i < positions && i + kIdAndSizeBytes <= window.size; ++i) {
    const uint8_t* p = window.bytes + i;
    // A cheap filter before the full read. A size of 0 passes it, but then readArjHeader answers
    // End and the scan moves on.
    if (loadLe16(p) != kArjHeaderId || loadLe16(p + 2) > kArjMaxBasicHeaderSize) continue;
    // The two id bytes can turn up by chance in other data, so the check must match as well. The
    // read goes through the source because the header may reach beyond the window.
    if (readArjHeader(source, window.offset + i, h) != ArjRead::Ok) continue;
    // Detection accepts a header shorter than kMinFirstSize, so each field needs its own size
    // test.
    const uint8_t flags = h.size > kArjOffFlags ? h.basic[kArjOffFlags] : 0;
    out = ForeignArchive{};
    out.kind = ArchiveKind::Arj;
    out.start = h.next;
    out.position = h.next;
    out.has_av = (flags & kMainFlagsAv) != 0;
    out.volume = (flags & kMainFlagVolume) != 0;
    out.has_comment = h.size >= kMinFirstSize && hasComment(h);
    return true;
  }
  return false;
}

void readArjDirectory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                      ForeignDirectory& dir) {
  const uint64_t file_size = source.size();
  ArjHeader h;
  uint64_t at = archive.start;
  for (;;) {
    const ArjRead read = readArjHeader(source, at, h);
    if (read == ArjRead::End) break;
    if (read == ArjRead::NotHeader) {
      noteFault(dir, ForeignStatus::BadLayout, at);
      break;
    }
    if (read == ArjRead::Truncated) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    if (read == ArjRead::BadCheck) noteFault(dir, ForeignStatus::BadHeaderCheck, at);
    const size_t first_size = h.basic[kArjOffFirstSize];
    // Makes the fixed offsets used below valid and keeps the start of the name within the header.
    // A first_size equal to h.size passes and gives an empty name.
    if (h.size < kMinFirstSize || first_size < kMinFirstSize || first_size > h.size) {
      noteFault(dir, ForeignStatus::BadLayout, at);
      break;
    }

    const uint8_t type = h.basic[kArjOffType];
    uint64_t data_size = 0;
    if (type == kTypeMain) {
      if (hasComment(h)) dir.has_comment = true;
    } else {
      // Read for a volume label too: it is not listed, but its data must still be skipped.
      data_size = loadLe32(h.basic + kArjOffPackedSize);
      if (type != kTypeVolumeLabel) {
        ForeignEntry e;
        const uint8_t flags = h.basic[kArjOffFlags];
        e.version = h.basic[kArjOffVersionNeeded];
        e.host_os = h.basic[kArjOffHostOs];
        e.method = h.basic[kArjOffMethod];
        const uint32_t stored_time = loadLe32(h.basic + kArjOffTime);
        if (e.host_os == kHostUnix) {
          // Archives made on Unix store the time in seconds since 1970.
          e.has_unix_time = true;
          e.unix_time = stored_time;
          e.file_time = platform::dosFromTime(time_t(stored_time));
        } else {
          e.file_time = stored_time;
        }
        e.packed_size = data_size;
        e.unpacked_size = loadLe32(h.basic + kArjOffOriginalSize);
        e.crc = loadLe32(h.basic + kArjOffCrc);
        // For other hosts the field is not taken as DOS bits; the attributes stay 0 apart from the
        // directory bit, which comes from the type.
        if (hostHasDosAttributes(e.host_os)) e.attributes = uint8_t(loadLe16(h.basic + kArjOffAttributes));
        if (type == kTypeDirectory) e.attributes |= uint8_t(kAttrDirectoryBit);
        e.encrypted = (flags & kFlagEncrypted) != 0;
        e.to_next = (flags & kFlagToNext) != 0;
        e.from_prev = (flags & kFlagFromPrev) != 0;
        e.has_comment = hasComment(h);
        size_t after_name = 0;
        const size_t name_length = textAt(h, first_size, after_name);
        // Names are stored in code page 437.
        makeCp437EntryName(h.basic + first_size, name_length, e.name);
        // Leaves the header loop before the size test below, so a refusal sets `stopped` without
        // adding a fault.
        if (!deliverEntry(dir, sink, e)) break;
      }
    }
    // The min keeps the subtraction from wrapping. In a file of 1000 bytes with next at 900, a
    // data size of 100 fits and 101 is Truncated. The entry has been delivered by then, so one
    // whose data is cut short is still listed.
    if (data_size > file_size - std::min(file_size, h.next)) {
      noteFault(dir, ForeignStatus::Truncated, at);
      break;
    }
    // If the file ends here without an end header, the next readArjHeader gets no bytes and
    // reports Truncated.
    at = h.next + data_size;
  }
}

}  // namespace zok
