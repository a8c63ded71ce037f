// File-system and path routines: the file and directory access of ZOK above
// the platform layer, the path utilities, the name conversions between the
// file system (UTF-8) and archives (code page 437).
//
// Error convention: a routine that returns 0 / -1 leaves errno untouched on
// success and, on failure, returns -1 with errno telling why. Callers may test
// either. These routines never print and never set RunState; the caller
// chooses the message.
//
// Paths are native: '/' separator, an absolute path starts with '/', no
// drives. Names are NUL-terminated, at most 259 characters (kPathBuffer).
// Routines that return a text return a static buffer that the next call of
// the same routine overwrites: copy the result before calling it again.
//
// The platform's own calls (system/platform_files.h: openFile, deleteFile,
// RenameFile, GetAttributes, getNameTime, freeSpace and the rest) are called
// as they are; this module holds only what is built on them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/limits.h"
#include "system/platform.h"

namespace zok {

using platform::kAttrArchive;
using platform::kAttrDirectory;
using platform::kAttrHidden;
using platform::kAttrLabel;
using platform::kAttrReadOnly;
using platform::kAttrSystem;

// The attributes that make a file "read-only, hidden or system".
constexpr uint32_t kAttrProtected = kAttrReadOnly | kAttrHidden | kAttrSystem;

// Attributes that select every entry but volume labels.
constexpr uint32_t kAttrAllEntries = 0xF7;

// ---------------------------------------------------------------------------
// Names and paths

// The full path of `name`: absolute, with "." and ".." components and
// repeated separators removed (lexically; links are not resolved). The name
// itself when the result would not fit into a path buffer.
std::string FullPathName(const char* name);

// Puts the current directory in front of a path that does not start with
// '/' ("" becomes the current directory). The path must be a kPathBuffer
// buffer; when the result would not fit, the path stays unchanged and the
// result is false.
bool MakeAbsolute(char* path);

// The directory followed by '/', unless it is empty, "/" or already ends in
// '/'. Cut to kPathBuffer - 1 bytes, as a path buffer holds.
std::string withTrailingSlash(const char* directory);

// Splits `path` at its last '/': `directory` (kPathBuffer bytes) receives the
// text before it ("/" when that is the root, "" when there is no '/'), and
// `path` keeps only the text after it. "/a/b" gives "/a" and "b"; "/b" gives
// "/" and "b".
void SplitPath(char* directory, char* path);

// ---------------------------------------------------------------------------
// Files and directories

// The current directory into `buffer` of `length` bytes; returns `buffer`
// ("" when it cannot be had or does not fit).
char* CurrentDir(char* buffer, size_t length);

// Mode bits of FileExists.
constexpr int kExistsWrite = 2;
// 0 when a file or directory of that name exists; with kExistsWrite it must
// also not be read-only (else -1 with EACCES). An empty name fails (ENOENT).
int FileExists(const char* name, int mode);

// True when the name is not empty, has no '*' or '?', and exists.
bool UsableName(const char* name);

// Size in bytes of the named file, or -1 when it cannot be had.
int64_t FileSize(const char* name);
// Size and attributes of the named file (or directory). 0 / -1.
int FileSizeAttr(const char* name, uint64_t& size, uint32_t& attributes);

// ---------------------------------------------------------------------------
// Directory search

struct FindEntry {
  uint32_t attributes = 0;   // kAttr* bits
  uint16_t time = 0;         // DOS time of the last write
  uint16_t date = 0;         // DOS date of the last write
  uint64_t size = 0;         // bytes; may exceed 32 bits (such files are refused by callers)
  char name[kPathBuffer] = {};  // the entry's name, without directory
  platform::DirectorySearch search;
};

// Starts a search for `pattern` (a directory part and a DOS mask, see
// platform::DirectorySearch::first) and fills `entry` with the first match.
// 0 / -1; after 0, EndSearch must follow.
int StartSearch(const char* pattern, uint32_t attributes, FindEntry& entry);
int NextMatch(FindEntry& entry);  // 0 / -1 (ENOENT at the end)
int EndSearch(FindEntry& entry);  // 0; harmless on an ended search

}  // namespace zok
