// The entry point and the run-time support of the static module: the start
// code, raw system calls and the few routines the compiler expects from a C
// library. Built only into the module itself (freestanding, no C library).
#include <cstddef>
#include <cstdint>

#include <sys/syscall.h>

#include "sfx/sfx_system.h"

#if !defined(__x86_64__) && !defined(__aarch64__)
#error "the self-extracting module is built for x86-64 and AArch64 Linux only"
#endif

namespace zok::sfx {

long systemCall(long number, long a, long b, long c, long d, long e) {
#if defined(__x86_64__)
  long result;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return result;
#else
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
#endif
}

}  // namespace zok::sfx

using InitFunction = void (*)();
extern "C" {
extern InitFunction __init_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_end[] __attribute__((visibility("hidden")));

// Called with the initial stack: argument count, arguments, environment.
[[noreturn]] __attribute__((used)) void zokModuleStart(long* stack) {
  const int argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  char** envp = argv + argc + 1;
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  const int code = zok::sfx::runModule(argc, argv, envp);
  for (;;) zok::sfx::systemCall(SYS_exit_group, code);
}

#if defined(__x86_64__)
__asm__(".text\n.global _start\n_start:\n xor %rbp, %rbp\n mov %rsp, %rdi\n and $-16, %rsp\n call zokModuleStart\n hlt\n");
#else
__asm__(".text\n.global _start\n_start:\n mov x29, #0\n mov x30, #0\n mov x0, sp\n and sp, x0, #-16\n bl zokModuleStart\n");
#endif

// The compiler may call these for copies and clears of its own. Each reads
// or writes through volatile pointers, so that the compiler cannot see its
// own idiom in the loop and turn it back into a call of itself.
void* memcpy(void* dest, const void* src, size_t n) {
  auto* d = static_cast<volatile unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  auto* d = static_cast<volatile unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    for (size_t i = n; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dest;
}

void* memset(void* dest, int value, size_t n) {
  auto* d = static_cast<volatile unsigned char*>(dest);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(value);
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const volatile unsigned char*>(a);
  const auto* y = static_cast<const volatile unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* s) {
  const volatile char* p = s;
  size_t n = 0;
  while (p[n] != '\0') ++n;
  return n;
}

// Static objects are never destroyed: the module ends by exit_group.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;
void __cxa_pure_virtual() {
  for (;;) zok::sfx::systemCall(SYS_exit_group, 255);
}
}
