// The order in which files go into a solid archive: similar files follow each
// other, so the dictionary still holds what the next file repeats.
//
// A pure layer: the caller looks sizes and attributes up and hands them in.
//
// The order:
//  1. directories before files; directories keep their order among themselves;
//  2. the extension (up to 3 characters after the last '.' of the file part,
//     ASCII case ignored); a name without one comes before every extension;
//  3. the first two characters of the file part (ASCII case ignored);
//  4. the size, larger first;
//  5. entries equal in all of that keep their order.
// So A.TXT, B.C, C.TXT, D.C become B.C, D.C, A.TXT, C.TXT.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

struct SolidKey {
  bool directory = false;
  unsigned char extension[3] = {};  // upper-cased, 0-padded
  unsigned char head[2] = {};       // first two characters of the file part
  uint64_t size = 0;
  uint32_t index = 0;               // position before sorting
};

// The key of one selected name (a path; only its last component counts).
SolidKey solidKeyOf(const char* name, uint64_t size, bool directory, uint32_t index);

// True when `a` goes before `b`.
bool solidBefore(const SolidKey& a, const SolidKey& b);

// Sorts `count` keys into the solid order.
void sortSolid(SolidKey* keys, size_t count);

}  // namespace zok
