// Worker threads that compress whole files of a non-solid archive into
// memory, so that the thread running the command only writes their packed
// bytes in the files' order.
//
// A worker touches no state of the run: it owns a compressor of its own
// (tables as large as the one compressor of the operation, so its output is
// that compressor's output byte for byte), reads its file with pread from a
// descriptor the calling thread opened, polls only BreakSignal and the stop
// flags of the pool and its job, and hands back a buffer. Everything the
// user sees (lines, questions, the archive writer, encryption, volumes)
// stays on the calling thread.
//
// Calling order: start -> { submit -> waitFor -> (read the job) }* -> stop.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/compressor.h"
#include "operations/worker_pool.h"

namespace zok {

// The threads a command may run on: settings.Threads, or (0) the
// processors the process may run on; 1..kMaxThreads.
int threadsForRun();

// One file to compress. The calling thread fills the first group, hands the
// job over with submit, and reads the second group once waitFor said done.
struct CompressJob {
  CompressJob() = default;
  CompressJob(const CompressJob&) = delete;
  CompressJob& operator=(const CompressJob&) = delete;
  ~CompressJob();  // closes fd

  // In.
  int fd = -1;            // regular file open for reading; the job closes it
  uint64_t size = 0;      // bytes to read from offset 0
  int band_row = 0;       // the band row the compressor starts the file with

  // Out. `pieces` are the writes the compressor made, in order: each one's
  // size and the data CRC register as it stood then (a volume cut during
  // that write records it). `packed` holds their bytes back to back.
  enum class Outcome { Pending, Packed, ReadFailed, Stopped, NoMemory };
  struct Piece {
    uint32_t size = 0;
    uint32_t crc = 0;
  };
  Outcome outcome = Outcome::Pending;
  uint64_t bytes_read = 0;
  uint32_t crc = 0;       // the data CRC register over the bytes read
  int end_band_row = 0;   // the band row after the file
  std::vector<uint8_t> packed;
  std::vector<Piece> pieces;

  // Set by the calling thread when it no longer wants the result; the
  // worker stops at its next poll.
  std::atomic<bool> cancelled{false};
  bool done = false;      // set by the pool (see operations/worker_pool.h)
};

class CompressWorkers {
 public:
  CompressWorkers();
  CompressWorkers(const CompressWorkers&) = delete;
  CompressWorkers& operator=(const CompressWorkers&) = delete;
  ~CompressWorkers();

  // Starts up to `threads` workers whose compressors are set up as `config`
  // (exact table sizes: see CompressorConfig; solid off; its hooks are
  // replaced by the pool's) and read in chunks of `chunk_bytes`. A worker
  // whose tables cannot be had does not start. Returns how many run.
  int start(int threads, const CompressorConfig& config, size_t chunk_bytes);

  // Queues `job` behind the others (first in, first out).
  void submit(const std::shared_ptr<CompressJob>& job);

  // Waits up to `timeout_ms` for `job`; true when it is done.
  bool waitFor(const CompressJob& job, int timeout_ms);

  // Stops every worker at its next poll, drops the queued jobs and joins
  // the threads. Idempotent.
  void stop();

  int count() const { return pool_.count(); }

 private:
  struct Worker;
  void compress(Worker& worker, CompressJob& job);

  WorkerPool<CompressJob, Worker> pool_;
  size_t chunk_bytes_ = 0;
};

}  // namespace zok
