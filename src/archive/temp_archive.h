// The move of the writer's output to a temporary archive: when an entry is
// dropped or rewritten, and when the disk under the output runs full.
// Failures are reported as in archive/writer.h.
#pragma once
#include <cstdint>

namespace zok {

struct ArchiveSession;

// Moves output to a new temporary archive holding a byte copy of the
// archive up to the current header (module, MainHeader and all blocks
// before it). Shows "creating temporary archive". Asks for another temporary
// directory while the copy cannot be made there.
void switchToTempArchive(ArchiveSession& session);

// Makes sure `n` more bytes can be written to the output. When the output's
// disk is too full: an archive written in place moves to a temporary archive
// (and will be cut back if the operation fails); a temporary archive moves
// to another temporary directory the user names.
void ensureRoom(ArchiveSession& session, uint32_t n);

}  // namespace zok
