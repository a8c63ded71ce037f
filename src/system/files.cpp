/*
 * Builds absolute and split paths as plain text in fixed kPathBuffer buffers, and answers queries
 * about files through the platform layer. FullPathName relies on MakeAbsolute for the current
 * directory and then cleans the result, while FileSize and UsableName reduce FileSizeAttr and
 * FileExists to one value. A directory search keeps its state inside the caller's FindEntry, so
 * the same entry must go through StartSearch, NextMatch and EndSearch in that order.
 */
#include "system/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "system/memory.h"

namespace zok {
namespace {

// Copies `text` into a kPathBuffer buffer, cut at 259 bytes.
void copyIntoPath(char* out, const char* text) {
  size_t len = std::strlen(text);
  if (len > kPathBuffer - 1) len = kPathBuffer - 1;
  std::memmove(out, text, len);
  out[len] = '\0';
}

// Fills the FindEntry fields from a platform match.
void takeMatch(FindEntry& entry, const platform::FoundFile& found) {
  entry.attributes = found.attributes;
  // The high half is the date and the low half the time: 0x5A216000 gives date 0x5A21 and time
  // 0x6000.
  entry.date = static_cast<uint16_t>(found.dos_date_time >> 16);
  entry.time = static_cast<uint16_t>(found.dos_date_time & 0xFFFF);
  entry.size = found.size;
  copyIntoPath(entry.name, found.name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and paths

std::string FullPathName(const char* name) {
  char absolute[kPathBuffer];
  copyIntoPath(absolute, name);
  // The length test looks at the original name, because the copy may already be cut and would then
  // resolve to a different path.
  if (std::strlen(name) > kPathBuffer - 1 || !MakeAbsolute(absolute)) return name;
  // Rebuild component by component; ".." drops the last kept one.
  char out[kPathBuffer];
  size_t len = 0;
  out[len++] = '/';
  const char* p = absolute;
  while (*p) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p && *p != '/') ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // From "/a/b", ".." first cuts back to "/a/" and then to "/a"; from "/a" it stops at "/",
      // and at the root it changes nothing.
      if (len > 1) {
        while (len > 1 && out[len - 1] != '/') --len;
        if (len > 1) --len;  // the separator before the dropped component
      }
      continue;
    }
    if (len > 1) out[len++] = '/';
    std::memcpy(out + len, start, n);
    len += n;
  }
  return std::string(out, len);
}

bool MakeAbsolute(char* path) {
  if (path[0] == '/') return true;
  char cwd[kPathBuffer];
  if (platform::getCurrentDir(cwd, sizeof cwd) != 0) return false;
  size_t clen = std::strlen(cwd);
  size_t plen = std::strlen(path);
  if (plen == 0) {
    std::memcpy(path, cwd, clen + 1);
    return true;
  }
  bool root = clen == 1;  // "/" needs no separator after it
  size_t total = clen + (root ? 0 : 1) + plen;
  // Tested before the first write, so a failure leaves the caller's path intact.
  if (total > kPathBuffer - 1) return false;
  // The text moves up first, with its NUL, since the directory is then written over its old place.
  // With "/home" and "a/b", the name goes to offset 6 and the separator to offset 5.
  std::memmove(path + clen + (root ? 0 : 1), path, plen + 1);
  std::memcpy(path, cwd, clen);
  if (!root) path[clen] = '/';
  return true;
}

std::string withTrailingSlash(const char* directory) {
  std::string result(directory, std::min(std::strlen(directory), kPathBuffer - 1));
  if (!result.empty() && result.back() != '/' && result.size() < kPathBuffer - 1) result += '/';
  return result;
}

void SplitPath(char* directory, char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    directory[0] = '\0';
    return;
  }
  // A slash at the very start is kept as the directory, so "/b" gives "/" and not an empty text.
  size_t dlen = slash == path ? 1 : static_cast<size_t>(slash - path);
  std::memcpy(directory, path, dlen);
  directory[dlen] = '\0';
  std::memmove(path, slash + 1, std::strlen(slash + 1) + 1);
}

// ---------------------------------------------------------------------------
// Files and directories

char* CurrentDir(char* buffer, size_t length) {
  if (length == 0) return buffer;
  if (platform::getCurrentDir(buffer, length) != 0) buffer[0] = '\0';
  return buffer;
}

int FileExists(const char* name, int mode) {
  if (name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  uint32_t attributes = 0;
  if (platform::GetAttributes(name, attributes) != 0) return -1;
  // Only the read-only attribute is examined; the file is not opened to try a write.
  if ((mode & kExistsWrite) && (attributes & kAttrReadOnly)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

bool UsableName(const char* name) {
  if (name[0] == '\0' || std::strpbrk(name, "*?") != nullptr) return false;
  // A missing file is an ordinary answer here, so the errno it sets is undone.
  int saved_errno = errno;
  bool exists = FileExists(name, 0) == 0;
  errno = saved_errno;
  return exists;
}

int FileSizeAttr(const char* name, uint64_t& size, uint32_t& attributes) {
  platform::FoundFile info;
  if (platform::getFileInfo(name, info) != 0) return -1;
  size = info.size;
  attributes = info.attributes;
  return 0;
}

int64_t FileSize(const char* name) {
  uint64_t size = 0;
  uint32_t attributes = 0;
  if (FileSizeAttr(name, size, attributes) != 0) return -1;
  return static_cast<int64_t>(size);
}

// ---------------------------------------------------------------------------
// Directory search

int StartSearch(const char* pattern, uint32_t attributes, FindEntry& entry) {
  platform::FoundFile found;
  if (entry.search.first(pattern, attributes, found) != 0) return -1;
  takeMatch(entry, found);
  return 0;
}

int NextMatch(FindEntry& entry) {
  platform::FoundFile found;
  // On failure the fields still describe the previous match.
  if (entry.search.next(found) != 0) return -1;
  takeMatch(entry, found);
  return 0;
}

int EndSearch(FindEntry& entry) {
  entry.search.end();
  return 0;
}

}  // namespace zok
