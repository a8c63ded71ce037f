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

}  // namespace zok
