// The k command (lock an archive) and the s command (make an archive
// self-extracting).
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns.
#pragma once

namespace zok {

struct ArchiveSession;

// The k command on SourcePanel's archive: sets LOCKED in its MainHeader
// ("locking archive"), so every later change is refused while listing,
// testing and extracting still work. An archive without a recovery record
// is changed in place; one with a record, or with -rr, is rebuilt as one
// replacement that carries the locked header and a fresh record covering
// it.
void lockCommand(ArchiveSession& session);

// The s command on SourcePanel's archive: writes the self-extracting module
// chosen by -sfx/-sfxjr in front of it and renames it to ".exe". Refused
// (RunState 10) for an archive that is self-extracting already, for a volume
// and when the ".exe" name exists. The junior module is replaced by the
// senior one, with a warning, for a dictionary above 256 KB or encrypted
// entries. The module is written behind a fresh copy of the archive whose
// MainHeader carries SFX (and JUNIOR_SFX), so that a recovery record
// renewed on the way covers the final bytes; the copy is a new file that
// takes the ".exe" name in one step (never through a link standing there),
// after which the archive is removed.
void convertToSfx(ArchiveSession& session);

}  // namespace zok
