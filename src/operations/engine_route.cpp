// The operations of the engine: copy (move, fresh, update), delete, and
// the route that sends a selection where the kinds of the panels say.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/locking.h"
#include "archive/reader.h"
#include "operations/repack.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "operations/adding.h"
#include "operations/engine.h"
#include "operations/extract.h"
#include "operations/selection.h"
#include "operations/selection_file.h"
#include "archive/file_transfer.h"
#include "system/files.h"
#include "archive/temp_files.h"

namespace zok {

namespace {

// Columns a name may take in the messages below.
constexpr size_t kDeletingColumns = 46;
constexpr size_t kPathErrorColumns = 26;
constexpr size_t kConfirmPathColumns = 40;

// The title of notices for each mode: "Copy", "Move", "Fresh", "Update".
MsgId modeTitle(OperationMode mode) {
  switch (mode) {
    case ModeMove: return MsgId::Move111;
    case ModeFresh: return MsgId::Fresh250;
    case ModeUpdate: return MsgId::Update252;
    default: return MsgId::Copy118;
  }
}

MsgId modeVerb(OperationMode mode) {
  switch (mode) {
    case ModeMove: return MsgId::Move;
    case ModeFresh: return MsgId::Fresh;
    case ModeUpdate: return MsgId::Update;
    default: return MsgId::Copy;
  }
}

// The number of names given to the operation, for the confirmation
// question: the file masks of the command line, at least 1.
int maskCount() {
  int count = 0;
  const MaskList& masks = settings.FileMaskList;
  for (size_t at = 0; masks.data != nullptr && at < masks.used; at += std::strlen(masks.data + at) + 1) {
    ++count;
  }
  return count > 0 ? count : 1;
}

// The yes/no question that confirms a copy or delete operation.
bool confirmed(MsgId title, MsgId verb, OperationMode mode) {
  char text[kLineBytes];
  if (mode == ModeFresh || mode == ModeUpdate) {
    char full[kPanelPathBuffer];
    char shown[kShownBytes];
    fullPanelPath(SecondPanel, full);
    std::snprintf(text, sizeof(text), "%s %s %s. %s", Msg(verb), Msg(MsgId::Directory),
                  shownName(full, kConfirmPathColumns, shown), Msg(MsgId::AreYouSure));
  } else {
    const int count = maskCount();
    std::snprintf(text, sizeof(text), "%s %d %s. %s", Msg(verb), count, Msg(count == 1 ? MsgId::File : MsgId::Files),
                  Msg(MsgId::AreYouSure));
  }
  return AskYesNo(Msg(title), text) == 1;
}

// The archive file of `panel` when it is a ZOK archive; false for a foreign
// archive (which can only be listed) or an archive that cannot be read.
bool ownArchive(const Panel& panel, char (&file)[kPathBuffer]) {
  if (!panelArchiveFile(panel, file)) return false;
  ArchiveInfo info;
  return detectArchive(file, kDetectBlockLimit, info) && info.own_format;
}

// What a selection is built for.
enum class SelectionFor {
  Copy,
  Deletion,      // the d command
  MoveDeletion,  // a move deletes its sources: a directory that holds the destination is refused
};

// Builds the selection of `mode` from SourcePanel. Names are relative to the
// current directory (a plain source panel) or the archive's entry names.
bool buildOperationSelection(ArchiveSession& session, OperationMode mode, bool directories_first,
                             SelectionFor purpose) {
  const bool for_deletion = purpose != SelectionFor::Copy;
  SelectionChecks checks;
  checks.temp_archive = session.temp_archive_name;
  char file[kPathBuffer];
  // Files that go into an archive never include the archive itself or its
  // temporary files; neither do the sources a move deletes afterwards.
  if (SecondPanel.isArchive() && panelArchiveFile(SecondPanel, file)) {
    copyText(checks.own_archive, sizeof(checks.own_archive), file);
  }
  int date_filter = kNoDateFilter;
  if (!for_deletion && !SecondPanel.isArchive() && (mode == ModeFresh || mode == ModeUpdate)) {
    date_filter = mode;
    copyText(checks.destination_dir, sizeof(checks.destination_dir), SecondPanel.directory);
  }
  if (purpose == SelectionFor::MoveDeletion) {
    char full[kPanelPathBuffer];
    fullPanelPath(SecondPanel, full);
    if (!copyText(checks.move_destination, sizeof(checks.move_destination), full)) {
      // A destination too long to compare cannot be proven safe.
      ErrorBox(Msg(MsgId::SecondDirectoryIsPartOfFirst), Msg(MsgId::DeleteWouldEffectCopiedFiles));
      RunState = StateRefused;
      return false;
    }
  }
  if (SourcePanel.isArchive()) {
    if (!panelArchiveFile(SourcePanel, file)) {
      RunState = StateOpenError;
      return false;
    }
    return buildSelectionInArchive(file, date_filter, &checks);
  }
  return buildSelection(directories_first, date_filter, &checks);
}

// Copies the selected files of a plain source directory (the current
// directory) into SecondPanel's directory.
CopyResult copyBetweenDirectories(RememberedAnswers& answers, OperationMode mode) {
  CopyResult undone;
  char name[kPathBuffer];
  while (RunState == 0 && CheckBreak() == 0 && nextListName(name)) {
    char destination[kPathBuffer];
    const int written = std::snprintf(destination, sizeof(destination), "%s%s",
                                      withTrailingSlash(SecondPanel.directory).c_str(), name);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(destination)) {
      char shown[kShownBytes];
      ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(name, kPathErrorColumns, shown));
      RunState = StateOpenError;
      break;
    }
    if (!createPathDirectories(destination)) break;
    uint32_t attributes = 0;
    if (platform::GetAttributes(name, attributes) == 0 && (attributes & kAttrDirectory) != 0) {
      if (FileExists(destination, 0) != 0 && platform::MakeDir(destination) != 0) {
        char shown[kShownBytes];
        ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(destination, kPathErrorColumns, shown));
        RunState = StateOpenError;
      }
      continue;
    }
    if (FileExists(destination, 0) == 0) {
      if (!answers.overwrite) {
        char shown[kShownBytes];
        char line[kLineBytes];
        std::snprintf(line, sizeof(line), "%s %s", Msg(MsgId::FileAlreadyExists), shownName(destination, 30, shown));
        const int answer = AskFour(Msg(modeTitle(mode)), line, Msg(MsgId::Overwrite));
        if (answer == kAnswerAlways) answers.overwrite = true;
        if (answer == kAnswerCancel) RunState = StateBreak;
        if (answer >= kAnswerNo) {
          undone.not_all_copied = true;
          continue;
        }
      }
      if (deleteOneFile(answers, destination) != DeleteOutcome::Gone) {
        undone.not_all_copied = true;
        continue;
      }
    }
    const int result = CopyOrMoveFile(destination, name, false);
    if (result == kCopyNoSpace || platform::isDiskFull(result)) {
      char shown[kShownBytes];
      ErrorBox(Msg(MsgId::NotEnoughSpaceOnDestinationDrive), shownName(destination, 38, shown));
      RunState = StateDiskFull;
    } else if (result == EINTR && RunState != 0) {
      // Stopped by a break; RunState tells.
    } else if (result != 0) {
      char shown[kShownBytes];
      ErrorBox(Msg(MsgId::ErrorWhileWriting), shownName(destination, 38, shown));
      RunState = StateWriteError;
    }
  }
  endListNames();
  return undone;
}

