// Builds real ZOK archives for tests through the archive writer: stored
// (method 0) entries written with writeHeader and writeData, completed and
// saved by closeArchive, exactly as the adding path does.
//
// Header-only, so unit and command-line tests can both use it. It works on
// the process-wide archive state; call it while no other archive is open.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "base/crc32.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/writer.h"
#include "archive/archive_close.h"
#include "archive/save_step.h"
#include "archive/entry_data.h"
#include "base/run_state.h"
#include "options/settings.h"

namespace zoktest {

struct StoredEntry {
  std::string name;  // in-memory form, '/' separators
  std::string data;
  // 5 March 1998, 9:07:00.
  uint32_t file_time = zok::packDosTime({1998, 3, 5, 9, 7, 0});
  uint32_t attributes = 0x20;  // 0x10 makes a directory entry (no data)
  uint16_t extra_flags = 0;    // FROM_PREV, TO_NEXT, ENCRYPTED, HAS_COMMENT...
  // When nonzero, unpacked_size claims this instead of the data's size (for
  // listings of sizes that a test cannot write).
  uint32_t claimed_size = 0;
};

struct ArchiveOptionsForTest {
  bool locked = false;
  bool multi_volume = false;
  bool solid = false;
};

// Fills session.header with the FileHeader of `e` (packed_size 0, method 0).
inline void fillFileHeader(const StoredEntry& e) {
  char stored[zok::kPathBuffer];
  size_t stored_size = zok::makeStoredName(e.name.c_str(), stored, sizeof stored);
  zok::FileHeader h;
  h.block.block_flags = static_cast<uint16_t>(zok::HAS_DATA | e.extra_flags);
  h.unpacked_size = e.claimed_size != 0 ? e.claimed_size : static_cast<uint32_t>(e.data.size());
  h.file_time = e.file_time;
  h.attributes = e.attributes;
  h.method = zok::kMethodStore;
  h.name_size = static_cast<uint16_t>(stored_size);
  h.name = reinterpret_cast<const uint8_t*>(stored);
  zok::buildFileHeader(zok::currentArchive().header, h);
}

// Appends `e` to the open output: header, data, CRC register.
inline void addStoredEntry(const StoredEntry& e) {
  fillFileHeader(e);
  zok::writeHeader();
  zok::currentArchive().file_crc = zok::crcUpdate(zok::kCrcStart, e.data.data(), e.data.size());
  if ((e.attributes & 0x10) == 0 && !e.data.empty()) {
    // writeData may round up to whole cipher blocks: leave room behind the data.
    std::vector<uint8_t> bytes(e.data.begin(), e.data.end());
    bytes.resize(e.data.size() + 8);
    zok::writeData(bytes.data(), e.data.size());
  }
}

// Creates `path` holding `entries`. Returns true when RunState stayed 0.
inline bool writeStoredArchive(const std::string& path, const std::vector<StoredEntry>& entries,
                               const ArchiveOptionsForTest& options = {}) {
  using namespace zok;
  // The builder stands in for the driver: the archive has a session of its own.
  const auto session = std::make_unique<ArchiveSession>();
  const ArchiveSessionScope current(*session);
  settings.Command = CmdA;
  settings.OverwriteArchive = 1;
  WriteOptions = ArchiveOptions{};
  WriteOptions.ComprLevel = 0;
  WriteOptions.CreatSolid = options.solid ? 1 : 0;
  WriteOptions.LockArcs = options.locked ? 1 : 0;
  WriteOptions.VolumeSize = options.multi_volume ? 1 << 20 : -1;
  if (!openArchive(path.c_str(), {.create = true, .report_errors = true})) return false;
  for (const StoredEntry& e : entries) {
    addStoredEntry(e);
    if (RunState != 0) break;
  }
  closeArchive(false);
  // The save step's hold on the break signals ends with the operation.
  finishSavedChange();
  return RunState == 0;
}

}  // namespace zoktest
