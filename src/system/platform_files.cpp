// Files by name and by handle through the POSIX calls, with the faults a
// test may inject into them.
#include "system/platform_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/platform_environment.h"
#include "system/platform_internal.h"

namespace zok::platform {
namespace {

// The directory part of a name (up to its last '/'; "" for none).
std::string directoryOf(const char* name) {
  // Only the text is compared by the rename faults: "a/b/c" gives "a/b", while "./x" gives "." and
  // "x" gives "", so those two count as different directories.
  const char* slash = std::strrchr(name, '/');
  return slash ? std::string(name, static_cast<size_t>(slash - name)) : std::string();
}

}  // namespace

// The attributes and modes of a file's status, for the directory routines
// too (system/platform_internal.h).

uint32_t attributesOf(const struct stat& st) {
  // The whole mode, type bits included, is kept in the upper part, where storedKind finds the type
  // again. Only the owner's write bit decides read-only: 0644 is writable, 0444 and 0464 are
  // read-only.
  uint32_t attr = S_ISDIR(st.st_mode) ? kAttrDirectory : S_ISREG(st.st_mode) ? kAttrArchive : 0u;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  return attr | (static_cast<uint32_t>(st.st_mode & 0xFFFFu) << kAttrModeShift);
}

mode_t modeWithAttributes(mode_t mode, uint32_t attributes) {
  // Masking with 07777 drops the type bits but keeps set-user-ID, set-group-ID and sticky.
  // Read-only takes writing from everyone (0755 becomes 0555); its absence gives writing back to
  // the owner alone (0444 becomes 0644).
  mode &= 07777;
  return (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
}

// ---------------------------------------------------------------------------
// Files

int openFile(const char* name, unsigned flags) {
  // Here and in most routines below, errno is saved on entry and put back on success, so a call
  // that succeeds leaves an earlier error code readable; on failure errno tells the reason.
  int saved_errno = errno;
  if (faults().open_fail_after == 0) {
    errno = EACCES;
    return -1;
  }
  // Counts down to 0 and stays there: with 2, two more calls pass and each later one fails.
  // createFile shares this counter, and the -1 for no limit is never decremented.
  if (faults().open_fail_after > 0) --faults().open_fail_after;
  if (faults().open_fail_name != nullptr) {
    const char* slash = std::strrchr(name, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : name, faults().open_fail_name) == 0) {
      errno = EACCES;
      return -1;
    }
  }
  int oflags = O_CLOEXEC | O_NONBLOCK;
  switch (flags & kReadWrite) {
    case kRead: oflags |= O_RDONLY; break;
    case kWrite: oflags |= O_WRONLY; break;
    default: oflags |= O_RDWR; break;
  }
  if (flags & kAppend) oflags |= O_APPEND;
  if (flags & kNoFollow) oflags |= O_NOFOLLOW;
  // Without O_CREAT a missing name fails with ENOENT; new files come from createFile or
  // openLogStream.
  int fd = open(name, oflags, 0666);
  if (fd < 0) return -1;
  // O_NONBLOCK only keeps the open of a FIFO from hanging; such files and
  // directories are refused, and blocking mode is restored for the rest.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  // Needed although open succeeded: a directory can be opened for reading, and a FIFO too under
  // O_NONBLOCK. errno is set after close, which could overwrite it.
  if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  errno = saved_errno;
  return fd;
}

bool nameTaken(const char* name) {
  int saved_errno = errno;
  struct stat st {};
  // lstat looks at the name itself, so a link that points to nothing still counts as taken.
  const bool taken = lstat(name, &st) == 0;
  errno = saved_errno;
  return taken;
}

// Makes a new file and never writes into an existing one. Replace removes the old name first;
// otherwise a name that exists makes the exclusive open fail with EEXIST. The same happens when
// another process takes the name between the unlink and the open.
int createFile(const char* name, unsigned access, TakenName taken) {
  int saved_errno = errno;
  if (faults().open_fail_after == 0) {
    errno = EACCES;
    return -1;
  }
  if (faults().open_fail_after > 0) --faults().open_fail_after;
  // A regular file replaced hands its permission bits on, as cutting it to
  // length 0 would have kept them (a private temporary file stays private).
  mode_t kept = 0666;
  bool keeps = false;
  if (taken == TakenName::Replace) {
    struct stat st {};
    if (lstat(name, &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      // Only a regular file hands its bits on. A link or FIFO that is replaced leaves `kept` at
      // 0666, which the umask then narrows as for any new file.
      keeps = S_ISREG(st.st_mode);
      if (keeps) kept = st.st_mode & 0777;
      // unlink removes a link itself, never what it leads to.
      if (unlink(name) != 0 && errno != ENOENT) return -1;
    }
  }
  const int mode = (access & kReadWrite) == kReadWrite ? O_RDWR : O_WRONLY;
  const int fd = open(name, mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kept);
  if (fd < 0) return -1;
  // open applied the umask to `kept`: an old 0664 under umask 022 would come out as 0644 without
  // this.
  if (keeps) fchmod(fd, kept);  // past the umask, as the old file had them
  errno = saved_errno;
  return fd;
}

std::FILE* openLogStream(const char* name) {
  int saved_errno = errno;
  constexpr int kLogFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // The existing log is tried first, without O_CREAT. Only ENOENT leads on to creation; a link in
  // the log's place fails with ELOOP and a FIFO nobody reads with ENXIO, and both end in nullptr.
  int fd = open(name, kLogFlags);
  // A missing log is made fresh, exclusively and without following a link:
  // whatever took the name meanwhile (a planted link too) makes the creation
  // fail rather than be written through.
  constexpr int kNewLogFlags = O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (fd < 0 && errno == ENOENT) fd = open(name, kNewLogFlags, 0666);
  if (fd < 0) return nullptr;
  // O_NONBLOCK only kept the open of a FIFO from waiting for a reader.
  const int fl = fcntl(fd, F_GETFL);
  // Once fdopen succeeds the stream owns the descriptor, and closing the stream closes it. Until
  // then it belongs to this function, so the failure branch closes it and keeps the errno of the
  // step that failed.
  std::FILE* stream = fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 ? fdopen(fd, "a") : nullptr;
  if (stream == nullptr) {
    const int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  errno = saved_errno;
  return stream;
}

// Reads until `count` bytes are there or the file ends, so a result below `count` means the end of
// the file or the plan's limit, not a short read to be retried. With read_bytes at 100, a request
// for 150 returns 100 and the next one fails with EIO.
int64_t readFile(int handle, void* buffer, size_t count) {
  int saved_errno = errno;
  if (faults().read_bytes >= 0) {
    if (faults().read_bytes == 0 && count > 0) {
      errno = EIO;
      return -1;
    }
    count = std::min<size_t>(count, static_cast<size_t>(faults().read_bytes));
  }
  size_t total = 0;
  char* p = static_cast<char*>(buffer);
  while (total < count) {
    ssize_t n = read(handle, p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  if (faults().read_bytes >= 0) faults().read_bytes -= static_cast<int64_t>(total);
  errno = saved_errno;
  return static_cast<int64_t>(total);
}

// All or error: the result is `count` or -1, never a part. After -1 some bytes may already be in
// the file: with write_bytes at 100, a write of 150 stores 100 bytes and then fails with ENOSPC.
int64_t writeFile(int handle, const void* buffer, size_t count) {
  int saved_errno = errno;
  size_t allowed = count;
  if (faults().write_bytes >= 0) {
    allowed = std::min<size_t>(count, static_cast<size_t>(faults().write_bytes));
  }
  size_t total = 0;
  const char* p = static_cast<const char*>(buffer);
  while (total < allowed) {
    ssize_t n = write(handle, p + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A file grown past the size limit is reported as a full disk, so callers have one code to
      // handle.
      if (errno == EFBIG) errno = ENOSPC;
      if (faults().write_bytes >= 0) faults().write_bytes -= static_cast<int64_t>(total);
      int e = errno;
      // The bytes stored before the error still count. countWritten may raise SIGINT, and its
      // handler may change errno, so the code is held in `e` across the call.
      countWritten(total);
      errno = e;
      return -1;
    }
    if (n == 0) {
      // Treated as a full disk, since trying again after a write of nothing could loop forever.
      countWritten(total);
      errno = ENOSPC;
      return -1;
    }
    total += static_cast<size_t>(n);
  }
  countWritten(total);
  if (faults().write_bytes >= 0) {
    faults().write_bytes -= static_cast<int64_t>(total);
    if (allowed < count) {
      errno = ENOSPC;
      return -1;
    }
  }
  errno = saved_errno;
  return static_cast<int64_t>(count);
}

int64_t seekFile(int handle, int64_t offset, int whence) {
  int saved_errno = errno;
  off_t r = lseek(handle, static_cast<off_t>(offset), whence);
  if (r < 0) return -1;
  errno = saved_errno;
  return static_cast<int64_t>(r);
}

// Makes the current position the end of the file: it cuts what lies beyond, or extends with zero
// bytes when the position is past the end. The position itself does not move.
int setEndOfFile(int handle) {
  int saved_errno = errno;
  off_t pos = lseek(handle, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(handle, pos) != 0) {
    if (errno == EFBIG) errno = ENOSPC;
    return -1;
  }
  errno = saved_errno;
  return 0;
}

int closeFile(int handle) {
  int saved_errno = errno;
  if (close(handle) != 0) {
    if (errno == EINTR) {
      // On Linux the handle is released even then; nothing was lost.
      errno = saved_errno;
      return 0;
    }
    // A delayed write error can show up only at close, so the result matters for written files. On
    // Linux the handle is gone even after -1 and must not be closed again.
    if (errno == EFBIG) errno = ENOSPC;
    return -1;
  }
  errno = saved_errno;
  return 0;
}

int64_t fileLength(int handle) {
  int saved_errno = errno;
  struct stat st {};
  if (fstat(handle, &st) != 0) return -1;
  errno = saved_errno;
  return static_cast<int64_t>(st.st_size);
}

uint32_t getHandleTime(int handle) {
  int saved_errno = errno;
  struct stat st {};
  // 0 can stand for failure because dosFromTime never returns it: its smallest value is 1 January
  // 1980, 0x00210000.
  if (fstat(handle, &st) != 0) return 0;
  errno = saved_errno;
  return dosFromTime(st.st_mtime);
}

uint32_t getNameTime(const char* name) {
  int saved_errno = errno;
  struct stat st {};
  if (stat(name, &st) != 0) return 0;
  errno = saved_errno;
  return dosFromTime(st.st_mtime);
}

int setHandleTime(int handle, uint32_t dos_date_time) {
  int saved_errno = errno;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = timeFromDos(dos_date_time);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (futimens(handle, times) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int setNameTime(const char* name, uint32_t dos_date_time) {
  int saved_errno = errno;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = timeFromDos(dos_date_time);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // The flag 0 follows a link, so the time goes to the file it leads to, unlike setNodeTimeAt.
  if (utimensat(AT_FDCWD, name, times, 0) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int GetAttributes(const char* name, uint32_t& attributes) {
  int saved_errno = errno;
  struct stat st {};
  if (stat(name, &st) != 0) return -1;
  attributes = attributesOf(st);
  errno = saved_errno;
  return 0;
}

int getFileInfo(const char* name, FoundFile& info) {
  int saved_errno = errno;
  struct stat st {};
  if (stat(name, &st) != 0) return -1;
  info.attributes = attributesOf(st);
  info.dos_date_time = dosFromTime(st.st_mtime);
  // Size is 0 for a directory, whose st_size depends on the file system and says nothing about its
  // contents.
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  errno = saved_errno;
  return 0;
}

StoredKind storedKind(uint32_t attributes) {
  const mode_t mode = static_cast<mode_t>(storedMode(attributes));
  if (S_ISDIR(mode)) return StoredKind::Directory;
  if (S_ISLNK(mode)) return StoredKind::Link;
  if (S_ISFIFO(mode)) return StoredKind::Fifo;
  if (S_ISSOCK(mode)) return StoredKind::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return StoredKind::Device;
  // Also the answer for a mode without type bits, so an entry that stores no file type is taken as
  // a plain file.
  return StoredKind::Regular;
}

uint32_t nodeAttributesOf(const struct stat& st) {
  uint32_t attr = attributesOf(st);
  // A link and a FIFO are entries holding data like a file (the target
  // text, nothing); an old reader takes them as small files.
  if (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode)) attr |= kAttrArchive;
  return attr;
}

int getNodeInfo(const char* name, FoundFile& info) {
  int saved_errno = errno;
  struct stat st {};
  if (lstat(name, &st) != 0) return -1;
  info.attributes = nodeAttributesOf(st);
  info.dos_date_time = dosFromTime(st.st_mtime);
  // For a link st_size is the length of its target text; directories, FIFOs, sockets and devices
  // give 0.
  info.size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  errno = saved_errno;
  return 0;
}

int64_t readLinkTarget(const char* name, char* out, size_t size) {
  const ssize_t length = readlink(name, out, size);
  if (length < 0) return -1;
  // readlink cuts a long target silently and adds no '\0'. A result that fills the buffer may be
  // cut, so it is refused: with size 10, a target of 9 bytes passes and one of 10 fails. The
  // caller must use the returned length or terminate the text itself.
  if (static_cast<size_t>(length) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return length;
}

int SetAttributes(const char* name, uint32_t attributes) {
  int saved_errno = errno;
  struct stat st {};
  if (stat(name, &st) != 0) return -1;
  const mode_t wanted = modeWithAttributes(st.st_mode, attributes);
  // chmod is skipped when the bits are already right, so the call succeeds even on a file this
  // process may not change.
  if (wanted != (st.st_mode & 07777) && chmod(name, wanted) != 0) return -1;
  errno = saved_errno;
  return 0;
}

bool sameFile(const char* a, const char* b) {
  int saved_errno = errno;
  struct stat sa {}, sb {};
  // Device and inode together identify a file, so hard links and links leading to it compare
  // equal. When either name cannot be looked at, the answer is false.
  bool same = stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  errno = saved_errno;
  return same;
}

FileIdentity fileIdentity(const char* name) {
  int saved_errno = errno;
  FileIdentity identity;
  struct stat st {};
  if (stat(name, &st) == 0) {
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.known = true;
  }
  errno = saved_errno;
  return identity;
}

int MakeDir(const char* name) {
  int saved_errno = errno;
  if (mkdir(name, 0777) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int RemoveDir(const char* name) {
  int saved_errno = errno;
  if (rmdir(name) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int deleteFile(const char* name) {
  int saved_errno = errno;
  if (unlink(name) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int RenameFile(const char* old_name, const char* new_name) {
  int saved_errno = errno;
  if (faults().rename_fails ||
      (faults().cross_directory_rename_fails && directoryOf(old_name) != directoryOf(new_name))) {
    errno = EXDEV;
    return -1;
  }
  // rename replaces an existing `new_name` in one step; renameToNewName is the variant that
  // refuses to.
  if (rename(old_name, new_name) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int renameToNewName(const char* old_name, const char* new_name) {
  int saved_errno = errno;
  if (faults().rename_fails ||
      (faults().cross_directory_rename_fails && directoryOf(old_name) != directoryOf(new_name))) {
    errno = EXDEV;
    return -1;
  }
  if (renameat2(AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a second name, then the first goes.
    if (link(old_name, new_name) != 0) return -1;
    unlink(old_name);
  }
  errno = saved_errno;
  return 0;
}

int getFileAccess(const char* name, FileAccess& access) {
  int saved_errno = errno;
  struct stat st {};
  if (stat(name, &st) != 0) return -1;
  access.mode = st.st_mode & 0777;
  access.owner = st.st_uid;
  access.group = st.st_gid;
  errno = saved_errno;
  return 0;
}

FileAccess newFileAccess() {
  // The umask can only be read by setting it, so the old value is put back at once. A mask of 022
  // gives the mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  FileAccess access;
  access.mode = 0666 & ~static_cast<uint32_t>(mask);
  // The owner and group a new file gets are the ones it has: leave them.
  access.owner = static_cast<uint32_t>(-1);
  access.group = static_cast<uint32_t>(-1);
  return access;
}

int setHandleAccess(int handle, const FileAccess& access) {
  int saved_errno = errno;
  struct stat st {};
  if (fstat(handle, &st) != 0) return -1;
  const uid_t owner = static_cast<uid_t>(access.owner);
  const gid_t group = static_cast<gid_t>(access.group);
  // An owner or group of -1, as newFileAccess gives, means leave it alone; one that already
  // matches needs no fchown either.
  const bool other_owner = owner != static_cast<uid_t>(-1) && owner != st.st_uid;
  const bool other_group = group != static_cast<gid_t>(-1) && group != st.st_gid;
  // Only the superuser may give a file away; a group the owner belongs to
  // is allowed to everyone. What is refused stays as it is.
  if ((other_owner || other_group) && fchown(handle, owner, group) != 0 && other_group &&
      fchown(handle, static_cast<uid_t>(-1), group) != 0) {
    errno = saved_errno;  // the file keeps this process's group
  }
  // Changing the owner may have cleared bits; the permissions come last.
  if (fchmod(handle, static_cast<mode_t>(access.mode & 0777)) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int syncFile(int handle) {
  int saved_errno = errno;
  if (fsync(handle) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int resolvePath(const char* name, char* out, size_t size) {
  int saved_errno = errno;
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return -1;
  size_t length = std::strlen(resolved);
  // The terminating '\0' needs room too. On ERANGE `out` is left untouched, and the text realpath
  // allocated is freed on both ways out.
  if (length + 1 > size) {
    std::free(resolved);
    errno = ERANGE;
    return -1;
  }
  std::memcpy(out, resolved, length + 1);
  std::free(resolved);
  errno = saved_errno;
  return 0;
}

bool handleIsName(int handle, const char* name) {
  int saved_errno = errno;
  struct stat by_handle {}, by_name {};
  // False once the name has been removed or now leads to another file, even though the handle
  // still works on the old one.
  bool same = fstat(handle, &by_handle) == 0 && stat(name, &by_name) == 0 &&
              by_handle.st_dev == by_name.st_dev && by_handle.st_ino == by_name.st_ino;
  errno = saved_errno;
  return same;
}

bool sameOpenFile(int a, int b) {
  int saved_errno = errno;
  struct stat sa {}, sb {};
  const bool same = fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  errno = saved_errno;
  return same;
}

int nodeOfHandle(int handle, FileNode& node) {
  int saved_errno = errno;
  struct stat st {};
  if (fstat(handle, &st) != 0) return -1;
  node.device = static_cast<uint64_t>(st.st_dev);
  node.inode = static_cast<uint64_t>(st.st_ino);
  // The change time moves with each change to content, permissions or links and cannot be set back
  // by futimens, so it shows changes that a restored modification time would hide.
  node.change_seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  node.change_nanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  errno = saved_errno;
  return 0;
}

int tryLockFile(int handle, bool exclusive) {
  int saved_errno = errno;
  int result;
  do {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which isLockBusy recognises,
    // instead of waiting. The lock belongs to the open file and goes when its last descriptor is
    // closed.
    result = flock(handle, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return -1;
  errno = saved_errno;
  return 0;
}

bool isLockBusy(int error_code) { return error_code == EWOULDBLOCK || error_code == EAGAIN; }

int getCurrentDir(char* buffer, size_t size) {
  int saved_errno = errno;
  if (getcwd(buffer, size) == nullptr) return -1;
  errno = saved_errno;
  return 0;
}

int ChangeDir(const char* name) {
  int saved_errno = errno;
  if (chdir(name) != 0) return -1;
  errno = saved_errno;
  return 0;
}

uint32_t saturatedBytes(uint64_t blocks, uint64_t block_size) {
  constexpr uint64_t kMax = 0xFFFFFFFFu;
  // Dividing first keeps the product from overflowing 64 bits. For blocks of 4096 the bound is
  // 1048575: 2097152 blocks (8 GiB) saturate, while 1048575 blocks give 4294963200.
  if (block_size != 0 && blocks > kMax / block_size) return 0xFFFFFFFFu;
  uint64_t bytes = blocks * block_size;
  return bytes > kMax ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint32_t freeSpace(const char* path) {
  if (faults().free_space >= 0 &&
      (faults().free_space_path == nullptr ||
       (path != nullptr && std::strncmp(path, faults().free_space_path, std::strlen(faults().free_space_path)) == 0))) {
    int64_t free = faults().free_space;
    // A disk that fills up as the program writes to it.
    const int64_t written = g_faultState.bytes_written;
    // With 1000 bytes planned, 300 written leave 700 and 1200 written leave 0. The total counts
    // from the start of the process.
    if (faults().free_space_shrinks) free = free > written ? free - written : 0;
    return saturatedBytes(static_cast<uint64_t>(free), 1);
  }
  int saved_errno = errno;
  struct statvfs vfs {};
  std::string p = (path == nullptr || *path == '\0') ? "." : path;
  // A name that does not exist yet lies on the file system of its directory.
  while (statvfs(p.c_str(), &vfs) != 0) {
    // Each round drops the last component: "a/b/new" is tried as "a/b", "a" and then ".", and
    // "/new" as "/". When even "." or "/" fails, or the error is not about a missing part, the
    // answer is 0.
    size_t slash = p.find_last_of('/');
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    if (slash == std::string::npos) {
      if (p == ".") return 0;
      p = ".";
    } else if (slash == 0) {
      if (p == "/") return 0;
      p = "/";
    } else {
      p.resize(slash);
    }
  }
  errno = saved_errno;
  // f_bavail counts the blocks open to ordinary users, without the superuser's reserve, in units
  // of f_frsize.
  return saturatedBytes(vfs.f_bavail, vfs.f_frsize);
}

// Takes EFBIG as well, for error codes that did not pass through the mapping in writeFile,
// setEndOfFile and closeFile.
bool isDiskFull(int error_code) { return error_code == ENOSPC || error_code == EFBIG; }

}  // namespace zok::platform
