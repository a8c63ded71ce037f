#include "operations/sfx_commands.h"

#include "archive/format.h"
#include "archive/locking.h"
#include "base/run_state.h"
#include "console/catalog.h"
#include "console/console.h"
#include "operations/engine.h"
#include "operations/repair.h"
#include "options/settings.h"

namespace zok {

void lockCommand() {
  char archive[kPathBuffer];
  if (!panelArchiveFile(SourcePanel, archive)) return;
  PrintFileLine(Msg(MsgId::LockingArchive), archive);
  // The record goes on after the flag, so that it covers the locked header.
  if (!setMainFlag(archive, LOCKED, true) || RunState != 0) return;
  if (settings.Archive.AddRecRec != 0) recoveryCommand();
}

}  // namespace zok
