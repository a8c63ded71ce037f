// The system calls of the host build of the module's code, through the C
// library's system-call entry (so the tests can run that code under the
// sanitizers).
#include <unistd.h>

#include <cerrno>

#include "sfx/sfx_system.h"

namespace zok::sfx {

long systemCall(long number, long a, long b, long c, long d, long e) {
  const long result = syscall(number, a, b, c, d, e);
  return result == -1 ? -errno : result;
}

}  // namespace zok::sfx
