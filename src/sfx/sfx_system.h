// What a self-extracting module asks of the system. The module is a static
// program without a C library: it makes the few Linux system calls it needs
// itself (sfx_start.cpp). The host build of the same code, used by the
// tests under the sanitizers, makes them through the C library's syscall().
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok::sfx {

// Makes system call `number`; the result is the kernel's: -errno on failure.
long systemCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0);

// The module's work: argument vector in, exit code out.
int runModule(int argc, char** argv, char** envp);

}  // namespace zok::sfx
