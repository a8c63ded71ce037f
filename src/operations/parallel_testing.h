// Testing a non-solid archive on several threads.
//
// Before the walk, the archive's headers are read once more on a handle of
// its own; every entry that needs nothing of the thread running the command
// (compressed, not encrypted, not solid, not cut across volumes, its
// dictionary within the decoder's window, at most kParallelTestLimit bytes)
// is decoded by a worker thread, which reads its packed data with pread and
// keeps only the CRC and whether the data ran out. The walk itself runs as
// on one thread: it prints each line, and at an entry's turn takes the
// worker's result instead of decoding the entry itself. Any other entry,
// and one whose worker met a damaged block, is decoded by the walk as it
// always was, so every line, message and exit code stays the same.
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
  void begin(const char* file, const ArchiveInfo& info, int window_bits, int threads);

  // The decoding of the entry whose header stands at `header_offset`, when
  // a worker did it cleanly: its CRC and whether its data ran out; true
  // then. Waits for the worker, polling the break.
  bool take(uint64_t header_offset, uint32_t& crc, bool& ran_out);

  void end();
  bool active() const { return !threads_.empty(); }

 private:
  struct Job;
  void run();
  void decode(Job& job, std::vector<uint8_t>& input, std::vector<uint8_t>& window, std::vector<uint8_t>& piece);
  bool scan(const char* file, const ArchiveInfo& info, int window_bits);

  int fd_ = -1;
  int window_bits_ = 0;
  std::unordered_map<uint64_t, std::shared_ptr<Job>> by_offset_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace zok
