#include "operations/extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/format.h"
#include "console/catalog.h"
#include "console/console.h"
#include "driver/run_state.h"
#include "system/files.h"
#include "system/platform.h"

namespace zok {

namespace {

// Columns a name may take in the messages below.
constexpr size_t kOverwriteColumns = 30;
constexpr size_t kCreateErrorColumns = 20;
constexpr size_t kPathErrorColumns = 26;
}  // namespace

void applyEntryAttributes(const char* path, uint32_t attributes) {
  // A directory keeps its write permission: files of the archive may still
  // have to go into it.
  if ((attributes & kAttrDirectoryBit) != 0) return;
  SetAttributes(path, attributes);
}

// ---------------------------------------------------------------------------
// Names

bool safeRelativePath(const char* stored, bool strip_paths, char (&out)[kPathBuffer]) {
  out[0] = '\0';
  const char* p = stored;
  // A drive prefix such as "C:" (possibly repeated by a hostile writer).
  while (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
  size_t used = 0;
  while (*p != '\0') {
    while (*p == '/' || *p == '\\') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/' && *p != '\\') ++p;
    const size_t length = static_cast<size_t>(p - start);
    if (length == 0) break;
    if ((length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.')) continue;
    // With strip_paths each component replaces the one before: the last stays.
    if (strip_paths) used = 0;
    const size_t needed = used + (used != 0 ? 1 : 0) + length;
    if (needed >= sizeof(out)) {
      out[0] = '\0';
      return false;
    }
    if (used != 0) out[used++] = '/';
    std::memcpy(out + used, start, length);
    used += length;
    out[used] = '\0';
  }
  return used != 0;
}

// ---------------------------------------------------------------------------
// One entry

DestinationResult openDestination(const char* name, uint32_t attributes, int& handle,
                                  char (&path)[kPathBuffer]) {
  handle = -1;
  char shown[kShownBytes];
  char line[kLineBytes];
  const int written = std::snprintf(path, sizeof(path), "%s%s", WithBackslash(SecondPanel.directory), name);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(path)) {
    path[0] = '\0';
    ErrorBox(Msg(369), shownName(name, kPathErrorColumns, shown));
    RunState = StateOpenError;
    return DestinationResult::Failed;
  }
  if (!createPathDirectories(path)) return DestinationResult::Failed;

  uint32_t existing = 0;
  const bool exists = GetAttributes(path, existing) == 0;
  if ((attributes & kAttrDirectoryBit) != 0) {
    if (exists && (existing & kAttrDirectory) != 0) {
      applyEntryAttributes(path, attributes);
      return DestinationResult::DirectoryDone;
    }
    // The per-file line above names the directory.
    if (exists) {
      ErrorBox(Msg(226), Msg(242));
      return DestinationResult::Failed;
    }
    if (MakeDir(path) != 0) {
      ErrorBox(Msg(226), Msg(241));
      return DestinationResult::Failed;
    }
    applyEntryAttributes(path, attributes);
    return DestinationResult::DirectoryDone;
  }

  if (exists) {
    if (!settings.Overwrite) {
      std::snprintf(line, sizeof(line), "%s %s", Msg(169), shownName(name, kOverwriteColumns, shown));
      const int answer = AskFour(Msg(118), line, Msg(243));
      if (answer == kAnswerAlways) settings.Overwrite = 1;
      // Cancel is a break, also when the question timed out (which has
      // set its own state already).
      if (answer == kAnswerCancel) RunState = StateBreak;
      if (answer >= kAnswerNo) {
        NotAllCopied = 1;
        return DestinationResult::Skipped;
      }
    }
    if (!deleteOneFile(path)) {
      NotAllCopied = 1;
      return DestinationResult::Skipped;
    }
  }

  // Not through a link: a link left where the file goes must not send the
  // data somewhere else.
  handle = OpenNamed(path, platform::kReadWrite | platform::kCreate | platform::kTruncate |
                               platform::kNoFollow);
  if (handle < 0) {
    const bool diskError = errno == EIO;
    std::snprintf(line, sizeof(line), "%s %s", Msg(246), shownName(name, kCreateErrorColumns, shown));
    ErrorBox(line, Msg(diskError ? 247 : 241));
    return DestinationResult::Failed;
  }
  return DestinationResult::Opened;
}

}  // namespace zok
