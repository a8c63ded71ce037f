// RAR archives (the format whose files begin with the 7-byte marker "Rar!"
// 1A 07 00): recognition and the list of entries.
//
// After the marker, the archive is a chain of blocks. Every block starts with
//   0  2  head_crc   low 16 bits of the CRC-32 (inverted form) of the
//                    head_size - 2 header bytes from head_type on
//   2  1  head_type  0x73 main, 0x74 file, 0x75 old comment, 0x78 old
//                    recovery record, 0x7A sub-block, 0x7B end of archive
//   3  2  head_flags 0x8000: a 4-byte add_size follows, that many data bytes
//                    follow the header
//   5  2  head_size  the whole header, these 7 bytes included
//   7  4  add_size   with flag 0x8000 (a file block's packed size)
// and the next block follows at head_size + add_size.
//
// The main header (13 bytes, more with optional fields) carries the archive
// flags: 0x0001 volume, 0x0002 comment, 0x0004 locked, 0x0008 solid, 0x0020
// authenticity information, 0x0040 recovery record, 0x0080 encrypted headers.
//
// A file block (type 0x74):
//   7  4  pack_size  11  4  unp_size  15  1  host_os  16  4  file_crc
//  20  4  ftime (DOS)  24  1  unp_ver (x10)  25  1  method  26  2  name_size
//  28  4  attr  [32  4  high_pack_size  36  4  high_unp_size with flag 0x100]
//  then the name, then optional fields (salt, extended times) up to head_size.
// Its flags: 0x01 continued from the previous volume, 0x02 continued in the
// next, 0x04 encrypted, 0x08 file comment, bits 5..7 the dictionary (7 marks
// a directory), 0x100 64-bit sizes, 0x200 Unicode name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/foreign_archive.h"

namespace zok {

constexpr uint8_t kRarMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr size_t kRarMarkerSize = sizeof kRarMarker;

// Looks for the marker at the window's positions; for each, the main header
// must follow with its type, a size of at least 13 bytes and a matching check.
// The marker of the newer layout counts too, with its own main header (see
// foreign_rar5.h; `rar5` is then set). The first position that passes fills
// `out` (start = after the main header) and returns true.
bool detectRar(const ForeignWindow& window, ByteSource& source, ForeignArchive& out);

// Reads the blocks from `archive.start` on, hands every file block to `sink`
// and fills `dir`. Reading ends at the end-of-archive block, at the end of
// the file, at a block that cannot be right (size below 7, header or data past
// the end) or when the sink refuses an entry. A file block whose check fails
// is still listed and marks the directory BadHeaderCheck. With encrypted
// headers nothing is read (EncryptedHeaders). An archive of the newer layout
// is read by readRar5Directory.
void readRarDirectory(ByteSource& source, const ForeignArchive& archive, ForeignEntrySink& sink,
                      ForeignDirectory& dir);

// The in-memory form of a stored file name of `size` bytes. With `unicode`
// (flag 0x200) the field holds a name in the OEM code page, a NUL and the
// name's packed Unicode form, which is decoded (when it yields nothing, the
// OEM name stands); without a NUL the field is UTF-8. Otherwise the bytes
// are a stored name read as ZOK reads its own.
void decodeRarName(const uint8_t* field, size_t size, bool unicode, EntryName& out);

}  // namespace zok
