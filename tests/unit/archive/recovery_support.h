// Helpers for the tests of recovery records and repair: archives of a chosen
// size built from raw headers, records appended to them, and a sink that
// keeps what it is given.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "archive/foreign_archive.h"
#include "archive/recovery.h"
#include "support/test_data.h"
#include "unit/archive/archive_bytes.h"

namespace zoktest {

// Keeps every byte written; refuses bytes once `limit` would be passed.
struct StringSink : zok::ByteSink {
  std::string bytes;
  size_t limit = SIZE_MAX;
  bool write(const void* data, size_t size) override {
    if (bytes.size() + size > limit) return false;
    bytes.append(static_cast<const char*>(data), size);
    return true;
  }
};

inline zok::MemoryByteSource sourceOf(const std::string& file) {
  return zok::MemoryByteSource(u8(file), file.size());
}

// The stored name of entry `index` of the archives below.
inline std::string entryName(int index) { return "dir\\file" + std::to_string(index) + ".bin"; }

// A MainHeader and stored entries of random data and mixed sizes (up to
// `largest` bytes each): at most `size` bytes, less than one more entry
// header short of it.
inline std::string archiveOfSize(uint64_t seed, size_t size, size_t largest = 40000) {
  std::string archive = mainHeaderBytes();
  const std::string sizes = randomBytes(seed, 4096);
  for (int i = 0;; ++i) {
    const size_t overhead = fileEntryBytes(entryName(i), "").size();
    if (archive.size() + overhead >= size) break;
    const size_t pick = (uint8_t(sizes[(2 * i) % sizes.size()]) << 8 | uint8_t(sizes[(2 * i + 1) % sizes.size()]));
    size_t data = 1 + pick % largest;
    data = std::min(data, size - archive.size() - overhead);
    archive += fileEntryBytes(entryName(i), randomBytes(seed * 1000 + i, data));
  }
  return archive;
}

// `module` + `archive` + the recovery record covering `archive`.
inline std::string withRecord(const std::string& archive, const std::string& module = "") {
  const std::string file = module + archive;
  zok::MemoryByteSource source = sourceOf(file);
  StringSink record;
  EXPECT_TRUE(zok::writeRecoveryRecord(source, module.size(), uint32_t(archive.size()), record));
  return file + record.bytes;
}

}  // namespace zoktest
