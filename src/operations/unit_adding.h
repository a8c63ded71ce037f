// Adding files in units (codec/unit_codec.h) that worker threads compress
// at once, with an archive that is the same whatever the number of threads:
// the cuts depend on the input alone, and -mt1 packs the same units one
// after another on the calling thread.
//
// Two uses:
//   - A solid archive: the names of the list and
//     their data are read ahead (by the calling thread) and cut into units
//     of the run; each unit goes to a worker as soon as it is complete.
//     When the whole input makes one unit, nothing changes: the files are
//     added as one compressor always added them. Otherwise every entry is
//     written from the data read ahead (the entry holds what was read then)
//     and from the packed parts of its units. Files added to a solid
//     archive that existed go on from its kept entries: the first unit's
//     window starts with their last bytes.
//   - Any other archive: a file larger than one unit is read at its turn in
//     pieces of a unit, the pieces are packed by the workers and joined.
//
// Everything the user sees, the archive writer, encryption and volumes stay
// on the calling thread in the entries' order; workers only compress.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/limits.h"
#include "codec/unit_codec.h"
#include "operations/joined_stream.h"
#include "operations/worker_pool.h"

namespace zok {

struct ArchiveSession;

// What became of an entry offered at its turn.
enum class UnitEntry {
  NotMine,  // added as always, through the operation's compressor
  Written,  // its data is written (and stored again when packing did not pay)
  Failed,   // reported; RunState says why
};

// One unit to compress and, once done, its packed parts.
struct UnitJob {
  CompressionUnit unit;
  std::vector<uint8_t> priming;  // the run's input just before the unit
  std::vector<uint8_t> data;     // the unit's bytes, then kChunkReadableTail more
  int band_row = 0;
  bool closed = false;  // the unit is complete (calling thread only)
  UnitResult result;
  bool done = false;  // set by the pool (see operations/worker_pool.h)
};

// The bytes of one entry that one unit holds, waiting for the unit to be
// packed and the entry to be written.
struct UnitPiece {
  std::shared_ptr<UnitJob> job;
  size_t part = 0;      // index in the job's unit
  uint64_t offset = 0;  // of the piece's bytes in job->data
  uint64_t size = 0;
  uint32_t crc = 0;     // the entry's data CRC register at the piece's end
};

// The last `bytes` of the run's input up to the end of `job`'s unit: its
// priming, then its data (at most as many as both hold).
std::vector<uint8_t> primingAfter(const UnitJob& job, uint64_t bytes);

// Threads that run UnitJobs, each with a compressor of its own; with no
// thread a job runs when submitted, on the calling thread.
class UnitPool {
 public:
  void start(int threads, const CompressorConfig& config);
  void submit(const std::shared_ptr<UnitJob>& job) { pool_.submit(job); }
  // Waits up to `timeout_ms`; true when `job` is done.
  bool waitFor(const UnitJob& job, int timeout_ms) { return pool_.waitFor(job, timeout_ms); }
  bool isDone(const UnitJob& job) { return pool_.isDone(job); }
  // Stops the workers at their next poll and joins them. Idempotent.
  void stop() { pool_.stop(); }

 private:
  static int32_t poll(const void* context);

  CompressorConfig config_;
  // A worker's compressor is set up by its first unit and kept for the rest.
  WorkerPool<UnitJob, UnitCompressor> pool_;
};

// The units of one run of input while it is cut and packed: the workers,
// the open unit taking input, the closed units in order until they are
// written, and the input buffers of written units, kept for the next ones
// (their pages stay mapped, and their room holds any unit without growing).
class UnitQueue {
 public:
  // Starts as many workers as `threads` and the memory allow for the tables
  // of `compressor` (none for one thread, or when only one would fit: each
  // unit is then packed on the calling thread when it is submitted).
  void start(const CompressorState& compressor, int threads);
  // Stops the workers and drops every unit. Idempotent.
  void stop();
  // Drops the units of the run; the workers stay.
  void clear();

  int dictionaryBits() const { return dictionary_bits_; }
  // Units packed ahead of the one the calling thread writes.
  size_t aheadLimit() const;
  // The run makes more than one unit: its units go to the workers.
  bool parallel() const { return parallel_; }
  const std::shared_ptr<UnitJob>& open() const { return open_; }
  const std::deque<std::shared_ptr<UnitJob>>& closed() const { return closed_; }

