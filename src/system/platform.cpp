#include "system/platform.h"

#include "base/mask_match.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/code_page.h"
#include "base/run_state.h"

namespace zok::platform {
namespace {

// The code page 437 byte of a code point, or -1 when the code page lacks it.
int cp437FromCodePoint(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == cp) return 0x80 + i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Faults injected by tests

FaultPlan g_faults;
// Bytes written by writeFile so far, and whether to tell their number at exit.
int64_t g_bytes_written = 0;
bool g_report_bytes = false;

// Counts `n` written bytes; once the plan's break point is passed, the
// process breaks itself exactly as a Ctrl-C would.
void countWritten(size_t n) {
  g_bytes_written += static_cast<int64_t>(n);
  if (g_faults.break_after_bytes >= 0 && g_bytes_written >= g_faults.break_after_bytes) {
    g_faults.break_after_bytes = -1;
    raise(SIGINT);
  }
}

void reportBytesAtExit() {
  char line[64];
  int n = std::snprintf(line, sizeof line, "zok-test-bytes-written=%lld\n", static_cast<long long>(g_bytes_written));
  if (n > 0) {
    ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
    (void)ignored;
  }
}

// The directory part of a name (up to its last '/'; "" for none).
std::string directoryOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? std::string(name, static_cast<size_t>(slash - name)) : std::string();
}

// ---------------------------------------------------------------------------
// Console state

int g_stdin_tty = -1;                // -1 not yet known
termios g_saved_mode;                // the terminal's mode before raw mode
termios g_raw_mode;
volatile sig_atomic_t g_raw = 0;     // raw mode is in effect
bool g_exit_hook = false;
bool g_input_end = false;
// Keys read ahead (a decoded UTF-8 character on a terminal, or the byte that
// keyWaiting had to read from a pipe to see whether one was there).
int g_keys[8];
int g_key_count = 0;

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void restoreFromSignal() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
    g_raw = 0;
  }
}

// For a terminating signal that arrives while the terminal is raw and no
// other handler was installed: restore the terminal, then die of the signal.
void onFatalSignal(int sig) {
  restoreFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Ctrl-Z: give the terminal back while stopped, take it again on resume.
void onStop(int) {
  int saved_errno = errno;
  bool was_raw = g_raw != 0;
  restoreFromSignal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Running again.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  if (was_raw && inForeground() && tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode) == 0) g_raw = 1;
  errno = saved_errno;
}

void onBreak(int) { RunState = StateBreak; }

void exitHook() { restoreConsole(); }

// Installs `handler` for `sig` only when the signal still has its default action.
void handleIfDefault(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

// Switches a foreground terminal to raw mode; true when raw mode is in effect.
bool enterRaw() {
  if (g_raw) return true;
  if (!inForeground()) return false;
  static bool saved = false;
  if (!saved) {
    if (tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return false;
    g_raw_mode = g_saved_mode;
    g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    g_raw_mode.c_lflag |= ISIG;  // Ctrl-C keeps raising SIGINT
    g_raw_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    g_raw_mode.c_cc[VMIN] = 0;   // reads return at once, with or without a key
    g_raw_mode.c_cc[VTIME] = 0;
    saved = true;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) handleIfDefault(sig, onFatalSignal, SA_RESETHAND);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) handleIfDefault(sig, onFatalSignal, SA_RESETHAND);
    handleIfDefault(SIGTSTP, onStop, SA_RESTART);
  }
  if (!g_exit_hook) {
    std::atexit(exitHook);
    g_exit_hook = true;
  }
  int saved_errno = errno;
  // Mark raw first: a signal between the two steps must still restore.
  g_raw = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode) != 0) {
    g_raw = 0;
    errno = saved_errno;
    return false;
  }
  return true;
}

// Reads one byte of standard input without blocking: the byte, -1 when none
// is there now, -2 at end of input.
int readInputByte(bool tty) {
  if (!tty) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return -1;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return -1;
  }
  unsigned char c;
  int saved_errno = errno;
  ssize_t n = read(STDIN_FILENO, &c, 1);
  int read_errno = errno;
  errno = saved_errno;
  if (n == 1) return c;
  if (n == 0 && !tty) return -2;
  if (n < 0 && !tty && read_errno != EAGAIN && read_errno != EINTR) return -2;
  return -1;
}

