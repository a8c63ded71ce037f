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

namespace {

// Reports a destination file that cannot be created.
void reportCreateFailure(const char* name, bool disk_error) {
  char shown[kShownBytes];
  char line[kLineBytes];
  std::snprintf(line, sizeof(line), "%s %s", Msg(MsgId::CouldNotCreateDestinationFile),
                shownName(name, kCreateErrorColumns, shown));
  ErrorBox(line, Msg(disk_error ? MsgId::DiskAccessError : MsgId::DiskMightBeWriteProtected));
}

// Puts SecondPanel's directory + '/' + `name` into `file.path`, points
// `file.leaf` at the last name and takes the handle of the directory that
// holds it from `directories` (walked and made as needed). False with the
// outcome in `failure` (shown and noted) when that directory cannot be had.
bool reachEntryDirectory(const char* name, platform::DirectoryChain& directories, DestinationFile& file,
                         DestinationResult& failure) {
  char shown[kShownBytes];
  failure = DestinationResult::Failed;
  const std::string base = withTrailingSlash(SecondPanel.directory);
  const size_t baseLength = base.size();
  const int written = std::snprintf(file.path, sizeof(file.path), "%s%s", base.c_str(), name);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(file.path)) {
    file.path[0] = '\0';
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(name, kPathErrorColumns, shown));
    RunState = StateOpenError;
    return false;
  }
  // The destination is the user's own choice and may be reached any way;
  // it is made when missing (once: the chain then holds it open). The
  // directories of the name are walked from it.
  char* relative = file.path + baseLength;
  if (!directories.holdsBase(SecondPanel.directory)) {
    const char first = *relative;
    *relative = '\0';
    const bool destinationReady = createPathDirectories(file.path);
    *relative = first;
    if (!destinationReady) return false;
  }
  char* slash = std::strrchr(relative, '/');
  file.leaf = slash != nullptr ? slash + 1 : relative;
  if (slash != nullptr) *slash = '\0';
  file.directory = directories.open(SecondPanel.directory, slash != nullptr ? relative : "", true);
  const int walkError = errno;
  if (slash != nullptr) *slash = '/';
  if (file.directory >= 0) return true;
  if (walkError == ELOOP) {
    leaveOutForLink(name);
    failure = DestinationResult::LeftOut;
    return false;
  }
  ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(file.path, kPathErrorColumns, shown));
  RunState = StateOpenError;
  return false;
}

// A directory entry whose name, in `file.directory`, is of `kind`.
DestinationResult makeDirectoryEntry(const char* name, platform::NodeKind kind, DestinationFile& file) {
  if (kind == platform::NodeKind::Link) {
    // Files of the archive would go through it.
    leaveOutForLink(name);
    return DestinationResult::LeftOut;
  }
  // A directory keeps its write permission: files of the archive may
  // still have to go into it. The per-file line above names it.
  if (kind == platform::NodeKind::Directory) return DestinationResult::DirectoryDone;
  if (kind != platform::NodeKind::None) {
    ErrorBox(Msg(MsgId::CouldNotCreateDirectory), Msg(MsgId::NameIsUsedByAFile));
  } else if (platform::makeDirAt(file.directory, file.leaf) != 0) {
    ErrorBox(Msg(MsgId::CouldNotCreateDirectory), Msg(MsgId::DiskMightBeWriteProtected));
  } else {
    return DestinationResult::DirectoryDone;
  }
  return DestinationResult::Failed;
}

}  // namespace

DestinationResult openDestination(RememberedAnswers& answers, const char* name, uint32_t attributes,
                                  ExtractionDestination& destination, DestinationFile& file) {
  file = DestinationFile{};
  DestinationResult result = DestinationResult::Failed;
  if (!reachEntryDirectory(name, destination.directories, file, result)) {
    file.directory = -1;
    return result;
  }
  const bool directoryEntry = (attributes & kAttrDirectoryBit) != 0;
  const bool fileEntry = !directoryEntry && !isNodeEntry(attributes);
  if (fileEntry) {
    // Most names are new: the file is made at once, created fresh so that
    // nothing standing there is written through. When that fails (the name
    // is taken, mostly) the name is looked at and dealt with below.
    file.handle = platform::createFileAt(file.directory, file.leaf, attributes);
    if (file.handle >= 0) return DestinationResult::Opened;
  }
  platform::NodeKind kind = platform::NodeKind::None;
  uint32_t existing = 0;
  if (platform::nodeAt(file.directory, file.leaf, kind, existing) != 0) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(file.path, kPathErrorColumns, shown));
    RunState = StateOpenError;
  } else if (directoryEntry) {
    result = makeDirectoryEntry(name, kind, file);
  } else if (kind != platform::NodeKind::None &&
             !clearTheWay(answers, file.directory, file.leaf, name, kind, existing, destination.existing)) {
    result = DestinationResult::Skipped;
  } else if (!fileEntry) {
    // Made once its data (a link's target) has been decoded and checked.
    return DestinationResult::NodeReady;
  } else {
    file.handle = platform::createFileAt(file.directory, file.leaf, attributes);
    if (file.handle >= 0) return DestinationResult::Opened;
    reportCreateFailure(name, errno == EIO);
  }
  closeDestination(file, false);
  return result;
}

void closeDestination(DestinationFile& file, bool remove) {
  if (file.handle >= 0) platform::closeFile(file.handle);
  file.handle = -1;
  // The directory's handle belongs to the destination's chain.
  if (file.directory >= 0 && remove && file.leaf != nullptr) platform::removeAt(file.directory, file.leaf, false);
  file.directory = -1;
}

}  // namespace zok
