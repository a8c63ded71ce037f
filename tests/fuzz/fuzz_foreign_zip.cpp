// Fuzzes the ZIP lister: the signature search of the detector, the backward
// search for the end record (and the 64-bit end records) and the central
// directory walk with its re-synchronisation.
#include "archive/foreign_zip.h"

#include "foreign_fuzz.h"

namespace {
constexpr uint8_t kCentral[] = {'P', 'K', 1, 2};
constexpr uint8_t kEnd[] = {'P', 'K', 5, 6};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zokfuzz::fuzzForeignFormat(data, size, zok::detectZip, zok::readZipDirectory,
                                    {{kCentral, sizeof kCentral}, {kEnd, sizeof kEnd}}, zok::ForeignArchive{});
}
