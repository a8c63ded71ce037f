#include "operations/extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/format.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

namespace {

// Columns a name may take in the messages below.
constexpr size_t kOverwriteColumns = 30;
constexpr size_t kCreateErrorColumns = 20;
constexpr size_t kPathErrorColumns = 26;
constexpr size_t kLeftOutColumns = 60;

// Names the entry that a symbolic link on its way keeps out, and notes it
// for the exit code; the others go on.
void leaveOutForLink(const char* name) {
  char shown[kShownBytes];
  printErrorF(Msg(MsgId::NotExtractedASymbolicLinkStands), shownName(name, kLeftOutColumns, shown));
  noteLeftOut(StateRefused);
}

// Removes what stands under `leaf` in `directory` for a new file, after the
// overwrite question and, for a read-only file, the question of its own.
// A link is removed itself: what it points to is neither looked at nor
// changed. False when the name stays.
bool clearTheWay(RememberedAnswers& answers, int directory, const char* leaf, const char* name, platform::NodeKind kind,
                 uint32_t existing, ExistingFiles policy) {
  char shown[kShownBytes];
  if (policy == ExistingFiles::Ask && !answers.overwrite) {
    char line[kLineBytes];
    std::snprintf(line, sizeof(line), "%s %s", Msg(MsgId::FileAlreadyExists),
                  shownName(name, kOverwriteColumns, shown));
    const int answer = AskFour(Msg(MsgId::Copy118), line, Msg(MsgId::Overwrite));
    if (answer == kAnswerAlways) answers.overwrite = true;
    // Cancel is a break, also when the question timed out (which has set
    // its own state already).
    if (answer == kAnswerCancel) RunState = StateBreak;
    if (answer >= kAnswerNo) return false;
  }
  const bool isDirectory = kind == platform::NodeKind::Directory;
  if (!isDirectory && (existing & kAttrProtected) != 0 && !confirmProtectedDelete(answers)) return false;
  if (platform::removeAt(directory, leaf, isDirectory) != 0) {
    ErrorBox(Msg(MsgId::CouldNotDeleteFileOrDirectory), Msg(MsgId::AccessDenied));
    noteLeftOut(StateOpenError);
    return false;
  }
  return true;
}

// A symbolic link or a FIFO: re-created as such, never as a file.
bool isNodeEntry(uint32_t attributes) {
  const platform::StoredKind kind = platform::storedKind(attributes);
  return kind == platform::StoredKind::Link || kind == platform::StoredKind::Fifo;
}

}  // namespace

// ---------------------------------------------------------------------------
// One entry

DestinationResult openDestination(RememberedAnswers& answers, const char* name, uint32_t attributes, ExistingFiles existing_files,
                                  DestinationFile& file) {
  file = DestinationFile{};
  char shown[kShownBytes];
  const std::string base = withTrailingSlash(SecondPanel.directory);
  const size_t baseLength = base.size();
  const int written = std::snprintf(file.path, sizeof(file.path), "%s%s", base.c_str(), name);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(file.path)) {
    file.path[0] = '\0';
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(name, kPathErrorColumns, shown));
    RunState = StateOpenError;
    return DestinationResult::Failed;
  }
  // The destination is the user's own choice and may be reached any way;
  // it is made when missing. The directories of the name are walked from it.
  char* relative = file.path + baseLength;
  const char first = *relative;
  *relative = '\0';
  const bool destinationReady = createPathDirectories(file.path);
  *relative = first;
  if (!destinationReady) return DestinationResult::Failed;
  char* slash = std::strrchr(relative, '/');
  file.leaf = slash != nullptr ? slash + 1 : relative;
  if (slash != nullptr) *slash = '\0';
  file.directory = platform::openDirBelow(SecondPanel.directory, slash != nullptr ? relative : "", true);
  const int walkError = errno;
  if (slash != nullptr) *slash = '/';
  if (file.directory < 0) {
    if (walkError == ELOOP) {
      leaveOutForLink(name);
      return DestinationResult::LeftOut;
    }
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(file.path, kPathErrorColumns, shown));
    RunState = StateOpenError;
    return DestinationResult::Failed;
  }

  const bool directoryEntry = (attributes & kAttrDirectoryBit) != 0;
  platform::NodeKind kind = platform::NodeKind::None;
  uint32_t existing = 0;
  DestinationResult result = DestinationResult::Failed;
  if (platform::nodeAt(file.directory, file.leaf, kind, existing) != 0) {
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(file.path, kPathErrorColumns, shown));
    RunState = StateOpenError;
  } else if (directoryEntry && kind == platform::NodeKind::Link) {
    // Files of the archive would go through it.
    leaveOutForLink(name);
    result = DestinationResult::LeftOut;
  } else if (directoryEntry) {
    // A directory keeps its write permission: files of the archive may
    // still have to go into it. The per-file line above names it.
    if (kind == platform::NodeKind::Directory) {
      result = DestinationResult::DirectoryDone;
    } else if (kind != platform::NodeKind::None) {
      ErrorBox(Msg(MsgId::CouldNotCreateDirectory), Msg(MsgId::NameIsUsedByAFile));
    } else if (platform::makeDirAt(file.directory, file.leaf) != 0) {
      ErrorBox(Msg(MsgId::CouldNotCreateDirectory), Msg(MsgId::DiskMightBeWriteProtected));
    } else {
      result = DestinationResult::DirectoryDone;
    }
  } else if (kind != platform::NodeKind::None && !clearTheWay(answers, file.directory, file.leaf, name, kind, existing, existing_files)) {
    result = DestinationResult::Skipped;
  } else if (isNodeEntry(attributes)) {
    // Made once its data (a link's target) has been decoded and checked.
    return DestinationResult::NodeReady;
  } else {
    // Created fresh: a name that has appeared since is not written through.
    file.handle = platform::createFileAt(file.directory, file.leaf);
    if (file.handle >= 0) return DestinationResult::Opened;
    const bool diskError = errno == EIO;
    char line[kLineBytes];
    std::snprintf(line, sizeof(line), "%s %s", Msg(MsgId::CouldNotCreateDestinationFile),
                  shownName(name, kCreateErrorColumns, shown));
    ErrorBox(line, Msg(diskError ? MsgId::DiskAccessError : MsgId::DiskMightBeWriteProtected));
  }
  closeDestination(file, false);
  return result;
}

void closeDestination(DestinationFile& file, bool remove) {
  if (file.handle >= 0) platform::closeFile(file.handle);
  file.handle = -1;
  if (file.directory >= 0) {
    if (remove && file.leaf != nullptr) platform::removeAt(file.directory, file.leaf, false);
    platform::closeFile(file.directory);
  }
  file.directory = -1;
}

}  // namespace zok
