#include "system/temp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "driver/run_state.h"
#include "driver/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

TempFileRecord TempFile;
char TempArchiveName[kPathBuffer] = {};
TempSubdirRecord TempSubdir;
bool CleanupRunning = false;

namespace {

// What taking a temporary name leaves behind.
enum class Take {
  Prove,      // nothing: the file is created and deleted again
  KeepOpen,   // the file, open for reading and writing
  KeepEmpty,  // the file, closed
  Directory,  // a directory
};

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
  if (n >= kPathBuffer) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// One pass over the 100 names in settings.TempDir: creates the first free
// one as `how` asks. A name that is taken (also by a dangling link, which the
// existence test does not see but the exclusive creation does) is passed
// over. Returns true on success; `handle` gets the open file for KeepOpen.
bool takeFreeName(char (&buffer)[kPathBuffer], Take how, int& handle) {
  for (int n = 0; n < kTempNameCount; ++n) {
    if (!FormatTempName(settings.TempDir, n, buffer)) return false;
    if (FileExists(buffer, 0) == 0) continue;
    errno = 0;
    if (how == Take::Directory) {
      if (MakeDir(buffer) == 0) {
        if (chmod(buffer, kPrivateDirectory) == 0) return true;
        RemoveDir(buffer);
        return false;
      }
      if (errno == EEXIST) continue;
      return false;
    }
    int h = platform::OpenFile(buffer, platform::kReadWrite | platform::kCreate |
                                           platform::kExclusive | platform::kTruncate);
    if (h < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (chmod(buffer, kPrivateFile) != 0) {
      platform::CloseFile(h);
      platform::DeleteFile(buffer);
      return false;
    }
    if (how == Take::KeepOpen) {
      handle = h;
      return true;
    }
    bool closed = platform::CloseFile(h) == 0;
    if (how == Take::KeepEmpty) {
      if (closed) return true;
      platform::DeleteFile(buffer);
      return false;
    }
    bool deleted = platform::DeleteFile(buffer) == 0;
    return closed && deleted;
  }
  return false;  // all 100 names are taken
}

// takeFreeName, asking for another directory until it succeeds or RunState
// is set.
bool takeName(char (&buffer)[kPathBuffer], Take how, int& handle) {
  for (;;) {
    if (RunState != 0) return false;
    if (takeFreeName(buffer, how, handle)) return true;
    ErrorBox(Msg(180), Msg(181));
    AskTempDir();
    if (RunState != 0) return false;
  }
}

// Deletes a directory and everything below it, as far as it can. A
// read-only directory is made writable first, so its entries can go.
void removeTree(const char* path) {
  SetAttributes(path, 0);
  char pattern[kPathBuffer];
  int written = std::snprintf(pattern, sizeof pattern, "%s*", WithBackslash(path));
  if (written > 0 && static_cast<size_t>(written) < sizeof pattern) {
    platform::DirSearch search;
    platform::FoundFile found;
    constexpr uint32_t kEverything = kAttrHidden | kAttrSystem | kAttrDirectory;
    if (platform::FindFirst(pattern, kEverything, search, found) == 0) {
      do {
        char child[kPathBuffer];
        written = std::snprintf(child, sizeof child, "%s%s", WithBackslash(path), found.name);
        if (written <= 0 || static_cast<size_t>(written) >= sizeof child) continue;
        if (found.attributes & kAttrDirectory) {
          removeTree(child);
        } else {
          platform::DeleteFile(child);
        }
      } while (platform::FindNext(search, found) == 0);
      platform::FindClose(search);
    }
  }
  RemoveDir(path);
}

}  // namespace

bool FormatTempName(const char* directory, int n, char (&out)[kPathBuffer]) {
  int written = std::snprintf(out, sizeof out, "%s$$$ZOK%d.TMP", WithBackslash(directory), n);
  if (written < 0 || static_cast<size_t>(written) >= sizeof out) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void ChooseTempDir(const char* temp, const char* tmp, const char* tmpdir,
                   char (&out)[kPathBuffer]) {
  const char* candidates[] = {temp, tmp, tmpdir};
  for (const char* value : candidates) {
    if (value == nullptr || *value == '\0') continue;
    size_t len = std::strcspn(value, ";");
    if (len == 0 || len >= kPathBuffer) continue;
    std::memcpy(out, value, len);
    out[len] = '\0';
    if (MakeAbsolute(out)) return;
  }
  copyPath(out, "/tmp");
}

void SetInitialTempDir() {
  ChooseTempDir(platform::GetEnv("TEMP"), platform::GetEnv("TMP"), platform::GetEnv("TMPDIR"),
                settings.TempDir);
}

void ClearTempNames() {
  TempFile = TempFileRecord{};
  TempArchiveName[0] = '\0';
  TempSubdir = TempSubdirRecord{};
}

bool MakeTempName(char (&buffer)[kPathBuffer]) {
  int unused = -1;
  return takeName(buffer, Take::Prove, unused);
}

bool CreateTempFile(TempFileRecord& record) {
  CloseTemp(record);
  if (record.name[0] != '\0') platform::DeleteFile(record.name);
  record.name[0] = '\0';
  int handle = -1;
  if (!takeName(record.name, Take::KeepOpen, handle)) {
    record.name[0] = '\0';
    return false;
  }
  record.handle = handle;
  record.open = true;
  return true;
}

bool CloseTemp(TempFileRecord& record) {
  bool ok = true;
  if (record.open) ok = platform::CloseFile(record.handle) == 0;
  record.open = false;
  record.handle = -1;
  return ok;
}

bool ReopenTemp(TempFileRecord& record) {
  CloseTemp(record);
  if (record.name[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  int handle = platform::OpenFile(record.name, platform::kReadWrite);
  if (handle < 0) return false;
  record.handle = handle;
  record.open = true;
  return true;
}

bool CreateTempArchive() {
  TempArchiveName[0] = '\0';
  int unused = -1;
  if (!takeName(TempArchiveName, Take::KeepEmpty, unused)) {
    TempArchiveName[0] = '\0';
    return false;
  }
  return true;
}

int CreateTempFileIn(const char* directory, char (&name)[kPathBuffer]) {
  for (int n = 0; n < kTempNameCount; ++n) {
    if (!FormatTempName(directory, n, name)) break;
    int handle = platform::OpenFile(name, platform::kReadWrite | platform::kCreate | platform::kExclusive |
                                              platform::kNoFollow);
    if (handle < 0) {
      if (errno == EEXIST || errno == ELOOP) continue;
      name[0] = '\0';
      return -1;
    }
    platform::FileAccess access;
    access.mode = kPrivateFile;
    access.owner = access.group = static_cast<uint32_t>(-1);
    if (platform::SetHandleAccess(handle, access) != 0) {
      int e = errno;
      platform::CloseFile(handle);
      platform::DeleteFile(name);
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

int MakeTempSubdir() {
  int unused = -1;
  if (!takeName(TempSubdir.name, Take::Directory, unused)) {
    TempSubdir.name[0] = '\0';
    return -1;
  }
  TempSubdir.entered = false;
  return 0;
}

int EnterTempSubdir() {
  if (TempSubdir.name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  if (CurrentDir(TempSubdir.previous, sizeof TempSubdir.previous)[0] == '\0') return -1;
  if (ChangeDir(TempSubdir.name) != 0) return -1;
  TempSubdir.entered = true;
  return 0;
}

int LeaveTempSubdir() {
  if (!TempSubdir.entered) return 0;
  TempSubdir.entered = false;
  return ChangeDir(TempSubdir.previous);
}

void AskTempDir() {
  // InputLine edits code page 437 text; the directory is UTF-8.
  char answer[kTempDirAnswerChars + 1];
  DisplayName(settings.TempDir, answer, sizeof answer);
  char start_dir[kPathBuffer];
  CurrentDir(start_dir, sizeof start_dir);
  for (;;) {
    InputLine(answer, kTempDirAnswerChars, Msg(259), Msg(260), false);
    if (RunState != 0) break;  // a time-out keeps its own state
    if (LastKey == kKeyEsc) {
      RunState = StateBreak;
      break;
    }
    char path[kPathBuffer];
    platform::Cp437ToUtf8(answer, path, sizeof path);
    if (!MakeAbsolute(path) || path[0] != '/') {
      ErrorBox(Msg(261), answer);
      continue;
    }
    if (ChangeDir(path) != 0) {
      ErrorBox(Msg(262), answer);
      continue;
    }
    if (start_dir[0] != '\0') ChangeDir(start_dir);
    copyPath(settings.TempDir, path);
    break;
  }
  if (std::strlen(settings.TempDir) > kTempDirWarnChars) ErrorBox(Msg(263), Msg(264));
}

void CleanupTemp() {
  if (CleanupRunning) return;
  CleanupRunning = true;
  settings.DeleteReadOnly = 1;
  int32_t saved_state = RunState;

  if (TempArchiveName[0] != '\0') platform::DeleteFile(TempArchiveName);
  TempArchiveName[0] = '\0';

  CloseTemp(TempFile);
  if (TempFile.name[0] != '\0') platform::DeleteFile(TempFile.name);
  TempFile.name[0] = '\0';

  RunState = 0;
  if (TempSubdir.name[0] != '\0') {
    LeaveTempSubdir();
    removeTree(TempSubdir.name);
    TempSubdir = TempSubdirRecord{};
  }

  CleanupRunning = false;
  // A break that arrived while cleaning counts as well.
  if (saved_state != 0 || RunState == 0) RunState = saved_state;
}

}  // namespace zok
