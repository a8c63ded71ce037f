/*
 * Asks the system what a multithreaded command may use, and gives its workers file reads that
 * share no position. When a query fails, the caller still gets a number, not an error. A
 * FileVersion filled by openForWorker can be compared, through sameVersion, with a later one from
 * versionOf to notice a change in between.
 */
#include "system/platform_threads.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zok::platform {

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first: a process pinned to 2 of 16 processors gets 2. The call fails
  // where the kernel's mask is larger than cpu_set_t, and the online count then stands in.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

namespace {

// What is left under the soft limit `resource` besides what the process
// uses already (the whole limit when it is unlimited or unknown).
uint64_t roomUnder(int resource, uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  // Unsigned subtraction would wrap once usage has passed the cap, so that case yields 0.
  return cap > used ? cap - used : 0;
}

// The process's virtual size in bytes (/proc/self/statm), 0 when unknown.
uint64_t virtualSize() {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  const long page = sysconf(_SC_PAGESIZE);
  return read == 1 && page > 0 ? pages * static_cast<uint64_t>(page) : 0;
}

}  // namespace

uint64_t memoryForWorkers() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  // 4194304 pages of 4096 bytes are 16 GiB and give 8 GiB. An unknown size gives 0, which the
  // minimums below cannot raise.
  uint64_t room = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2 : 0;
  const uint64_t used = virtualSize();
  room = std::min(room, roomUnder(RLIMIT_AS, used));
  room = std::min(room, roomUnder(RLIMIT_DATA, used));
  return room;
}

namespace {

void fillVersion(const struct stat& st, FileVersion& identity) {
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

int openForWorker(const char* name, FileVersion& identity) {
  const int saved_errno = errno;
  // O_NONBLOCK lets the open of a FIFO return at once; the S_ISREG test then rejects it. That test
  // uses the descriptor, so it judges the file really opened, whatever happens to the name.
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    errno = saved_errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = saved_errno;
    return -1;
  }
  fillVersion(st, identity);
  return fd;
}

bool versionOf(int fd, FileVersion& identity) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  fillVersion(st, identity);
  return true;
}

bool sameVersion(const FileVersion& a, const FileVersion& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

int64_t readAt(int fd, void* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    // pread leaves the file position alone, so threads can share one descriptor. After 60 of 100
    // bytes, the next round asks for 40 at offset + 60.
    const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

uint64_t openFilesAllowed() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

BreakSignalsBlocked::BreakSignalsBlocked() {
  static_assert(sizeof(saved_) >= sizeof(sigset_t));
  sigset_t block;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
  // SIG_BLOCK adds to the mask in force, and the old mask lands in saved_.
  pthread_sigmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_));
}

BreakSignalsBlocked::~BreakSignalsBlocked() {
  // Restores the whole old mask, so a signal blocked beforehand stays blocked. It acts on the
  // calling thread, so the object must be destroyed on the thread that made it.
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace zok::platform
