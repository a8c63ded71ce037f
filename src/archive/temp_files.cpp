/*
 * Takes names in settings.TempDir for the run's temporary file, archive and subdirectory, and
 * removes these objects again. Every creation goes through takeName, which on failure has
 * AskTempDir change settings.TempDir and then tries again until RunState is set. An empty name
 * means that there is nothing to delete, so names are emptied after a failed creation and after
 * removal. The subdirectory is made, entered, left and removed in that order.
 */
#include "archive/temp_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

TempFileRecord TempFile;
bool CleanupRunning = false;

namespace {

bool copyPath(char (&out)[kPathBuffer], const char* text) {
  size_t n = std::strlen(text);
  // The longest text accepted has kPathBuffer - 1 bytes, as the copy includes the terminating
  // zero.
  if (n >= kPathBuffer) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// takeTempName in settings.TempDir, asking for another directory until it
// succeeds or RunState is set.
bool takeName(char (&buffer)[kPathBuffer], TempTake how, int& handle) {
  for (;;) {
    // A run that has already failed takes no name and asks nothing.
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
  // This resets the handle and the open flag without closing anything, so an open file would lose
  // its handle here.
  TempFile = TempFileRecord{};
}

bool MakeTempName(char (&buffer)[kPathBuffer]) {
  int unused = -1;
  return takeName(buffer, TempTake::Prove, unused);
}

bool CreateTempFile(TempFileRecord& record) {
  // The old handle must be closed before the record takes the new one, or it would be lost.
  CloseTemp(record);
  if (record.name[0] != '\0') platform::deleteFile(record.name);
  record.name[0] = '\0';
  int handle = -1;
  if (!takeName(record.name, TempTake::KeepOpen, handle)) {
    // A failed takeName can leave the last name tried in the buffer. Emptying it keeps CleanupTemp
    // from deleting a file that this record did not create.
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
  // The record counts as closed even when closing fails, so the error is reported once and a
  // second call returns true.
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

bool CreateTempArchive(char (&name)[kPathBuffer]) {
  // The earlier name is lost even on failure, so a caller that still needs it must copy it first,
  // as moveTempArchiveElsewhere does.
  name[0] = '\0';
  int unused = -1;
  if (!takeName(name, TempTake::KeepEmpty, unused)) {
    name[0] = '\0';
    return false;
  }
  return true;
}

int MakeTempSubdir(TempSubdirRecord& subdir) {
  int unused = -1;
  if (!takeName(subdir.name, TempTake::Directory, unused)) {
    subdir.name[0] = '\0';
    return -1;
  }
  subdir.entered = false;
  return 0;
}

int EnterTempSubdir(TempSubdirRecord& subdir) {
  if (subdir.name[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // Without a known way back the directory is not entered.
  if (CurrentDir(subdir.previous, sizeof subdir.previous)[0] == '\0') return -1;
  if (platform::ChangeDir(subdir.name) != 0) return -1;
  subdir.entered = true;
  return 0;
}

int LeaveTempSubdir(TempSubdirRecord& subdir) {
  if (!subdir.entered) return 0;
  // Cleared before the change, so a failed return is not tried again and a later call gives 0.
  subdir.entered = false;
  return platform::ChangeDir(subdir.previous);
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
    // Entering the directory is the test that it exists and can be used; the process then returns
    // to start_dir.
    if (platform::ChangeDir(path) != 0) {
      ErrorBox(Msg(MsgId::DirectoryDoesNotExist), answer);
      continue;
    }
    if (start_dir[0] != '\0') platform::ChangeDir(start_dir);
    copyPath(settings.TempDir, path);
    break;
  }
  // Reached after Esc or a time-out too, with the old directory. The length is in UTF-8 bytes: 16
  // draw no warning, 17 do.
  if (std::strlen(settings.TempDir) > kTempDirWarnChars) ErrorBox(Msg(MsgId::LengthOfTemporaryPathMightCause), Msg(MsgId::ChooseShorterOne));
}

namespace {

// The removal of CleanupTemp, with the session's directory when there is one.
void cleanupTempObjects(TempSubdirRecord* subdir) {
  if (CleanupRunning) return;
  CleanupRunning = true;
  // The removal runs whatever the run's result is, and changes nothing of it.
  CloseTemp(TempFile);
  if (TempFile.name[0] != '\0') platform::deleteFile(TempFile.name);
  TempFile.name[0] = '\0';

  if (subdir != nullptr && subdir->name[0] != '\0') {
    // Leaving comes first, so that the process does not stand in the tree being removed.
    LeaveTempSubdir(*subdir);
    removeTempTree(subdir->name);
    *subdir = TempSubdirRecord{};
  }

  CleanupRunning = false;
}

}  // namespace

void CleanupTemp() { cleanupTempObjects(nullptr); }

void CleanupTemp(ArchiveSession& session) {
  // Tested here as well, because the temporary archive is deleted before cleanupTempObjects makes
  // its own test.
  if (CleanupRunning) return;
  if (session.temp_archive_name[0] != '\0') platform::deleteFile(session.temp_archive_name);
  session.temp_archive_name[0] = '\0';
  cleanupTempObjects(&session.temp_subdir);
}

}  // namespace zok
