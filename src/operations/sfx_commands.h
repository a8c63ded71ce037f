// The k command (lock an archive) and the s command (make an archive
// self-extracting).
//
// Failure convention: a routine that fails shows its message, sets RunState
// and returns.
#pragma once

namespace zok {

// The k command on SourcePanel's archive: sets LOCKED in its MainHeader in
// place ("locking archive"), so every later change is refused while listing,
// testing and extracting still work. With -rr a recovery record is added
// behind the locked archive as well.
void lockCommand();

// The s command on SourcePanel's archive: writes the self-extracting module
// chosen by -sfx/-sfxjr in front of it and renames it to ".exe". Refused
// (RunState 10) for an archive that is self-extracting already, for a volume
// and when the ".exe" name exists. The junior module is replaced by the
// senior one, with a warning, for a dictionary above 256 KB or encrypted
// entries. The module is written behind a fresh copy of the archive whose
// MainHeader carries SFX (and JUNIOR_SFX), so that a recovery record
// renewed on the way covers the final bytes.
void convertToSfx();

}  // namespace zok