// The second half of an archive-to-archive copy: the extracted files of the
// temporary directory go into the target archive.
CopyResult addFromTemporaryDirectory(ArchiveSession& session, OperationMode mode) {
  CopyResult result;
  const Panel savedSource = SourcePanel;
  setDirectoryPanel(SourcePanel, session.temp_subdir.name);
  if (EnterTempSubdir(session.temp_subdir) != 0) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(session.temp_subdir.name, kPathErrorColumns, shown));
    RunState = StateOpenError;
  } else {
    if (buildSelectionOfTree(true)) result = addFiles(session, mode);
    LeaveTempSubdir(session.temp_subdir);
  }
  SourcePanel = savedSource;
  return result;
}

CopyResult routeArchiveToArchive(ArchiveSession& session, OperationMode mode) {
  // 1. Extract the selected entries into a temporary directory.
  CopyResult result;
  const Panel savedSecond = SecondPanel;
  if (MakeTempSubdir(session.temp_subdir) != 0) {
    if (RunState == 0) RunState = StateOpenError;
    return result;
  }
  setDirectoryPanel(SecondPanel, session.temp_subdir.name);
  // The temporary directory holds nothing worth a question.
  char file[kPathBuffer];
  if (ownArchive(SourcePanel, file))
    result = extractArchive(session, mode == ModeFresh || mode == ModeUpdate ? ModeExtractAll : ModeCopy,
                            ExistingFiles::Replace);
  if (result.disk_full) {
    ErrorBox(Msg(MsgId::NotEnoughSpaceOnTemporaryDriveTo), Msg(MsgId::SelectNewTempPathAndRepeat));
    AskTempDir();
  }
  SecondPanel = savedSecond;
  // 2. Add them to the target archive with the rule of the mode.
  if (RunState == 0) result |= addFromTemporaryDirectory(session, mode);
  // 3. The temporary directory goes with the other temporary files.
  CleanupTemp(session);
  return result;
}

