// ZIP archives: recognition and the list of entries.
//
// A ZIP file holds local entries ("PK" 3 4, each with its data), then the
// central directory, one record per entry ("PK" 1 2), then the end record
// ("PK" 5 6) with the directory's place. Listing reads only the central
// directory. No header of this format carries a check value.
//
// Central directory record (46 bytes, then name, extra field and comment):
//   0  4  signature "PK" 1 2        28  2  name length
//   4  1  version made by           30  2  extra field length
//   5  1  host system (3 Unix)      32  2  comment length
//   6  2  version needed (x10)      34  2  disk number
//   8  2  flags: bit 0 encrypted,   36  2  internal attributes
//         bit 11 UTF-8 name         38  4  external attributes: DOS bits in
//  10  2  method                           the low byte, st_mode in the high
//  12  4  DOS time, date in the            half when made on Unix
//         high half                 42  4  offset of the local entry
//  16  4  CRC-32   20  4  packed size   24  4  unpacked size
// End record (22 bytes, then the archive comment):
//   0  4  "PK" 5 6   12  4  directory size   16  4  directory offset
//  20  2  comment length
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/foreign_archive.h"

namespace zok {

// The end record is searched backwards from the end of the file: the last
// 5000 bytes first, then 4900 bytes further back each time (so consecutive
// reads share 100 bytes and a signature on a boundary is seen whole), at most
// 13 reads. An archive comment long enough to push the end record further
// back hides the archive.
constexpr size_t kZipEndSearchReadBytes = 5000;
constexpr size_t kZipEndSearchStepBytes = 4900;
constexpr int kZipEndSearchReads = 13;
constexpr size_t kZipEndRecordSize = 22;

// The offset of the last end-record signature within the search's reach that
// has its 22 bytes inside the file. False when there is none.
bool findZipEndRecord(ByteSource& source, uint64_t& offset);

// When the window holds a ZIP signature (central, local or end) at one of its
// positions, finds the end record and fills `out` from it: start = the
// directory offset, comment = a non-empty archive comment, position = the
// first signature's offset + 1. When a locator of the 64-bit extension
// stands right before the end record, the directory offset is taken from the
// 64-bit end record it leads to.
bool detectZip(const ForeignWindow& window, ByteSource& source, ForeignArchive& out);

// Reads the central directory records from `archive.start` on and hands each
// to `sink`. After a record's name, the comment length is skipped; the
// extra field (and anything else between records) is passed over by looking
// for the next record's signature, except that a size whose 32-bit field is
// all ones is taken from the extension's block in it. Names with flag bit 11
// are UTF-8, the others code page 437. Reading ends at an end-record signature
// (Ok), at the end of the file (Truncated) or when the sink refuses an entry.
void readZipDirectory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                      ForeignDirectory& dir);

}  // namespace zok
