// The body shared by the harnesses of the RAR, ZIP and ARJ listers. Each
// input is read three ways by one format's detector and directory reader:
// - as a whole file: the detector over the reader's windows (544 bytes at
//   every multiple of 512, zero-filled past the end, at most 128), and the
//   directory read from where it found an archive;
// - with the format's marker in front, so arbitrary bytes stand right behind
//   a marker the detector accepts as far as it can;
// - straight into the directory reader, as if a main header had just ended
//   (the reader's own checks are all that stand between it and the bytes).
// None may crash, hang, read outside the input or keep more than the input
// can describe.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/foreign_archive.h"

namespace zokfuzz {

using ForeignDetector = bool (*)(const zok::ForeignWindow&, zok::ByteSource&, zok::ForeignArchive&);
using ForeignReader = void (*)(zok::ByteSource&, const zok::ForeignArchive&, zok::ForeignEntrySink&,
                               zok::ForeignDirectory&);

// Checks every entry and keeps only a count, so memory stays flat whatever
// the input holds.
struct CheckingSink : zok::ForeignEntrySink {
  size_t count = 0;
  bool addEntry(const zok::ForeignEntry& e) override {
    const void* nul = std::memchr(e.name.text, 0, sizeof e.name.text);
    if (nul == nullptr || size_t(static_cast<const char*>(nul) - e.name.text) != e.name.length) __builtin_trap();
    ++count;
    return true;
  }
};

// The smallest stored entry of the formats is larger than this, so no input
// yields more entries than its size allows.
constexpr size_t kMinEntryBytes = 7;

inline void readAndCheck(zok::ByteSource& source, const zok::ForeignArchive& archive, ForeignReader read) {
  CheckingSink sink;
  zok::ForeignDirectory dir;
  read(source, archive, sink, dir);
  if (size_t(dir.entry_count) != sink.count || dir.file_count > dir.entry_count) __builtin_trap();
  if (sink.count > source.size() / kMinEntryBytes + 1) __builtin_trap();
}

inline void detectAndRead(const uint8_t* data, size_t size, ForeignDetector detect, ForeignReader read) {
  zok::MemoryByteSource source(data, size);
  for (size_t k = 0; k < 128 && k * 512 < size; ++k) {
    uint8_t window[544] = {};
    source.readAt(k * 512, window, sizeof window);
    zok::ForeignArchive found;
    if (!detect(zok::ForeignWindow{window, sizeof window, k * 512}, source, found)) continue;
    readAndCheck(source, found, read);
    return;
  }
}

struct Marker {
  const uint8_t* bytes;
  size_t size;
};

// `start` is what the directory reader is given for the third reading.
inline int fuzzForeignFormat(const uint8_t* data, size_t size, ForeignDetector detect, ForeignReader read,
                             const std::vector<Marker>& markers, const zok::ForeignArchive& start) {
  detectAndRead(data, size, detect, read);
  for (const Marker& marker : markers) {
    std::vector<uint8_t> behind(marker.bytes, marker.bytes + marker.size);
    behind.insert(behind.end(), data, data + size);
    detectAndRead(behind.data(), behind.size(), detect, read);
  }
  zok::MemoryByteSource source(data, size);
  readAndCheck(source, start, read);
  return 0;
}

}  // namespace zokfuzz
