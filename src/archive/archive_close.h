// Closing the archive that was written: saving it, or putting it back as it
// was at opening. Failures are reported as in archive/writer.h.
#pragma once

namespace zok {

struct ArchiveSession;

// Finishes and saves the archive. On success: the pending header is
// completed; a fresh recovery record is added when `allow_recovery` is set,
// the archive changed (something was written, or it was rebuilt) and it
// carries HAS_RECOVERY or -rr asks for a record (the flag is then set in its
// MainHeader); a temporary archive replaces
// the archive (asking for another destination when it cannot be moved
// there); the archive time is set by -tk or -tl. On failure (RunState set)
// the archive is left as it was at opening. Closes output and input.
void closeArchive(ArchiveSession& session, bool allow_recovery);

}  // namespace zok
