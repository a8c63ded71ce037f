// Testing and extracting a non-solid archive on several threads.
//
// Before the walk, the archive's headers are read once more on a handle of
// its own; every entry that needs nothing of the thread running the command
// (compressed, not encrypted, not solid, not cut across volumes, its
// dictionary within the decoder's window, at most kParallelTestLimit bytes)
// is decoded by a worker thread, which reads its packed data with pread and
// keeps the CRC (and for an extraction the decoded bytes, within a budget
// per worker). The walk itself runs as on one thread: it prints each line,
// asks each question, opens each file, and at an entry's turn takes the
// worker's result (writing the bytes) instead of decoding the entry
// itself. Any other entry, and one the worker did not find intact, is
// decoded by the walk as it always was, so every line, message, file and
// exit code stays the same.
//
// Workers are used only when no entry of the archive is solid (a solid one
// would need the window of the entries before) and the archive is not a
// volume set.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/format.h"
#include "archive/reader.h"
#include "codec/lz_decoder.h"

namespace zok {

// Entries above this size are decoded by the walk.
constexpr uint32_t kParallelTestLimit = 64u << 20;

class ParallelTesting {
 public:
  ParallelTesting() = default;
  ParallelTesting(const ParallelTesting&) = delete;
  ParallelTesting& operator=(const ParallelTesting&) = delete;
  ~ParallelTesting() { end(); }

  // After the archive `file` (described by `info`) was opened for decoding
  // with a window of 2^window_bits bytes: reads its headers and starts the
  // workers when there are at least two threads and the archive qualifies.
  // With `keep_bytes` (extraction) the workers keep the decoded bytes,
  // within a budget per worker, until the walk takes them.
  void begin(const char* file, const ArchiveInfo& info, int window_bits, int threads, bool keep_bytes);

  // The decoding of the entry whose header stands at `header_offset`, when
  // a worker found it intact (all its bytes, the stored CRC): its CRC,
  // whether its data ran out and, when kept, its bytes into `bytes`; true
  // then. Waits for the worker, polling the break. The work for entries
  // before it, which the walk passed over, is dropped.
  bool take(uint64_t header_offset, uint32_t& crc, bool& ran_out, std::vector<uint8_t>* bytes);

  void end();
  bool active() const { return !threads_.empty(); }

 private:
  struct Job;
  void run();
  void decode(LzDecoder& core, Job& job, std::vector<uint8_t>& piece);
  void release(Job& job);  // under mutex_
  bool scan(const char* file, const ArchiveInfo& info, int window_bits);

  int fd_ = -1;
  int window_bits_ = 0;
  bool keep_bytes_ = false;
  std::vector<std::shared_ptr<Job>> jobs_;          // in archive order
  std::unordered_map<uint64_t, size_t> by_offset_;  // header offset -> index in jobs_
  size_t next_drop_ = 0;                            // jobs before it were passed over
  std::mutex mutex_;
  std::condition_variable finished_;  // a job is done
  std::condition_variable room_;      // kept bytes were given back, or stop
  uint64_t budget_ = 0;               // bytes the kept bytes may take together
  uint64_t reserved_ = 0;             // guarded by mutex_
  std::deque<std::shared_ptr<Job>> queue_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace zok
