// How the volumes of a set are named: SAVE.zok, SAVE.c00 ... SAVE.c99,
// SAVE.100 ... SAVE.999, SAVE.1000 ... Shared by zok and the
// self-extracting modules, which follow a set from its first volume
// (SAVE.exe) on. No two volumes of a set have the same name.
#pragma once
#include <cstddef>

#include "base/limits.h"

namespace zok {

// The most digits a volume's extension has: the set's last name is
// SAVE.999999999 (a set of that many volumes could not be stored anyway).
constexpr size_t kVolumeNumberMaxDigits = 9;

// The number the extension of the last path component stands for: "c00"
// ... "c99" (any letter in front) are 0..99, three digits are 100..999,
// four or more digits without a leading zero are that number (1000 on),
// anything else (the base extension, or none) is -1.
int volumeNumberOf(const char* name);

// How a kind of archive names its volumes: the extension of its first
// volume (three lower-case letters), the letter in front of the numbers
// 0..99, and whether the set has no volume 0 (its second volume is 01).
struct VolumeNaming {
  const char* base_extension;
  char letter;
  bool no_volume_zero;
};

// A distance that leads from any volume of a set to its first one.
constexpr int kFirstVolumeDistance = -1000000000;

// The name of the volume `distance` steps away from the volume `name`,
// into `out`. A number below 0 gives the base extension, so
// kFirstVolumeDistance always names the first volume; a name without an
// extension gets one. Past 999 the number is written out in full (.1000,
// .1001 ...), so the names of a set never come round to an earlier one.
// False (out empty) when the result does not fit a path buffer or
// kVolumeNumberMaxDigits.
bool volumeNameWith(const char* name, int distance, const VolumeNaming& naming, char (&out)[kPathBuffer]);

// True when `found` (a name in a directory) is the volume file `wanted`
// (a last path component) looks for: the same bytes up to the extension,
// and the extension the same without regard to ASCII case, so a set copied
// through a system that changed the case of its extensions is still found
// (SAVE.C00 for SAVE.c00), while names differing elsewhere are other files.
bool isVolumeFileNamed(const char* found, const char* wanted);

}  // namespace zok
