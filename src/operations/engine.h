// The operation engine: the two panels of every copy-like command, and the
// copy and delete operations that work between them.
//
// Each side of an operation is a Panel: a plain directory, or a place inside
// an archive (the directory that holds the archive file, the archive's name
// and a path inside it). The engine does not know "add" or "extract": it
// copies (moves, freshens, updates) the selected files from SourcePanel to
// SecondPanel, and the kinds of the two panels decide what that is:
//   directory -> archive   adding (operations/adding.h)
//   archive   -> directory extracting (operations/extract.h)
//   archive   -> archive   extracting into a temporary directory, then adding
// Deleting removes the selected files from SourcePanel: from the disk, or
// entries from the archive. After a move has copied everything, the engine
// deletes the sources with the same machinery.
//
// The driver fills both panels for each archive:
//   a, m, f, u  source: the current directory   second: the archive
//   e, x        source: the archive              second: the destination directory
//   all others  source: the archive              second: the current directory (unused)
//
// Questions answered "Always" are remembered in the run's RememberedAnswers
// (options/answers.h, reached through the archive session), which -y sets
// from the start: overwrite (an existing file is to be replaced) and
// delete_read_only (a read-only, hidden or system file is to be replaced or
// deleted). Both stay set for the rest of the run.
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns; callers test RunState after each step.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/limits.h"
#include "options/answers.h"

namespace zok {

struct ArchiveSession;

// A path inside an archive: 263 characters and a NUL.
constexpr size_t kArchivePathBuffer = 264;
// The full panel path: directory, '/', archive name, '/', path inside.
constexpr size_t kPanelPathBuffer = 2 * kPathBuffer + kArchivePathBuffer;

// What the engine does with the selected files. Values are fixed: they are
// also the date filters of the selection (operations/selection.h).
enum OperationMode : int {
  ModeCopy = 0,
  ModeMove = 1,
  ModeFresh = 2,   // replace only files that exist at the destination and are older
  ModeUpdate = 3,  // add files that are missing at the destination or older there
  // Extraction of the selected entries into a temporary directory (the first
  // half of an archive-to-archive copy in fresh and update mode, and archive
  // recreation): everything is extracted, no date filter applies.
  ModeExtractAll = 5,
};

// One side of an operation.
struct Panel {
  // The directory of the panel; for an archive panel the directory that
  // holds the archive file. Absolute.
  char directory[kPathBuffer] = {};
  // The archive file's name inside `directory`; empty for a plain directory.
  char archive_name[kPathBuffer] = {};
  // The place inside the archive ('/' separated, no leading '/'); empty for
  // its root (always so for the command line).
  char archive_path[kArchivePathBuffer] = {};

  bool isArchive() const { return archive_name[0] != 0; }
};

// Where files are taken from, and where they go: the named records of the
// design, kept for the process. Their one writer is the driver, which fills
// both for each archive; an operation that works on another place for a
// while (a temporary directory) saves and restores the panel it changes.
extern Panel SourcePanel;
extern Panel SecondPanel;

// Makes `panel` the plain directory `directory` (no archive, no place).
void setDirectoryPanel(Panel& panel, const char* directory);

// Makes `panel` the archive `archive_file` (an absolute path): its directory
// and name are split from the path; the place inside is the root. False when
// the path does not fit (the panel is then unchanged).
bool setArchivePanel(Panel& panel, const char* archive_file);

// The archive file of an archive panel: directory + '/' + archive name.
// False for a plain directory or when it does not fit (`out` is then empty).
bool panelArchiveFile(const Panel& panel, char (&out)[kPathBuffer]);

// The full panel path, used only to compare panels: the directory; then '/'
// and the archive name (unless the panel is a plain directory); then '/' and
// the path inside the archive when that is not empty. Case is kept: names
// that differ in case are different files here.
void fullPanelPath(const Panel& panel, char (&out)[kPanelPathBuffer]);

// ---------------------------------------------------------------------------
// What a copy left undone

// What adding, extracting or copying between directories returns to the
// engine, which decides on it: a move deletes its sources only when every
// file arrived; the temporary extraction of an archive-to-archive copy that
// filled its disk asks for another temporary directory.
struct CopyResult {
  // A selected file was not copied: skipped at an overwrite question, could
  // not be opened, or failed its CRC check (also when crcErrorState() was set
  // before).
  bool not_all_copied = false;
  // An extraction found its destination disk full (RunState is 4 then).
  bool disk_full = false;

