// The archive being processed: what openArchive establishes and what the
// reader (readNextHeader, readData) and the writer (writeHeader, writeData,
// closeArchive) share while one archive is open. One archive is open at a
// time; opening a volume closes the previous one first.
#pragma once
#include <cstdint>

#include "archive/format.h"
#include "driver/settings.h"

namespace zok {

struct OpenArchiveState {
  // --- Reader side (set by openArchive and readNextHeader) ---

  // Absolute name of the archive (of the volume in use).
  char name[kPathBuffer] = {};
  // File offset of the MainHeader (the size of a module in front of it).
  uint32_t start = 0;
  // The MainHeader flags of the archive at opening.
  bool volume = false;        // MULTI_VOLUME
  bool solid = false;         // SOLID
  bool locked = false;        // LOCKED
  bool has_av = false;        // HAS_AV
  bool has_recovery = false;  // HAS_RECOVERY
  // DOS date/time of the archive file when it was opened (to keep it).
  uint32_t time_at_open = 0;
  // Length of the archive file at opening (a failed append is cut back to it).
  uint64_t length_at_open = 0;
  // A header has been read into headerBuffer and its entry not yet dealt with
  // (kept, dropped or rewritten).
  bool header_pending = false;
  // Data bytes of the current entry not yet read; readNextHeader skips them.
  uint32_t remaining_data = 0;
  // File offset of the header now in headerBuffer.
  uint64_t header_offset = 0;
  // The header now in headerBuffer is a RecoveryHeader.
  bool recovery_header = false;

  // --- Writer side (set by the writer) ---

  // Output goes to the temporary archive instead of the archive itself.
  bool temp_active = false;
  // A header was written whose completion (packed size, CRC) is still due.
  bool pending_written = false;
  // Output offset at which that pending header was written.
  uint64_t pending_offset = 0;
  // At least one header was written since openArchive.
  bool something_written = false;
  // The archive was appended to in place and is cut back on failure.
  bool cut_back = false;
  // The current entry's packed bytes are copied while they are decoded.
  bool keep_by_decoding = false;
  // Largest file_time of the non-directory entries written or kept.
  uint32_t newest_file_time = 0;
  // Volumes begun in this run (0 while the first volume is written).
  int volume_counter = 0;
  // An archive was created by this run (a failure deletes it).
  bool new_archive_created = false;
};

// The one open-archive state of the process.
extern OpenArchiveState archiveState;

// The user's own AV text (empty when the user has none): stamped into new
// archives when asked, and compared with the AV of archives that are read.
// At most 255 characters and a NUL.
extern char userAvText[kMaxAvLength + 1];

// The one header buffer of the process: readNextHeader reads the current
// header into it, writeHeader writes it, operations read its fields.
extern HeaderBuffer headerBuffer;

}  // namespace zok