// Reads the next key into the look-ahead queue; true when one is queued.
bool fillKeys() {
  if (g_key_count > 0) return true;
  bool tty = inputIsConsole();
  if (tty && !enterRaw()) return false;
  if (!tty && g_input_end) return false;
  int c = readInputByte(tty);
  if (c == -2) { g_input_end = true; return false; }
  if (c < 0) return false;
  if (c == '\n') c = 13;
  if (tty && c == 127) c = 8;
  if (tty && c >= 0xC2 && c <= 0xF4) {
    // A typed UTF-8 character: its bytes come together; deliver it as one
    // code page 437 key.
    unsigned char seq[5] = {static_cast<unsigned char>(c), 0, 0, 0, 0};
    int need = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    int got = 0;
    while (got < need) {
      int d = readInputByte(true);
      if (d < 0) break;
      seq[1 + got++] = static_cast<unsigned char>(d);
    }
    uint32_t cp;
    if (got == need && decodeUtf8(seq, cp) == need + 1) {
      int b = cp437FromCodePoint(cp);
      g_keys[g_key_count++] = b < 0 ? '?' : b;
    } else {
      for (int i = 0; i <= got; ++i) g_keys[g_key_count++] = seq[i];
    }
    return true;
  }
  g_keys[g_key_count++] = c;
  return true;
}

// ---------------------------------------------------------------------------
// Directory search

struct SearchState {
  std::string directory;            // with a trailing '/', or empty for "."
  std::vector<std::string> names;   // matching names, sorted
  size_t next = 0;
  uint32_t attributes = 0;
};

// The DOS attributes of a file's status.
uint32_t attributesOf(const struct stat& st) {
  uint32_t attr = S_ISDIR(st.st_mode) ? kAttrDirectory : S_ISREG(st.st_mode) ? kAttrArchive : 0u;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  return attr | (static_cast<uint32_t>(st.st_mode & 0xFFFFu) << kAttrModeShift);
}

// The permission bits of `mode` with the read-only bit of `attributes`
// applied: set removes every write permission, clear gives the owner write
// permission back.
mode_t modeWithAttributes(mode_t mode, uint32_t attributes) {
  mode &= 07777;
  return (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
}

// Fills `found` for one name; false when the entry is to be skipped.
bool describeEntry(const SearchState& s, const std::string& name, FoundFile& found) {
  std::string path = s.directory + name;
  struct stat st {};
  uint32_t attr;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      struct stat lst {};
      // A link to a directory is not descended: skip it, so no loop is possible.
      if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return false;
    }
    attr = attributesOf(st);
  } else if (lstat(path.c_str(), &st) == 0) {
    // A dangling link: shown like a file, which then cannot be opened.
    attr = kAttrArchive;
    st.st_size = 0;
  } else {
    return false;  // vanished since the directory was read
  }
  constexpr uint32_t kSelective = kAttrHidden | kAttrSystem | kAttrDirectory;
  if ((attr & kSelective & ~s.attributes) != 0) return false;
  found.attributes = attr;
  found.dos_date_time = dosFromTime(st.st_mtime);
  found.size = attr & kAttrDirectory ? 0 : static_cast<uint64_t>(st.st_size);
  std::memcpy(found.name, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Console

bool inputIsConsole() {
  if (g_stdin_tty < 0) g_stdin_tty = isatty(STDIN_FILENO) ? 1 : 0;
  return g_stdin_tty == 1;
}

bool keyWaiting() { return fillKeys(); }

int readKey() {
  if (!fillKeys()) return -1;
  int key = g_keys[0];
  --g_key_count;
  std::memmove(g_keys, g_keys + 1, sizeof(int) * static_cast<size_t>(g_key_count));
  // A key taken leaves no copy behind (it may be part of a typed password).
  g_keys[g_key_count] = 0;
  return key;
}

bool inputAtEnd() { return g_key_count == 0 && g_input_end; }

void restoreConsole() {
  if (!g_raw) return;
  int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
  g_raw = 0;
  errno = saved_errno;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  int saved_errno = errno;
  nanosleep(&ts, nullptr);  // a signal ends the sleep early, on purpose
  errno = saved_errno;
}

bool outputIsConsole() { return isatty(STDOUT_FILENO) == 1; }

void installBreakHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onBreak;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void ignoreWriteSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &sa, nullptr);
}