  // The run's first unit, primed with `history` (the kept entries' bytes
  // the decoder's window holds before the run).
  void openFirst(std::vector<uint8_t> history);
  // The planner's closed units become jobs, in order; once a second unit
  // gets input the run is packed in units.
  void takeClosed(UnitPlanner& planner);
  // The run's last unit, once its input has ended.
  void closeLast(CompressionUnit unit);
  void submit(const std::shared_ptr<UnitJob>& job) { pool_.submit(job); }
  bool isDone(const UnitJob& job) { return pool_.isDone(job); }
  // Waits for `job`, polling for a break. False on a break, and when the
  // worker failed (out of memory is shown; else RunState becomes StateBreak).
  bool waitFor(const UnitJob& job);
  // Drops the written units at the front, keeping their buffers.
  void releaseWritten();
  std::vector<uint8_t> takeDataBuffer();
  void keepDataBuffer(UnitJob& job);

 private:
  void openNext();
  void close(CompressionUnit unit);
  void becomeParallel();

  UnitPool pool_;
  int workers_ = 0;
  int dictionary_bits_ = 0;
  bool parallel_ = false;
  std::shared_ptr<UnitJob> open_;
  std::deque<std::shared_ptr<UnitJob>> closed_;
  std::vector<std::vector<uint8_t>> spare_data_;
};

class UnitAdding {
 public:
  explicit UnitAdding(ArchiveSession& session) : session_(session), out_(session) {}
  UnitAdding(const UnitAdding&) = delete;
  UnitAdding& operator=(const UnitAdding&) = delete;
  ~UnitAdding() { end(); }

  // Before the first name, once the operation's compressor is set up.
  // `read_ahead`: a solid archive; `history` the end of its run so far
  // (the entries it keeps, as solidRunTail gives them; empty for a new
  // archive), which the first unit is primed with.
  void begin(int threads, bool read_ahead, std::vector<uint8_t> history);

  // The next name of the list (as nextListName), reading ahead in a solid run.
  bool nextName(char (&name)[kPathBuffer]);

  // At the turn of `name`, its header written with `method`: `handle` is
  // the open file (-1 for a link, whose data is its target), `size` the
  // size in its header. `done` gets the bytes the entry holds.
  UnitEntry writeEntry(const char* name, int handle, bool link, uint32_t size, int method, uint64_t& done);

  // True when `name` was read ahead with data that later units count on
  // being in the decoder's window: it cannot be left out any more.
  bool holdsRunData(const char* name) const;

  void end();
  bool readingAhead() const { return read_ahead_; }

 private:
  ArchiveSession& session_;
  using Piece = UnitPiece;
  struct Ahead {
    std::string name;
    bool compress = true;
    bool read_failed = false;
    bool complete = false;  // every part is read
    uint64_t bytes = 0;
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<Piece> pieces;
  };

  void readAhead();
  bool readNextName();
  void addPiece(const uint8_t* bytes, uint64_t size);
  void advanceReading();
  UnitEntry writePackedEntry(Ahead& entry, uint32_t size, uint64_t& done);
  UnitEntry writeStoredEntry(Ahead& entry, int handle, uint32_t size, uint64_t& done);
  bool holdsWhatWasRead(const Ahead& entry, uint32_t size, uint64_t& done);
  UnitEntry writeLargeFile(const char* name, int handle, uint32_t size, uint64_t& done);
  bool waitForPiece(const Piece& piece);
  void finishEntry(uint32_t crc);

  bool active_ = false;
  bool read_ahead_ = false;
  UnitQueue units_;

  // Reading ahead (solid runs).
  std::unique_ptr<UnitPlanner> planner_;
  std::deque<Ahead> ahead_;
  Ahead current_;
  bool have_current_ = false;
  bool list_done_ = false;
  int32_t list_failure_ = 0;
  int reading_fd_ = -1;     // the file being read ahead
  size_t entries_ = 0;

  // Writing an entry's packed stream.
  JoinedStream out_;
};

}  // namespace zok
