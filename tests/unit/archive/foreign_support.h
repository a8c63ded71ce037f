// Helpers for the tests of the RAR, ZIP and ARJ listers: fixtures, a sink
// that keeps the entries, and a detection walk over a whole file in the
// archive reader's windows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "archive/foreign_archive.h"

namespace zoktest {

using Bytes = std::vector<uint8_t>;

// A fixture of tests/files/foreign.
inline Bytes foreignFixture(const std::string& name) {
  const std::string path = std::string(ZOK_TEST_FILES_DIR) + "/foreign/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps every entry; refuses the entry after `limit` of them.
struct EntryList : zok::ForeignEntrySink {
  std::vector<zok::ForeignEntry> entries;
  size_t limit = SIZE_MAX;
  bool addEntry(const zok::ForeignEntry& entry) override {
    if (entries.size() >= limit) return false;
    entries.push_back(entry);
    return true;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name.text);
    return out;
  }
};

using ForeignDetector = bool (*)(const zok::ForeignWindow&, zok::ByteSource&, zok::ForeignArchive&);

// Walks `bytes` as the archive reader does: windows of 544 bytes at every
// multiple of 512, zero-filled past the end, at most 128 of them. Returns the
// first window's result where `detect` succeeds.
inline std::optional<zok::ForeignArchive> detectInFile(const Bytes& bytes, ForeignDetector detect) {
  constexpr size_t kWindow = 544, kStep = 512, kBlocks = 128;
  zok::MemoryByteSource source(bytes.data(), bytes.size());
  for (size_t k = 0; k < kBlocks && k * kStep < bytes.size(); ++k) {
    uint8_t window[kWindow] = {};
    source.readAt(k * kStep, window, kWindow);
    zok::ForeignArchive found;
    if (detect(zok::ForeignWindow{window, kWindow, k * kStep}, source, found)) return found;
  }
  return std::nullopt;
}

using ForeignReader = void (*)(zok::ByteSource&, const zok::ForeignArchive&, zok::ForeignEntrySink&,
                               zok::ForeignDirectory&);

// The directory of `bytes` read from `start` (and with the given archive
// flags), into `list`.
inline zok::ForeignDirectory readFrom(const Bytes& bytes, ForeignReader read, EntryList& list,
                                      zok::ForeignArchive archive) {
  zok::MemoryByteSource source(bytes.data(), bytes.size());
  zok::ForeignDirectory dir;
  read(source, archive, list, dir);
  return dir;
}

// What a detector and a directory reader make of one file.
struct Listing {
  std::optional<zok::ForeignArchive> archive;
  zok::ForeignDirectory dir;
  EntryList list;
};

// Detects `bytes` with `detect` and, when found, reads its directory with `read`.
inline Listing listForeign(const Bytes& bytes, ForeignDetector detect, ForeignReader read) {
  Listing l;
  l.archive = detectInFile(bytes, detect);
  if (l.archive) l.dir = readFrom(bytes, read, l.list, *l.archive);
  return l;
}

inline zok::ForeignArchive at(uint64_t start) {
  zok::ForeignArchive a;
  a.start = start;
  return a;
}

// "YYYY-MM-DD" of a DOS date/time.
inline std::string dosDate(uint32_t dos) {
  const zok::DosDateTime t = zok::unpackDosTime(dos);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

// "YYYY-MM-DD hh:mm:ss" of a DOS date/time.
inline std::string dosDateTime(uint32_t dos) {
  const zok::DosDateTime t = zok::unpackDosTime(dos);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

}  // namespace zoktest
