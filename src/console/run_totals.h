// The run's totals, filled by listing, extracting, testing and adding, and
// read by the end-of-run summary.
#pragma once
#include <cstdint>

namespace zok {

struct RunTotals {
  uint32_t FilesProcessed = 0;  // files listed, extracted, tested or added
  uint32_t UnpackedSize = 0;    // sum of their uncompressed sizes (wraps at 2^32)
  uint32_t PackedSize = 0;      // sum of their compressed sizes (wraps at 2^32)
  uint32_t CrcFailures = 0;     // files whose CRC check failed (ShowCrcResult counts them)
};

extern RunTotals runTotals;

}  // namespace zok