void deleteOperationIn(ArchiveSession& session, bool no_confirm, SelectionFor purpose) {
  if (!no_confirm && !confirmed(MsgId::Delete122, MsgId::Delete, ModeCopy)) return;
  if (!buildOperationSelection(session, ModeCopy, false, purpose)) return;
  if (!SourcePanel.isArchive()) {
    deleteFilesOnDisk(session.answers());
    return;
  }
  char file[kPathBuffer];
  if (!ownArchive(SourcePanel, file)) return;
  if (selection.count <= 0) {
    // Nothing to delete: the archive is left as it is, not rebuilt. Names
    // that select nothing end the run as for adding, once the archive has
    // passed the checks that any change must pass.
    if (refusesChange(session, file)) return;
    if (settings.FileArgumentsGiven && RunState == 0) {
      reportNothingSelected(NothingTo::Delete);
      RunState = StateRefused;
    }
    return;
  }
  deleteCommand(session);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations

void copyOperation(ArchiveSession& session, OperationMode mode, bool no_confirm) {
  const Panel savedSource = SourcePanel;
  char target[kPathBuffer];
  if (refusesChange(session, panelArchiveFile(SecondPanel, target) ? target : nullptr)) return;
  if (mode == ModeFresh || mode == ModeUpdate) session.answers().overwrite = true;
  char source[kPanelPathBuffer];
  char second[kPanelPathBuffer];
  fullPanelPath(SourcePanel, source);
  fullPanelPath(SecondPanel, second);
  if (std::strcmp(source, second) == 0) {
    ErrorBox(Msg(MsgId::CopyIsNotPossible), Msg(MsgId::DirectoriesAreEqual));
    RunState = StateRefused;
    return;
  }
  if (!no_confirm && !confirmed(modeTitle(mode), modeVerb(mode), mode)) return;
  if (buildOperationSelection(session, mode, true, SelectionFor::Copy)) {
    const CopyResult result = route(session, mode);
    CleanupTemp(session);
    if (mode == ModeMove) {
      if (RunState != 0 || result.not_all_copied) {
        ErrorBox(Msg(MsgId::NotAllSelectedFilesCopied), Msg(MsgId::DeletingWillNotHappen));
      } else {
        deleteOperationIn(session, true, SelectionFor::MoveDeletion);
      }
    }
  }
  SourcePanel = savedSource;
}

void deleteOperation(ArchiveSession& session, bool no_confirm) {
  deleteOperationIn(session, no_confirm, SelectionFor::Deletion);
}

CopyResult route(ArchiveSession& session, OperationMode mode) {
  const bool fromArchive = SourcePanel.isArchive();
  const bool toArchive = SecondPanel.isArchive();
  if (!fromArchive && toArchive) return addFiles(session, mode);
  if (!fromArchive && !toArchive) return copyBetweenDirectories(session.answers(), mode);
  if (fromArchive && !toArchive) {
    char file[kPathBuffer];
    // A foreign archive can only be listed.
    if (ownArchive(SourcePanel, file)) return extractArchive(session, mode, ExistingFiles::Ask);
    return {};
  }
  return routeArchiveToArchive(session, mode);
}

void deleteFilesOnDisk(RememberedAnswers& answers) {
  char name[kPathBuffer];
  bool failed = false;
  while (RunState == 0 && CheckBreak() == 0 && nextListName(name)) {
    char shown[kShownBytes];
    PrintFileLine(Msg(MsgId::Deleting223), shownName(name, kDeletingColumns, shown));
    if (deleteOneFile(answers, name) == DeleteOutcome::Failed) failed = true;
  }
  endListNames();
  // The files are safe in the archive, but a source left behind means the
  // move was not carried out whole: a script must not take it for done. The
  // archive is kept (a new one too), so this is noted, not a failure.
  if (failed) noteLeftOut(StateRefused);
}

}  // namespace zok
