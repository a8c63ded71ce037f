// Archive-level protection: the checks that refuse changing an archive.
#pragma once
#include <cstdint>

namespace zok {

struct ArchiveSession;

// True when the archive `archive_file` must not be changed; nullptr means the
// target is no archive (nothing to check). An archive this run has created is
// always modifiable, and so is a file that holds no archive yet. Refuses, in
// this order, a volume (123/124), a locked archive (125/126), a ZOK archive
// whose authenticity stamp is not the user's (127/128) and one that needs a
// newer version to extract than 1.2 (129/130): shows the two lines, sets
// RunState to 10 and returns true. A read error while looking (reported,
// RunState 6) also returns true. Returns false when the change may go on.
bool refusesChange(ArchiveSession& session, const char* archive_file);

// Sets (or with `set` false clears) the bits of `mask` in the block_flags of
// the MainHeader of the ZOK archive `name`, in place, with a new header_crc;
// nothing else in the file changes. With -tk or -tl the file keeps its date
// and time. A file error shows "Error while writing" with the name and sets
// RunState 7; the result is false then.
bool setMainFlag(const char* name, uint16_t mask, bool set);

}  // namespace zok