bool isOutputGone(int error_code) { return error_code == EPIPE; }

// ---------------------------------------------------------------------------
// Files

int openFile(const char* name, unsigned flags) {
  int saved_errno = errno;
  if (g_faults.open_fail_after == 0) {
    errno = EACCES;
    return -1;
  }
  if (g_faults.open_fail_after > 0) --g_faults.open_fail_after;
  int oflags = O_CLOEXEC | O_NONBLOCK;
  switch (flags & kReadWrite) {
    case kRead: oflags |= O_RDONLY; break;
    case kWrite: oflags |= O_WRONLY; break;
    default: oflags |= O_RDWR; break;
  }
  if (flags & kCreate) oflags |= O_CREAT;
  if (flags & kTruncate) oflags |= O_TRUNC;
  if ((flags & kExclusive) && (flags & kCreate)) oflags |= O_EXCL;
  if (flags & kAppend) oflags |= O_APPEND;
  if (flags & kNoFollow) oflags |= O_NOFOLLOW;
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

int64_t readFile(int handle, void* buffer, size_t count) {
  int saved_errno = errno;
  if (g_faults.read_bytes >= 0) {
    if (g_faults.read_bytes == 0 && count > 0) {
      errno = EIO;
      return -1;
    }
    count = std::min<size_t>(count, static_cast<size_t>(g_faults.read_bytes));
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
  if (g_faults.read_bytes >= 0) g_faults.read_bytes -= static_cast<int64_t>(total);
  errno = saved_errno;
  return static_cast<int64_t>(total);
}

int64_t writeFile(int handle, const void* buffer, size_t count) {
  int saved_errno = errno;
  size_t allowed = count;
  if (g_faults.write_bytes >= 0) {
    allowed = std::min<size_t>(count, static_cast<size_t>(g_faults.write_bytes));
  }
  size_t total = 0;
  const char* p = static_cast<const char*>(buffer);
  while (total < allowed) {
    ssize_t n = write(handle, p + total, allowed - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EFBIG) errno = ENOSPC;
      if (g_faults.write_bytes >= 0) g_faults.write_bytes -= static_cast<int64_t>(total);
      int e = errno;
      countWritten(total);
      errno = e;
      return -1;
    }
    if (n == 0) {
      countWritten(total);
      errno = ENOSPC;
      return -1;
    }
    total += static_cast<size_t>(n);
  }
  countWritten(total);
  if (g_faults.write_bytes >= 0) {
    g_faults.write_bytes -= static_cast<int64_t>(total);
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
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  errno = saved_errno;
  return 0;
}

int SetAttributes(const char* name, uint32_t attributes) {
  int saved_errno = errno;
  struct stat st {};
  if (stat(name, &st) != 0) return -1;
  const mode_t wanted = modeWithAttributes(st.st_mode, attributes);
  if (wanted != (st.st_mode & 07777) && chmod(name, wanted) != 0) return -1;
  errno = saved_errno;
  return 0;
}

bool matchDosMask(const char* mask, const char* name) {
  // Names on disk are compared as names in an archive are: through mask
  // images, so that a `?` also matches the filler of a shorter name and a
  // search selects what the same mask selects inside an archive.
  MaskImage mask_image;
  MaskImage name_image;
  expandMask(mask, mask_image);
  expandName(name, name_image);
  return imagesMatch(mask_image, name_image);
}

DirectorySearch& DirectorySearch::operator=(DirectorySearch&& other) noexcept {
  if (this != &other) {
    end();
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

int DirectorySearch::first(const char* pattern, uint32_t attributes, FoundFile& found) {
  int saved_errno = errno;
  end();
  const char* slash = std::strrchr(pattern, '/');
  std::string directory = slash ? std::string(pattern, static_cast<size_t>(slash - pattern) + 1) : "";
  const char* mask = slash ? slash + 1 : pattern;
  if (*mask == '\0') {
    errno = ENOENT;
    return -1;
  }
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return -1;
  auto* state = new SearchState;
  state->directory = directory;
  state->attributes = attributes;
  errno = 0;
  while (dirent* e = readdir(dir)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    if (std::strlen(n) >= sizeof found.name) continue;  // does not fit a name buffer
    if (matchDosMask(mask, n)) state->names.emplace_back(n);
  }
  closedir(dir);
  std::sort(state->names.begin(), state->names.end());
  state_ = state;
  errno = saved_errno;
  if (next(found) == 0) return 0;
  end();
  errno = ENOENT;
  return -1;
}

int DirectorySearch::next(FoundFile& found) {
  auto* state = static_cast<SearchState*>(state_);
  if (state == nullptr) {
    errno = ENOENT;
    return -1;
  }
  int saved_errno = errno;
  while (state->next < state->names.size()) {
    const std::string& name = state->names[state->next++];
    if (describeEntry(*state, name, found)) {
      errno = saved_errno;
      return 0;
    }
  }
  errno = ENOENT;
  return -1;
}

void DirectorySearch::end() {
  delete static_cast<SearchState*>(state_);
  state_ = nullptr;
}

bool sameFile(const char* a, const char* b) {
  int saved_errno = errno;
  struct stat sa {}, sb {};
  bool same = stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  errno = saved_errno;
  return same;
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
  if (g_faults.rename_fails ||
      (g_faults.cross_directory_rename_fails && directoryOf(old_name) != directoryOf(new_name))) {
    errno = EXDEV;
    return -1;
  }
  if (rename(old_name, new_name) != 0) return -1;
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
  bool same = fstat(handle, &by_handle) == 0 && stat(name, &by_name) == 0 &&
              by_handle.st_dev == by_name.st_dev && by_handle.st_ino == by_name.st_ino;
  errno = saved_errno;
  return same;
}

int tryLockFile(int handle, bool exclusive) {
  int saved_errno = errno;
  int result;
  do {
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
  if (block_size != 0 && blocks > kMax / block_size) return 0xFFFFFFFFu;
  uint64_t bytes = blocks * block_size;
  return bytes > kMax ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

uint32_t freeSpace(const char* path) {
  if (g_faults.free_space >= 0 &&
      (g_faults.free_space_path == nullptr ||
       (path != nullptr && std::strncmp(path, g_faults.free_space_path, std::strlen(g_faults.free_space_path)) == 0))) {
    int64_t free = g_faults.free_space;
    // A disk that fills up as the program writes to it.
    if (g_faults.free_space_shrinks) free = free > g_bytes_written ? free - g_bytes_written : 0;
    return saturatedBytes(static_cast<uint64_t>(free), 1);
  }
  int saved_errno = errno;
  struct statvfs vfs {};
  std::string p = (path == nullptr || *path == '\0') ? "." : path;
  // A name that does not exist yet lies on the file system of its directory.
  while (statvfs(p.c_str(), &vfs) != 0) {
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
  return saturatedBytes(vfs.f_bavail, vfs.f_frsize);
}

// ---------------------------------------------------------------------------
// Files below a directory, never through a symbolic link

namespace {

// Opens the directory `name` inside `dir` without following a link. A link
// there fails with ELOOP, whatever the system reports for it (O_DIRECTORY
// may answer ENOTDIR first).
int openChildDir(int dir, const char* name) {
  int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int e = errno;
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
  errno = e;
  return -1;
}

}  // namespace

int openDirBelow(const char* base, const char* relative, bool create) {
  int saved_errno = errno;
  int dir = open(*base != '\0' ? base : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const char* p = relative;
  while (*p != '\0') {
    const char* end = std::strchr(p, '/');
    if (end == nullptr) end = p + std::strlen(p);
    const size_t length = static_cast<size_t>(end - p);
    char name[260];
    int e = 0;
    if (length >= sizeof name) {
      e = ENAMETOOLONG;
    } else if ((length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.')) {
      e = EINVAL;  // "below" would no longer hold
    }
    if (e == 0 && length != 0) {
      std::memcpy(name, p, length);
      name[length] = '\0';
      int next = openChildDir(dir, name);
      // Made by someone else in between is as good as made here.
      if (next < 0 && errno == ENOENT && create && (mkdirat(dir, name, 0777) == 0 || errno == EEXIST)) {
        next = openChildDir(dir, name);
      }
      if (next < 0) {
        e = errno;
      } else {
        close(dir);
        dir = next;
      }
    }
    if (e != 0) {
      close(dir);
      errno = e;
      return -1;
    }
    p = *end != '\0' ? end + 1 : end;
  }
  errno = saved_errno;
  return dir;
}

int nodeAt(int dir, const char* name, NodeKind& kind, uint32_t& attributes) {
  int saved_errno = errno;
  kind = NodeKind::None;
  attributes = 0;
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -1;
    errno = saved_errno;
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    kind = NodeKind::Link;
  } else {
    kind = S_ISDIR(st.st_mode) ? NodeKind::Directory : S_ISREG(st.st_mode) ? NodeKind::File : NodeKind::Other;
    attributes = attributesOf(st);
  }
  errno = saved_errno;
  return 0;
}

int makeDirAt(int dir, const char* name) {
  int saved_errno = errno;
  if (mkdirat(dir, name, 0777) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int removeAt(int dir, const char* name, bool directory) {
  int saved_errno = errno;
  if (unlinkat(dir, name, directory ? AT_REMOVEDIR : 0) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int createFileAt(int dir, const char* name) {
  int saved_errno = errno;
  if (g_faults.open_fail_after == 0) {
    errno = EACCES;
    return -1;
  }
  if (g_faults.open_fail_after > 0) --g_faults.open_fail_after;
  // O_EXCL with O_CREAT never follows a link in the last place, even a
  // dangling one: the name must be new.
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  errno = saved_errno;
  return fd;
}

int setHandleAttributes(int handle, uint32_t attributes) {
  int saved_errno = errno;
  struct stat st {};
  if (fstat(handle, &st) != 0) return -1;
  mode_t wanted = modeWithAttributes(st.st_mode, attributes);
  if (storedMode(attributes) != 0) {
    const mode_t mask = umask(0);
    umask(mask);
    wanted = static_cast<mode_t>(storedMode(attributes) & 0777u) & ~mask;
  }
  if (wanted != (st.st_mode & 07777) && fchmod(handle, wanted) != 0) return -1;
  errno = saved_errno;
  return 0;
}

// ---------------------------------------------------------------------------
// Environment and clock

const char* getEnv(const char* name) { return std::getenv(name); }

LocalDateTime localNow() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  LocalDateTime r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  return r;
}

int ProgramDir(char* buffer, size_t size) {
  int saved_errno = errno;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    errno = ENOENT;
    return -1;
  }
  if (slash == path) slash[1] = '\0'; else *slash = '\0';
  if (std::strlen(path) + 1 > size) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(buffer, path, std::strlen(path) + 1);
  errno = saved_errno;
  return 0;
}

uint32_t dosFromTime(time_t t) {
  tm lt{};
  if (localtime_r(&t, &lt) == nullptr || lt.tm_year < 80) {
    return (((1 << 5) | 1u) << 16);  // 1 January 1980, 00:00:00
  }
  if (lt.tm_year > 207) {
    return (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u;
  }
  uint32_t date = (static_cast<uint32_t>(lt.tm_year - 80) << 9) |
                  (static_cast<uint32_t>(lt.tm_mon + 1) << 5) | static_cast<uint32_t>(lt.tm_mday);
  // A leap second (60) is kept within the field's range.
  uint32_t sec = static_cast<uint32_t>(std::min(lt.tm_sec, 59)) / 2;
  uint32_t tim = (static_cast<uint32_t>(lt.tm_hour) << 11) | (static_cast<uint32_t>(lt.tm_min) << 5) | sec;
  return (date << 16) | tim;
}

time_t timeFromDos(uint32_t dos_date_time) {
  uint32_t date = dos_date_time >> 16;
  uint32_t tim = dos_date_time & 0xFFFF;
  tm t{};
  t.tm_year = static_cast<int>(date >> 9) + 80;
  // Month and day 0 do not exist; read them as 1 rather than as the month
  // or day before.
  t.tm_mon = std::max(static_cast<int>((date >> 5) & 15), 1) - 1;
  t.tm_mday = std::max(static_cast<int>(date & 31), 1);
  t.tm_hour = static_cast<int>(tim >> 11);
  t.tm_min = static_cast<int>((tim >> 5) & 63);
  t.tm_sec = static_cast<int>(tim & 31) * 2;
  t.tm_isdst = -1;
  return mktime(&t);
}

// ---------------------------------------------------------------------------
// Character sets


bool utf8ToCp437(const char* in, char* out, size_t size) {
  bool exact = true;
  size_t pos = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p && pos < size - 1) {
    uint32_t cp;
    int n = decodeUtf8(p, cp);
    int b = n > 0 ? cp437FromCodePoint(cp) : -1;
    if (b < 0) {
      exact = false;
      b = '?';
    }
    out[pos++] = static_cast<char>(b);
    p += n > 0 ? n : 1;
  }
  out[pos] = '\0';
  return exact;
}

void toStoredName(const char* utf8_name, char* out, size_t size) {
  if (!utf8ToCp437(utf8_name, out, size)) copyCut(utf8_name, out, size);
}



bool maskControls(const char* in, char* out, size_t size) {
  bool clean = true;
  size_t pos = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  while (*p) {
    uint32_t cp;
    const int n = decodeUtf8(p, cp);
    const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const size_t length = control ? 1 : static_cast<size_t>(n);
    if (pos + length > size - 1) break;
    if (control) {
      out[pos++] = '?';
      clean = false;
    } else {
      std::memcpy(out + pos, p, length);
      pos += length;
    }
    p += n > 0 ? n : 1;
  }
  out[pos] = '\0';
  return clean;
}

// ---------------------------------------------------------------------------
// Faults

void setFaults(const FaultPlan& plan) { g_faults = plan; }
void clearFaults() { g_faults = FaultPlan{}; }

void loadFaultsFromEnvironment() {
  const char* value = std::getenv("ZOK_TEST_FAULTS");
  if (value == nullptr) return;
  std::string words = value;
  size_t at = 0;
  while (at <= words.size()) {
    size_t end = words.find(',', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    constexpr char kBreak[] = "break_after_bytes=";
    if (word.rfind(kBreak, 0) == 0) {
      g_faults.break_after_bytes = std::strtoll(word.c_str() + sizeof kBreak - 1, nullptr, 10);
    } else if (word.rfind("free_space=", 0) == 0) {
      g_faults.free_space = std::strtoll(word.c_str() + sizeof "free_space=" - 1, nullptr, 10);
      g_faults.free_space_shrinks = true;
    } else if (word.rfind("write_bytes=", 0) == 0) {
      g_faults.write_bytes = std::strtoll(word.c_str() + sizeof "write_bytes=" - 1, nullptr, 10);
    } else if (word == "cross_directory_rename_fails") {
      g_faults.cross_directory_rename_fails = true;
    } else if (word == "report_bytes" && !g_report_bytes) {
      g_report_bytes = true;
      std::atexit(reportBytesAtExit);
    }
    at = end + 1;
  }
}

int64_t bytesWritten() { return g_bytes_written; }

bool isDiskFull(int error_code) { return error_code == ENOSPC || error_code == EFBIG; }

}  // namespace zok::platform
