// Directory searches by mask, and the names below a directory handle.
#include "system/platform_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/mask_match.h"
#include "system/platform_environment.h"
#include "system/platform_internal.h"

namespace zok::platform {

// ---------------------------------------------------------------------------
// Directory search

namespace {

struct SearchState {
  std::string directory;            // with a trailing '/', or empty for "."
  std::vector<std::string> names;   // matching names, sorted
  size_t next = 0;
  uint32_t attributes = 0;
};

// Fills `found` for one name; false when the entry is to be skipped.
bool describeEntry(const SearchState& s, const std::string& name, FoundFile& found) {
  std::string path = s.directory + name;
  struct stat st {};
  uint32_t attr;
  if ((s.attributes & kSearchNodes) != 0) {
    // Each node as itself: a link is never followed, nothing below a link
    // to a directory is reached.
    if (lstat(path.c_str(), &st) != 0) return false;
    attr = nodeAttributesOf(st);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) st.st_size = 0;
  } else if (stat(path.c_str(), &st) == 0) {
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
    if (matchPattern(mask, n)) state->names.emplace_back(n);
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

int DirectorySearch::firstExact(const char* pattern, uint32_t attributes, FoundFile& found) {
  const char* slash = std::strrchr(pattern, '/');
  const char* mask = slash ? slash + 1 : pattern;
  struct stat exact {};
  int saved_errno = errno;
  if (*mask == '\0' || hasWildcards(mask) || std::strcmp(mask, ".") == 0 || std::strcmp(mask, "..") == 0 ||
      std::strlen(mask) >= sizeof found.name || lstat(pattern, &exact) != 0) {
    errno = saved_errno;
    return first(pattern, attributes, found);
  }
  end();
  auto* state = new SearchState;
  state->directory = slash ? std::string(pattern, static_cast<size_t>(slash - pattern) + 1) : "";
  state->attributes = attributes;
  state->names.emplace_back(mask);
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

// The next name of a '/'-separated `path` from `p` on: its start and length
// (0 for an empty one, as between repeated separators), and where the name
// after it starts.
struct PathStep {
  const char* name;
  size_t length;
  const char* next;
};
PathStep stepAt(const char* p) {
  const char* end = std::strchr(p, '/');
  if (end == nullptr) end = p + std::strlen(p);
  return {p, static_cast<size_t>(end - p), *end != '\0' ? end + 1 : end};
}

// Opens the directory of the `length` bytes at `p` (one name, not empty)
// inside `dir` without following a link, made first with `create` when it
// is missing. Returns the handle, or -1 with the reason in `error`:
// ENAMETOOLONG, EINVAL for "." or ".." ("below" would no longer hold), or
// what openChildDir or mkdirat found.
int openStepBelow(int dir, const char* p, size_t length, bool create, int& error) {
  char name[260];
  if (length >= sizeof name) {
    error = ENAMETOOLONG;
    return -1;
  }
  if ((length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.')) {
    error = EINVAL;
    return -1;
  }
  std::memcpy(name, p, length);
  name[length] = '\0';
  int next = openChildDir(dir, name);
  // Made by someone else in between is as good as made here.
  if (next < 0 && errno == ENOENT && create && (mkdirat(dir, name, 0777) == 0 || errno == EEXIST)) {
    next = openChildDir(dir, name);
  }
  if (next < 0) error = errno;
  return next;
}

int openBase(const char* base) { return open(*base != '\0' ? base : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

int openDirBelow(const char* base, const char* relative, bool create) {
  int saved_errno = errno;
  int dir = openBase(base);
  if (dir < 0) return -1;
  for (const char* p = relative; *p != '\0';) {
    const PathStep step = stepAt(p);
    p = step.next;
    if (step.length == 0) continue;
    int e = 0;
    const int next = openStepBelow(dir, step.name, step.length, create, e);
    close(dir);
    if (next < 0) {
      errno = e;
      return -1;
    }
    dir = next;
  }
  errno = saved_errno;
  return dir;
}

int DirectoryChain::open(const char* base, const char* relative, bool create) {
  int saved_errno = errno;
  if (base_handle_ < 0 || base_ != base) {
    forget();
    base_handle_ = openBase(base);
    if (base_handle_ < 0) return -1;
    base_ = base;
  }
  size_t depth = 0;
  for (const char* p = relative; *p != '\0';) {
    const PathStep step = stepAt(p);
    p = step.next;
    if (step.length == 0) continue;
    if (depth < levels_.size() && levels_[depth].name.compare(0, std::string::npos, step.name, step.length) == 0) {
      ++depth;
      continue;
    }
    dropFrom(depth);
    int e = 0;
    const int next = openStepBelow(depth == 0 ? base_handle_ : levels_[depth - 1].handle, step.name, step.length,
                                   create, e);
    if (next < 0) {
      errno = e;
      return -1;
    }
    levels_.push_back({std::string(step.name, step.length), next});
    ++depth;
  }
  // Only the directories of this path stay: what the caller does inside the
  // one returned (a directory removed there) never touches a handle kept.
  dropFrom(depth);
  errno = saved_errno;
  return depth == 0 ? base_handle_ : levels_.back().handle;
}

bool DirectoryChain::holdsBase(const char* base) const { return base_handle_ >= 0 && base_ == base; }

void DirectoryChain::dropFrom(size_t depth) {
  while (levels_.size() > depth) {
    close(levels_.back().handle);
    levels_.pop_back();
  }
}

void DirectoryChain::forget() {
  dropFrom(0);
  if (base_handle_ >= 0) close(base_handle_);
  base_handle_ = -1;
  base_.clear();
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

namespace {

// createFileAt with the permission bits `mode` (less the umask).
int createNewAt(int dir, const char* name, mode_t mode) {
  int saved_errno = errno;
  if (faults().open_fail_after == 0) {
    errno = EACCES;
    return -1;
  }
  if (faults().open_fail_after > 0) --faults().open_fail_after;
  // O_EXCL with O_CREAT never follows a link in the last place, even a
  // dangling one: the name must be new.
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  errno = saved_errno;
  return fd;
}

}  // namespace

int createFileAt(int dir, const char* name) { return createNewAt(dir, name, 0666); }

int createFileAt(int dir, const char* name, uint32_t attributes) {
  const bool stored = storedMode(attributes) != 0;
  const bool readOnly = (attributes & kAttrReadOnly) != 0;
  // The system takes the umask off as setHandleAttributes does.
  const mode_t mode = stored ? static_cast<mode_t>(storedMode(attributes) & 0777u) : readOnly ? 0444 : 0666;
  const int fd = createNewAt(dir, name, mode);
  if (fd < 0 || stored || readOnly) return fd;
  // Without a stored mode the owner may write even past the umask.
  const int saved_errno = errno;
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR) == 0) fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
  errno = saved_errno;
  return fd;
}

int makeLinkAt(int dir, const char* name, const char* target) {
  int saved_errno = errno;
  if (symlinkat(target, dir, name) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int makeFifoAt(int dir, const char* name, uint32_t attributes) {
  int saved_errno = errno;
  const uint32_t stored = storedMode(attributes) & 0777u;
  // mkfifoat applies the umask itself.
  if (mkfifoat(dir, name, static_cast<mode_t>(stored != 0 ? stored : 0666u)) != 0) return -1;
  errno = saved_errno;
  return 0;
}

int setNodeTimeAt(int dir, const char* name, uint32_t dos_date_time) {
  int saved_errno = errno;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = timeFromDos(dos_date_time);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  errno = saved_errno;
  return 0;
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

}  // namespace zok::platform
