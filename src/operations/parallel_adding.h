// Adding files to a non-solid archive on several threads.
//
// The names of the list are read ahead of the one being added; each file
// that will be compressed (method 1, 1 byte .. kParallelFileLimit) is opened
// and handed to a worker (operations/compress_workers.h). When the file's
// turn comes, the adding path does everything as on one thread (lines,
// checks, opening, the header) and then, instead of compressing, takes the
// worker's packed bytes and writes them through the archive writer exactly
// as the compressor would have: the same pieces, the same CRC registers,
// the same decision to store the file again. So the archive is the same
// byte for byte whatever the number of threads.
//
// A worker's result is used only when it is sure to be that output: the
// file is still the one the worker read (device, inode, size, time), all of
// it was read, and the worker started with the band row the compressor
// has at the file's turn (see CompressorState::bandRow; the row is
// predicted from the sizes of the files before, and a file whose
// prediction failed is compressed again). Otherwise, and for larger files,
// the file is compressed on the calling thread as it always was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/limits.h"
#include "codec/unit_codec.h"
#include "operations/compress_workers.h"
#include "system/platform_threads.h"

namespace zok {

struct ArchiveSession;

// Larger files are packed in units (operations/unit_adding.h).
constexpr uint64_t kParallelFileLimit = kUnitBytes;
// Bytes of files read ahead per worker, at most (their packed data waits
// in memory with them).
constexpr uint64_t kAheadBytesPerWorker = 16u << 20;

class ParallelAdding {
 public:
  explicit ParallelAdding(ArchiveSession& session) : session_(session) {}
  ParallelAdding(const ParallelAdding&) = delete;
  ParallelAdding& operator=(const ParallelAdding&) = delete;
  ~ParallelAdding() { end(); }

  // Starts the workers when this operation can use them: more than one
  // thread, a non-solid archive, the operation's compressor set up at a
  // level above 0. `chunk_bytes` is the size the adding path reads files
  // in. Fewer workers start when memory is short; none is fine.
  void begin(int threads, size_t chunk_bytes);

  // The next name of the list (as nextListName), reading ahead.
  bool nextName(char (&name)[kPathBuffer]);

  // At the turn of `name`, after its header was written, with its file open
  // as `handle` (`size` bytes) and the method of its header: when a worker
  // has packed this file, writes its packed data as the compressor would,
  // sets the compressor's data CRC and, when the data did not shrink, has
  // the file stored again; true then. False (nothing done, the handle
  // untouched) when the file must be compressed on this thread; the
  // compressor then starts with the band row of the files before.
  bool writePacked(const char* name, int handle, uint32_t size, int method);

  // Stops the workers and closes the files read ahead. Idempotent.
  void end();

  bool active() const { return workers_.count() > 0; }

 private:
  ArchiveSession& session_;
  struct Ahead {
    std::string name;
    std::shared_ptr<CompressJob> job;  // null: compressed on the calling thread
    platform::FileVersion identity;   // the file as the job opened it
  };
  // Bytes behind a piece of packed data that the writer's encryption may use.
  static constexpr size_t kCipherSlack = 8;

  void readAhead();
  std::shared_ptr<CompressJob> prepare(const char* name, platform::FileVersion& identity);
  void dropCurrent();
  int rowAfter(int row, uint64_t size) const;
  void replay(const CompressJob& job);

  CompressWorkers workers_;
  std::deque<Ahead> ahead_;
  Ahead current_;
  uint64_t ahead_bytes_ = 0;
  size_t max_ahead_ = 0;
  uint64_t max_ahead_bytes_ = 0;
  bool list_done_ = false;
  int32_t list_failure_ = 0;   // the failure of a read of the list (nextListNameAhead)
  int predicted_row_ = 0;      // band row after the files read ahead
  int dictionary_bits_ = 0;
  size_t chunk_bytes_ = 0;
  std::vector<uint8_t> scratch_;  // one piece of packed data and its slack
};

}  // namespace zok
