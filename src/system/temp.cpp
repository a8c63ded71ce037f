/*
 * Claims numbered temporary names by creating the object itself, picks the directory for them and
 * deletes temporary trees. takeTempName and createTempFileIn both walk the names of formatTempName
 * from 0 upwards; EEXIST moves them to the next number, while another creation error ends the
 * walk. Permissions are narrowed right after creation, and an object whose permissions cannot be
 * set is deleted again.
 */
#include "system/temp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/files.h"
#include "system/platform.h"

namespace zok {

namespace {

// The list file names the user's files, the temporary archive holds what
// the archive holds and the temporary directory what an archive held, in a
// directory that is often shared: only the owner may read them. The
// permissions are set while the new object is still empty, so nothing is
// ever readable to others. The temporary archive gets the permissions of
// the archive it replaces when it is saved.
constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDirectory = 0700;

bool copyPath(char (&out)[kPathBuffer], const char* text) {
  size_t n = std::strlen(text);
  // A length equal to kPathBuffer is refused too, as the terminating zero needs a place.
  if (n >= kPathBuffer) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

}  // namespace

bool takeTempName(const char* directory, char (&buffer)[kPathBuffer], TempTake how, int& handle) {
  for (int n = 0; n < kTempNameCount; ++n) {
    if (!formatTempName(directory, n, buffer)) return false;
    if (FileExists(buffer, 0) == 0) continue;
    // Cleared so that an EEXIST seen below comes from this creation and not from an earlier call.
    errno = 0;
    if (how == TempTake::Directory) {
      if (platform::MakeDir(buffer) == 0) {
        // MakeDir applies 0777 less the umask, which may leave the directory open to others until
        // this call.
        if (chmod(buffer, kPrivateDirectory) == 0) return true;
        platform::RemoveDir(buffer);
        return false;
      }
      if (errno == EEXIST) continue;
      return false;
    }
    int h = platform::createFile(buffer, platform::kReadWrite, platform::TakenName::Refuse);
    if (h < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (chmod(buffer, kPrivateFile) != 0) {
      platform::closeFile(h);
      platform::deleteFile(buffer);
      return false;
    }
    if (how == TempTake::KeepOpen) {
      handle = h;
      return true;
    }
    bool closed = platform::closeFile(h) == 0;
    if (how == TempTake::KeepEmpty) {
      if (closed) return true;
      platform::deleteFile(buffer);
      return false;
    }
    // Deletion runs even when closing failed, so the probe file does not stay behind; success
    // needs both.
    bool deleted = platform::deleteFile(buffer) == 0;
    return closed && deleted;
  }
  return false;  // all 100 names are taken
}

void removeTempTree(const char* path) {
  platform::SetAttributes(path, 0);
  char pattern[kPathBuffer];
  int written = std::snprintf(pattern, sizeof pattern, "%s*", withTrailingSlash(path).c_str());
  if (written > 0 && static_cast<size_t>(written) < sizeof pattern) {
    platform::DirectorySearch search;
    platform::FoundFile found;
    constexpr uint32_t kEverything = kAttrHidden | kAttrSystem | kAttrDirectory;
    if (search.first(pattern, kEverything, found) == 0) {
      do {
        char child[kPathBuffer];
        written = std::snprintf(child, sizeof child, "%s%s", withTrailingSlash(path).c_str(), found.name);
        // In a do-while, continue jumps to the condition, so the search still advances. The
        // skipped entry stays, and RemoveDir below then fails because the directory is not empty.
        if (written <= 0 || static_cast<size_t>(written) >= sizeof child) continue;
        if (found.attributes & kAttrDirectory) {
          removeTempTree(child);
        } else {
          platform::deleteFile(child);
        }
      } while (search.next(found) == 0);
      search.end();
    }
  }
  platform::RemoveDir(path);
}

bool formatTempName(const char* directory, int n, char (&out)[kPathBuffer]) {
  // Directory "/tmp" with n = 7 gives "/tmp/$$$ZOK7.TMP". snprintf returns the length it needed,
  // so a result of sizeof out or more means the name was cut; it is then emptied so that no caller
  // uses a shortened path.
  int written = std::snprintf(out, sizeof out, "%s$$$ZOK%d.TMP", withTrailingSlash(directory).c_str(), n);
  if (written < 0 || static_cast<size_t>(written) >= sizeof out) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void chooseTempDir(const char* temp, const char* tmp, const char* tmpdir,
                   char (&out)[kPathBuffer]) {
  const char* candidates[] = {temp, tmp, tmpdir};
  for (const char* value : candidates) {
    if (value == nullptr || *value == '\0') continue;
    // "/a;/b" gives length 2 and thus "/a". A value starting with ';' gives 0 and passes the
    // choice to the next variable, not to its own second entry.
    size_t len = std::strcspn(value, ";");
    if (len == 0 || len >= kPathBuffer) continue;
    std::memcpy(out, value, len);
    out[len] = '\0';
    if (MakeAbsolute(out)) return;
  }
  copyPath(out, "/tmp");
}

int createTempFileIn(const char* directory, char (&name)[kPathBuffer]) {
  for (int n = 0; n < kTempNameCount; ++n) {
    if (!formatTempName(directory, n, name)) break;
    int handle = platform::createFile(name, platform::kReadWrite, platform::TakenName::Refuse);
    if (handle < 0) {
      if (errno == EEXIST) continue;
      name[0] = '\0';
      return -1;
    }
    platform::FileAccess access;
    access.mode = kPrivateFile;
    // All ones is the ID that POSIX chown takes as "leave unchanged"; only the mode is meant to
    // change here.
    access.owner = access.group = static_cast<uint32_t>(-1);
    if (platform::setHandleAccess(handle, access) != 0) {
      // Closing and deleting may overwrite errno, and the caller needs the reason of the first
      // failure.
      int e = errno;
      platform::closeFile(handle);
      platform::deleteFile(name);
      name[0] = '\0';
      errno = e;
      return -1;
    }
    return handle;
  }
  name[0] = '\0';
  errno = EEXIST;
  return -1;
}

}  // namespace zok
