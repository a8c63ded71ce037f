// The run's totals, process-wide: the operations (listing, extracting,
// testing, adding) add to them as entries are done, on the thread that runs
// the command, ShowCrcResult counts CRC failures, and only the driver's
// end-of-run summary reads them. Nothing else writes them.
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
