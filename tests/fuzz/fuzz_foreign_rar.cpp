// Fuzzes the RAR lister of the older layout (marker "Rar!" 1A 07 00): its
// detector, the main header check and the block walk.
#include "archive/foreign_rar.h"

#include "foreign_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zokfuzz::fuzzForeignFormat(data, size, zok::detectRar, zok::readRarDirectory,
                                    {{zok::kRarMarker, zok::kRarMarkerSize}}, zok::ForeignArchive{});
}
