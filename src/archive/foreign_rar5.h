// RAR archives of the newer layout (marker "Rar!" 1A 07 01 00): recognition
// and the list of entries.
//
// Numbers in this layout are mostly variable-length integers: 7 bits per
// byte, low bits first, bit 7 set on every byte but the last. After the
// marker the archive is a chain of blocks:
//   crc32     4 bytes: CRC-32 (inverted form) of the header from the size on
//   size      vint: the bytes of the header after this field
//   type      vint: 1 main, 2 file, 3 service, 4 encryption, 5 end of archive
//   flags     vint: 0x01 an extra area, 0x02 a data area, 0x08 data continued
//             from the previous volume, 0x10 data continued in the next
//   extra     vint, with flag 0x01: size of the extra area (at the header's end)
//   data      vint, with flag 0x02: size of the data after the header
// The main header then holds the archive flags (vint): 0x01 volume, 0x02 a
// volume number follows, 0x04 solid, 0x08 recovery record, 0x10 locked. An
// encryption block in place of the main header means that every header
// after it is encrypted.
//
// A file block (and a service block, which names archive data such as "CMT"
// for the comment and "RR" for the recovery record) holds:
//   file flags vint: 0x01 directory, 0x02 Unix time follows, 0x04 CRC follows
//   unpacked size vint, attributes vint, [time 4 bytes], [CRC 4 bytes],
//   compression vint (bits 0..5 version, bits 10..14 dictionary: 128 KB << n),
//   host system vint (0 Windows: DOS attributes, 1 Unix: st_mode),
//   name length vint, the name (UTF-8, '/' between parts)
// and in its extra area records (size vint, type vint, data): type 1 the
// entry is encrypted, type 3 times (flags vint: 0x01 Unix seconds in 4 bytes,
// else Windows file time in 8; 0x02 modification time present, first).
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/foreign_archive.h"

namespace zok {

constexpr uint8_t kRar5Marker[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr size_t kRar5MarkerSize = sizeof kRar5Marker;
// The largest header this reader accepts; the layout allows no more.
constexpr size_t kRar5MaxHeaderSize = 2 * 1024 * 1024;

// Reads the header after a marker at `marker_at`: a main header or an
// encryption block, whole and with a matching check. Fills `out` (start =
// after it, position = start) and returns true when it is one.
bool readRar5MainHeader(ByteSource& source, uint64_t marker_at, ForeignArchive& out);

// Reads the blocks from `archive.start` on, hands every file block to `sink`
// and fills `dir`, as readRarDirectory does for the older layout.
void readRar5Directory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                       ForeignDirectory& dir);

// Seconds since 1970 of a Windows file time (100 ns units since 1601).
int64_t unixFromWindowsTime(uint64_t file_time);

}  // namespace zok
