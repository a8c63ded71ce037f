// The rr command (add a recovery record) and the r command (repair).
//
// Repair never changes the damaged archive: it writes a new archive
// REPAIRED.ZOK beside it (into SourcePanel's directory, the archive's), first by
// rebuilding one damaged sector from the archive's recovery record and, when
// that cannot be done, by scanning the file for intact block headers and
// copying every valid (or accepted) entry. An existing REPAIRED.ZOK is asked
// about like any archive that would be overwritten (-y says Yes).
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns.
#pragma once

namespace zok {

struct ArchiveSession;

// The rr command on SourcePanel's archive: appends a recovery record to the
// archive as it stands, with HAS_RECOVERY set in its MainHeader. Nothing
// happens when the archive carries the flag and has a record that r would
// find.
void recoveryCommand(ArchiveSession& session);

// The r command on SourcePanel's archive. Exit states: 0 repaired; 10 the
// archive is not damaged (no output is written); 9 nothing could be
// recovered (also when a question timed out on the way); 5 the output could
// not be created or its overwrite was refused; 255 a break.
void repairCommand(ArchiveSession& session);

// The name of the repaired archive.
constexpr const char* kRepairedName = "REPAIRED.ZOK";

}  // namespace zok
