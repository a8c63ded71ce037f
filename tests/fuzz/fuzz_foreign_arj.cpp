// Fuzzes the ARJ lister: the strict main header read of the detector, the
// extended headers it skips and the non-strict entry walk.
#include "archive/foreign_arj.h"

#include "foreign_fuzz.h"

namespace {
constexpr uint8_t kHeaderId[] = {uint8_t(zok::kArjHeaderId & 0xFF), uint8_t(zok::kArjHeaderId >> 8)};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zokfuzz::fuzzForeignFormat(data, size, zok::detectArj, zok::readArjDirectory,
                                    {{kHeaderId, sizeof kHeaderId}}, zok::ForeignArchive{});
}
