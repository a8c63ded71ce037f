// The selection from inside an archive: kept apart from the disk walks, so
// that only the operations on archives bring in the archive reader.
#include <cstring>

#include "archive/reader.h"
#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "operations/selection.h"

namespace zok {
namespace {

// The archive's name in the notice is cut to this many columns.
constexpr size_t kShownArchiveColumns = 30;

}  // namespace

bool buildSelectionInArchive(const char* archive_name, int date_filter,
                             const SelectionChecks* checks) {
  if (!startSelection(date_filter, checks)) return false;
  // Entry names are no disk paths: the checks against the archive being
  // written and against a move's destination do not apply to them.
  selection.checks.own_archive[0] = '\0';
  selection.checks.move_destination[0] = '\0';
  selection.checks.entry_names = true;
  ArchiveInfo info;
  ArchiveDirectory directory;
  if (!readDirectory(archive_name, info, directory)) {
    if (RunState == 0) {
      char shown[kPathBuffer];
      displayName(archive_name, shown, sizeof shown);
      ShortenPath(shown, kShownArchiveColumns, shown, sizeof shown);
      ErrorBox(Msg(MsgId::IsNoZokArchive), shown);
      RunState = StateRefused;
    }
  } else {
    for (int i = 0; i < directory.count && RunState == 0; ++i) {
      const char* name = directory.name(i);
      if (masksSelect(name)) {
        const DirectoryEntry& entry = directory.entries[i];
        addName(name, entry.unpacked_size, entry.file_time);
      }
    }
  }
  freeDirectory(directory);
  return finishSelection();
}

}  // namespace zok
