// What the machine offers to a command that runs on several threads: the
// processors the process may run on, the memory it may still take, and the
// signal mask a worker thread starts with.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok::platform {

// The processors this process may run on (its affinity mask, as
// sched_getaffinity reports it); at least 1.
int processorCount();

// Bytes the process may take for worker tables and buffers: half of the
// machine's physical memory, less where an address-space or data limit
// (RLIMIT_AS, RLIMIT_DATA) leaves less room.
uint64_t memoryForWorkers();

// The descriptors the process may have open at once (RLIMIT_NOFILE).
uint64_t openFilesAllowed();

// What tells a file's contents apart at two moments: the same file (device
// and inode), the same size and the same modification time.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
};

// Opens the regular file `name` (native path) for reading by a worker,
// without following a symbolic link in its last component and without
// hanging on a FIFO; fills `identity`. Returns the descriptor, or -1 when
// it is not a regular file or cannot be opened (nothing is reported: the
// caller then handles the file as it would without workers).
int openForWorker(const char* name, FileVersion& identity);

// The identity of the open file `fd`; false when fstat fails.
bool versionOf(int fd, FileVersion& identity);
bool sameVersion(const FileVersion& a, const FileVersion& b);

// Reads up to `size` bytes at `offset` of `fd` (pread, repeated until the
// count or the end of the file). Touches no state of the process: workers
// call it. Returns the bytes read, or -1 on a read error.
int64_t readAt(int fd, void* buffer, size_t size, uint64_t offset);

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
