// The archive being processed: what openArchive establishes and what the
// reader (readNextHeader, readData) and the writer (writeHeader, writeData,
// closeArchive) share while one archive is open. It is held by the archive's
// session (archive/archive_session.h). One archive is open at a time;
// opening a volume closes the previous one first.
#pragma once
#include <cstdint>

#include "archive/format.h"
#include "codec/text_codec.h"
#include "options/settings.h"

namespace zok {

struct ArchiveSession;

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
  bool junior_sfx = false;    // JUNIOR_SFX: its entries stay within the junior module's reach
  bool has_av = false;        // HAS_AV
  bool has_recovery = false;  // HAS_RECOVERY
  bool sfx = false;           // SFX: the set's first volume is the .exe
  // DOS date/time of the archive file when it was opened (to keep it).
  uint32_t time_at_open = 0;
  // Length of the archive file at opening (a failed append is cut back to it).
  uint64_t length_at_open = 0;
  // A header has been read into session.header and its entry not yet dealt with
  // (kept, dropped or rewritten).
  bool header_pending = false;
  // Data bytes of the current entry not yet read; readNextHeader skips them.
  uint32_t remaining_data = 0;
  // File offset of the header now in session.header. At the end of the
  // archive it stays at the last header read, so that a RecoveryHeader that
  // ended the archive can still be found and cut off by the writer.
  uint64_t header_offset = 0;
  // The last header read is a RecoveryHeader.
  bool recovery_header = false;
  // The last header read is a file entry whose data is encrypted.
  bool entry_encrypted = false;
  // session.header holds a header read from this archive (cleared at opening,
  // at the end of the archive and on a broken header).
  bool header_valid = false;
  // Set while readData follows the entry being read into the next volume:
  // the continued header read there goes on with the entry's decryption
  // instead of starting a new one.
  bool continuing_entry = false;
  // Data bytes of the current entry in the volumes before this one.
  uint64_t packed_before = 0;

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
  // Empty, or the new name under which closeArchive saves the temporary
  // archive (a name no file has; the archive's own file is removed once the
  // new one stands there, and `name` follows): the s command.
  char save_as[kPathBuffer] = {};
};

// The user's own AV text is settings.AvText.
static_assert(kAvTextBuffer == kMaxAvLength + 1);

// A comment in its packed (stored) form; `size` 0 means no comment.
struct PackedComment {
  uint8_t bytes[kPackedTextMaxBytes] = {};
  size_t size = 0;
};

// ---------------------------------------------------------------------------
// Opening and walking a ZOK archive

// True for the commands that only read the archive (l, v, t, e, x, cw): for
// them openArchive opens no output.
bool commandIsReadOnly(CommandKind command);

// How openArchive goes about it; every choice is off unless named.
struct OpenOptions {
  // Make a new archive instead of opening an existing one.
  bool create = false;
  // Show the message of a failure (and set RunState 5).
  bool report_errors = false;
  // Show the main comment and the creator of an archive with an AV.
  bool show_main_comment = false;
  // Key the archive's ciphers afresh from the passwords of the run.
  bool reset_passwords = false;
  // The options the archive is written with, in place of WriteOptions (a
  // repaired archive is written plain); copied at once.
  const ArchiveOptions* write_options = nullptr;
};

// Opens the archive `name` for the command in settings.Command, or with
// `create` makes a new one: under the extension ".exe" when a self-extracting
// archive is asked for (AddSFX of the options written with, first volume); an existing file
// is overwritten only after "Create new archive / Found existing
// archive-file, overwrite" was answered Yes or Always (or the run's
// remembered overwrite_archive is set); No and Cancel leave RunState 5.
//
// On success session.state holds the absolute name, the start, the main
// header flags, the archive's time and length at opening; session.reader is
// open and session.header holds the MainHeader (the current header); for
// modifying commands session.writer is open at the end of the archive.
// session.write_options (see there) follows the archive's solid flag. With
// `show_main_comment` the main comment is shown (when ViewCmts is on) and,
// for an existing archive with an AV, who created it.
//
// On failure returns false; with `report_errors` the message ("Could not
// open archive:", "Could not open archive for update (probably read
// only!):", "Is no ZOK archive:") is shown with the name and RunState is 5.
bool openArchive(ArchiveSession& session, const char* name, const OpenOptions& options);

// Reads the next block header into session.header. The entry of the previous
// header is disposed of first (keepEntry: kept in place, or copied into the
// temporary archive) and its unread data skipped. Returns true when a
// complete, trustworthy header was read. Returns false at the end of the
// archive, or for a header that
// fails its check, overflows the header buffer, has fields outside the header
// or data past the end of the file: then "Header broken" / "Use
// repair-function to recover files of" is shown and RunState becomes 9.
//
// A volume that ends with a FileHeader flagged TO_NEXT is followed into the
// next volume (openNextVolume) while session.follow_volumes is on: the
// continued parts of that entry there (flagged FROM_PREV) belong to the
// entry just passed and are skipped, so the header returned is the next
// entry's. A FROM_PREV header is returned only as the first entry of a
// volume that was opened directly.
bool readNextHeader(ArchiveSession& session);

// readNextHeader that stops at the end of the volume whatever
// session.follow_volumes says: each volume is read to its own end.
bool readVolumeHeader(ArchiveSession& session);

// Steps of openArchive that belong to modules built on top of the archive
// container, held by the archive's session (ArchiveSession::hooks). The
// driver installs showMainComment in the session it makes for each archive.
// A step whose hook is empty is left out.
struct ArchiveHooks {
  // Shows the main comment of the MainHeader in session.header.
  void (*showMainComment)(ArchiveSession& session) = nullptr;
};

}  // namespace zok