  CopyResult& operator|=(const CopyResult& other) {
    not_all_copied = not_all_copied || other.not_all_copied;
    disk_full = disk_full || other.disk_full;
    return *this;
  }
};

// What an operation found nothing to do for.
enum class NothingTo {
  Add,      // adding, freshening or updating selected no file
  Extract,  // the file arguments of e or x matched no entry
  Delete,   // the file arguments of d matched no entry
  Comment,  // the file arguments of cf matched no file entry
};

// Says in one line that an operation found nothing to do. For an
// extraction, an argument that names a directory on disk gets the hint that
// a destination directory is written with a trailing '/'. The run state is
// left as it is.
void reportNothingSelected(NothingTo what);

// ---------------------------------------------------------------------------
// Operations

// Copies (mode ModeCopy), moves, freshens or updates the selected files from
// SourcePanel to SecondPanel. The commands a, e and x call it with ModeCopy,
// m with ModeMove, f with ModeFresh and u with ModeUpdate, always with
// `no_confirm` set (otherwise a yes/no question confirms the operation
// first). Refuses equal panels ("Copy is not possible." / "Directories are
// equal."). A move deletes the sources afterwards, unless something failed
// or was skipped ("Not all selected files copied." / "Deleting will not
// happen."). SourcePanel is restored at the end, whatever happens.
void copyOperation(ArchiveSession& session, OperationMode mode, bool no_confirm);

// Deletes the files selected by the file masks from SourcePanel: from the
// disk for a plain directory, entries from the archive for a ZOK archive
// (the d command, with `no_confirm` set). A foreign archive is left alone.
void deleteOperation(ArchiveSession& session, bool no_confirm);

// Sends the built selection where the kinds of the two panels say (see the
// table at the top) and returns what was left undone. Used by copyOperation
// and by archive recreation (ModeExtractAll).
CopyResult route(ArchiveSession& session, OperationMode mode);

// Deletes every name of the saved selection from the disk (relative names
// are taken in the current directory), showing "Deleting" and the name for
// each, until RunState is set or the user breaks. Directories come after
// their contents in the list, so they are empty when their turn comes. A
// name that could not be deleted is shown and the others go on; the run
// then ends with exit code 10 (noteLeftOut: the request could not be
// carried out whole) unless something else went wrong.
void deleteFilesOnDisk(RememberedAnswers& answers);

// The question before a read-only, hidden or system file is deleted:
// "Found read-only, hidden or system-file." / "Delete it anyway?", unless
// the run's remembered delete_read_only (which Always sets; Cancel sets
// RunState 255).
// True when the file may go.
bool confirmProtectedDelete(RememberedAnswers& answers);

// Deletes one file or (empty) directory. A symbolic link is removed itself,
// never what it leads to (a dangling one too). A name that does not exist is
// success. A read-only, hidden or system file is deleted only after the
// question "Found read-only, hidden or system-file." / "Delete it anyway?"
// (Always sets the remembered delete_read_only; Cancel sets RunState 255); its
// read-only bit is cleared first. A failure shows "Could not delete file or
// directory." / "Access denied."
enum class DeleteOutcome {
  Gone,      // deleted, or there was nothing to delete
  Declined,  // the user kept a protected file (No, Cancel)
  Failed,    // the system refused: shown
};
DeleteOutcome deleteOneFile(RememberedAnswers& answers, const char* path);

// Copies `text` with its terminator into `out` of `size` bytes; false, with
// `out` untouched, when it does not fit.
bool copyText(char* out, size_t size, const char* text);

// Creates each missing directory of the directory part of `path` (the text
// before its last '/'), one component after the other from the left. On
// failure shows "Error while creating destination file" with the path,
// sets RunState 5 and returns false.
bool createPathDirectories(const char* path);

}  // namespace zok
