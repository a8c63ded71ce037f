// The l and v commands: the contents of an archive as a table.
//
// One line per selected file entry: date, time, the volume-continuation
// marks, packed and unpacked size, compression ratio, '*' for an encrypted
// entry, and the name (l: the bare file name, v: the whole stored path),
// then a totals line. The lines go through the paged console output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

struct ArchiveSession;

// Lists the archive of the source panel (ZOK, RAR, ZIP or ARJ; l with
// `verbose` false, v with it true). The entries that the file masks (and not
// the exclusions) select are listed; directory entries are not. The heading
// names the kind of a RAR, ZIP or ARJ archive. Unless the archive is a multi-volume
// archive, every listed entry counts in the run totals of the end-of-run
// summary. An archive that cannot be opened is reported by the reader and
// nothing is listed; a read error or a break stops the table without its
// totals line. Reports through RunState.
void listArchive(ArchiveSession& session, bool verbose);

// The lb command: the whole stored path of every entry of the source
// panel's archive that the file masks (and not the exclusions) select, one
// per line and nothing else (listOwnArchiveBare for a ZOK archive; a RAR,
// ZIP or ARJ archive from its directory). A directory ends in '/'.
// Reports through RunState as listArchive does.
void listArchiveBare(ArchiveSession& session);

// The ratio column: packed of unpacked in tenths of a percent, rounded to
// the nearest, 0 when unpacked is 0. Both values are halved while packed
// exceeds 1,048,576 so that the product stays within 32 bits.
uint32_t listingRatio(uint32_t packed, uint32_t unpacked);

// One entry line of the table, in code page 437, into `out` of `size` bytes:
// "dd.mm.yy│hh:mm│" (zero-filled), the continuation marks (0x11 from the
// previous volume, 0x10 into the next, else blanks), the packed and unpacked
// sizes as nine-column fields, the ratio "%4d%", '*' when encrypted, and the
// display name (code page 437, already shortened). │ is the byte 0xB3.
void formatListingLine(char* out, size_t size, uint32_t file_time, uint16_t flags, uint32_t packed,
                       uint32_t unpacked, const char* display_name);

// The totals line: 17 blanks, the packed and unpacked sums, their ratio and
// the count with "file" or "files".
void formatTotalsLine(char* out, size_t size, uint32_t packed, uint32_t unpacked, uint32_t count);

}  // namespace zok
