// Adding files: the directory-to-archive route of the operation engine
// (commands a, m, f and u).
//
// addFiles opens (or creates) the archive of SecondPanel, sets the compressor
// up, decides for every selected name that already has an entry whether the
// old entry stays or is replaced (reconcileEntries), and then adds the
// remaining names of the saved selection one by one (addOneFile): a
// FileHeader is written and the file's data goes through the compressor.
// Files whose packed data would not be smaller are stored instead.
//
// In a solid archive every file's packed data depends on all entries before
// it. Adding to an existing solid archive therefore runs a repack pass
// (operations/repack.h): the kept entries in front of the first replaced one are
// decoded into the compressor's window, and every entry behind a replaced one
// is compressed again, so that the archive stays decodable from its start.
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns; a failed or interrupted operation leaves an existing archive
// as it was and deletes an archive it created. A single file that cannot be
// added (it cannot be opened, is larger than 4 GiB, or its name cannot be
// stored) is named in an error line and left out; the others go on, the
// archive is kept, and leftOutState() makes the exit code say so.
//
// An old entry is only given up for a file that can take its place: a file
// that has become too large or unreadable leaves its entry in the archive,
// with a warning. Should a file whose entry was dropped still fail when its
// turn comes (it changed in between), the whole change is given up, so the
// entry is never lost.
#pragma once
#include <cstdint>

#include "base/limits.h"
#include "operations/engine.h"

namespace zok {

struct ArchiveSession;

// What one adding operation owns (the file being added, its read buffer, the
// names replacing an entry, the test-after flag); addFiles makes one and
// hands it to the steps below.
struct AddingOperation;

// The whole operation for `mode` (ModeCopy, ModeMove, ModeFresh or
// ModeUpdate): SecondPanel must be an archive panel and the selection must
// have been built and saved (operations/selection.h). Names are taken
// relative to the current directory (the source panel's). Sets
// session.created when the archive did not exist. With settings.TestAfter
// the archive is tested afterwards. RunState 10 when there is nothing to do
// (every selected name is up to date in the archive). Returns what was left
// undone: files left out or kept back, and a CRC error of the test after.
CopyResult addFiles(ArchiveSession& session, OperationMode mode);

// Adds the file or directory `name` (relative to the current directory,
// in-memory form) as a new entry of the open archive: header from the file's
// size, time and attributes, then its data through the compressor. With
// `store_only` the data is stored without compression; with `count_it` the
// file adds to the run totals. Returns true when the entry was written.
// A file that vanished since it was selected shows "Could not open source
// file." with its name and sets RunState 5. A file left out, with the others
// going on, sets op.result.not_all_copied and leftOutState(): one that cannot be opened
// ("Error opening file." with its name, 5), one of more than 4 GiB or whose
// name cannot be stored (an error line naming it, 10). A read error shows
// "Error while reading" with the name and sets RunState 6, so the entry
// never claims data it does not hold. Runs inside addFiles (directly or
// through the compressor's request to store a file again): the read buffer
// it takes is kept for the next file and released when addFiles ends.
bool addOneFile(AddingOperation& op, const char* name, bool store_only, bool count_it);

// Walks the entries of the open archive against the saved selection and
// decides, for each entry that a selected name would replace, whether the
// entry stays or is dropped (see addFiles). An entry is dropped only when
// the disk file can be added (a directory, or a file of at most 4 GiB that
// opens for reading); otherwise the file is named as left out, a warning
// says the old entry stays, and the name leaves the selection. A directory
// entry is never replaced: a file of its name is refused with "Tried to
// overwrite directory with file." and left out (leftOutState() 10). `ask` allows the overwrite and
// read-only questions (the run's remembered answers overwrite and delete_read_only answer
// them when set). In ModeFresh only the names that replace an older entry
// remain selected; in ModeUpdate names whose entry is as new or newer leave
// the selection. Saves the selection again, in the solid order for a solid
// archive. RunState 10 when the selection became empty and nothing was
// dropped.
void reconcileEntries(AddingOperation& op, bool ask, OperationMode mode);

// True when `name` has one of the extensions of the store-archives rule
// (RAR, ZIP, ARJ, ZOK, LZH, LHA, in any case): with settings.StoreArcs such
// a file is stored without compression. Only the text after the last '.' of
// the last path component counts.
bool isArchiveExtension(const char* name);

// The stored name of an entry made from `name` (in-memory form): the stored
// form of the path (storedName), placed under `archive_path` (a place inside
// the archive, '/' separated, empty for its root). False when nothing is
// left or the result does not fit.
bool entryNameFor(const char* name, const char* archive_path, char (&out)[kPathBuffer]);

// True when a file `name` would get a stored name in the archive being
// added to (under SecondPanel's place inside it): one that is not left out
// for its name.
bool nameFitsArchive(const char* name);

}  // namespace zok
