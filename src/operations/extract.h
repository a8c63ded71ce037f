// Extracting and testing: taking entries out of an archive into files of the
// destination directory (e, x and the archive-to-directory route of the
// engine), or decoding them only to check their CRC (t, and the test after
// adding or deleting with TestAfter).
//
// One routine, processEntry, handles a single entry for both purposes; two
// walkers drive it: extractArchive (the selected entries, in archive order)
// and testArchive (every file entry).
//
// Extraction never writes outside the destination directory: every stored
// name goes through safeRelativePath before it is joined to the destination,
// and its path is walked from the destination without passing through a
// symbolic link (openDestination).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/limits.h"
#include "base/safe_path.h"
#include "operations/engine.h"
#include "system/platform_directories.h"

namespace zok {

struct ArchiveSession;

// The smallest piece a file is written in; pieces are BufferSize(5), and
// less than the decoder's window (half of it when need be).
constexpr size_t kMinPieceBytes = 2048;

// What becomes of a file that stands where an entry is extracted.
enum class ExistingFiles {
  Ask,      // replaced after "Overwrite?" (unless the run has answered it)
  Replace,  // replaced without a question (a directory of our own)
};

// Extracts the selected entries of SourcePanel's archive into SecondPanel's
// directory, in archive order, and returns what was left undone. `mode` is
// ModeCopy for the commands and ModeExtractAll for the temporary extraction
// of an archive-to-archive copy; no date filter applies here in either (the
// selection has applied it). Entries passed over in a solid archive are
// decoded without output ("analyzing") so the window holds what the
// selected entries refer to.
CopyResult extractArchive(ArchiveSession& session, OperationMode mode, ExistingFiles existing);

// Tests every file entry of the archive `archive_file` (an absolute path):
// each is decoded and its CRC checked. A CRC error is returned as a file
// not copied. The test writes a fresh result of its own; it becomes RunState
// only when that was clear, so a test run after adding keeps the adding's
// result.
CopyResult testArchive(ArchiveSession& session, const char* archive_file);

// testArchive after a command changed the archive (TestAfter): the run's
// totals of files and sizes stay those of the change.
CopyResult testArchiveAfterChange(ArchiveSession& session, const char* archive_file);

// The lb command's walk of a ZOK archive `archive_file`: one bare line
// (printBareLine) for each entry the file masks select, in archive order:
// its whole stored path, a directory with a trailing '/', a link as
// "path -> target" (its target decoded and CRC-checked; a damaged one is
// reported and not listed), control characters as '?'. In a solid archive
// the entries before a link are decoded too, as its data refers to theirs.
void listOwnArchiveBare(ArchiveSession& session, const char* archive_file);

// The t command: testArchive on SourcePanel's archive.
void testCommand(ArchiveSession& session);

// The outcome of processEntry's look at the destination.
enum class DestinationResult {
  Opened,         // `file.handle` is an open, new, empty file
  Skipped,        // the user kept the existing file (or it could not be deleted)
  LeftOut,        // refused and named, the others go on: a symbolic link on its path
  Failed,         // cannot be created (reported)
  DirectoryDone,  // a directory entry: the directory exists
  NodeReady,      // a link or FIFO entry: its name is free in `file.directory`, nothing made yet
};

// Where the entries of one extraction go: what becomes of a file that
// stands at an entry's name, and the destination's directories, held open
// from one entry to the next (each is walked and opened once while the
// entries stay in it, never through a link).
struct ExtractionDestination {
  ExistingFiles existing = ExistingFiles::Ask;
  platform::DirectoryChain directories;
};

// The destination of one entry while it is written. The directory that
// holds it stays open, so the file is created, finished or removed in that
// very directory even if a name above it changes in the meantime.
struct DestinationFile {
  int directory = -1;           // handle of the directory holding the entry's name (the chain's)
  int handle = -1;              // the new file, open for writing (Opened)
  const char* leaf = nullptr;   // the entry's last name, inside `path`
  char path[kPathBuffer] = {};  // SecondPanel's directory + '/' + name, for messages
};

// Opens the destination of the entry named `name` (a safe relative path)
// with DOS attributes `attributes`: SecondPanel's directory + '/' + name.
// The directories of the path are walked from the destination (through
// `destination.directories`, which keeps them open for the next entry) and
// the missing ones created; none may be a symbolic link (such an entry is
// named, left out with StateRefused in leftOutState(), and LeftOut returned).
// An existing name in the last place (a link counts, and is never
// followed) is replaced only after the question "File already exists:" ...
// "Overwrite?" (unless the run has answered it Always or
// `destination.existing` is Replace) and, for a read-only file,
// confirmProtectedDelete; the new file is then created fresh, with the
// permission bits of `attributes` already (platform::createFileAt). For an
// entry whose stored mode is a symbolic link or a FIFO nothing is created:
// NodeReady leaves the directory open and the name free. Skipped and LeftOut
// are files not copied; Failed has shown its message (RunState 5 when the
// path's directories could not be made). Only Opened and NodeReady leave
// `file` open, its directory valid until the next call with the same
// `destination`: closeDestination releases it.
DestinationResult openDestination(RememberedAnswers& answers, const char* name, uint32_t attributes,
                                  ExtractionDestination& destination, DestinationFile& file);

// Closes the file `file` holds (harmless when nothing is open); with
// `remove` the file is deleted first, by its name in its directory, never
// through a link. The directory stays open in its chain.
void closeDestination(DestinationFile& file, bool remove);

// Processes the entry whose FileHeader is current in session.header. With
// a `destination` it is written there under `name` (a safe relative path;
// a file there is dealt with as `destination->existing` says), else (null)
// only decoded; `name` in its in-memory form is also what messages show. The CRC is checked and shown
// (ShowCrcResult); with `count` the entry adds to the run totals. A full
// destination disk shows "Not enough space on destination drive to extract",
// sets RunState 4 and undone.disk_full, and removes the partial file; so does
// any other failure or a break. An entry whose data ends before its
// declared size is a CRC error whatever its CRC, and its file is removed
// (and not counted); so is the file of an encrypted entry that fails its
// CRC check (a wrong password). An encrypted entry goes through the password step
// when the decoder starts it; a cancel there stops with RunState 255.
// A file kept back, left out or failing its CRC check sets
// undone.not_all_copied.
void processEntry(ArchiveSession& session, CopyResult& undone, ExtractionDestination* destination, bool count,
                  const char* name);


}  // namespace zok
