// Where a self-extracting module writes: the destination directory and
// everything below it. A stored name's directories are walked from the
// destination without following a symbolic link (a link in the way leaves
// the entry out, exit code 10), a file is created only where no name
// stands (what stands there is removed itself after the overwrite
// question, never what a link points to), and files and directories get
// their stored times and permission bits less the umask.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok::sfx {

// Every run starts afresh: no destination, no directories made, overwrite
// questions asked; the umask is read.
void startDestination();
// -y: existing files are replaced without asking.
void replaceWithoutAsking();

// Opens the destination: the directory `path` (made with its parents when
// missing) or, for nullptr, the current one. False (said why) when it
// cannot be had.
bool openDestination(const char* path);
void closeDestination();

// Makes the directory entry `relative` below the destination (`shown` is
// the entry's name in messages); its time and mode are set at the end.
void makeDirectory(const char* relative, const char* shown, uint32_t dos_time, uint32_t attributes);

// Opens a new file for `relative` below the destination, asking before an
// existing one is replaced. -1 when the entry is left out (said why), -2
// when the user cancelled the run.
int createDestination(const char* relative, const char* shown);

// Clears the way for the entry `relative` below the destination as
// createDestination does, without creating anything: returns the handle of
// the directory that is to hold it (its name there is the last component of
// `relative`), -1 when the entry is left out (said why), -2 when the user
// cancelled the run.
int prepareNode(const char* relative, const char* shown);

// Makes, inside `dir` (prepareNode's handle, closed here), the symbolic
// link holding `target` (taken as it is, relative or absolute, never
// followed) or, for a null `target`, the FIFO with the stored permission
// bits less the umask, and gives it its stored time.
void makeNode(int dir, const char* relative, const char* shown, const char* target, uint32_t dos_time,
              uint32_t attributes);

// Writes all `size` bytes: 0, or the kernel's -errno of the failed write
// (-ENOSPC, -EFBIG, -EDQUOT when the disk or the file size limit is full).
long writeAll(int fd, const uint8_t* bytes, size_t size);
// The write error `error` (writeAll's result) means there is no room.
bool isNoRoom(long error);

// Closes a file made by createDestination: with its stored time and mode
// when it holds the entry (`keep`), else it is removed.
void closeDestinationFile(int fd, const char* relative, uint32_t dos_time, uint32_t attributes, bool keep);

// Gives the directories made their stored times and modes, deepest first,
// once their files are in.
void finishDirectories();

}  // namespace zok::sfx
