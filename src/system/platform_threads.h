// What the machine offers to a command that runs on several threads: the
// processors the process may run on, the memory it may still take, and the
// signal mask a worker thread starts with.
#pragma once
#include <cstdint>

namespace zok::platform {

// The processors this process may run on (its affinity mask, as
// sched_getaffinity reports it); at least 1.
int processorCount();

// Bytes the process may take for worker tables and buffers: half of the
// machine's physical memory, less where an address-space or data limit
// (RLIMIT_AS, RLIMIT_DATA) leaves less room.
uint64_t memoryForWorkers();

// While one of these lives, the calling thread blocks the break signals
// (SIGINT, SIGQUIT, SIGTERM, SIGHUP); threads started meanwhile inherit the
// mask, so the signals always reach the thread that started them, which
// handles them as before. The destructor restores the previous mask.
class BreakSignalsBlocked {
 public:
  BreakSignalsBlocked();
  ~BreakSignalsBlocked();
  BreakSignalsBlocked(const BreakSignalsBlocked&) = delete;
  BreakSignalsBlocked& operator=(const BreakSignalsBlocked&) = delete;

 private:
  uint64_t saved_[16];  // the previous signal mask (a sigset_t)
};

}  // namespace zok::platform
