// The platform's files: opening, reading, writing and closing, times,
// attributes and access, names, locks, the current directory and free
// space. Conventions as in system/platform.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace zok::platform {

// Flags of OpenFile. Exactly one of kRead, kWrite, kReadWrite.
enum OpenFlags : unsigned {
  kRead = 0x01,
  kWrite = 0x02,
  kReadWrite = 0x03,
  kAppend = 0x20,     // every write goes to the end
  kNoFollow = 0x40,   // fail (ELOOP) when the last component is a symbolic link
};

// Opens the existing file `name` (files are made by createFile only);
// returns a handle (>= 0) or -1. A directory cannot be opened
// (EISDIR), nor a FIFO or socket (ENXIO), so a search result can be opened
// blindly. Symbolic links are followed unless kNoFollow is given.
int openFile(const char* name, unsigned flags);

// What createFile does when something already stands at the name.
enum class TakenName {
  Refuse,   // fail with EEXIST
  Replace,  // remove it first (the caller has the user's consent)
};

// Creates `name` as a new, empty regular file open for `access` (kWrite or
// kReadWrite; permissions 0666 less the umask, or those of the regular file
// it replaces). Nothing that stood at the
// name is ever opened or written: with TakenName::Replace a file, FIFO,
// socket or symbolic link there is removed first (a link itself, never the
// file it leads to, dangling or not); a directory is not (EISDIR). The name
// is then created with O_CREAT|O_EXCL|O_NOFOLLOW, so a name that something
// took meanwhile fails (EEXIST) instead of being written through. Every
// file ZOK creates under a name it makes itself comes from here. Returns the
// handle or -1.
int createFile(const char* name, unsigned access, TakenName taken);

// True when anything stands at `name`: a file, a directory, a FIFO, or a
// symbolic link (dangling too: links are not followed).
bool nameTaken(const char* name);

// Opens the log `name` for appending, creating it fresh when it is missing.
// A symbolic link at the name is never followed (ELOOP), so a link planted
// there cannot turn the log into a write to another file; and the open
// never waits: a FIFO without a reader fails at once (ENXIO). FIFOs with a
// reader and devices such as /dev/null are written as they are. Returns the
// stream (writes block as usual once it is open), or nullptr with errno set.
std::FILE* openLogStream(const char* name);

// Reads up to `count` bytes; returns the bytes read (0 at end of file) or -1.
// Retries after signals and short reads until `count` or end of file.
int64_t readFile(int handle, void* buffer, size_t count);

// Writes all `count` bytes; returns `count` or -1 (ENOSPC when space or the
// file-size limit ran out; part of the data may have been written).
int64_t writeFile(int handle, const void* buffer, size_t count);

// Moves the file position (whence: SEEK_SET, SEEK_CUR, SEEK_END); returns the
// new position or -1.
int64_t seekFile(int handle, int64_t offset, int whence);

// Cuts or extends the file to the current position. 0 / -1.
int setEndOfFile(int handle);

// Closes the handle. 0 / -1 (a delayed write error shows here).
int closeFile(int handle);

// Length of the open file in bytes, or -1.
int64_t fileLength(int handle);

// DOS date/time (date in the high 16 bits) of the file's last modification,
// or 0 on failure.
uint32_t getHandleTime(int handle);
uint32_t getNameTime(const char* name);

// Sets the modification (and access) time from a DOS date/time. 0 / -1.
int setHandleTime(int handle, uint32_t dos_date_time);
int setNameTime(const char* name, uint32_t dos_date_time);

// DOS attribute bits as ZOK uses them on POSIX.
constexpr uint32_t kAttrReadOnly = 0x01;  // the owner has no write permission
constexpr uint32_t kAttrHidden = 0x02;    // never set on POSIX
constexpr uint32_t kAttrSystem = 0x04;    // never set on POSIX
constexpr uint32_t kAttrLabel = 0x08;     // never set on POSIX
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;   // set for regular files
// The high 16 bits hold the file's st_mode (type and permission bits), as
// found when it was added; 0 there means no mode was stored (archives made
// elsewhere or before modes were kept).
constexpr unsigned kAttrModeShift = 16;
constexpr uint32_t storedMode(uint32_t attributes) { return attributes >> kAttrModeShift; }

// The kind of node the stored mode of `attributes` names. Regular covers
// both a stored regular file and no stored mode at all.
enum class StoredKind { Regular, Directory, Link, Fifo, Socket, Device };
StoredKind storedKind(uint32_t attributes);

// A directory search flag (never an attribute): report symbolic links and
// special files as themselves, not what a link leads to. A link then comes
// with kAttrArchive, its own mode stored and the length of its target as
// its size; a FIFO, socket or device with its mode and size 0.
constexpr uint32_t kSearchNodes = 0x40;

