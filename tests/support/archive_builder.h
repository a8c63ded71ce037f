// Builds small ZOK archives of stored (method 0) entries for tests, in two
// ways over one entry type:
// - writeStoredArchive goes through the archive writer: writeHeader and
//   writeData, completed and saved by closeArchive, exactly as the adding
//   path does. It works on the process-wide archive state; call it while no
//   other archive is open.
// - writeArchiveBytes lays the archive down byte by byte with the format's
//   header builders: names are stored exactly as given (in-memory form, '/'
//   becomes '\'), however hostile, and a test may damage the data.
//
// Header-only, so unit and command-line tests can both use it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_session.h"
#include "archive/archive.h"
#include "archive/archive_close.h"
#include "archive/entry_data.h"
#include "archive/format.h"
#include "archive/reader.h"
#include "archive/save_step.h"
#include "archive/writer.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/scratch_dir.h"

namespace zoktest {

struct StoredEntry {
  std::string name;  // in-memory form, '/' separators
  std::string data;
  // writeArchiveBytes: the data as it is written into the archive when it
  // differs from `data` (the CRC is always that of `data`): damage.
  std::string written = {};
  bool use_written = false;
  // DOS attributes: 0x10 makes a directory entry (no data), 0x01 read-only.
  uint32_t attributes = 0x20;
  // When nonzero, the size the header declares instead of the data's (for
  // listings of sizes that a test cannot write).
  uint32_t claimed_size = 0;
  // Block flags set besides HAS_DATA (FROM_PREV, TO_NEXT, ENCRYPTED...).
  uint16_t extra_flags = 0;
  // DOS date/time; without one each way has its own (writerFileTime,
  // storedFileTime).
  std::optional<uint32_t> file_time = std::nullopt;
};

// The time of an entry written through the writer without a time of its
// own: 5 March 1998, 9:07:00.
inline uint32_t writerFileTime() { return zok::packDosTime({1998, 3, 5, 9, 7, 0}); }

// The time of an entry written byte by byte without a time of its own, and
// the creation time of those archives: 3 February 2001, 4:05:06.
inline uint32_t storedFileTime() { return zok::packDosTime({2001, 2, 3, 4, 5, 6}); }

// ---------------------------------------------------------------------------
// Through the archive writer

struct ArchiveOptionsForTest {
  bool locked = false;
  bool multi_volume = false;
  bool solid = false;
};

// Fills session.header with the FileHeader of `e` (packed_size 0, method 0).
inline void fillFileHeader(zok::ArchiveSession& session, const StoredEntry& e) {
  char stored[zok::kPathBuffer];
  size_t stored_size = zok::makeStoredName(e.name.c_str(), stored, sizeof stored);
  zok::FileHeader h;
  h.block.block_flags = static_cast<uint16_t>(zok::HAS_DATA | e.extra_flags);
  h.unpacked_size = e.claimed_size != 0 ? e.claimed_size : static_cast<uint32_t>(e.data.size());
  h.file_time = e.file_time.value_or(writerFileTime());
  h.attributes = e.attributes;
  h.method = zok::kMethodStore;
  h.name_size = static_cast<uint16_t>(stored_size);
  h.name = reinterpret_cast<const uint8_t*>(stored);
  zok::buildFileHeader(session.header, h);
}

// Appends `e` to the open output: header, data, CRC register.
inline void addStoredEntry(zok::ArchiveSession& session, const StoredEntry& e) {
  fillFileHeader(session, e);
  zok::writeHeader(session);
  session.file_crc = zok::crcUpdate(zok::kCrcStart, e.data.data(), e.data.size());
  if ((e.attributes & 0x10) == 0 && !e.data.empty()) {
    // writeData may round up to whole cipher blocks: leave room behind the data.
    std::vector<uint8_t> bytes(e.data.begin(), e.data.end());
    bytes.resize(e.data.size() + 8);
    zok::writeData(session, bytes.data(), e.data.size());
  }
}

// Creates `path` holding `entries`. Returns true when RunState stayed 0.
inline bool writeStoredArchive(const std::string& path, const std::vector<StoredEntry>& entries,
                               const ArchiveOptionsForTest& options = {}) {
  using namespace zok;
  // The builder stands in for the driver: the archive has a session of its own.
  const auto owned_session = std::make_unique<ArchiveSession>();
  ArchiveSession& session = *owned_session;
  settings.Command = CmdA;
  session.answers().overwrite_archive = true;
  WriteOptions = ArchiveOptions{};
  WriteOptions.ComprLevel = 0;
  WriteOptions.CreatSolid = options.solid ? 1 : 0;
  WriteOptions.LockArcs = options.locked ? 1 : 0;
  WriteOptions.VolumeSize = options.multi_volume ? 1 << 20 : -1;
  if (!openArchive(session, path.c_str(), {.create = true, .report_errors = true})) return false;
  for (const StoredEntry& e : entries) {
    addStoredEntry(session, e);
    if (RunState != 0) break;
  }
  closeArchive(session, false);
  // The save step's hold on the break signals ends with the operation.
  finishSavedChange(session.save_step);
  return RunState == 0;
}

// ---------------------------------------------------------------------------
// Byte by byte

// `av_text` (stored form) goes into the main header as it is; HAS_AV comes
// from `main_flags` alone.
inline void writeArchiveBytes(const std::string& path, const std::vector<StoredEntry>& entries,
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
  for (const StoredEntry& f : entries) {
    const std::string& written = f.use_written ? f.written : f.data;
    char stored[zok::kPathBuffer];
    const size_t stored_size = zok::makeStoredName(f.name.c_str(), stored, sizeof(stored));
    zok::FileHeader h;
    h.block.block_flags = static_cast<uint16_t>(zok::HAS_DATA | f.extra_flags);
    h.packed_size = static_cast<uint32_t>(written.size());
    h.unpacked_size = f.claimed_size != 0 ? f.claimed_size : static_cast<uint32_t>(f.data.size());
    h.file_time = f.file_time.value_or(storedFileTime());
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
