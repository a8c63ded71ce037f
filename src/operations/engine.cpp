/*
 * Holds the two panels and the file helpers around them: building paths, deleting one file, making
 * a path's directories and explaining an empty selection. The setters build a fresh panel and
 * assign it whole, and the path functions only read it back as text. The file helpers show their
 * own messages; a cancelled delete question or a failed directory creation also sets RunState,
 * which callers share.
 */
#include "operations/engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive_session.h"
#include "console/catalog.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "system/files.h"

namespace zok {

Panel SourcePanel;
Panel SecondPanel;

namespace {

constexpr size_t kPathErrorColumns = 26;

}  // namespace

// All or nothing: a text that does not fit with its NUL leaves `out` untouched. With size 4, "abc"
// is copied and "abcd" is refused.
bool copyText(char* out, size_t size, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

// ---------------------------------------------------------------------------
// Panels

void setDirectoryPanel(Panel& panel, const char* directory) {
  // Building the new value aside drops the old archive name and path, and lets `directory` point
  // into `panel` itself.
  Panel fresh;
  copyText(fresh.directory, sizeof(fresh.directory), directory);
  panel = fresh;
}

// `panel` changes only on success; a path that is too long or leaves no file name keeps the old
// one.
bool setArchivePanel(Panel& panel, const char* archive_file) {
  Panel fresh;
  char name[kPathBuffer];
  if (!copyText(name, sizeof(name), archive_file)) return false;
  SplitPath(fresh.directory, name);
  if (name[0] == '\0') return false;
  copyText(fresh.archive_name, sizeof(fresh.archive_name), name);
  panel = fresh;
  return true;
}

bool panelArchiveFile(const Panel& panel, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  if (!panel.isArchive()) return false;
  const std::string directory = panel.directory[0] != '\0' ? withTrailingSlash(panel.directory) : "";
  const int written = std::snprintf(out, sizeof(out), "%s%s", directory.c_str(), panel.archive_name);
  // snprintf returns the length it needed, so a result of sizeof(out) or more means the path was
  // cut. `out` is emptied then, because a cut path could name another file.
  if (written < 0 || static_cast<size_t>(written) >= sizeof(out)) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// Directory "/a", archive "x" and inner path "d" give "/a/x/d"; directory "/" gives "/x/d",
// without a doubled slash.
void fullPanelPath(const Panel& panel, char (&out)[kPanelPathBuffer]) {
  std::snprintf(out, sizeof(out), "%s", panel.directory);
  if (panel.isArchive()) {
    const size_t length = std::strlen(out);
    const bool slash = length > 0 && out[length - 1] == '/';
    std::snprintf(out + length, sizeof(out) - length, "%s%s", slash ? "" : "/", panel.archive_name);
  }
  if (panel.archive_path[0] != '\0') {
    const size_t length = std::strlen(out);
    std::snprintf(out + length, sizeof(out) - length, "/%s", panel.archive_path);
  }
}

// ---------------------------------------------------------------------------
// File routines

bool confirmProtectedDelete(RememberedAnswers& answers) {
  if (answers.delete_read_only) return true;
  const int answer = AskFour(Msg(MsgId::Delete122), Msg(MsgId::FoundReadOnlyHiddenOrSystem), Msg(MsgId::DeleteItAnyway));
  if (answer == kAnswerAlways) answers.delete_read_only = true;
  if (answer == kAnswerCancel) RunState = StateBreak;
  // Relies on the order of the answer constants: whatever lies below kAnswerNo counts as consent.
  return answer < kAnswerNo;
}

DeleteOutcome deleteOneFile(RememberedAnswers& answers, const char* path) {
  // The name itself is looked at: a link goes, what it leads to stays.
  platform::FoundFile node;
  if (platform::getNodeInfo(path, node) != 0) {
    // Nothing there: nothing to do.
    if (errno == ENOENT || errno == ENOTDIR) return DeleteOutcome::Gone;
    ErrorBox(Msg(MsgId::CouldNotDeleteFileOrDirectory), Msg(MsgId::AccessDenied));
    return DeleteOutcome::Failed;
  }
  const uint32_t attributes = node.attributes;
  int result = 0;
  if ((attributes & kAttrDirectory) != 0) {
    result = platform::RemoveDir(path);
  } else {
    if ((attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) != 0) {
      // A cancelled question also ends as Declined; only RunState tells it from a plain no.
      if (!confirmProtectedDelete(answers)) return DeleteOutcome::Declined;
      platform::SetAttributes(path, 0);
    }
    result = platform::deleteFile(path);
  }
  if (result != 0) {
    ErrorBox(Msg(MsgId::CouldNotDeleteFileOrDirectory), Msg(MsgId::AccessDenied));
    return DeleteOutcome::Failed;
  }
  return DeleteOutcome::Gone;
}

// Creates the directories leading to `path`, not its last component: "a/b/c" makes "a" and "a/b".
// Directories made before a failure stay.
bool createPathDirectories(const char* path) {
  char part[kPathBuffer];
  if (!copyText(part, sizeof(part), path)) {
    char shown[kShownBytes];
    ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(path, kPathErrorColumns, shown));
    RunState = StateOpenError;
    return false;
  }
  // Most files go into a directory that is already there: one look at the
  // whole directory part settles it, since its parents then exist too.
  char* last = std::strrchr(part + 1, '/');
  // Searching from the second character keeps a leading '/' from being cut to an empty name.
  if (last != nullptr) {
    *last = '\0';
    uint32_t attributes = 0;
    const bool ready = platform::GetAttributes(part, attributes) == 0 && (attributes & kAttrDirectory) != 0;
    *last = '/';
    if (ready) return true;
  }
  // Each '/' after the first character ends a directory of the path.
  for (char* slash = std::strchr(part + 1, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
    // In "a//b" the first '/' has already handled "a", so the second is skipped.
    if (slash[-1] == '/') continue;  // a repeated separator
    *slash = '\0';
    uint32_t attributes = 0;
    const bool exists = platform::GetAttributes(part, attributes) == 0;
    if ((exists && (attributes & kAttrDirectory) == 0) || (!exists && platform::MakeDir(part) != 0)) {
      char shown[kShownBytes];
      ErrorBox(Msg(MsgId::ErrorWhileCreatingDestinationFile), shownName(path, kPathErrorColumns, shown));
      RunState = StateOpenError;
      return false;
    }
    *slash = '/';
  }
  return true;
}

void reportNothingSelected(NothingTo what) {
  switch (what) {
    case NothingTo::Add: printErrorF("%s", Msg(MsgId::NothingToAddNoFileWas)); return;
    case NothingTo::Delete: printErrorF("%s", Msg(MsgId::NothingToDeleteNoEntryMatches)); return;
    case NothingTo::Comment: printErrorF("%s", Msg(MsgId::NothingToCommentNoFileEntry)); return;
    case NothingTo::Extract: break;
  }
  const char* directory = nullptr;
  // The list holds NUL-terminated masks back to back: "a" and "bc" use 5 bytes, start at offsets 0
  // and 2, and the loop ends at 5.
  for (const char* mask = settings.FileMaskList.data;
       mask != nullptr && mask < settings.FileMaskList.data + settings.FileMaskList.used; mask += std::strlen(mask) + 1) {
    uint32_t attributes = 0;
    if (platform::GetAttributes(mask, attributes) == 0 && (attributes & kAttrDirectory) != 0) {
      directory = mask;
      break;
    }
  }
  if (directory == nullptr) {
    printErrorF("%s", Msg(MsgId::NothingToExtractNoEntryMatches));
    return;
  }
  char shown[kShownBytes];
  // The message is itself the format string, so its translations must keep the one %s for the
  // name.
  printErrorF(Msg(MsgId::NothingToExtractNoEntryMatchesThe), shownName(directory, kPathErrorColumns, shown));
}

}  // namespace zok
