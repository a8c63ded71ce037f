#include "sfx/sfx_destination.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "base/limits.h"
#include "base/run_state.h"
#include "sfx/sfx_messages.h"
#include "sfx/sfx_output.h"
#include "sfx/sfx_system.h"
#include "sfx/sfx_time.h"

namespace zok::sfx {

namespace {

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr unsigned kAttrModeShift = 16;
constexpr size_t kMaxDirectories = 8192;
constexpr size_t kDirectoryPoolBytes = 256 * 1024;

int g_destination = -1;
// -y, or Always at an overwrite question: existing files are replaced.
bool g_yes_to_all = false;
uint32_t g_umask = 022;

// Opens the directory `relative` below the destination, walking each
// component without following a link and making the missing ones. -ELOOP
// when a link stands in the way.
int openDirectoryBelow(const char* relative, bool create) {
  int dir = static_cast<int>(systemCall(SYS_openat, g_destination, reinterpret_cast<long>("."),
                                        O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return dir;
  char component[kPathBuffer];
  const char* p = relative;
  while (*p != '\0') {
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '/') ++n;
    if (n >= sizeof component) {
      systemCall(SYS_close, dir);
      return -ENAMETOOLONG;
    }
    for (size_t i = 0; i < n; ++i) component[i] = p[i];
    component[n] = '\0';
    p += n;
    if (*p == '/') ++p;
    long next = systemCall(SYS_openat, dir, reinterpret_cast<long>(component),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next == -ENOENT && create) {
      const long made = systemCall(SYS_mkdirat, dir, reinterpret_cast<long>(component), 0777);
      if (made == 0 || made == -EEXIST) {
        next = systemCall(SYS_openat, dir, reinterpret_cast<long>(component),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
    }
    if (next == -ENOTDIR) {
      // O_DIRECTORY may answer first for a link: tell a link apart.
      struct stat st {};
      if (systemCall(SYS_newfstatat, dir, reinterpret_cast<long>(component), reinterpret_cast<long>(&st),
                     AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        next = -ELOOP;
      }
    }
    systemCall(SYS_close, dir);
    if (next < 0) return static_cast<int>(next);
    dir = static_cast<int>(next);
  }
  return dir;
}

void leaveOutForLink(const char* name) {
  putWithName(Msg(MsgId::NotExtractedASymbolicLinkStands), name);
  noteState(StateRefused);
}

// The permission bits an entry gets: its stored mode, else read-only or
// not, less the umask; never set-user-ID, set-group-ID or sticky.
uint32_t modeOf(uint32_t attributes, bool directory) {
  uint32_t mode = (attributes >> kAttrModeShift) & 0777;
  if ((attributes >> kAttrModeShift) == 0) {
    mode = directory ? 0777 : 0666;
    if ((attributes & kAttrReadOnly) != 0) mode &= ~0222u;
  }
  return mode & ~g_umask;
}

void setTimeAndMode(int fd, uint32_t dos_time, uint32_t attributes, bool directory) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<long>(timeFromDos(dos_time));
  times[1].tv_sec = times[0].tv_sec;
  systemCall(SYS_utimensat, fd, 0, reinterpret_cast<long>(times), 0);
  systemCall(SYS_fchmod, fd, static_cast<long>(modeOf(attributes, directory)));
}

// Directories made: their modes and times are set once their files are in.
struct MadeDirectory {
  uint32_t name = 0;  // offset in the pool
  uint32_t time = 0;
  uint32_t attributes = 0;
};
MadeDirectory g_directories[kMaxDirectories];
size_t g_directory_count = 0;
char g_directory_pool[kDirectoryPoolBytes];
size_t g_pool_used = 0;

void rememberDirectory(const char* relative, uint32_t time, uint32_t attributes) {
  const size_t n = length(relative) + 1;
  if (g_directory_count == kMaxDirectories || g_pool_used + n > sizeof g_directory_pool) return;
  copyText(g_directory_pool + g_pool_used, n, relative);
  g_directories[g_directory_count++] = {static_cast<uint32_t>(g_pool_used), time, attributes};
  g_pool_used += n;
}

// Splits `relative` into its directory part (into `directory`, empty for
// none) and its last component, which is returned.
const char* splitLeaf(const char* relative, char (&directory)[kPathBuffer]) {
  copyText(directory, sizeof directory, relative);
  char* leaf = directory;
  for (char* p = directory; *p != '\0'; ++p) {
    if (*p == '/') leaf = p + 1;
  }
  const char* leaf_name = relative + (leaf - directory);
  if (leaf != directory) leaf[-1] = '\0';
  else directory[0] = '\0';
  return leaf_name;
}

// Removes the file made for `relative` below the destination: what it
// holds is not the entry's data.
void removeDestination(const char* relative) {
  char directory[kPathBuffer];
  const char* leaf_name = splitLeaf(relative, directory);
  const int dir = openDirectoryBelow(directory, false);
  if (dir < 0) return;
  systemCall(SYS_unlinkat, dir, reinterpret_cast<long>(leaf_name), 0);
  systemCall(SYS_close, dir);
}

// Makes the destination directory named by the user, with its parents; it
// may be reached any way the user chose.
int openUserDestination(const char* path) {
  char walk[kPathBuffer];
  if (length(path) >= sizeof walk) return -ENAMETOOLONG;
  copyText(walk, sizeof walk, path);
  for (char* p = walk + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    systemCall(SYS_mkdirat, AT_FDCWD, reinterpret_cast<long>(walk), 0777);
    *p = '/';
  }
  systemCall(SYS_mkdirat, AT_FDCWD, reinterpret_cast<long>(walk), 0777);
  return static_cast<int>(systemCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(walk),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

void startDestination() {
  g_destination = -1;
  g_yes_to_all = false;
  g_directory_count = 0;
  g_pool_used = 0;
  const long mask = systemCall(SYS_umask, 022);
  systemCall(SYS_umask, mask);
  g_umask = static_cast<uint32_t>(mask) & 0777;
}

void replaceWithoutAsking() { g_yes_to_all = true; }

bool openDestination(const char* path) {
  g_destination = path != nullptr ? openUserDestination(path)
                                  : static_cast<int>(systemCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("."),
                                                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return g_destination >= 0;
}

void closeDestination() {
  if (g_destination >= 0) systemCall(SYS_close, g_destination);
  g_destination = -1;
}

void makeDirectory(const char* relative, const char* shown, uint32_t dos_time, uint32_t attributes) {
  const int fd = openDirectoryBelow(relative, true);
  if (fd == -ELOOP) {
    leaveOutForLink(shown);
  } else if (fd < 0) {
    reportEntry(MsgId::CouldNotCreateDirectory, shown, StateOpenError);
  } else {
    systemCall(SYS_close, fd);
    rememberDirectory(relative, dos_time, attributes);
  }
}

int prepareNode(const char* relative, const char* shown_name) {
  char directory[kPathBuffer];
  const char* leaf_name = splitLeaf(relative, directory);
  const int dir = openDirectoryBelow(directory, true);
  if (dir == -ELOOP) {
    leaveOutForLink(shown_name);
    return -1;
  }
  if (dir < 0) {
    reportEntry(MsgId::ErrorWhileCreatingDestinationFile, shown_name, StateOpenError);
    return -1;
  }
  struct stat st {};
  if (systemCall(SYS_newfstatat, dir, reinterpret_cast<long>(leaf_name), reinterpret_cast<long>(&st),
                 AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      reportEntry(MsgId::TriedToOverwriteDirectoryWithFile, shown_name, StateRefused);
      systemCall(SYS_close, dir);
      return -1;
    }
    Answer answer = g_yes_to_all ? Answer::Yes : askFour(MsgId::FileAlreadyExists, shown_name, Msg(MsgId::Overwrite));
    if (answer == Answer::Always) {
      g_yes_to_all = true;
      answer = Answer::Yes;
    }
    if (answer == Answer::Cancel) {
      systemCall(SYS_close, dir);
      noteState(StateBreak);
      return -2;
    }
    if (answer == Answer::No) {
      systemCall(SYS_close, dir);
      return -1;
    }
    // What stands there goes itself; a link is not followed.
    systemCall(SYS_unlinkat, dir, reinterpret_cast<long>(leaf_name), 0);
  }
  return dir;
}

void makeNode(int dir, const char* relative, const char* shown_name, const char* target, uint32_t dos_time,
              uint32_t attributes) {
  char directory[kPathBuffer];
  const long leaf = reinterpret_cast<long>(splitLeaf(relative, directory));
  const long made = target != nullptr
                        ? systemCall(SYS_symlinkat, reinterpret_cast<long>(target), dir, leaf)
                        : systemCall(SYS_mknodat, dir, leaf, static_cast<long>(S_IFIFO | modeOf(attributes, false)), 0);
  if (made != 0) {
    reportEntry(MsgId::ErrorWhileCreatingDestinationFile, shown_name, StateOpenError);
  } else {
    // The node's own time: a link is not followed.
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<long>(timeFromDos(dos_time));
    times[1].tv_sec = times[0].tv_sec;
    systemCall(SYS_utimensat, dir, leaf, reinterpret_cast<long>(times), AT_SYMLINK_NOFOLLOW);
  }
  systemCall(SYS_close, dir);
}

// Opens the file for `relative` below the destination. -1 when it is left
// out (said why), -2 when the run is cancelled.
int createDestination(const char* relative, const char* shown_name) {
  char directory[kPathBuffer];
  const char* leaf_name = splitLeaf(relative, directory);
  const int dir = prepareNode(relative, shown_name);
  if (dir < 0) return dir;
  const long fd = systemCall(SYS_openat, dir, reinterpret_cast<long>(leaf_name),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  systemCall(SYS_close, dir);
  if (fd < 0) {
    reportEntry(MsgId::ErrorWhileCreatingDestinationFile, shown_name, StateOpenError);
    return -1;
  }
  return static_cast<int>(fd);
}

long writeAll(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const long n = systemCall(SYS_write, fd, reinterpret_cast<long>(bytes + done), static_cast<long>(size - done));
    if (n == -EINTR) continue;
    if (n <= 0) return n < 0 ? n : -EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool isNoRoom(long error) { return error == -ENOSPC || error == -EFBIG || error == -EDQUOT; }

void closeDestinationFile(int fd, const char* relative, uint32_t dos_time, uint32_t attributes, bool keep) {
  if (keep) setTimeAndMode(fd, dos_time, attributes, false);
  systemCall(SYS_close, fd);
  if (!keep) removeDestination(relative);
}

void finishDirectories() {
  // The deepest last made first, so a directory's own time is set after
  // its children were made.
  for (size_t i = g_directory_count; i > 0; --i) {
    const MadeDirectory& d = g_directories[i - 1];
    const int fd = openDirectoryBelow(g_directory_pool + d.name, false);
    if (fd < 0) continue;
    setTimeAndMode(fd, d.time, d.attributes, true);
    systemCall(SYS_close, fd);
  }
}

}  // namespace zok::sfx
