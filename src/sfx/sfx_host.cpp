// The host build of the module's code: the same work through the C
// library's system-call entry, so the tests can run it under the sanitizers.
#include <unistd.h>

#include <cerrno>

#include "sfx/sfx_system.h"

namespace zok::sfx {

long systemCall(long number, long a, long b, long c, long d, long e) {
  const long result = syscall(number, a, b, c, d, e);
  return result == -1 ? -errno : result;
}

}  // namespace zok::sfx

int main(int argc, char** argv, char** envp) { return zok::sfx::runModule(argc, argv, envp); }
