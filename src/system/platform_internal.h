// What the platform's own modules share and nothing above them uses: the
// fault plan in force and the count of bytes written (platform_faults.cpp),
// the attributes of a file's status (platform_files.cpp) and the code page
// 437 byte of a code point (platform_charset.cpp).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/platform_faults.h"

namespace zok::platform {

// The faults a test has planned and what acting them out needs. A test
// seam, process-wide as the files it fails are: written by setFaults,
// clearFaults and loadFaultsFromEnvironment, counted down by the platform's
// own file routines, never touched above this layer.
struct FaultState {
  FaultPlan plan;              // the faults the file routines act out
  int64_t bytes_written = 0;   // bytes written by writeFile so far
  bool report_bytes = false;   // told at exit (loadFaultsFromEnvironment)
  // The text plan.open_fail_name points at when the environment named one.
  std::string open_fail_name;
};
extern FaultState g_faultState;
// The plan in force, for the routines that act it out.
inline FaultPlan& faults() { return g_faultState.plan; }

// Counts `n` written bytes; once the plan's break point is passed, the
// process breaks itself exactly as a Ctrl-C would.
void countWritten(size_t n);

// The DOS attributes of a file's status.
uint32_t attributesOf(const struct stat& st);
// The same for a node looked at itself (kSearchNodes, getNodeInfo): a link
// and a FIFO also carry kAttrArchive.
uint32_t nodeAttributesOf(const struct stat& st);

// The permission bits of `mode` with the read-only bit of `attributes`
// applied: set removes every write permission, clear gives the owner write
// permission back.
mode_t modeWithAttributes(mode_t mode, uint32_t attributes);

}  // namespace zok::platform
