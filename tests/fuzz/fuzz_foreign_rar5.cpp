// Fuzzes the RAR lister of the newer layout (marker "Rar!" 1A 07 01 00): its
// main header check, variable-length numbers, file and service blocks and
// their extra records.
#include "archive/foreign_rar.h"
#include "archive/foreign_rar5.h"

#include "foreign_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zok::ForeignArchive start;
  start.rar5 = true;
  return zokfuzz::fuzzForeignFormat(data, size, zok::detectRar, zok::readRarDirectory,
                                    {{zok::kRar5Marker, zok::kRar5MarkerSize}}, start);
}
