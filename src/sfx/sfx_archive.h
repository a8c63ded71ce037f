// The archive a self-extracting module reads: its own program file (the
// host build reads a named one), and for a volume set one volume after the
// other, from the first (the module's file, SAVE.exe) through SAVE.c00,
// SAVE.c01 ... Only the senior module follows a set.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/format.h"

namespace zok::sfx {

// Opens `name` as the first volume: the name of the set comes from it (the
// program's own file is named by the link /proc/self/exe points at).
// False when it cannot be opened.
bool openArchiveFile(const char* name);
void closeArchiveFile();

// Reads up to `size` bytes at `offset` of the volume being read; returns
// the count (short at the end).
size_t readAt(uint64_t offset, void* dest, size_t size);

// The block header read last.
const HeaderBuffer& header();
// Reads the block header at `offset` and checks its size and CRC. False at
// the end of the file (`ended`) or on a damaged header.
bool readHeader(uint64_t offset, bool& ended);
// The offset of the MainHeader in the volume being read (behind the module
// in the first one), left in header(); -1 when there is none.
int64_t findArchive();

#ifndef ZOK_SFX_JUNIOR
// Moves on to the next volume of the set: shows "looking for" with its
// name; asks "Ready to process" (Yes, Always, No: another directory to
// look in, Cancel) unless the volume is there and the user said Always or
// `assume_yes` (-y) holds. A file that is not the next volume of the set
// is reported and asked for again; a volume read already (the set leads
// back into itself) is named and ends the run with 9. On success the
// volume is the one being read and `first_block` the offset behind its
// MainHeader; false when the run ends there (the state says why: 255
// cancelled, 5 not to be had, 9 read already).
bool openNextVolume(bool assume_yes, uint64_t& first_block);
#endif

}  // namespace zok::sfx
