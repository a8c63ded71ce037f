/*
 * Shared ground of the foreign-format readers: bounded reads from memory, and the conversion of
 * stored names, checks and Unix modes into the program's own forms. A reader reports its results
 * into one ForeignDirectory, through deliverEntry for an entry and noteFault for a fault. The two
 * are independent, so entries can still be counted after a fault was recorded.
 */
#include "archive/foreign_archive.h"

#include <cstring>

#include "base/crc32.h"
#include "system/platform.h"

namespace zok {

size_t MemoryByteSource::readAt(uint64_t offset, void* out, size_t n) {
  // Tested first because the subtraction below would wrap for an offset past the end.
  if (offset >= size_) return 0;
  const size_t available = size_ - size_t(offset);
  const size_t take = n < available ? n : available;
  if (take != 0) std::memcpy(out, data_ + offset, take);
  return take;
}

uint32_t standardCrc32(const void* data, size_t size) { return ~crcUpdate(kCrcStart, data, size); }

void makeCp437EntryName(const uint8_t* stored, size_t size, EntryName& out) {
  // A longer name could not be kept anyway; one byte more than fits lets
  // the cut be noticed.
  char input[kPathBuffer + 1];
  size_t n = 0;
  while (n < size && n < kPathBuffer && stored[n] != 0) {
    input[n] = char(stored[n]);
    ++n;
  }
  input[n] = '\0';
  // Up to three UTF-8 bytes per code page byte.
  char utf8[kPathBuffer * 3 + 1];
  const size_t length = platform::cp437ToUtf8(input, utf8, sizeof utf8);
  makeEntryName(reinterpret_cast<const uint8_t*>(utf8), length, out);
}

uint8_t dosAttributesFromMode(uint32_t mode) {
  constexpr uint32_t kTypeMask = 0170000;
  constexpr uint32_t kTypeDirectory = 0040000;
  constexpr uint32_t kOwnerWrite = 0200;
  constexpr uint8_t kReadOnly = 0x01;
  uint8_t attributes = 0;
  if ((mode & kTypeMask) == kTypeDirectory) attributes |= uint8_t(kAttrDirectoryBit);
  // Only the owner's write bit counts: 0100444 gives 0x01, 0040755 the directory bit alone, and a
  // mode of 0 comes out read-only.
  if (!(mode & kOwnerWrite)) attributes |= kReadOnly;
  return attributes;
}

void noteFault(ForeignDirectory& dir, ForeignStatus status, uint64_t offset) {
  if (dir.status != ForeignStatus::Ok) return;
  dir.status = status;
  dir.fault_offset = offset;
}

bool deliverEntry(ForeignDirectory& dir, ForeignEntrySink& sink, const ForeignEntry& entry) {
  // Asked before any counting, so a refused entry leaves no trace in the totals.
  if (!sink.addEntry(entry)) {
    dir.stopped = true;
    return false;
  }
  ++dir.entry_count;
  if (!entry.isDirectory()) ++dir.file_count;
  dir.total_unpacked += entry.unpacked_size;
  dir.total_packed += entry.packed_size;
  if (entry.encrypted) dir.encrypted_files = true;
  if (entry.has_comment) dir.commented_files = true;
  return true;
}

}  // namespace zok