// Attributes of `name` (symbolic links followed). 0 / -1.
int GetAttributes(const char* name, uint32_t& attributes);

// Applies the read-only bit: set removes every write permission, clear gives
// the owner write permission back. Other bits are ignored. 0 / -1.
int SetAttributes(const char* name, uint32_t attributes);

// One match of a directory search.
struct FoundFile {
  uint32_t attributes = 0;     // kAttr* bits
  uint32_t dos_date_time = 0;  // last modification
  uint64_t size = 0;           // bytes (0 for directories); may exceed 32 bits
  char name[260] = {};         // the entry's own name, without directory
};

// Attributes, modification time and size of `name` (links followed), as a
// directory search would report them; `info.name` is left alone. 0 / -1.
int getFileInfo(const char* name, FoundFile& info);

// As getFileInfo, but `name` itself is looked at: a symbolic link or special
// file is described as a directory search with kSearchNodes describes it.
int getNodeInfo(const char* name, FoundFile& info);

// The target text of the symbolic link `name` into `out` of `size` bytes,
// without a terminating zero. Returns its length, or -1 (ENAMETOOLONG when
// it does not fit, EINVAL when `name` is not a link).
int64_t readLinkTarget(const char* name, char* out, size_t size);

// True when both names exist and are the same file (links followed).
bool sameFile(const char* a, const char* b);

// The identity of a file on disk: its device and inode. Two names are the
// same file, however they are spelled (links, "..", hard links), exactly when
// their identities are equal.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool known = false;  // false: the name does not exist or cannot be looked up
  bool operator==(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};
// The identity of `name` (links followed); `known` is false when it has none.
FileIdentity fileIdentity(const char* name);

int MakeDir(const char* name);     // 0 / -1 (permissions 0777 less umask)
int RemoveDir(const char* name);   // 0 / -1 (the directory must be empty)
int deleteFile(const char* name);  // 0 / -1 (not for directories)
// Renames or moves within one file system; an existing destination file is
// replaced. 0 / -1 (EXDEV across file systems).
int RenameFile(const char* old_name, const char* new_name);
// The same, but the destination name must be free: whatever stands there (a
// file, a symbolic link) is neither replaced nor followed. 0 / -1 (EEXIST
// when the name is taken, EXDEV across file systems).
int renameToNewName(const char* old_name, const char* new_name);

// Permission bits (0777) and owner of a file.
struct FileAccess {
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
};
// The access of `name` (links followed). 0 / -1.
int getFileAccess(const char* name, FileAccess& access);
// The access a file newly created by this process gets: 0666 less the umask,
// this process's owner and group.
FileAccess newFileAccess();
// Gives the open file the permission bits of `access`, and its owner and
// group as far as this process may (a refused change of owner or group is
// not an error: the file then keeps this process's). 0 / -1.
int setHandleAccess(int handle, const FileAccess& access);

// Writes the file's data through to the disk. 0 / -1.
int syncFile(int handle);

// The name with every symbolic link in it resolved: the path of the file
// itself, into `out` of `size` bytes. 0 / -1 (ENOENT when it does not exist).
int resolvePath(const char* name, char* out, size_t size);

// True when the open file is the file that `name` leads to now (the same
// device and inode; links followed). False when the name was removed or
// another file was renamed over it.
bool handleIsName(int handle, const char* name);

// True when both handles are open on the same file (device and inode).
bool sameOpenFile(int a, int b);

// Which file an open file is, whatever names lead to it: its device and
// inode, and the time of its last status change, which tells it from a
// file made later under the number of one removed in the meantime.
struct FileNode {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t change_seconds = 0;
  int64_t change_nanoseconds = 0;
  bool operator==(const FileNode&) const = default;
};
// The FileNode of the open file. 0 / -1.
int nodeOfHandle(int handle, FileNode& node);

// Advisory lock on a whole open file, shared between processes: `exclusive`
// for one writer, otherwise shared by readers. Never waits: returns 0, or -1
// with errno telling why (IsLockBusy when another process holds a lock that
// conflicts). The lock goes with the last handle of that open file.
int tryLockFile(int handle, bool exclusive);
// True for the error of TryLockFile that means "held by another process".
bool isLockBusy(int error_code);

// The current directory into `buffer` of `size` bytes. 0 / -1 (ERANGE when it
// does not fit).
int getCurrentDir(char* buffer, size_t size);
int ChangeDir(const char* name);  // 0 / -1

// Free bytes for an unprivileged user on the file system holding `path`,
// saturated at 0xFFFFFFFF; 0 on error.
uint32_t freeSpace(const char* path);

// Free bytes from a block count and block size, saturated at 0xFFFFFFFF.
uint32_t saturatedBytes(uint64_t blocks, uint64_t block_size);

// True for the error codes that mean "no space left" (ENOSPC, EFBIG).
bool isDiskFull(int error_code);

}  // namespace zok::platform
