// Writes small ZOK archives of stored entries byte by byte, with the
// format's header builders: names are stored exactly as given (in-memory
// form, '/' becomes '\'), however hostile, and a test may damage the data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "archive/format.h"
#include "support/scratch_dir.h"

namespace zoktest {

struct StoredFile {
  std::string name;
  std::string data;
  // Data as it is written into the archive when it differs from `data`
  // (the CRC is always that of `data`): damage.
  std::string written = {};
  bool use_written = false;
  // DOS attributes: 0x10 makes a directory entry (no data), 0x01 read-only.
  uint32_t attributes = 0x20;
  // When nonzero, the size the header declares instead of the data's.
  uint32_t claimed_size = 0;
  // Block flags set besides HAS_DATA (ENCRYPTED...).
  uint16_t extra_flags = 0;
};

inline uint32_t storedFileTime() { return zok::packDosTime({2001, 2, 3, 4, 5, 6}); }

// `av_text` (stored form) goes into the main header as it is; HAS_AV comes
// from `main_flags` alone.
inline void writeStoredArchive(const std::string& path, const std::vector<StoredFile>& files,
                               uint16_t main_flags = 0, uint8_t extract_version = 10,
                               const std::string& av_text = "") {
  std::string bytes;
  zok::HeaderBuffer buf;
  zok::MainHeader main;
  main.block.block_flags = main_flags;
  main.created = storedFileTime();
  main.extract_version = extract_version;
  main.av_length = static_cast<uint8_t>(av_text.size());
  main.av_text = reinterpret_cast<const uint8_t*>(av_text.data());
  size_t size = zok::buildMainHeader(buf, main);
  bytes.append(reinterpret_cast<const char*>(buf.bytes), size);
  for (const StoredFile& f : files) {
    const std::string& written = f.use_written ? f.written : f.data;
    char stored[zok::kPathBuffer];
    const size_t stored_size = zok::makeStoredName(f.name.c_str(), stored, sizeof(stored));
    zok::FileHeader h;
    h.block.block_flags = static_cast<uint16_t>(zok::HAS_DATA | f.extra_flags);
    h.packed_size = static_cast<uint32_t>(written.size());
    h.unpacked_size = f.claimed_size != 0 ? f.claimed_size : static_cast<uint32_t>(f.data.size());
    h.file_time = storedFileTime();
    h.attributes = f.attributes;
    h.data_crc = zok::crcUpdate(zok::kCrcStart, f.data.data(), f.data.size());
    h.method = zok::kMethodStore;
    h.name_size = static_cast<uint16_t>(stored_size);
    h.name = reinterpret_cast<const uint8_t*>(stored);
    size = zok::buildFileHeader(buf, h);
    bytes.append(reinterpret_cast<const char*>(buf.bytes), size);
    bytes += written;
  }
  writeFile(path, bytes);
}

}  // namespace zoktest
