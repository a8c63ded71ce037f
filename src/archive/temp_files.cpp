#include "archive/temp_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

TempFileRecord TempFile;
char TempArchiveName[kPathBuffer] = {};
TempSubdirRecord TempSubdir;
bool CleanupRunning = false;

namespace {

bool copyPath(char (&out)[kPathBuffer], const char* text) {
  size_t n = std::strlen(text);
  if (n >= kPathBuffer) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// takeTempName in settings.TempDir, asking for another directory until it
// succeeds or RunState is set.
bool takeName(char (&buffer)[kPathBuffer], TempTake how, int& handle) {
  for (;;) {
    if (RunState != 0) return false;
    if (takeTempName(settings.TempDir, buffer, how, handle)) return true;
    ErrorBox(Msg(MsgId::CouldNotCreateFileInCurrent), Msg(MsgId::DiskIsWriteProtectedOrDirectory));
    AskTempDir();
    if (RunState != 0) return false;
  }
}

}  // namespace

void setInitialTempDir() {
  chooseTempDir(platform::getEnv("TEMP"), platform::getEnv("TMP"), platform::getEnv("TMPDIR"),
                settings.TempDir);
}

void clearTempNames() {
  TempFile = TempFileRecord{};
  TempArchiveName[0] = '\0';
  TempSubdir = TempSubdirRecord{};
}

bool MakeTempName(char (&buffer)[kPathBuffer]) {
  int unused = -1;
  return takeName(buffer, TempTake::Prove, unused);
}

bool CreateTempFile(TempFileRecord& record) {
  CloseTemp(record);
  if (record.name[0] != '\0') platform::deleteFile(record.name);
  record.name[0] = '\0';
  int handle = -1;
  if (!takeName(record.name, TempTake::KeepOpen, handle)) {
    record.name[0] = '\0';
    return false;
  }
  record.handle = handle;
  record.open = true;
  return true;
}

bool CloseTemp(TempFileRecord& record) {
  bool ok = true;
  if (record.open) ok = platform::closeFile(record.handle) == 0;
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
  int handle = platform::openFile(record.name, platform::kReadWrite);
  if (handle < 0) return false;
  record.handle = handle;
  record.open = true;
  return true;
}

bool CreateTempArchive() {
  TempArchiveName[0] = '\0';
  int unused = -1;
  if (!takeName(TempArchiveName, TempTake::KeepEmpty, unused)) {
    TempArchiveName[0] = '\0';
    return false;
  }
  return true;
}

int MakeTempSubdir() {
  int unused = -1;
  if (!takeName(TempSubdir.name, TempTake::Directory, unused)) {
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
  if (platform::ChangeDir(TempSubdir.name) != 0) return -1;
  TempSubdir.entered = true;
  return 0;
}

int LeaveTempSubdir() {
  if (!TempSubdir.entered) return 0;
  TempSubdir.entered = false;
  return platform::ChangeDir(TempSubdir.previous);
}

void AskTempDir() {
  // InputLine edits code page 437 text; the directory is UTF-8.
  char answer[kTempDirAnswerChars + 1];
  displayName(settings.TempDir, answer, sizeof answer);
  char start_dir[kPathBuffer];
  CurrentDir(start_dir, sizeof start_dir);
  for (;;) {
    InputLine(answer, kTempDirAnswerChars, Msg(MsgId::EnterDirectoryForTemporaryFiles), Msg(MsgId::ChooseANonWriteProtectedFast), false);
    if (RunState != 0) break;  // a time-out keeps its own state
    if (lastKey() == kKeyEsc) {
      RunState = StateBreak;
      break;
    }
    char path[kPathBuffer];
    platform::cp437ToUtf8(answer, path, sizeof path);
    if (!MakeAbsolute(path) || path[0] != '/') {
      ErrorBox(Msg(MsgId::SpecifyFullPathOf), answer);
      continue;
    }
    if (platform::ChangeDir(path) != 0) {
      ErrorBox(Msg(MsgId::DirectoryDoesNotExist), answer);
      continue;
    }
    if (start_dir[0] != '\0') platform::ChangeDir(start_dir);
    copyPath(settings.TempDir, path);
    break;
  }
  if (std::strlen(settings.TempDir) > kTempDirWarnChars) ErrorBox(Msg(MsgId::LengthOfTemporaryPathMightCause), Msg(MsgId::ChooseShorterOne));
}

void CleanupTemp() {
  if (CleanupRunning) return;
  CleanupRunning = true;
  int32_t saved_state = RunState;

  if (TempArchiveName[0] != '\0') platform::deleteFile(TempArchiveName);
  TempArchiveName[0] = '\0';

  CloseTemp(TempFile);
  if (TempFile.name[0] != '\0') platform::deleteFile(TempFile.name);
  TempFile.name[0] = '\0';

  RunState = 0;
  if (TempSubdir.name[0] != '\0') {
    LeaveTempSubdir();
    removeTempTree(TempSubdir.name);
    TempSubdir = TempSubdirRecord{};
  }

  CleanupRunning = false;
  // A break that arrived while cleaning counts as well.
  if (saved_state != 0 || RunState == 0) RunState = saved_state;
}

}  // namespace zok
