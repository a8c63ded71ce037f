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
// (archive/repack.h): the kept entries in front of the first replaced one are
// decoded into the compressor's window, and every entry behind a replaced one
// is compressed again, so that the archive stays decodable from its start.
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns; a failed or interrupted operation leaves an existing archive
// as it was and deletes an archive it created.
#pragma once
#include <cstdint>

#include "driver/settings.h"  // kPathBuffer
#include "operations/engine.h"

namespace zok {

// The whole operation for `mode` (ModeCopy, ModeMove, ModeFresh or
// ModeUpdate): SecondPanel must be an archive panel and the selection must
// have been built and saved (operations/selection.h). Names are taken
// relative to the current directory (the source panel's). Sets
// ArchiveCreated when the archive did not exist. With settings.TestAfter
// the archive is tested afterwards. RunState 10 when there is nothing to do
// (every selected name is up to date in the archive).
void addFiles(OperationMode mode);

// Adds the file or directory `name` (relative to the current directory,
// in-memory form) as a new entry of the open archive: header from the file's
// size, time and attributes, then its data through the compressor. With
// `store_only` the data is stored without compression; with `count_it` the
// file adds to the run totals. A file whose attributes cannot be read shows
// "Could not open source file." and sets RunState 5; one that cannot be
// opened shows "Error opening file." / "Access denied." and sets
// NotAllCopied; a file of more than 4 GiB is refused with an error line and
// NotAllCopied (the others go on). A read error shows "Error while reading"
// with the name and sets RunState 6, so the entry never claims data it does
// not hold. Runs inside addFiles (directly or through the compressor's
// request to store a file again): the read buffer it takes is kept for the
// next file and released when addFiles ends.
void addOneFile(const char* name, bool store_only, bool count_it);

// Walks the entries of the open archive against the saved selection and
// decides, for each entry that a selected name would replace, whether the
// entry stays or is dropped (see addFiles). `ask` allows the overwrite and
// read-only questions (settings.Overwrite and settings.DeleteReadOnly answer
// them when set). In ModeFresh only the names that replace an older entry
// remain selected; in ModeUpdate names whose entry is as new or newer leave
// the selection. Saves the selection again, in the solid order for a solid
// archive. RunState 10 when the selection became empty and nothing was
// dropped.
void reconcileEntries(bool ask, OperationMode mode);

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

}  // namespace zok
