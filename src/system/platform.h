// The platform layer: the only code of ZOK that talks to the operating system
// (POSIX). Everything above src/system goes through these routines.
//
// Error reporting: routines that can fail return -1 (or nullptr / false as
// stated) and leave the reason in `errno`; on success they leave `errno` as it
// was. A write that cannot complete for lack of space (ENOSPC, or EFBIG when
// the file-size limit of the process is reached) always reports ENOSPC, so
// `isDiskFull(errno)` is the one test for "disk full".
//
// Names and paths are NUL-terminated UTF-8 byte strings in native form ('/'
// separator); buffers for them are kPathBuffer (260) bytes unless stated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/code_page.h"

namespace zok::platform {

// ---------------------------------------------------------------------------
// Console

// True when standard input is a terminal (keys are then read raw, without
// echo). When false, keys are the bytes of standard input.
bool inputIsConsole();

// True when a key can be read at once. Never blocks. On a terminal the first
// call switches it to raw mode (no echo, no line editing, Ctrl-C still raises
// SIGINT); the previous mode is restored by RestoreConsole, at exit and on the
// break signals. A process in the background of its terminal sees no keys.
bool keyWaiting();

// Reads one key; returns -1 when none is waiting (never blocks). Enter is 13
// ('\n' from a pipe also gives 13), Backspace is 8 (DEL from a terminal also
// gives 8), Esc is 27. A UTF-8 character typed on a terminal arrives as its
// code page 437 byte ('?' when that code page lacks it); other multi-byte
// keys (arrows) arrive as their bytes one after the other.
int readKey();

// True once standard input that is not a terminal has reached its end: no key
// will ever come, so a question should give up at once.
bool inputAtEnd();

// Puts the terminal back into the mode it had before the first keyWaiting.
// Harmless when it was never changed. Safe to call more than once.
void restoreConsole();

// Sleeps for `ms` milliseconds; returns early when a signal arrives.
void sleepMs(int ms);

// True when standard output is a terminal (isatty(1)).
bool outputIsConsole();

// Installs the break handler for SIGINT, SIGQUIT, SIGTERM and SIGHUP: it only
// stores 255 (StateBreak) into RunState. System calls are restarted.
void installBreakHandlers();

// Ignores SIGPIPE and SIGXFSZ, so that neither a reader of standard output
// going away nor the file-size limit of the process kills it in the middle
// of a change: the write fails instead (EPIPE; EFBIG, reported as ENOSPC)
// and the failure is handled like any other. Called first thing at start-up.
void ignoreWriteSignals();

// True for the error of a write whose reader has gone (EPIPE): standard
// output leads into a pipe that nobody reads any more.
bool isOutputGone(int error_code);

// ---------------------------------------------------------------------------
// Files

// Flags of OpenFile. Exactly one of kRead, kWrite, kReadWrite.
enum OpenFlags : unsigned {
  kRead = 0x01,
  kWrite = 0x02,
  kReadWrite = 0x03,
  kCreate = 0x04,     // create when missing (permissions 0666 less umask)
  kTruncate = 0x08,   // cut an existing file to length 0
  kExclusive = 0x10,  // with kCreate: fail (EEXIST) when the name exists
  kAppend = 0x20,     // every write goes to the end
  kNoFollow = 0x40,   // fail (ELOOP) when the last component is a symbolic link
};

// Opens `name`; returns a handle (>= 0) or -1. A directory cannot be opened
// (EISDIR), nor a FIFO or socket (ENXIO), so a search result can be opened
// blindly. Symbolic links are followed unless kNoFollow is given.
int openFile(const char* name, unsigned flags);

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

// One directory search: the entries of a directory that match a pattern,
// one at a time. The search releases what it holds when it ends, at the
// latest when the object goes out of scope. Move-only.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;
  DirectorySearch(DirectorySearch&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
  DirectorySearch& operator=(DirectorySearch&& other) noexcept;
  ~DirectorySearch() { end(); }

  // Starts a search (ending one that runs). `pattern` is a directory part
  // (up to the last '/', none means the current directory) followed by a
  // mask, compared with each name through mask images as names inside an
  // archive are (base/mask_match.h): ASCII case ignored, `*` fills the rest
  // of its part, `?` is one character or the filler of a shorter name, "*.*"
  // and "*" match every name, a mask ending in "." only names without a
  // dot. `attributes` selects which hidden, system and directory
  // entries are wanted (an entry carrying one of these bits not in
  // `attributes` is skipped); plain files are always wanted. "." and ".." are
  // never returned. Matches come in byte order of their names. Returns 0 and
  // the first match, or -1 (ENOENT when nothing matches).
  int first(const char* pattern, uint32_t attributes, FoundFile& found);

  // Next match: 0, or -1 with ENOENT when there is none.
  int next(FoundFile& found);

  // Ends the search and releases its state. Harmless when none runs.
  void end();

 private:
  void* state_ = nullptr;  // the names found, owned
};

// True when `name` matches `mask` as described at DirectorySearch::first.
bool matchDosMask(const char* mask, const char* name);

// True when both names exist and are the same file (links followed).
bool sameFile(const char* a, const char* b);

int MakeDir(const char* name);     // 0 / -1 (permissions 0777 less umask)
int RemoveDir(const char* name);   // 0 / -1 (the directory must be empty)
int deleteFile(const char* name);  // 0 / -1 (not for directories)
// Renames or moves within one file system; an existing destination file is
// replaced. 0 / -1 (EXDEV across file systems).
int RenameFile(const char* old_name, const char* new_name);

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

// ---------------------------------------------------------------------------
// Files below a directory, never through a symbolic link
//
// Extraction writes only below its destination: these routines work on a
// directory handle and a single name inside it, and never follow a link for
// a lookup, a removal, a new file or its permissions. A directory handle is
// closed with CloseFile.

// Opens the directory `relative` below the directory `base` (followed as
// given: the user chose it) and returns its handle, or -1. `relative` holds
// names separated by '/' ("" is `base` itself); each is opened from the one
// before it without following a link, and with `create` a missing one is
// made (0777 less umask). Fails with ELOOP when a name on the way is a
// symbolic link, ENOTDIR when it is something else than a directory, EINVAL
// for a "." or ".." name.
int openDirBelow(const char* base, const char* relative, bool create);

// What a name inside a directory is, the name itself looked at.
enum class NodeKind { None, File, Directory, Link, Other };

// The kind of `name` inside the directory `dir` and its attributes (kAttr*,
// 0 for a link: a link's own permissions mean nothing). A missing name gives
// NodeKind::None and 0. -1 when it cannot be looked at.
int nodeAt(int dir, const char* name, NodeKind& kind, uint32_t& attributes);

// Creates the directory `name` inside `dir` (0777 less umask). 0 / -1.
int makeDirAt(int dir, const char* name);

// Removes `name` inside `dir`: the directory (it must be empty) with
// `directory`, otherwise the name itself (a link, not what it points to).
// 0 / -1.
int removeAt(int dir, const char* name, bool directory);

// Creates `name` inside `dir` as a new, empty file open for writing
// (permissions 0666 less umask) and returns its handle, or -1: EEXIST when
// the name exists in any form, a link included. Counts as an OpenFile call
// for FaultPlan::open_fail_after.
int createFileAt(int dir, const char* name);

// Gives the open file or directory `handle` the permission bits stored in
// `attributes` (0777 of them, less the umask: never set-user-ID, set-group-ID
// or sticky); without stored bits, applies the read-only bit as
// SetAttributes does to a name. 0 / -1.
int setHandleAttributes(int handle, uint32_t attributes);

// ---------------------------------------------------------------------------
// Environment and clock

// The value of an environment variable, or nullptr when it is not set.
const char* getEnv(const char* name);

struct LocalDateTime {
  int year = 0, month = 0, day = 0;      // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
};
// The current local date and time.
LocalDateTime localNow();

// The directory of the running executable (from /proc/self/exe), without a
// trailing '/' except for the root. 0 / -1.
int ProgramDir(char* buffer, size_t size);

// DOS date/time of a point in time, in local time. Times before 1980 give
// 1 January 1980 00:00:00, times after 2107 give the last DOS second; odd
// seconds round down.
uint32_t dosFromTime(time_t t);
// The point in time of a DOS date/time read as local time.
time_t timeFromDos(uint32_t dos_date_time);

// ---------------------------------------------------------------------------
// Character sets: UTF-8 (file system, terminal) and code page 437 (console
// texts, names stored in archives). Every routine writes a NUL-terminated
// result into `out` of `size` bytes (size >= 1) and never past it; a result
// that does not fit is cut at a character boundary. `in` and `out` must not
// overlap.

// cp437ToUtf8, fromStoredName and looksLikeUtf8 (base/code_page.h) are used
// here as well.
using zok::cp437ToUtf8;

// UTF-8 text to code page 437. Characters the code page lacks, and bytes that
// are not valid UTF-8, become '?'. Returns true when nothing was replaced.
bool utf8ToCp437(const char* in, char* out, size_t size);

// The form of a name stored in an archive: code page 437 when every character
// exists there, otherwise the UTF-8 bytes unchanged (so nothing is lost).
void toStoredName(const char* utf8_name, char* out, size_t size);

using zok::fromStoredName;
using zok::looksLikeUtf8;

// UTF-8 text with every control character (U+0000 to U+001F, U+007F, and the
// C1 controls U+0080 to U+009F) and every byte that is not valid UTF-8
// replaced by one '?'; every other character is copied unchanged. For names
// on their way to the screen or a log: a name comes from the disk or from an
// archive, and must not be able to move the cursor, clear the screen or
// change the terminal's state. Returns true when nothing was replaced.
bool maskControls(const char* in, char* out, size_t size);

// ---------------------------------------------------------------------------
// Faults injected by tests. Each limit counts down over the calls of this
// layer; -1 means no limit. Not for use outside tests.
struct FaultPlan {
  int64_t write_bytes = -1;  // after this many bytes, writes fail with ENOSPC
  int64_t read_bytes = -1;   // after this many bytes, reads fail with EIO
  int open_fail_after = -1;  // after this many more OpenFile calls, all fail with EACCES
  bool rename_fails = false; // RenameFile fails with EXDEV (as across file systems)
  // RenameFile fails with EXDEV when the two names lie in different
  // directories, as if every directory were a file system of its own.
  bool cross_directory_rename_fails = false;
  // Once this many bytes have been written by writeFile, the process sends
  // itself SIGINT (a real break, through the installed handler).
  int64_t break_after_bytes = -1;
  int64_t free_space = -1;   // FreeSpace reports this many bytes (saturated)
  // With free_space: only for paths that begin with this text (nullptr: all
  // paths), so one directory can look full while another has room.
  const char* free_space_path = nullptr;
  // With free_space: the bytes written by writeFile are taken off it, as
  // from a disk that fills up.
  bool free_space_shrinks = false;
};
void setFaults(const FaultPlan& plan);
void clearFaults();

// Takes a fault plan from the environment variable ZOK_TEST_FAULTS, for the
// tests that run the program itself: comma-separated words
// "break_after_bytes=N", "free_space=N" (every file system has N free bytes
// at the start, less what the program writes), "write_bytes=N" (writes fail with a full disk after N bytes),
// "cross_directory_rename_fails" and "report_bytes"
// (at exit, "zok-test-bytes-written=N" goes to standard error). Nothing when
// the variable is not set.
void loadFaultsFromEnvironment();

// Bytes written by writeFile since the start of the process.
int64_t bytesWritten();

// True for the error codes that mean "no space left" (ENOSPC, EFBIG).
bool isDiskFull(int error_code);

}  // namespace zok::platform
