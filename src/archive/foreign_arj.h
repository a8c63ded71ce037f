// ARJ archives: recognition and the list of entries.
//
// An ARJ file is a chain of headers, the main header first, each file's
// header followed by its packed data, and an end header (an id with a size
// of 0). Every header is:
//   0  2  id 0xEA60
//   2  2  basic header size, 1..2600 (0 marks the end of the archive)
//   4  .  the basic header
//   .  4  CRC-32 (inverted form) of the basic header
//   .  .  extended headers: each a 2-byte size, that many bytes and a 4-byte
//         check, until a size of 0
// The basic header:
//   0  1  size of its fixed part (the name follows it)   1  1  version
//   2  1  version needed to extract   3  1  host system (0 DOS, 2 Unix,
//         5 OS/2, 10 and 11 Windows)
//   4  1  flags: 0x01 encrypted, 0x04 continues in the next volume, 0x08
//         continues from the previous one; in the main header 0x04 marks a
//         multi-volume archive and 0x02 / 0x40 authenticity information
//   5  1  method   6  1  type (0 binary, 1 text, 2 main header, 3 directory,
//         4 volume label, 5 chapter label)   7  1  reserved
//   8  4  time: DOS date/time, or seconds since 1970 when made on Unix
//  12  4  packed size   16  4  original size   20  4  CRC-32
//  24  2  where the file name starts in the path   26  2  file attributes
//  ... up to the size of the fixed part; then the name and a comment, each
//  ending with a NUL.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/foreign_archive.h"

namespace zok {

constexpr uint16_t kArjHeaderId = 0xEA60;
constexpr size_t kArjMaxBasicHeaderSize = 2600;

// Looks for the id followed by a size of at most 2600 at the window's
// positions and reads a header there strictly: id, size 1..2600, all bytes
// present and the check matching. The first that passes fills `out` (start =
// after the header and its extended headers; AV, volume and comment from the
// main header) and returns true.
bool detectArj(const ForeignWindow& window, ByteSource& source, ForeignArchive& out);

// Reads the headers from `archive.start` on and hands every entry that is not
// a main header or a volume label to `sink`. A header whose check fails is
// still read and listed and marks the directory BadHeaderCheck. Reading ends
// at the end header (Ok), at a place that holds no header (BadLayout), at the
// end of the file (Truncated) or when the sink refuses an entry.
void readArjDirectory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                      ForeignDirectory& dir);

}  // namespace zok
